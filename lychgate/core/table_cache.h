/*
 * Answers read from one table, kept while the table's file takes no commit
 * of any process. Each use compares the file's stamp (no system call, no
 * transaction); a commit since, by this process or another, drops every
 * answer, so the next read after any change is a fresh one. An answer is
 * kept only when the stamp stood still across its read. One per thread:
 * no lock.
 */
#ifndef LYCHGATE_TABLE_CACHE_H
#define LYCHGATE_TABLE_CACHE_H

#include <cstddef>
#include <string>
#include <unordered_map>

#include "dbapi_table.h"

template <typename Value, typename Key = std::string>
class table_cache {
public:
	explicit table_cache(size_t max) : max_(max) {}
	table_cache(const table_cache &) = delete;
	table_cache &operator=(const table_cache &) = delete;

	/*
	 * The answer for `key` in table `t`: kept, or `read()` anew. It holds
	 * until the next get(): a request's answer is read without a copy.
	 */
	template <typename Read>
	const Value &get(db_table_t *t, const Key &key, Read read)
	{
		db_stamp_t now;
		bool known = db_table_stamp(t, &now) != 0;
		if (!known || !valid_ || !db_stamp_equal(&now, &stamp_)) {
			kept_.clear();
			valid_ = false;
		} else {
			auto it = kept_.find(key);
			if (it != kept_.end())
				return it->second;
		}
		fresh_ = read();
		db_stamp_t after;
		if (!known || !db_table_stamp(t, &after) || !db_stamp_equal(&after, &now))
			return fresh_;
		if (kept_.size() >= max_)
			kept_.clear();	/* a bound, not an order: the next reads refill it */
		stamp_ = now;
		valid_ = true;
		return kept_.emplace(key, fresh_).first->second;
	}

private:
	size_t max_;
	bool valid_ = false;
	db_stamp_t stamp_{};
	std::unordered_map<Key, Value> kept_;
	Value fresh_{};	/* the last answer read that could not be kept */
};

#endif
