// A full file system under the device root: a small tmpfs of the test's own
// mount namespace, filled up while the daemon commits settings and writes
// table rows. Flash (/cfg: the settings store, the account table) and RAM
// (the database of online users and codes) each get their turn.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "faults_fixture.h"
#include "raw_db.h"
#include "tables/account.h"
#include "tables/portal_auth.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using ::testing::IsEmpty;

/* A 1 MiB tmpfs on `dir`, seen by this process and its children only; unmounted on destruction. */
class SmallDisk {
public:
	explicit SmallDisk(const std::string &dir) : dir_(dir), filler_(dir + "/filler")
	{
		// Private, so the mount never reaches the host's namespace.
		EXPECT_EQ(unshare(CLONE_NEWNS), 0);
		EXPECT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
		std::filesystem::create_directories(dir);
		EXPECT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
	}
	~SmallDisk() { umount2(dir_.c_str(), MNT_DETACH); }
	SmallDisk(const SmallDisk &) = delete;
	SmallDisk &operator=(const SmallDisk &) = delete;

	/* Writes until the file system takes no more. */
	void fill() const
	{
		std::ofstream f(filler_, std::ios::binary);
		const std::string block(4096, 'f');
		while (f.write(block.data(), block.size()) && f.flush())
			;
	}
	void unfill() const { std::filesystem::remove(filler_); }

private:
	std::string dir_, filler_;
};

/*
 * An SQLite file in WAL mode writes into its log, which reuses its blocks:
 * emptied first, every write needs new room.
 */
void empty_log(const std::string &db_file)
{
	testsupport::RawDb db(db_file);
	EXPECT_EQ(db.column("PRAGMA wal_checkpoint(TRUNCATE)"), std::vector<std::string>{"0"});
	EXPECT_EQ(std::filesystem::file_size(db_file + "-wal"), 0u);
}

std::vector<std::string> integrity(const std::string &db_file)
{
	return testsupport::RawDb(db_file).column("PRAGMA integrity_check");
}

class FullFlash : public SessionTest {
protected:
	std::unique_ptr<SmallDisk> disk;

	void SetUp() override
	{
		disk = std::make_unique<SmallDisk>(root.host("/cfg"));
		std::filesystem::create_directories(root.host("/cfg/db"));
		std::filesystem::create_directories(root.host("/cfg/webpush"));
		SessionTest::SetUp();
	}

	void TearDown() override
	{
		SessionTest::TearDown();
		disk.reset();
	}
};

TEST_F(FullFlash, SettingsAndAccountWritesAreRefusedLoggedAndKeepTheLastGoodFilesThenSucceed)
{
	int acct = add_account("guest", 1, "", 0, 0, 100, 200);
	start_daemon();
	const std::string good = root.read_file("/cfg/settings.cfm");
	ASSERT_NE(good.find("portal.en=1"), std::string::npos);
	empty_log(root.host("/cfg/db/auth.db"));
	disk->fill();

	// The first speed limit switches QoS to per-MAC mode and commits the settings.
	online("Web", "guest", "10.0.0.2", "02:00:00:00:00:02");
	testsupport::bus_publish_text("auth.update.speed", "02:00:00:00:00:02~300~400");
	settle();
	std::string log = daemon->output();
	EXPECT_NE(log.find("Failed to save the per-MAC QoS mode"), std::string::npos) << log;
	EXPECT_NE(log.find("Failed to change the speeds of account 1: not saved"), std::string::npos) << log;
	EXPECT_TRUE(daemon->running());
	EXPECT_EQ(root.read_file("/cfg/settings.cfm"), good) << "the last good settings, whole";
	EXPECT_FALSE(root.exists("/cfg/settings.cfm.tmp"));
	EXPECT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/cfm set fault.probe 1 2>/dev/null"), 1)
		<< "a commit of another process is refused too";
	EXPECT_EQ(root.read_file("/cfg/settings.cfm"), good);
	db_row_t *row = account(acct);
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_UP_SPEED].i, 100);
	EXPECT_EQ(row->values[AUTH_ACCT_COL_DOWN_SPEED].i, 200);
	free(row);
	// Traffic control was told the speeds the table has, not the refused ones.
	EXPECT_EQ(published("api.tc"), std::vector<std::string>{"op=4,string_info=02:00:00:00:00:02~100~200"});
	EXPECT_EQ(online_count(), 1) << "the session lives in RAM";
	EXPECT_EQ(integrity(root.host("/cfg/db/auth.db")), std::vector<std::string>{"ok"});

	// Room again: the next speed limit saves the mode, the next change is written.
	disk->unfill();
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

/* The RAM database on a disk of its own; everything else of /var (the peers' records, the logs) beside it. */
class FullRam : public FaultTest {
protected:
	std::unique_ptr<SmallDisk> disk;

	void SetUp() override
	{
		disk = std::make_unique<SmallDisk>(root.host("/ram"));
		std::filesystem::create_symlink(root.host("/ram/mem.db"), root.host("/var/mem.db"));
		FaultTest::SetUp();
	}

	void TearDown() override
	{
		FaultTest::TearDown();
		disk.reset();
	}
};

TEST_F(FullRam, LoginsAndCodesWithoutRoomAreRefusedAndReportedThenSucceed)
{
	add_account("guest");
	const int sms = add_portal(1, SMS_PROVIDER_JXT);
	const std::string sms_id = std::to_string(sms), id = std::to_string(portal);
	gw.answer({{200, "1"}});
	start_daemon();
	ASSERT_EQ(login(onekey_login("10.0.1.1")), "0~10.0.1.1~" + id);
	empty_log(root.host("/ram/mem.db"));
	disk->fill();

	EXPECT_EQ(login(onekey_login("10.0.1.2")), "2~10.0.1.2~" + id);
	testsupport::bus_publish_text("auth.user.online", announcement("10.0.1.3"));
	EXPECT_EQ(send_sms("t~13800000000~" + sms_id + "~"), "0~13800000000~2~t") << "sent, but no code to check it by";
	EXPECT_EQ(gw.requests().size(), 1u);
	std::string sent = last_code();
	EXPECT_EQ(login("sms~13800000000~" + sent + "~" + mac_for("10.0.1.4") + "~10.0.1.4~10.0.1.4~" + sms_id).substr(0, 2),
		  "7~");
	settle();
	std::string log = daemon->output();
	EXPECT_NE(log.find("Failed to store online user 10.0.1.2/02:00:00:00:01:02"), std::string::npos) << log;
	EXPECT_NE(log.find("Failed to store online user 10.0.1.3/02:00:00:00:01:03: not authorised"), std::string::npos);
	EXPECT_NE(log.find("Failed to save sms code for tel.13800000000"), std::string::npos);
	EXPECT_EQ(online_ips(), std::vector<std::string>{"10.0.1.1"});
	EXPECT_EQ(kernel_users(), std::vector<std::string>{"10.0.1.1"}) << "nobody authorised without a row";
	EXPECT_EQ(integrity(root.host("/ram/mem.db")), std::vector<std::string>{"ok"});
	EXPECT_TRUE(daemon->running());

	disk->unfill();
	EXPECT_EQ(login(onekey_login("10.0.1.2")), "0~10.0.1.2~" + id);
	EXPECT_EQ(send_sms("t~13900000000~" + sms_id + "~"), "0~13900000000~0~t");
	EXPECT_EQ(stored_code("13900000000"), last_code());
	EXPECT_EQ(login("sms~13900000000~" + last_code() + "~" + mac_for("10.0.1.4") + "~10.0.1.4~10.0.1.4~" + sms_id),
		  "0~10.0.1.4~" + sms_id);
}

} // namespace
