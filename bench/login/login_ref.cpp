/*
 * The floor under one login: one SQLite insert into a table shaped like the
 * online-user table (WAL, an index on every column, unique "ip") and one
 * HTTP POST to the local web server on loopback over a kept connection,
 * timed together per login.
 * usage: login_ref DB_FILE URL [logins] [rows]
 * The table holds `rows` rows (10000) before the `logins` (2000) are timed.
 */
#include <curl/curl.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fw_cmdline.h"
#include "latency.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
	"usage: login_ref DB_FILE URL [logins] [rows]\n"
	"Times one SQLite insert (a table like \"auth-online\" in DB_FILE, WAL,\n"
	"holding `rows` rows, 10000 by default) plus one HTTP POST to URL on a kept\n"
	"connection, `logins` times (2000); prints the rate and the latency.\n";

// Dropping the table also drops its indexes, so a second run on the same DB_FILE starts empty and
// make_table() can create the same index names again.
const char kSchema[] =
	"PRAGMA journal_mode=WAL;"
	"DROP TABLE IF EXISTS \"auth-online\";"
	"CREATE TABLE \"auth-online\"(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"type\" TEXT,"
	" \"user id\" INTEGER, \"username\" TEXT, \"mac\" TEXT, \"ip\" TEXT UNIQUE, \"interface\" TEXT,"
	" \"start time\" TEXT, \"last check\" INTEGER, \"ppp notify\" INTEGER, \"web_auth_id\" INTEGER);";
// "ip" is left out because its UNIQUE constraint already gives it an index.
const char *const kIndexed[] = {"type", "user id", "username", "mac", "interface",
				"start time", "last check", "ppp notify", "web_auth_id"};
// The numbered parameters are bound by position in insert(): user id, username, mac, ip, last
// check.
const char kInsert[] =
	"INSERT INTO \"auth-online\"(\"type\",\"user id\",\"username\",\"mac\",\"ip\",\"interface\","
	"\"start time\",\"last check\",\"ppp notify\",\"web_auth_id\") VALUES('Web',?1,?2,?3,?4,'br0',"
	"'2026-12-21 01:00:00',?5,0,1)";

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;
using Stmt = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;
using Curl = std::unique_ptr<CURL, void (*)(CURL *)>;

bool exec(sqlite3 *db, const std::string &sql)
{
	char *err = nullptr;
	bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
	if (!ok)
		fprintf(stderr, "login_ref: %s: %s\n", sql.c_str(), err ? err : "");
	sqlite3_free(err);
	return ok;
}

bool make_table(sqlite3 *db)
{
	if (!exec(db, kSchema))
		return false;
	for (const char *col : kIndexed)
		if (!exec(db, std::string("CREATE INDEX \"auth-online.") + col + "\" ON \"auth-online\"(\"" + col +
				      "\")"))
			return false;
	return true;
}

/* Row `n` of the table: a client of its own. */
bool insert(sqlite3_stmt *st, int n)
{
	char user[16], mac[18], ip[16];
	// The modulo keeps the name at nine characters. Names repeat from row 100000 on, which the
	// table allows.
	snprintf(user, sizeof(user), "user%05d", n % 100000);
	snprintf(mac, sizeof(mac), "02:00:00:%02X:%02X:%02X", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	snprintf(ip, sizeof(ip), "10.%d.%d.%d", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
	// A statement that has been stepped refuses new bindings until it is reset.
	sqlite3_reset(st);
	sqlite3_bind_int(st, 1, n);
	sqlite3_bind_text(st, 2, user, -1, SQLITE_TRANSIENT);
	sqlite3_bind_text(st, 3, mac, -1, SQLITE_TRANSIENT);
	sqlite3_bind_text(st, 4, ip, -1, SQLITE_TRANSIENT);
	sqlite3_bind_int(st, 5, n);
	// Outside an explicit transaction this step also commits, so a timed insert includes its
	// commit.
	return sqlite3_step(st) == SQLITE_DONE;
}

// Claims the whole response body as consumed; any other count would make libcurl abort the
// transfer. Without this callback the body would go to stdout.
size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::string(argv[1]) == "--help") {
		fputs(kUsage, stdout);
		return 0;
	}
	for (int i = 1; i < argc; i++)
		if (argv[i][0] == '-')
			return fw_bad_argument("login_ref", argv[i]);
	int logins = argc > 3 ? atoi(argv[3]) : 2000;
	int rows = argc > 4 ? atoi(argv[4]) : 10000;
	if (argc < 3 || argc > 5 || logins <= 0 || rows < 0) {
		fputs(kUsage, stderr);
		return 2;
	}
	sqlite3 *raw = nullptr;
	int rc = sqlite3_open(argv[1], &raw);
	Db db(raw, sqlite3_close);
	if (rc != SQLITE_OK || !make_table(db.get()))
		return 1;
	sqlite3_stmt *raw_st = nullptr;
	sqlite3_prepare_v2(db.get(), kInsert, -1, &raw_st, nullptr);
	Stmt st(raw_st, sqlite3_finalize);
	if (!st) {
		fprintf(stderr, "login_ref: %s\n", sqlite3_errmsg(db.get()));
		return 1;
	}
	exec(db.get(), "BEGIN");
	for (int n = 0; n < rows; n++)
		if (!insert(st.get(), n))
			return 1;
	if (!exec(db.get(), "COMMIT"))
		return 1;

	curl_global_init(CURL_GLOBAL_DEFAULT);
	Curl curl(curl_easy_init(), curl_easy_cleanup);
	if (!curl)
		return 1;
	curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
	curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
	curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, 0L);
	curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 3L);
	curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
	curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);

	std::vector<double> us;
	us.reserve(static_cast<size_t>(logins));
	auto start = Clock::now();
	for (int i = 0; i < logins; i++) {
		std::string url = std::string(argv[2]) + "?msg=bench.reference&data=0~ref" + std::to_string(i) + "~1";
		curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
		auto t0 = Clock::now();
		if (!insert(st.get(), rows + i)) {
			fprintf(stderr, "login_ref: insert: %s\n", sqlite3_errmsg(db.get()));
			return 1;
		}
		CURLcode c = curl_easy_perform(curl.get());
		long status = 0;
		curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
		if (c != CURLE_OK || status != 200) {
			fprintf(stderr, "login_ref: POST %s: %s, status %ld\n", argv[2], curl_easy_strerror(c), status);
			return 1;
		}
		us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
	}
	double secs = std::chrono::duration<double>(Clock::now() - start).count();
	Latency l = latency_of(us);
	printf("reference, one insert (%d rows held) + one loopback POST: %.0f /s, %.1f us each, "
	       "p50 %.3f ms, p99 %.3f ms\n", rows, logins / secs, secs * 1e6 / logins, l.p50_ms, l.p99_ms);
	printf("reference-us %.1f\n", secs * 1e6 / logins);
	return 0;
}
