/*
 * The store's cost per operation and per row on the daemon's own tables:
 * ROWS "auth-online" rows in "/var/mem.db" added one by one as logins add
 * them, looked up by MAC and deleted by MAC as kicks do; ROWS "auth-account"
 * rows fetched by all(), as the account cache holds them, with the heap they
 * take; and the same adds into a flash-backed file for comparison.
 * usage: dbapi_cost_bench [rows]   (a temporary device root of its own)
 */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dbapi_table.h"
#include "fw_cmdline.h"
#include "tables/account.h"
#include "tables/online.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps only the pointer, without a copy: the text must stay alive until the table call that takes
// the value has returned.
db_val_t str(const char *s)
{
	db_val_t v{};
	v.s = const_cast<char *>(s);
	return v;
}

db_val_t num(int n)
{
	db_val_t v{};
	v.i = n;
	return v;
}

// Spreads the low 24 bits of n over the last three octets, so 10000 (0x2710) gives
// 02:00:00:00:27:10. The 17 characters and their NUL fill buf exactly, and the same n yields the
// same key for add, find and delete.
std::string mac_of(int n)
{
	char buf[18];
	snprintf(buf, sizeof(buf), "02:00:00:%02X:%02X:%02X", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	return buf;
}

// Splits n the same way over the last three parts: 10000 gives 10.0.39.16.
std::string ip_of(int n)
{
	return "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 0xff) + "." +
	       std::to_string(n & 0xff);
}

// Calls op with 0 to n-1 and averages the wall time, so whatever op does to build its keys is
// counted too. The first false ends the process with status 2, and no average is printed for a run
// that failed.
template <typename Op>
double us_per_op(int n, Op op)
{
	auto start = Clock::now();
	for (int i = 0; i < n; i++) {
		if (!op(i)) {
			fprintf(stderr, "operation %d failed\n", i);
			exit(2);
		}
	}
	std::chrono::duration<double, std::micro> spent = Clock::now() - start;
	return spent.count() / n;
}

// The strings are locals because v only points at them until add returns. Columns not set here
// stay zero from the initialiser.
bool add_online(db_table_t *t, int n)
{
	std::string user = "guest" + std::to_string(n), mac = mac_of(n), ip = ip_of(n);
	db_val_t v[OL_COL_NUM] = {};
	v[AUTH_OL_COL_TYPE] = str("password");
	// A different id in each row, which is why count_by on it must find exactly 1.
	v[AUTH_OL_COL_USER_ID] = num(n);
	v[AUTH_OL_COL_USERNAME] = str(user.c_str());
	v[AUTH_OL_COL_MAC] = str(mac.c_str());
	v[AUTH_OL_COL_IP] = str(ip.c_str());
	v[AUTH_OL_COL_INTF] = str("ath0");
	v[AUTH_OL_COL_START_TIME] = str("2024-01-01 10:00:00");
	v[AUTH_OL_COL_LAST_CHECK] = num(n);
	v[AUTH_OL_COL_WEB_AUTH_ID] = num(1);
	return t->add(t, v) != 0;
}

bool add_account(db_table_t *t, int n)
{
	std::string name = "guest" + std::to_string(n), password = "pw" + std::to_string(n);
	db_val_t v[AUTH_ACCT_COL_NUM] = {};
	v[AUTH_ACCT_COL_ENABLED] = num(1);
	v[AUTH_ACCT_COL_USERNAME] = str(name.c_str());
	v[AUTH_ACCT_COL_PASSWORD] = str(password.c_str());
	v[AUTH_ACCT_COL_REMARK] = str("lobby");
	v[AUTH_ACCT_COL_PERIOD_TYPE] = num(AUTH_ACCT_PERIOD_TYPE_PERIOD);
	v[AUTH_ACCT_COL_PERIOD] = str("24");
	v[AUTH_ACCT_COL_ONLINE_LIMIT] = num(1);
	return t->add(t, v) != 0;
}

/* Bytes in use on the heap. */
size_t heap_in_use()
{
	return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::string(argv[1]) == "--help") {
		printf("usage: dbapi_cost_bench [rows]\n"
		       "Times adds, lookups and deletes of \"auth-online\" rows and the heap of fetched\n"
		       "\"auth-account\" rows, in a temporary device root.\n");
		return 0;
	}
	for (int i = 1; i < argc; i++)
		if (i > 1 || atoi(argv[i]) <= 0)
			return fw_bad_argument("dbapi_cost_bench", argv[i]);
	int rows = argc > 1 ? atoi(argv[1]) : 10000;
	char root[] = "/tmp/dbapi_cost_bench.XXXXXX";
	if (rows <= 0 || !mkdtemp(root))
		return 2;
	setenv("FW_ROOT", root, 1);

	db_table_t *online = get_auth_ol_table();
	db_table_t *accounts = get_auth_acct_table();
	if (!online || !accounts) {
		fprintf(stderr, "set-up failed\n");
		return 2;
	}
	double add_us = us_per_op(rows, [&](int n) { return add_online(online, n); });
	double find_us = us_per_op(rows, [&](int n) {
		std::string mac = mac_of(n);
		db_row_t *row = online->find(online, AUTH_OL_COL_MAC, str(mac.c_str()));
		free(row);
		return row != nullptr;
	});
	double count_us = us_per_op(rows, [&](int n) {
		return online->count_by(online, AUTH_OL_COL_USER_ID, num(n)) == 1;
	});
	double del_us = us_per_op(rows, [&](int n) {
		std::string mac = mac_of(n);
		return online->del_by(online, AUTH_OL_COL_MAC, str(mac.c_str())) != 0;
	});
	printf("\"auth-online\" in /var/mem.db, %d rows: add %.1f us, find by mac %.1f us, count_by user id %.1f us, del_by mac %.1f us\n",
	       rows, add_us, find_us, count_us, del_us);

	double acct_add_us = us_per_op(rows, [&](int n) { return add_account(accounts, n); });
	size_t before = heap_in_use();
	db_result_t res{};
	auto start = Clock::now();
	if (!accounts->all(accounts, &res) || res.row_num != rows) {
		fprintf(stderr, "all() failed\n");
		return 2;
	}
	std::chrono::duration<double, std::milli> all_ms = Clock::now() - start;
	size_t heap = heap_in_use() - before;
	res.free(&res);
	printf("\"auth-account\" in /cfg/db/auth.db, %d rows: add %.1f us; all() %.1f ms, heap %.2f MiB (%zu bytes per row)\n",
	       rows, acct_add_us, all_ms.count(), heap / 1048576.0, heap / rows);
	std::filesystem::remove_all(root);
	return 0;
}
