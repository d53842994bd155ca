// The administrator's tool against a running device: what it shows and what its kicks end.
#include <cjson/cJSON.h>

#include "session_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// The "ip" of each row `lgctl online --json` shows.
std::vector<std::string> shown_ips()
{
	std::string out;
	EXPECT_EQ(lgctl("online --json", &out), 0) << out;
	// The pointer owns the whole parsed tree, and the addresses are copied into strings before it
	// is released.
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> rows(cJSON_Parse(out.c_str()), cJSON_Delete);
	EXPECT_TRUE(cJSON_IsArray(rows.get())) << out;
	std::vector<std::string> ips;
	// A failed EXPECT does not end the function, so output that did not parse must be handled here
	// as no rows.
	for (const cJSON *row = rows ? rows->child : nullptr; row; row = row->next)
		ips.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(row, "ip")));
	return ips;
}

TEST_F(SessionTest, LgctlShowsSessionsAndKicksThemByIpMacAndUser)
{
	add_account("alice");
	add_account("bob");
	add_account("carol");
	const std::string longest(32, 'n');	// one character more than the offline message carries
	add_account(longest);
	start_daemon();
	online("Web", "alice", "10.0.0.2", "02:00:00:00:00:02");
	// Announced with a lower-case "0b", this address comes back as "0B" in the offline message, so
	// the kick by MAC must not depend on case.
	online("Web", "bob", "10.0.0.3", "02:00:00:00:00:0b");
	online("Web", "carol", "10.0.0.4", "02:00:00:00:00:04");
	online("Web", "carol", "10.0.0.5", "02:00:00:00:00:05");
	online("Web", longest, "10.0.0.6", "02:00:00:00:00:06");
	settle();
	ASSERT_THAT(shown_ips(), UnorderedElementsAre("10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"));

	std::string out;
	EXPECT_EQ(lgctl("online --json", &out), 0);
	// The tab after the colon is how cJSON prints formatted objects.
	EXPECT_THAT(out, HasSubstr("\"user\":\t\"alice\""));
	EXPECT_THAT(out, HasSubstr("\"mac\":\t\"02:00:00:00:00:02\""));

	// Each case works on what the one before it left, from five sessions to 4, 3, 1 and 0, so a
	// moved or added case changes the lists after it.
	struct Case {
		std::string args;
		std::vector<std::string> left;	// online after the kick
	} cases[] = {
		{"kick ip 10.0.0.2", {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}},
		{"kick mac 02:00:00:00:00:0b", {"10.0.0.4", "10.0.0.5", "10.0.0.6"}},	// stored upper-cased
		{"kick user carol", {"10.0.0.6"}},				// every session of the name
		{"kick user " + longest, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		std::string kicked;
		EXPECT_EQ(lgctl(c.args, &kicked), 0) << kicked;
		settle();
		EXPECT_THAT(shown_ips(), UnorderedElementsAreArray(c.left));
		EXPECT_THAT(kernel_users(), UnorderedElementsAreArray(c.left));
	}
	// each session by its own offline message; a name too long for it goes as the placeholder
	EXPECT_THAT(published("auth.user.offline"), ElementsAre(
		"Web~alice~02:00:00:00:00:02~10.0.0.2", "Web~bob~02:00:00:00:00:0B~10.0.0.3",
		"Web~carol~02:00:00:00:00:04~10.0.0.4", "Web~carol~02:00:00:00:00:05~10.0.0.5",
		"Web~XXX~02:00:00:00:00:06~10.0.0.6"));
}

TEST_F(SessionTest, LgctlKickOfWhatIsNotOnlinePublishesNothing)
{
	add_account("alice");
	start_daemon();
	online("Web", "alice", "10.0.0.2", "02:00:00:00:00:02");
	settle();

	// No account named bob exists here, and the answer is the same as for an address nobody uses:
	// status 1, not the 2 of bad usage.
	for (const char *args : {"kick ip 10.0.0.9", "kick mac 02:00:00:00:00:09", "kick user bob"}) {
		std::string out;
		EXPECT_EQ(lgctl(args, &out), 1) << args;
		EXPECT_THAT(out, HasSubstr("no online user with")) << args;
	}
	// The daemon gets time to act on anything sent by mistake before the silence is checked.
	settle();
	EXPECT_THAT(published("auth.user.offline"), IsEmpty());
	EXPECT_THAT(shown_ips(), ElementsAre("10.0.0.2"));
}

TEST_F(SessionTest, LgctlRefusesBadUsage)
{
	// The list covers a missing or unknown command, a surplus argument, a missing value, malformed
	// addresses, an unknown selector and an empty name. The daemon is not started, so the refusals
	// cannot depend on it.
	for (const char *args : {"", "users", "online extra", "kick", "kick ip", "kick ip 10.0.0", "kick ip 10.0.0.2 x",
				 "kick mac 02:00:00:00:00", "kick mac 02-00-00-00-00-02", "kick host a", "kick user ''"}) {
		std::string out;
		EXPECT_EQ(lgctl(args, &out), 2) << args;
		EXPECT_THAT(out, HasSubstr("usage: lgctl")) << args;
	}
}

TEST_F(SessionTest, LgctlShowsAccountsWithoutTheirPasswords)
{
	int id = add_account("alice", 2, "5", 3, 8, 100, 200);
	std::string out;
	EXPECT_EQ(lgctl("accounts", &out), 0) << out;
	EXPECT_THAT(out, HasSubstr("alice"));
	EXPECT_THAT(out, HasSubstr("hours"));
	EXPECT_THAT(out, Not(HasSubstr("secret")));
	EXPECT_EQ(lgctl("accounts --json", &out), 0) << out;
	// Messages from stderr may stand before the JSON, so parsing starts at the opening bracket of
	// the array.
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> rows(cJSON_Parse(out.substr(out.find('[')).c_str()), cJSON_Delete);
	ASSERT_TRUE(cJSON_IsArray(rows.get())) << out;
	const cJSON *row = cJSON_GetArrayItem(rows.get(), 0);
	EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "id")), id);
	EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "online_limit")), 3);
	EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "down")), 200);
	// The key itself must be missing, not just blank.
	EXPECT_EQ(cJSON_GetObjectItem(row, "password"), nullptr);
	EXPECT_THAT(out, Not(HasSubstr("secret")));
}

TEST_F(SessionTest, LgctlShowsWhiteListsAndTheModule)
{
	add_white(1, 2, "02:00:00:00:00:77");
	start_daemon();
	std::string out;
	EXPECT_EQ(lgctl("white", &out), 0) << out;
	// The newline in the pattern makes sure that nothing follows the address on its line.
	EXPECT_THAT(out, HasSubstr("1        mac   02:00:00:00:00:77\n"));
	EXPECT_EQ(lgctl("module --json", &out), 0) << out;
	EXPECT_THAT(out, HasSubstr("\"Loaded\":\ttrue"));
	EXPECT_EQ(lgctl("module", &out), 0) << out;
	EXPECT_THAT(out, HasSubstr("\"02:00:00:00:00:77\""));	// the white list the daemon gave it
}

} // namespace
