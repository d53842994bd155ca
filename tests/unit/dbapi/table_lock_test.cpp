#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "store_fixture.h"

namespace storetest {
namespace {

using namespace std::chrono_literals;

/* Ids of rows by name, to tell which add ran first. */
int id_of(db_table_t &t, const char *name)
{
	RowPtr row(t.find(&t, COL_NAME, s(name)));
	// 0 stands for "no such row", so comparing it with a real id fails the test.
	return row ? row->id : 0;
}

/* Another process on the test table; its output is kept under the device root. */
std::unique_ptr<testsupport::Process> peer(const testsupport::DeviceRoot &root,
					   const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {testsupport::bin_dir() + "/dbapi_test_peer"};
	argv.insert(argv.end(), args.begin(), args.end());
	// Gives each peer of this test program a log of its own, so that outputs do not mix.
	static int n;
	return std::make_unique<testsupport::Process>(
		argv, root.host("/var/peer" + std::to_string(n++) + ".log"));
}

/* Runs a peer to its end; its output, or "" when it failed. */
std::string peer_output(const testsupport::DeviceRoot &root, const std::vector<std::string> &args)
{
	auto p = peer(root, args);
	int status = p->wait(10s);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? p->output() : "";
}

TEST_F(StoreTest, LockHoldsOffAnotherProcessUntilUnlock)
{
	ASSERT_TRUE(t.lock(&t));
	auto child = peer(root, {"add", "child"});
	// The peer prints "ready" after it has opened the table and just before its add, so the sleep
	// below covers the add itself and not process start.
	ASSERT_TRUE(child->wait_for_output("ready", 10s));
	std::this_thread::sleep_for(300ms);
	EXPECT_EQ(child->output().find("added"), std::string::npos) << "added while locked";
	int parent = add("parent");
	ASSERT_NE(parent, 0);
	ASSERT_TRUE(t.unlock(&t));

	int status = child->wait(10s);
	ASSERT_TRUE(WIFEXITED(status)) << child->output();
	EXPECT_EQ(WEXITSTATUS(status), 0) << child->output();
	// The child started first but must have got the later id, which shows that it waited.
	EXPECT_GT(id_of(t, "child"), parent);
}

TEST_F(StoreTest, LockIsReentrantAndHoldsOffOtherThreads)
{
	ASSERT_TRUE(t.lock(&t));
	ASSERT_TRUE(t.lock(&t));
	std::atomic<bool> started{false}, done{false};
	std::thread other([&] {
		started = true;
		Values v("thread", 1);
		EXPECT_NE(t.add(&t, v.v), 0);
		done = true;
	});
	// Without this the sleep could pass before the thread runs, and the check on done would prove
	// nothing.
	while (!started)
		std::this_thread::yield();
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(done);
	/* the locking thread goes on using the table */
	int mine = add("main");
	EXPECT_NE(mine, 0);
	// Just this thread's own row; the other add is still blocked.
	EXPECT_EQ(t.count(&t), 1);

	ASSERT_TRUE(t.unlock(&t));
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(done) << "released at the inner unlock";
	ASSERT_TRUE(t.unlock(&t));
	other.join();
	EXPECT_TRUE(done);
	EXPECT_GT(id_of(t, "thread"), mine);
}

TEST_F(StoreTest, LockedChangesAppearToOthersAtTheOutermostUnlock)
{
	ASSERT_TRUE(t.lock(&t));
	ASSERT_TRUE(t.lock(&t));
	add("a");
	ASSERT_TRUE(t.unlock(&t));
	add("b");
	// The inner unlock committed nothing: the peer still counts 0, though both rows exist for the
	// lock holder.
	EXPECT_EQ(peer_output(root, {"count"}), "count 0\n");
	ASSERT_TRUE(t.unlock(&t));
	EXPECT_EQ(peer_output(root, {"count"}), "count 2\n");
}

TEST_F(StoreTest, StampMovesWithEachCommitOfAnyProcessAndOnlyThen)
{
	add("a");
	db_stamp_t before, now;
	ASSERT_TRUE(db_table_stamp(&t, &before));
	/* reads, ours and another process's, commit nothing */
	name_of(1);
	EXPECT_EQ(peer_output(root, {"count"}), "count 1\n");
	ASSERT_TRUE(db_table_stamp(&t, &now));
	EXPECT_TRUE(db_stamp_equal(&before, &now));

	ASSERT_NE(peer_output(root, {"add", "b"}), "");
	ASSERT_TRUE(db_table_stamp(&t, &now));
	EXPECT_FALSE(db_stamp_equal(&before, &now)) << "another process's commit";

	before = now;
	add("c");
	ASSERT_TRUE(db_table_stamp(&t, &now));
	EXPECT_FALSE(db_stamp_equal(&before, &now)) << "our own commit";

	/* a write transaction that changes nothing is no commit to a reader */
	before = now;
	ASSERT_TRUE(t.lock(&t));
	ASSERT_TRUE(t.unlock(&t));
	ASSERT_TRUE(db_table_stamp(&t, &now));
	EXPECT_TRUE(db_stamp_equal(&before, &now));
}

TEST_F(StoreTest, UnlockWithoutHoldingTheLockFails)
{
	EXPECT_FALSE(t.unlock(&t));
	ASSERT_TRUE(t.lock(&t));
	// Neither result of unlock, so a call that never stored its answer is noticed.
	int from_other = -1;
	std::thread([&] { from_other = t.unlock(&t); }).join();
	EXPECT_EQ(from_other, 0);
	EXPECT_TRUE(t.unlock(&t));
	EXPECT_FALSE(t.unlock(&t));
	// The failed unlocks must not leave the table locked or unusable.
	EXPECT_NE(add("after"), 0);
}

TEST_F(StoreTest, ThreadsShareAHandleWithoutLocking)
{
	constexpr int threads = 8, rows = 100;
	// Starts out uninitialized, so the threads also race for its very first init.
	db_table_t shared{};
	std::vector<std::thread> workers;
	std::atomic<int> failures{0};
	for (int n = 0; n < threads; n++) {
		workers.emplace_back([&, n] {
			for (int r = 0; r < rows; r++) {
				/* as a getter does on every access */
				if (!db_table_init(test_db, &shared, test_table, test_cols, COL_NUM)) {
					failures++;
					continue;
				}
				// Thread 3, round 17 gives "3.17", which no other thread can produce, so the
				// unique name column never rejects a row.
				std::string name = std::to_string(n) + "." + std::to_string(r);
				Values v(name.c_str(), n);
				int id = shared.add(&shared, v.v);
				RowPtr row(shared.get(&shared, id));
				if (!id || !row || name != row->values[COL_NAME].s)
					failures++;
			}
		});
	}
	for (auto &w : workers)
		w.join();
	EXPECT_EQ(failures, 0);
	// Counted through the fixture's handle: 8 * 100 = 800 rows in all, and 100 for each thread
	// number stored as the period type.
	EXPECT_EQ(t.count(&t), threads * rows);
	for (int n = 0; n < threads; n++)
		EXPECT_EQ(t.count_by(&t, COL_PERIOD_TYPE, i(n)), rows);
}

} // namespace
} // namespace storetest
