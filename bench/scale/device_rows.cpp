/*
 * Writes bench rows straight into the device's SQLite files. Accounts go in through one prepared
 * statement inside a single transaction, so a range is added whole or not at all.
 */
#include "device_rows.h"

#include <cstdio>

#include "sqlite_util.h"

std::string account_name(int id)
{
	char buf[16];
	// Five digits are a minimum: 7 gives user00007, 123456 gives user123456.
	snprintf(buf, sizeof(buf), "user%05d", id);
	return buf;
}

std::string account_password(int id)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "pw%05d", id);
	return buf;
}

bool add_accounts(const std::string &root, int first, int last)
{
	Db db = open_db(root + "/cfg/db/auth.db");
	if (!db || !exec(db.get(), "BEGIN"))
		return false;
	sqlite3_stmt *st = nullptr;
	char sql[512];
	snprintf(sql, sizeof(sql),
		 "INSERT INTO \"auth-account\"(\"on\",\"name\",\"password\",\"remark\",\"period type\",\"period\","
		 "\"online limit\",\"conn limit\",\"up\",\"down\",\"used time\") "
		 "VALUES(1,?1,?2,'',2,'100000',0,%d,%d,%d,0)",
		 kConnLimit, kUp, kDown);
	sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr);
	bool ok = st != nullptr;
	for (int id = first; ok && id <= last; id++) {
		// SQLITE_TRANSIENT makes SQLite copy the text, since the temporary string is gone after
		// this statement.
		sqlite3_bind_text(st, 1, account_name(id).c_str(), -1, SQLITE_TRANSIENT);
		sqlite3_bind_text(st, 2, account_password(id).c_str(), -1, SQLITE_TRANSIENT);
		ok = sqlite3_step(st) == SQLITE_DONE;
		// A stepped statement must be reset before it takes new bindings.
		sqlite3_reset(st);
	}
	if (!ok)
		fprintf(stderr, "scale_bench: adding accounts: %s\n", sqlite3_errmsg(db.get()));
	sqlite3_finalize(st);
	// After a rollback that itself succeeds, ok still makes the result false.
	return exec(db.get(), ok ? "COMMIT" : "ROLLBACK") && ok;
}

int add_portal(const std::string &root)
{
	Db db = open_db(root + "/cfg/db/default.db");
	if (!db || !exec(db.get(), "INSERT INTO \"portal-auth\"(\"name\",\"portal-type\",\"page-name\","
				       "\"expeire-time\") VALUES('scale',1,'Guest Wi-Fi',24)"))
		return 0;
	return static_cast<int>(sqlite3_last_insert_rowid(db.get()));
}
