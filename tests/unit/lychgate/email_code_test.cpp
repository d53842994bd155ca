// The e-mail code store and check_mail_code, run against the real table store.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "cfm.h"
#include "device.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/codes/random_code.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "sysutil.h"
#include "tables/email.h"

namespace {

class MailCode : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	void SetUp() override
	{
		// The helpers below reach the table through this global, so it has to be set before any of
		// them runs.
		g_emailuser_tb = get_email_table();
		ASSERT_NE(g_emailuser_tb, nullptr);
		g_emailuser_tb->clear(g_emailuser_tb);
	}

	// Builds a login from just an address and a code; the zeroed rest stands for fields that a
	// mail login is not given here.
	static auth_res_type_t check(const char *addr, const char *code)
	{
		auth_info_t info;
		memset(&info, 0, sizeof(info));
		snprintf(info.username, sizeof(info.username), "%s", addr);
		snprintf(info.password, sizeof(info.password), "%s", code);
		return check_mail_code(&info);
	}

	static row_ptr row_of(const char *addr)
	{
		return row_ptr(g_emailuser_tb->find(g_emailuser_tb, EMAIL_COL_ACCOUNT, str_val(addr)));
	}

	static int shares_of(const char *addr)
	{
		row_ptr row = row_of(addr);
		// A missing row gives -1000, which no stored count here can be mistaken for: -1 already
		// means unlimited and 0 used up.
		return row ? row->values[EMAIL_COL_SHARE_COUNT].i : -1000;
	}
};

TEST_F(MailCode, SharesServeLoginsThenTheCodeIsUsedUp)
{
	struct {
		int share_num;
		std::vector<auth_res_type_t> logins;
	} cases[] = {
		{2, {AUTH_RES_OK, AUTH_RES_OK, AUTH_RES_REACH_OL_LIMIT, AUTH_RES_REACH_OL_LIMIT}},
		{1, {AUTH_RES_OK, AUTH_RES_REACH_OL_LIMIT}},
		{0, {AUTH_RES_REACH_OL_LIMIT, AUTH_RES_REACH_OL_LIMIT}},
		{-1, {AUTH_RES_OK, AUTH_RES_OK, AUTH_RES_OK}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.share_num);
		ASSERT_EQ(email_save_code("guest@example.com", "123456", c.share_num), 1);
		for (auth_res_type_t want : c.logins)
			EXPECT_EQ(check("guest@example.com", "123456"), want);
	}
}

TEST_F(MailCode, StoredRowAndDeleteTimes)
{
	prod_cfm_set_int_val("test.clock.offset", 5000);
	long now = get_sys_uptime();
	ASSERT_EQ(email_save_code("a@b.c", "654321", 2), 1);
	row_ptr row = row_of("a@b.c");
	ASSERT_TRUE(row);
	EXPECT_STREQ(col_text(row.get(), EMAIL_COL_CODE), "654321");
	EXPECT_EQ(row->values[EMAIL_COL_SHARE_COUNT].i, 2);
	EXPECT_NEAR(row->values[EMAIL_COL_DELETE_TIME].i, now + 3600, 1);

	// Only the last share moves the delete time, to 60 s after that login.
	EXPECT_EQ(check("a@b.c", "654321"), AUTH_RES_OK);
	EXPECT_NEAR(row_of("a@b.c")->values[EMAIL_COL_DELETE_TIME].i, now + 3600, 1);
	EXPECT_EQ(check("a@b.c", "654321"), AUTH_RES_OK);
	EXPECT_NEAR(row_of("a@b.c")->values[EMAIL_COL_DELETE_TIME].i, now + 60, 1);
	EXPECT_EQ(shares_of("a@b.c"), 0);

	// A new code replaces the old row.
	ASSERT_EQ(email_save_code("a@b.c", "111111", 1), 1);
	EXPECT_EQ(g_emailuser_tb->count(g_emailuser_tb), 1);
	EXPECT_EQ(check("a@b.c", "654321"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_EQ(check("a@b.c", "111111"), AUTH_RES_OK);
}

TEST_F(MailCode, WrongAddressOrCodeLeavesTheShares)
{
	ASSERT_EQ(email_save_code("guest@example.com", "123456", 3), 1);
	const struct {
		const char *addr, *code;
	} wrong[] = {
		{"other@example.com", "123456"},
		{"guest@example.co", "123456"},
		{"GUEST@example.com", "123456"},
		{"guest@example.com", "12345"},
		{"guest@example.com", "1234567"},
		{"guest@example.com", ""},
		{"", ""},
		{"guest@example.com' OR '1'='1", "123456"},
	};
	for (const auto &w : wrong) {
		SCOPED_TRACE(std::string(w.addr) + " / " + w.code);
		EXPECT_EQ(check(w.addr, w.code), AUTH_RES_VERIFY_CODE_ERR);
		EXPECT_EQ(shares_of("guest@example.com"), 3);
	}
	EXPECT_EQ(check("guest@example.com", "123456"), AUTH_RES_OK);
}

TEST_F(MailCode, AnAddressLongerThanItsColumnNeverMatchesTheCutRow)
{
	std::string addr(63, 'a');
	ASSERT_EQ(email_save_code(addr.c_str(), "123456", 5), 1);
	EXPECT_EQ(check((addr + "b").c_str(), "123456"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_EQ(check(addr.c_str(), "123456"), AUTH_RES_OK);
}

TEST_F(MailCode, FiveWrongCodesDeleteTheCode)
{
	ASSERT_EQ(email_save_code("g@x.y", "123456", 5), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(check("g@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_TRUE(row_of("g@x.y"));
	EXPECT_EQ(check("g@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_FALSE(row_of("g@x.y"));
	EXPECT_EQ(check("g@x.y", "123456"), AUTH_RES_VERIFY_CODE_ERR);

	// A new code starts the count afresh, even though the store keeps the row id.
	ASSERT_EQ(email_save_code("g@x.y", "123456", 5), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(check("g@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	ASSERT_EQ(email_save_code("g@x.y", "222222", 5), 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(check("g@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_EQ(check("g@x.y", "222222"), AUTH_RES_OK);

	// Counts are per address.
	ASSERT_EQ(email_save_code("h@x.y", "333333", 5), 1);
	EXPECT_EQ(check("h@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_EQ(check("g@x.y", "000000"), AUTH_RES_VERIFY_CODE_ERR);
	EXPECT_FALSE(row_of("g@x.y"));
	EXPECT_EQ(check("h@x.y", "333333"), AUTH_RES_OK);
}

TEST(RandomCode, DigitsAndTextsCoverTheirAlphabetOnly)
{
	// Six digits and the terminator.
	char code[7];
	std::set<char> seen;
	std::set<std::string> codes;
	for (int i = 0; i < 2000; i++) {
		ASSERT_EQ(random_digits(code, 6), 1);
		ASSERT_EQ(strlen(code), 6u);
		for (char c : std::string(code)) {
			ASSERT_TRUE(c >= '0' && c <= '9') << code;
			seen.insert(c);
		}
		codes.insert(code);
	}
	EXPECT_EQ(seen.size(), 10u);
	// Among 2000 draws from a million codes about two repeats are expected (2000 * 1999 / 2 /
	// 1000000), so allowing up to nine leaves room for chance while a poor generator still fails.
	EXPECT_GT(codes.size(), 1990u);	// draws of one in a million each

	char text[33];
	seen.clear();
	for (int i = 0; i < 200; i++) {
		ASSERT_EQ(random_text(text, 32, "1234567890ABCDEF"), 1);
		for (char c : std::string(text)) {
			ASSERT_NE(strchr("1234567890ABCDEF", c), nullptr);
			seen.insert(c);
		}
	}
	// 200 texts of 32 make 6400 characters over 16 symbols, so one that is missing here cannot be
	// put down to chance.
	EXPECT_EQ(seen.size(), 16u);
	// An empty alphabet is a failure and clears the text left by the loop, while a length of 0
	// succeeds with an empty text.
	EXPECT_EQ(random_text(text, 4, ""), 0);
	EXPECT_STREQ(text, "");
	EXPECT_EQ(random_digits(text, 0), 1);
	EXPECT_STREQ(text, "");
}

} // namespace
