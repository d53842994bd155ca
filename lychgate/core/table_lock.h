/* A table's write lock held for one scope. */
#ifndef LYCHGATE_TABLE_LOCK_H
#define LYCHGATE_TABLE_LOCK_H

#include "dbapi_table.h"

/*
 * Takes the lock on construction; held() is false when it could not be had
 * (another writer past the store's busy timeout, logged by the store).
 * Released at the end of the scope, or earlier by release(), which answers
 * whether the changes made under it were committed.
 */
class table_lock {
public:
	explicit table_lock(db_table_t *t) : t_(t), held_(t->lock(t) != 0) {}
	~table_lock() { release(); }
	table_lock(const table_lock &) = delete;
	table_lock &operator=(const table_lock &) = delete;

	bool held() const { return held_; }
	bool release()
	{
		if (!held_)
			return false;
		held_ = false;
		return t_->unlock(t_) != 0;
	}

private:
	db_table_t *t_;
	bool held_;
};

#endif
