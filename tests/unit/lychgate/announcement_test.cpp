// The announcements' reader at each field's limit: what is read whole, and
// where a field that does not fit ends the good fields.
#include <gtest/gtest.h>

#include <string>

#include "lychgate/sessions/announcement.h"

namespace {

struct OnlineCase {
	const char *why;
	std::string text;
	// A field over its limit still counts as good and the count stops behind it: 16 t's give 1 and
	// 33 n's give 2. An empty field, an IP or a MAC that is wrong does not count itself, so
	// "Web~~" gives 1 and the IP 10.0.0.1000 gives 2.
	int good;		/* good leading fields */
};

TEST(ReadOnlineAnnouncement, CountsTheGoodLeadingFields)
{
	const std::string type15(15, 't'), name32(32, 'n');
	const OnlineCase cases[] = {
		{"whole", "Web~guest~10.0.0.2~02:00:00:00:00:02", 4},
		{"line end after the MAC", "Web~guest~10.0.0.2~02:00:00:00:00:02\r\n", 4},
		{"type and name at their limits", type15 + "~" + name32 + "~10.0.0.2~02:00:00:00:00:02", 4},
		{"type over its limit", type15 + "t~guest~10.0.0.2~02:00:00:00:00:02", 1},
		{"name over its limit", "Web~" + name32 + "n~10.0.0.2~02:00:00:00:00:02", 2},
		{"no type", "~guest~10.0.0.2~02:00:00:00:00:02", 0},
		{"no name", "Web~~10.0.0.2~02:00:00:00:00:02", 1},
		{"IP whose head is valid", "Web~guest~10.0.0.1000~02:00:00:00:00:02", 2},
		{"no MAC", "Web~guest~10.0.0.2", 3},
		{"MAC cut short", "Web~guest~10.0.0.2~02:00:00:00:00:0", 3},
		{"MAC with more after it", "Web~guest~10.0.0.2~02:00:00:00:00:023", 3},
	};
	for (const OnlineCase &c : cases) {
		announcement_t a;
		EXPECT_EQ(read_online_announcement(c.text.c_str(), &a), c.good) << c.why;
	}
}

TEST(ReadOfflineAnnouncement, TakesOnlyAWholeOneWithTheNameWithinItsLimit)
{
	announcement_t a;
	// Offline announcements carry the MAC before the IP, the reverse of the online order.
	ASSERT_TRUE(read_offline_announcement("PPPoE~hourly~02:00:00:00:00:04~10.0.0.4", &a));
	EXPECT_STREQ(a.type, "PPPoE");
	EXPECT_STREQ(a.username, "hourly");
	EXPECT_STREQ(a.mac, "02:00:00:00:00:04");
	EXPECT_STREQ(a.ip, "10.0.0.4");

	// The offline name limit is 31, one less than online: 31 n's are taken, and a 32nd makes the
	// whole announcement fail instead of being cut.
	const std::string name31(31, 'n');
	EXPECT_TRUE(read_offline_announcement(("Web~" + name31 + "~02:00:00:00:00:04~10.0.0.4").c_str(), &a));
	EXPECT_FALSE(read_offline_announcement(("Web~" + name31 + "n~02:00:00:00:00:04~10.0.0.4").c_str(), &a));
	// The longest dotted IPv4 address has 15 characters, so this one is a character too long.
	EXPECT_FALSE(read_offline_announcement("Web~x~02:00:00:00:00:04~100.100.100.1000", &a));	// 16 characters
	EXPECT_FALSE(read_offline_announcement("Web~x~02:00:00:00:00:04", &a));
}

} // namespace
