// Accounts that the web server writes while the daemon works on them: what
// it stored, and what it commits meanwhile, is never undone by the daemon.
#include <csignal>
#include <thread>

#include "raw_db.h"
#include "session_fixture.h"
#include "sysutil.h"
#include "tables/account.h"
#include "tables/online.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::RawDb;

namespace {

class AccountWriterTest : public SessionTest {
protected:
	// The web server's own connection on the account database.
	std::unique_ptr<RawDb> web;

	void start()
	{
		start_daemon();
		web = std::make_unique<RawDb>(root.host("/cfg/db/auth.db"));
	}

	std::string column_of(int id, const std::string &col)
	{
		auto v = web->column("SELECT \"" + col + "\" FROM \"auth-account\" WHERE id = " + std::to_string(id));
		return v.empty() ? "<no row>" : v[0];
	}

	int sessions_of(int id)
	{
		db_table_t *tb = get_auth_ol_table();
		db_val_t key;
		key.i = id;
		return tb->count_by(tb, AUTH_OL_COL_USER_ID, key);
	}

	// Disables the account and changes its password in one write transaction
	// that stays open while `during` runs and `hold` passes: whatever the
	// daemon reads meanwhile is the old row.
	void edit_while_daemon_works(int id, const std::function<void()> &during, std::chrono::milliseconds hold)
	{
		web->exec("BEGIN IMMEDIATE");
		web->exec("UPDATE \"auth-account\" SET \"on\" = 0, \"password\" = 'changed' WHERE id = " + std::to_string(id));
		during();
		std::this_thread::sleep_for(hold);
		web->exec("COMMIT");
	}

	// The edit stayed, and its announcement ends the session.
	void expect_edit_kept_and_announced(int id)
	{
		EXPECT_EQ(column_of(id, "on"), "0");
		EXPECT_EQ(column_of(id, "password"), "changed");
		testsupport::bus_publish_int("auth.update.account", id);
		settle();
		EXPECT_EQ(sessions_of(id), 0);
		EXPECT_THAT(kernel_users(), IsEmpty());
	}

	void wait_passes(int n)
	{
		size_t before = published("mesh.sync.table").size();
		ASSERT_TRUE(bus->wait_for("mesh.sync.table", before + static_cast<size_t>(n), 20s));
	}
};

TEST_F(AccountWriterTest, MultiByteTextSurvivesEveryWriteBackOfTheDaemon)
{
	set("test.clock.scale", "300");		// a housekeeping pass every 0.2 s
	start();
	// 12 characters of 3 bytes each: 36 bytes in columns of 32 characters;
	// the remark, 20 characters, holds 60 bytes in 48.
	const std::string name = "访客账号一二三四五六七八", password = "我的密码是一二三四五六七";
	const std::string remark = "这是一个很长的备注内容用于测试字符长度";
	web->exec("INSERT INTO \"auth-account\"(\"on\", \"name\", \"password\", \"remark\", \"period type\", \"period\", "
		  "\"online limit\", \"conn limit\", \"up\", \"down\", \"used time\") VALUES(1, '" + name + "', '" +
		  password + "', '" + remark + "', 2, '1000', 0, 0, 1, 2, 0)");
	int id = std::stoi(web->column("SELECT id FROM \"auth-account\"")[0]);
	// Its session, as a login of the account leaves it.
	RawDb mem(root.host("/var/mem.db"));
	mem.exec("INSERT INTO \"auth-online\"(\"type\", \"user id\", \"username\", \"mac\", \"ip\", \"interface\", "
		 "\"start time\", \"last check\", \"ppp notify\", \"web_auth_id\") VALUES('Web', " + std::to_string(id) +
		 ", '" + name + "', '02:00:00:00:00:02', '10.0.0.2', '', '', " + std::to_string(get_sys_uptime()) +
		 ", 0, 0)");

	testsupport::bus_publish_int("auth.update.account", id);
	testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:02~5~6");
	settle();
	wait_passes(2);

	EXPECT_EQ(column_of(id, "name"), name);
	EXPECT_EQ(column_of(id, "password"), password);
	EXPECT_EQ(column_of(id, "remark"), remark);
	EXPECT_EQ(column_of(id, "up"), "5");
	EXPECT_EQ(column_of(id, "down"), "6");
	EXPECT_GT(std::stoi(column_of(id, "used time")), 0);
	EXPECT_THAT(mem.column("SELECT \"username\" FROM \"auth-online\""), ElementsAre(name));
}

TEST_F(AccountWriterTest, UsagePassKeepsAnEditCommittedWhileItWaitedAndCountsOn)
{
	set("test.clock.scale", "300");
	int id = add_account("hourly", AUTH_ACCT_PERIOD_TYPE_PERIOD, "1000");
	start();
	online("Web", "hourly", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	wait_passes(1);
	int used_before = std::stoi(column_of(id, "used time"));

	// Passes start every 0.2 s: at least two meet the open edit.
	edit_while_daemon_works(id, [] {}, 600ms);
	wait_passes(2);

	EXPECT_GT(std::stoi(column_of(id, "used time")), used_before);
	expect_edit_kept_and_announced(id);
}

TEST_F(AccountWriterTest, SpeedChangeKeepsAnEditCommittedWhileItWaited)
{
	int id = add_account("fast", 1, "", 0, 0, 1, 2);
	start();
	online("Web", "fast", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	size_t tc = published("api.tc").size();

	edit_while_daemon_works(id, [] { testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:02~-1~512"); },
				300ms);
	settle();

	EXPECT_EQ(column_of(id, "up"), "1");
	EXPECT_EQ(column_of(id, "down"), "512");
	EXPECT_THAT(published("api.tc", tc), ElementsAre("op=4,string_info=02:00:00:00:00:02~1~512"));
	expect_edit_kept_and_announced(id);
}

TEST_F(AccountWriterTest, AccountWritesDoNotWaitForTheKernelDuringAKick)
{
	int id = add_account("guest");
	start();
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	settle();
	web->exec("UPDATE \"auth-account\" SET \"on\" = 0 WHERE id = " + std::to_string(id));

	// A module that takes nothing keeps the kick's kernel call waiting out its limit.
	portald->signal(SIGSTOP);
	testsupport::bus_publish_int("auth.update.account", id);
	bool kicking = daemon->wait_for_output("Kick users whose ACCT-ID = " + std::to_string(id), 10s);
	web->busy_timeout(300);
	bool written = web->try_exec("UPDATE \"auth-account\" SET \"remark\" = 'noted' WHERE id = " + std::to_string(id));
	portald->signal(SIGCONT);
	ASSERT_TRUE(kicking);
	EXPECT_TRUE(written) << "the account table was locked while the kernel was told";

	settle();
	EXPECT_EQ(column_of(id, "remark"), "noted");
	EXPECT_EQ(sessions_of(id), 0);
	EXPECT_THAT(kernel_users(), IsEmpty());
}

} // namespace
