// The flash of the device full: /cfg (the settings store and the account
// table) on a small tmpfs of the test's own mount namespace, filled up while
// the daemon commits settings and writes accounts.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include "../sessions/session_fixture.h"
#include "raw_db.h"
#include "tables/account.h"

namespace {

using namespace std::chrono_literals;

class DiskFull : public SessionTest {
protected:
	std::string cfg, filler;

	void SetUp() override
	{
		// Private, so the mount never reaches the host's namespace.
		ASSERT_EQ(unshare(CLONE_NEWNS), 0);
		ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
		cfg = root.host("/cfg");
		ASSERT_EQ(mount("tmpfs", cfg.c_str(), "tmpfs", 0, "size=1m"), 0);
		std::filesystem::create_directories(cfg + "/db");
		std::filesystem::create_directories(cfg + "/webpush");
		filler = cfg + "/filler";
		SessionTest::SetUp();
	}

	void TearDown() override
	{
		SessionTest::TearDown();
		umount2(cfg.c_str(), MNT_DETACH);
	}

	/* Writes until the file system takes no more. */
	void fill()
	{
		std::ofstream f(filler, std::ios::binary);
		const std::string block(4096, 'f');
		while (f.write(block.data(), block.size()) && f.flush())
			;
	}

	void unfill() { std::filesystem::remove(filler); }

	std::string log() { return daemon->output(); }
};

TEST_F(DiskFull, CommitsThatFindNoRoomAreLoggedKeepTheLastGoodFilesAndSucceedLater)
{
	int acct = add_account("guest", 1, "", 0, 0, 100, 200);
	start_daemon();
	const std::string good = root.read_file("/cfg/settings.cfm");
	ASSERT_NE(good.find("portal.en=1"), std::string::npos);
	fill();

	// The first speed limit switches QoS to per-MAC mode and commits the settings.
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	EXPECT_TRUE(daemon->wait_for_output("Failed to save the per-MAC QoS mode", 10s)) << log();
	testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:02~300~400");
	settle();
	EXPECT_TRUE(daemon->running());
	EXPECT_EQ(root.read_file("/cfg/settings.cfm"), good) << "the last good settings, whole";
	EXPECT_FALSE(root.exists("/cfg/settings.cfm.tmp"));
	EXPECT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/cfm set fault.probe 1 2>/dev/null"), 1)
		<< "a commit of another process is refused too";
	EXPECT_EQ(root.read_file("/cfg/settings.cfm"), good);
	// The speeds are written or the failure is logged: never claimed and lost.
	db_row_t *row = account(acct);
	ASSERT_NE(row, nullptr);
	bool written = row->values[AUTH_ACCT_COL_UP_SPEED].i == 300;
	EXPECT_EQ(row->values[AUTH_ACCT_COL_DOWN_SPEED].i, written ? 400 : 200);
	free(row);
	EXPECT_EQ(log().find("Failed to change the speeds of account") == std::string::npos, written) << log();
	auto tc = published("api.tc");
	ASSERT_FALSE(tc.empty());
	EXPECT_EQ(tc.back(), written ? "op=4,string_info=02:00:00:00:00:02~300~400" : "op=4,string_info=02:00:00:00:00:02~100~200");
	// The session itself lives in RAM and was kept.
	EXPECT_EQ(online_count(), 1);
	{
		testsupport::RawDb db(root.host("/cfg/db/auth.db"));
		EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
	}

	// Room again: the next speed limit saves the mode, the next change is written.
	unfill();
	online("Web", "guest", "10.0.0.3", "02:00:00:00:00:03");
	testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:03~500~600");
	settle();
	EXPECT_EQ(setting("qos.mac"), "1");
	EXPECT_EQ(setting("qos.en"), "1");
	EXPECT_EQ(setting("qos.auto.en"), "0");
	EXPECT_EQ(setting("portal.en"), "1");
	row = account(acct);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_UP_SPEED].i, 500);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_DOWN_SPEED].i, 600);
	free(row);
	EXPECT_TRUE(daemon->running());
}

} // namespace
