// The account cache that password logins are judged on: a reload whose query
// fails keeps the accounts read before instead of refusing every login.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "lychgate/accounts/accounts.h"
#include "lychgate/core/main.h"
#include "lychgate/lychgate.h"
#include "platform/evbus/evbus_inproc.h"
#include "raw_db.h"
#include "tables/account.h"

namespace {

std::vector<std::string> cached_names()
{
	std::vector<std::string> names;
	struct list_head *pos;
	list_for_each(pos, &acct_list)
		names.push_back(list_entry(pos, db_row_t, link)->values[AUTH_ACCT_COL_USERNAME].s);
	return names;
}

void add_account(const char *name, int on)
{
	db_val_t v[AUTH_ACCT_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_ACCT_COL_ENABLED].i = on;
	v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name);
	v[AUTH_ACCT_COL_PERIOD_TYPE].i = AUTH_ACCT_PERIOD_TYPE_FOREVER;
	ASSERT_NE(g_acct_tb->add(g_acct_tb, v), 0);
}

TEST(AccountCache, ReloadThatCannotReadTheAccountsKeepsTheOnesReadBefore)
{
	testsupport::DeviceRoot root;
	evbus_use_inproc();
	ASSERT_EQ(initialize(), 1);
	add_account("first", 1);
	add_account("off", 0);
	add_account("second", 1);
	reload_account(nullptr, nullptr, 0);
	ASSERT_EQ(cached_names(), (std::vector<std::string>{"first", "second"}));

	// The table is out of reach for one query: another service has moved it.
	testsupport::RawDb other(root.host("/cfg/db/auth.db"));
	other.exec("ALTER TABLE \"auth-account\" RENAME TO \"auth-account-moved\"");
	testing::internal::CaptureStdout();
	reload_account(nullptr, nullptr, 0);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(cached_names(), (std::vector<std::string>{"first", "second"}));
	EXPECT_NE(log.find("Cannot read the accounts"), std::string::npos) << log;

	other.exec("ALTER TABLE \"auth-account-moved\" RENAME TO \"auth-account\"");
	add_account("third", 1);
	reload_account(nullptr, nullptr, 0);
	EXPECT_EQ(cached_names(), (std::vector<std::string>{"first", "second", "third"}));
}

} // namespace
