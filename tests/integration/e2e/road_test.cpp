/*
 * The road of one login, for every kind, as a guest lives it: held at the
 * portal before, on the internet after, held again once the account is
 * deleted or the session aged out, and the offline seen by the tables and
 * the web server.
 */
#include "e2e_fixture.h"

#include "tables/account.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

struct Road {
	const char *name;
	LoginKind kind;
	/* How the session ends: the account deleted, or idle past the aging time. */
	bool ends_by_delete;
	/* The daemon's answer to the web server for the same login once the session has ended. */
	int relogin_result;
};

void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

class LoginRoad : public E2eTest, public ::testing::WithParamInterface<Road> {};

TEST_P(LoginRoad, HeldThenThroughThenHeldAgain)
{
	const Road &road = GetParam();
	int id = add_portal_of(road.kind);
	start_daemon();
	if (!road.ends_by_delete)
		set_aging_time(2);	// an idle guest ages out after 2 s: traffic keeps a session alive
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");

	std::string answer = browse(*guest);
	ASSERT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_FALSE(pings(*guest));

	Page result = log_in(*guest, road.kind, answer);
	ASSERT_EQ(result.result_class(), "ok") << result.body;
	EXPECT_EQ(results("portal.auth.result").back().data.substr(0, 2), "0~");
	// The result page leads on to what the guest asked for, which now loads.
	EXPECT_EQ(result.continue_href(), "http://internet.test/") << result.body;
	Page asked = guest_curl(*guest, testsupport::shell_quote(result.continue_href()));
	EXPECT_TRUE(asked.has(testsupport::kInternetPage)) << asked.status << " " << asked.body;
	EXPECT_TRUE(on_internet(browse(*guest)));
	EXPECT_TRUE(pings(*guest));
	EXPECT_EQ(online_count(), 1);

	if (road.ends_by_delete) {
		db_table_t *accts = get_auth_acct_table();
		ASSERT_NE(accts->del(accts, account), 0);
		testsupport::bus_publish_text("auth.delete.account", std::to_string(account));
	}
	// Deleted or aged out, the offline empties the online table.
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }, 15s)) << daemon->output();
	EXPECT_TRUE(eventually([&] { return at_portal(browse(*guest), id); }, 5s)) << browse(*guest);
	EXPECT_FALSE(pings(*guest));
	// The web server's next login of this guest is decided afresh, not
	// refused as a guest still online.
	result = log_in(*guest, road.kind, browse(*guest));
	EXPECT_EQ(results("portal.auth.result").back().data.substr(0, 2), std::to_string(road.relogin_result) + "~")
		<< result.body;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LoginRoad, ::testing::Values(
	Road{"OneClick", LoginKind::onekey, false, 0},
	Road{"Account", LoginKind::account, true, 3},
	Road{"Sms", LoginKind::sms, false, 0},
	Road{"Email", LoginKind::email, false, 0}),
	[](const ::testing::TestParamInfo<Road> &p) { return std::string(p.param.name); });

} // namespace
