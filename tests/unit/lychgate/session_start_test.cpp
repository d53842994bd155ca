// What a start leaves in the session table: nobody online, and the indexes of
// the lookups every announcement and login makes, made while it is empty. An
// index first made at a login with thousands online holds up the logins behind it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "lychgate/core/main.h"
#include "platform/evbus/evbus_inproc.h"
#include "raw_db.h"

namespace {

TEST(SessionStart, IndexesTheLookupsOfEveryLoginOnTheEmptiedTable)
{
	testsupport::DeviceRoot root;
	{
		// Sessions of the last run, in a table without our indexes.
		testsupport::RawDb raw(root.host("/var/mem.db"));
		raw.exec("CREATE TABLE \"auth-online\"(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"type\" TEXT, "
			 "\"user id\" INTEGER, \"username\" TEXT, \"mac\" TEXT, \"ip\" TEXT UNIQUE, \"interface\" TEXT, "
			 "\"start time\" TEXT, \"last check\" INTEGER, \"ppp notify\" INTEGER, \"web_auth_id\" INTEGER)");
		raw.exec("INSERT INTO \"auth-online\"(\"type\", \"user id\", \"mac\", \"ip\") VALUES "
			 "('Web', 1, 'aa:bb:cc:dd:ee:01', '192.168.10.2'), ('Web', 2, 'aa:bb:cc:dd:ee:02', '192.168.10.3')");
	}
	evbus_use_inproc();
	ASSERT_EQ(initialize_session(), 1);

	testsupport::RawDb raw(root.host("/var/mem.db"));
	EXPECT_EQ(raw.column("SELECT count(*) FROM \"auth-online\""), std::vector<std::string>{"0"});
	std::vector<std::string> names =
		raw.column("SELECT name FROM pragma_index_list('auth-online') WHERE origin = 'c'");
	// The IP's lookups use the index of its UNIQUE constraint.
	EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
		  (std::set<std::string>{"auth-online.mac", "auth-online.user id"}));
}

} // namespace
