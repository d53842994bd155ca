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
	/* The web server's answer to the same login once the session has ended. */
	int relogin_result;
};

void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

class LoginRoad : public E2eTest, public ::testing::WithParamInterface<Road> {};

TEST_P(LoginRoad, HeldThenThroughThenHeldAgain)
{
	const Road &road = GetParam();
	// An idle guest ages out after 2 s: traffic keeps a session alive.
	set("portal.agingTime", "2");
	int id = add_portal_of(road.kind);
	start_daemon();
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	const std::string ok = "0~page~" + std::to_string(id);

	std::string answer = browse(*guest);
	EXPECT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_FALSE(pings(*guest));

	ASSERT_EQ(log_in(*guest, road.kind, id), ok);
	answer = browse(*guest);
	EXPECT_TRUE(on_internet(answer)) << answer;
	EXPECT_TRUE(pings(*guest));
	db_row_t *row = online_by_mac("02:00:00:00:00:10");
	EXPECT_NE(row, nullptr);
	free(row);

	if (road.ends_by_delete) {
		db_table_t *accts = get_auth_acct_table();
		ASSERT_NE(accts->del(accts, 1), 0);
		testsupport::bus_publish_text("auth.delete.account", "1");
	}
	// Deleted or aged out, the offline empties the online table.
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }, 15s)) << daemon->output();
	EXPECT_TRUE(eventually([&] { return at_portal(browse(*guest), id); }, 5s)) << browse(*guest);
	EXPECT_FALSE(pings(*guest));
	// The web server's next login of this guest is decided afresh, not
	// refused as a guest still online.
	EXPECT_EQ(log_in(*guest, road.kind, id), std::to_string(road.relogin_result) + "~page~" + std::to_string(id));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LoginRoad, ::testing::Values(
	Road{"OneClick", LoginKind::onekey, false, 0},
	Road{"Account", LoginKind::account, true, 3},
	Road{"Sms", LoginKind::sms, false, 0},
	Road{"Email", LoginKind::email, false, 0}),
	[](const ::testing::TestParamInfo<Road> &p) { return std::string(p.param.name); });

} // namespace
