#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device.h"
#include "lychgate/login/login.h"
#include "lychgate/lychgate.h"
#include "tables/portal_auth.h"

namespace {

class AuthInfoTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	int portal = 0;

	// The row's 24 hours are what a parsed record's expire_time is derived from, and its id is
	// what makes a record's last field valid.
	void SetUp() override
	{
		db_table_t *tb = get_portal_auth_table();
		db_val_t v[PORTAL_COL_NUM];
		memset(v, 0, sizeof(v));
		v[PORTAL_COL_AUTH_TYPE].i = WEB_AUTH_TYPE_PASSWORD;
		v[PORTAL_COL_EXPIRE_TIME].i = 24;
		portal = tb->add(tb, v);
		ASSERT_NE(portal, 0);
	}

	// The record is taken by value because the parser gets a writable pointer: whatever it does to
	// the text stays in the copy, and callers can build on `rec` again. For an empty string
	// &record[0] points at the terminator, so the parser sees "".
	int parse(std::string record, auth_info_t *info) { return parse_auth_info(&record[0], info); }

	// Runs `fn` with standard output captured; the output.
	template <typename Fn>
	static std::string stdout_of(Fn fn)
	{
		// Text still buffered from before must go out first, or it would land in the capture file.
		fflush(stdout);
		char path[] = "/tmp/auth_info_out.XXXXXX";
		int fd = mkstemp(path);
		int saved = dup(1);
		dup2(fd, 1);
		fn();
		// Flushed while descriptor 1 is still the file; after the dup2 below, the output of `fn`
		// would go to the real stdout and the capture would be empty.
		fflush(stdout);
		dup2(saved, 1);
		close(saved);
		std::string out(4096, '\0');
		// The writes left the shared file offset at the end, so the read names offset 0 itself. At
		// most 4096 bytes are kept, and the string shrinks to what was read.
		out.resize(static_cast<size_t>(pread(fd, &out[0], out.size(), 0)));
		close(fd);
		unlink(path);
		return out;
	}
};

TEST_F(AuthInfoTest, ValidRecordIsParsedWithThePortalsAccessTime)
{
	auth_info_t info;
	std::string rec = "Web~guest~pw~aa:bb:cc:dd:ee:0f~192.168.1.20~cb=7~" + std::to_string(portal);
	ASSERT_EQ(parse(rec, &info), 1);
	EXPECT_STREQ(info.type, "Web");
	EXPECT_STREQ(info.username, "guest");
	EXPECT_STREQ(info.password, "pw");
	EXPECT_STREQ(info.mac_str, "AA:BB:CC:DD:EE:0F");
	const unsigned char mac[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
	EXPECT_EQ(memcmp(info.mac_bin, mac, 6), 0);
	EXPECT_STREQ(info.ip_str, "192.168.1.20");
	EXPECT_EQ(static_cast<unsigned>(info.ip_bin), 0xC0A80114u);
	// Hours in the portal row become seconds here: 24 gives 86400.
	EXPECT_EQ(info.expire_time, 24 * 3600);
	EXPECT_STREQ(info.extra_info, "cb=7");
	EXPECT_EQ(info.auth_id, portal);
	EXPECT_EQ(info.acct, nullptr);

	EXPECT_EQ(parse(rec + "\r\n", &info), 1) << "a line end may close the record";
	EXPECT_EQ(info.auth_id, portal);
}

std::string repeat(const std::string &s, size_t n)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += s;
	return out;
}

const std::string han = "\xe4\xb8\xad";	// one character, 3 bytes

TEST_F(AuthInfoTest, TextFieldsAreLimitedInCharactersAndReadWhole)
{
	// In UTF-8 these fields are far longer in bytes than in characters: 32 Chinese characters take
	// 96 bytes, the 99-character extra takes 297, and the name with the 4-byte character takes 97.
	// A limit or buffer counted in bytes would cut them.
	struct { std::string type, username, password, extra; const char *why; } cases[] = {
		{"Web", repeat(han, 32), repeat(han, 32), "x", "32-character name and password"},
		{"Web", repeat("u", 32), repeat("p", 32), "x", "32 ASCII characters"},
		{repeat(han, 14), "guest", "pw", repeat(han, 99), "14-character type, 99-character extra"},
		{"Web", "\xf0\x9f\x98\x80" + repeat(han, 31), "pw", "x", "a 4-byte character"},
	};
	for (auto &c : cases) {
		auth_info_t info;
		std::string rec = c.type + "~" + c.username + "~" + c.password + "~AA:BB:CC:DD:EE:FF~10.0.0.2~" + c.extra +
				  "~" + std::to_string(portal);
		EXPECT_EQ(parse(rec, &info), 1) << c.why;
		EXPECT_EQ(info.type, c.type) << c.why;
		EXPECT_EQ(info.username, c.username) << c.why;
		EXPECT_EQ(info.password, c.password) << c.why;
		EXPECT_EQ(info.extra_info, c.extra) << c.why;
		EXPECT_EQ(info.auth_id, portal) << c.why;
	}
}

TEST_F(AuthInfoTest, EmptyFieldInvalidatesAndKeepsTheFieldsBeforeIt)
{
	auth_info_t info;
	std::string rec = "Web~guest~~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + std::to_string(portal);
	std::string out = stdout_of([&] { EXPECT_EQ(parse(rec, &info), 0); });
	EXPECT_STREQ(info.type, "Web");
	EXPECT_STREQ(info.username, "guest");
	EXPECT_STREQ(info.password, "");
	EXPECT_STREQ(info.mac_str, "");
	EXPECT_EQ(info.auth_id, 0);
	// The log shows the empty password as empty: it is why the record was refused.
	EXPECT_NE(out.find("sscanf data: Web~guest~~AA:BB:CC:DD:EE:FF"), std::string::npos) << out;
}

TEST(MaskedRecords, OnlyAPasswordThatIsThereIsHidden)
{
	struct {
		const char *text, *record, *request;	/* as a login record, as a portal page's request */
	} cases[] = {
		{"Web~guest~hunter2~AA~ip~x~1", "Web~guest~***~AA~ip~x~1", "Web~***~hunter2~AA~ip~x~1"},
		{"guest~hunter2~~ip~x~1", "guest~hunter2~~ip~x~1", "guest~***~~ip~x~1"},
		{"Web~guest~~AA~ip~x~1", "Web~guest~~AA~ip~x~1", "Web~***~~AA~ip~x~1"},
		{"guest~~AA~ip~x~1", "guest~~***~ip~x~1", "guest~~AA~ip~x~1"},
		{"~hunter2~AA", "~hunter2~***", "~***~AA"},
		{"Web~guest", "Web~guest", "Web~***"},
		{"guest", "guest", "guest"},
		{"", "", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(masked_auth_record(c.text), c.record) << c.text;
		EXPECT_EQ(masked_login_request(c.text), c.request) << c.text;
	}
}

TEST_F(AuthInfoTest, RejectedRecordsAndTheLogNeverShowsTheSecret)
{
	const std::string id = std::to_string(portal);
	// Each record breaks one rule, at the nearest value where there is a limit: "hunter2" plus 26
	// more makes a password of 33 characters. The last id is the portal's plus 2^32; kept in 32
	// bits, id 1 would come back as 1 and pass, so the range has to be checked before narrowing.
	struct { std::string record; const char *why; } cases[] = {
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + std::to_string(portal + 1), "unknown portal"},
		{"Web~guest~hunter2~not-a-mac~10.0.0.2~x~" + id, "MAC"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x", "six fields"},
		{"Web~guest~hunter2", "three fields"},
		{"", "empty"},
		{"a-type-of-over-14-chars~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id, "long type"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~" + std::string(100, 'e') + "~" + id, "long extra"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~" + repeat(han, 100) + "~" + id, "100-character extra"},
		{repeat(han, 15) + "~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id, "15-character type"},
		{"Web~" + std::string(33, 'u') + "~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id, "33-character name"},
		{"Web~" + repeat(han, 33) + "~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id, "33 Chinese characters of name"},
		{"Web~guest~hunter2" + std::string(26, 'p') + "~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id,
		 "33-character password"},
		{"Web~guest~hunter2" + repeat(han, 26) + "~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id,
		 "33 characters of password, 26 of them Chinese"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~not-an-ip~x~" + id, "IP junk"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.256~x~" + id, "IP octet over 255"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0~x~" + id, "IP of three parts"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id + "~more", "eight fields"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + id + "x", "text after the id"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~ " + id, "space before the id"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~+" + id, "signed id"},
		{"Web~guest~hunter2~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + std::to_string(portal + 4294967296LL),
		 "id past an int that wraps to the portal"},
	};
	for (auto &c : cases) {
		auth_info_t info;
		std::string out = stdout_of([&] { EXPECT_EQ(parse(c.record, &info), 0) << c.why; });
		EXPECT_EQ(out.find("hunter2"), std::string::npos) << c.why << ": " << out;
	}
}

TEST_F(AuthInfoTest, AnIdReadBeforeAnEighthFieldStaysForTheResult)
{
	auth_info_t info;
	EXPECT_EQ(parse("Web~guest~pw~AA:BB:CC:DD:EE:FF~10.0.0.2~x~" + std::to_string(portal) + "~8", &info), 0);
	EXPECT_EQ(info.auth_id, portal);
	EXPECT_STREQ(info.extra_info, "x");
}

} // namespace
