/*
 * find() by value on a table of 10,000 rows against a raw prepared sqlite3
 * statement of the same shape on the same file with the store's page cache,
 * which also materialises the row into one block. Prints both and the ratio;
 * exits 1 above 1.5x.
 * usage: dbapi_bench [rows] [lookups]   (a temporary device root of its own)
 */
#include <sqlite3.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "database.h"
#include "fw_cmdline.h"
#include "dbapi_table.h"

namespace {

using Clock = std::chrono::steady_clock;

enum { COL_TYPE, COL_USER_ID, COL_USERNAME, COL_MAC, COL_IP, COL_INTF, COL_START, COL_LAST, COL_NUM };

const db_col_t cols[COL_NUM] = {
	{COL_TYPE, "type", DB_COL_STR, 0, 15},
	{COL_USER_ID, "user id", DB_COL_INT, 0, 0},
	{COL_USERNAME, "username", DB_COL_STR, 0, 32},
	{COL_MAC, "mac", DB_COL_STR, 0, 18},
	{COL_IP, "ip", DB_COL_STR, 1, 16},
	{COL_INTF, "interface", DB_COL_STR, 0, 15},
	{COL_START, "start time", DB_COL_STR, 0, 20},
	{COL_LAST, "last check", DB_COL_INT, 0, 0},
};

std::string mac_of(int n)
{
	char buf[18];
	snprintf(buf, sizeof(buf), "02:00:00:%02X:%02X:%02X", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	return buf;
}

bool fill(db_table_t &t, int rows)
{
	if (!t.lock(&t))
		return false;
	for (int n = 0; n < rows; n++) {
		std::string mac = mac_of(n), ip = "10." + std::to_string(n >> 16) + "." +
						  std::to_string((n >> 8) & 0xff) + "." + std::to_string(n & 0xff);
		std::string user = "guest" + std::to_string(n);
		db_val_t v[COL_NUM] = {};
		v[COL_TYPE].s = const_cast<char *>("password");
		v[COL_USER_ID].i = n;
		v[COL_USERNAME].s = user.data();
		v[COL_MAC].s = mac.data();
		v[COL_IP].s = ip.data();
		v[COL_INTF].s = const_cast<char *>("ath0");
		v[COL_START].s = const_cast<char *>("2024-01-01 10:00:00");
		v[COL_LAST].i = n;
		if (!t.add(&t, v))
			return false;
	}
	return t.unlock(&t);
}

/* The raw reference: the same query, the row copied into one malloc() block. */
struct Raw {
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;

	bool open(const std::string &path)
	{
		std::string sql = "SELECT \"id\"";
		for (const db_col_t &c : cols)
			sql += std::string(",\"") + c.name + "\"";
		sql += " FROM \"auth-online\" WHERE \"mac\"=?1 ORDER BY \"id\" LIMIT 1";
		/* The store's page cache, so that the figure is the store's own cost. */
		std::string cache = "PRAGMA cache_size=-" + std::to_string(dbapi::page_cache_kib);
		return sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
		       sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
		       sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st,
					  nullptr) == SQLITE_OK;
	}

	db_row_t *find(const char *mac)
	{
		sqlite3_bind_text(st, 1, mac, -1, SQLITE_STATIC);
		db_row_t *row = nullptr;
		if (sqlite3_step(st) == SQLITE_ROW) {
			size_t strings = 0;
			for (int c = 0; c < COL_NUM; c++)
				if (cols[c].type == DB_COL_STR) {
					sqlite3_column_text(st, c + 1);
					strings += sqlite3_column_bytes(st, c + 1) + 1;
				}
			size_t head = offsetof(db_row_t, values) + COL_NUM * sizeof(db_val_t);
			row = static_cast<db_row_t *>(malloc(head + strings));
			memset(row, 0, head);
			row->id = sqlite3_column_int(st, 0);
			char *p = reinterpret_cast<char *>(row) + head;
			for (int c = 0; c < COL_NUM; c++) {
				if (cols[c].type != DB_COL_STR) {
					row->values[c].i = sqlite3_column_int(st, c + 1);
					continue;
				}
				size_t n = sqlite3_column_bytes(st, c + 1);
				memcpy(p, sqlite3_column_text(st, c + 1), n);
				p[n] = '\0';
				row->values[c].s = p;
				p += n + 1;
			}
		}
		sqlite3_reset(st);
		sqlite3_clear_bindings(st);
		return row;
	}
};

/* Nanoseconds per lookup over the keys; aborts on a lookup that finds nothing. */
template <typename Find>
double time_lookups(const std::vector<std::string> &keys, Find find)
{
	auto start = Clock::now();
	for (const std::string &k : keys) {
		db_row_t *row = find(k.c_str());
		if (!row) {
			fprintf(stderr, "no row for %s\n", k.c_str());
			exit(2);
		}
		free(row);
	}
	std::chrono::duration<double, std::nano> spent = Clock::now() - start;
	return spent.count() / keys.size();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs("usage: dbapi_bench [ROWS] [LOOKUPS]\n"
		      "Times find and row lookups of the table store on ROWS rows (10000), LOOKUPS times (200000).\n",
		      stdout);
		return 0;
	}
	for (int i = 1; i < argc; i++)
		if (i > 2 || atoi(argv[i]) <= 0)
			return fw_bad_argument("dbapi_bench", argv[i]);
	int rows = argc > 1 ? atoi(argv[1]) : 10000;
	int lookups = argc > 2 ? atoi(argv[2]) : 200000;
	char root[] = "/tmp/dbapi_bench.XXXXXX";
	if (rows <= 0 || lookups <= 0 || !mkdtemp(root))
		return 2;
	setenv("FW_ROOT", root, 1);

	db_table_t t{};
	Raw raw;
	if (!db_table_init("/var/mem.db", &t, "auth-online", cols, COL_NUM) || !fill(t, rows) ||
	    !raw.open(std::string(root) + "/var/mem.db")) {
		fprintf(stderr, "set-up failed\n");
		return 2;
	}
	std::mt19937 rng(7);
	std::vector<std::string> keys;
	for (int n = 0; n < lookups; n++)
		keys.push_back(mac_of(std::uniform_int_distribution<int>(0, rows - 1)(rng)));

	/* Interleaved rounds; the best of each side. */
	double store_ns = 1e18, raw_ns = 1e18;
	for (int round = 0; round < 5; round++) {
		raw_ns = std::min(raw_ns, time_lookups(keys, [&](const char *k) { return raw.find(k); }));
		store_ns = std::min(store_ns, time_lookups(keys, [&](const char *k) {
			db_val_t v;
			v.s = const_cast<char *>(k);
			return t.find(&t, COL_MAC, v);
		}));
	}
	double ratio = store_ns / raw_ns;
	printf("dbapi find by value, %d rows: store %.0f ns/op, raw sqlite3 %.0f ns/op, ratio %.2f (target <= 1.50)\n",
	       rows, store_ns, raw_ns, ratio);
	sqlite3_finalize(raw.st);
	sqlite3_close(raw.db);
	std::filesystem::remove_all(root);
	return ratio <= 1.5 ? 0 : 1;
}
