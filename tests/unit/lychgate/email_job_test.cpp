// The e-mail job parser and the mail's zone and date texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lychgate/codes/email/email_job.h"

namespace {

// A null tag or addr means that text isn't compared; for a malformed row only the result is
// checked.
struct JobCase {
	std::string text;
	email_job_res_t want;
	const char *tag, *addr;
	int portal_id;
};

TEST(EmailJob, ParsesAsItsPatternAndRefusesAddressesThatCouldAddRecipientsOrHeaders)
{
	const std::string a63 = std::string(57, 'a') + "@bb.cc";	// 63 characters
	std::string han99, han_addr;	// U+4E2D, 3 bytes: the limits count characters
	for (int i = 0; i < 99; i++)
		han99 += "\xe4\xb8\xad";
	for (int i = 0; i < 57; i++)
		han_addr += "\xe4\xb8\xad";
	han_addr += "@bb.cc";
	const JobCase cases[] = {
		{"tag~guest@example.com~3", EMAIL_JOB_OK, "tag", "guest@example.com", 3},
		{"tag~guest@example.com~0", EMAIL_JOB_OK, "tag", "guest@example.com", 0},
		{"tag~guest@example.com~7\r\n", EMAIL_JOB_OK, "tag", "guest@example.com", 7},
		{"t&x=%41 ~a.b+c@d-e.f~12", EMAIL_JOB_OK, "t&x=%41 ", "a.b+c@d-e.f", 12},
		{std::string(99, 't') + "~" + a63 + "~1", EMAIL_JOB_OK, nullptr, nullptr, 1},
		{han99 + "~" + han_addr + "~1", EMAIL_JOB_OK, han99.c_str(), han_addr.c_str(), 1},
		// fewer than three fields
		{"tag~guest@example.com", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~guest@example.com~", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~guest@example.com~x", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~guest@example.com~-", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~guest@example.com~2147483648", EMAIL_JOB_MALFORMED, "", "", 0},
		// the portal id is digits and nothing after them: no blank, sign or more text
		{"tag~guest@example.com~ 7~rest", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~guest@example.com~ 7", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~g@h~-2", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~g@h~+2", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~g@h~2x", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~g@h~2~", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~g@h~2~3", EMAIL_JOB_MALFORMED, "", "", 0},
		{"~guest@example.com~1", EMAIL_JOB_MALFORMED, "", "", 0},
		{"tag~~1", EMAIL_JOB_MALFORMED, "", "", 0},
		{std::string(100, 't') + "~guest@example.com~1", EMAIL_JOB_MALFORMED, "", "", 0},
		{han99 + "t~guest@example.com~1", EMAIL_JOB_MALFORMED, "", "", 0},
		{"", EMAIL_JOB_MALFORMED, "", "", 0},
		{"guest@example.com", EMAIL_JOB_MALFORMED, "", "", 0},
		// three fields, an address nothing may be sent to
		{"tag~" + a63 + "x~1", EMAIL_JOB_BAD_ADDRESS, "tag", a63.c_str(), 1},
		{"tag~" + han_addr + "x~1", EMAIL_JOB_BAD_ADDRESS, "tag", han_addr.c_str(), 1},
		{"tag~guest@example.com\r\nBcc: x@y.z~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~guest@exa\nmple.com~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~gu est@example.com~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~guest\t@example.com~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~guest.example.com~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~@example.com~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~guest@~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~a@b.c,d@e.f~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~<a@b.c>~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~\"a\"@b.c~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
		{"tag~a@b.c\x7f~1", EMAIL_JOB_BAD_ADDRESS, "tag", nullptr, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		email_job_t job;
		memset(&job, 0, sizeof(job));
		ASSERT_EQ(parse_email_job(c.text.c_str(), &job), c.want);
		if (c.want == EMAIL_JOB_MALFORMED) {
			EXPECT_EQ(job.portal_id, 0) << "nothing of a malformed job is used";
			continue;
		}
		if (c.tag) {
			EXPECT_STREQ(job.tag, c.tag);
		}
		if (c.addr) {
			EXPECT_STREQ(job.addr, c.addr);
		}
		EXPECT_EQ(job.portal_id, c.portal_id);
		EXPECT_LE(strlen(job.tag), sizeof(job.tag) - 1);
		EXPECT_LE(strlen(job.addr), sizeof(job.addr) - 1);
	}
	email_job_t job;
	EXPECT_EQ(parse_email_job(nullptr, &job), EMAIL_JOB_MALFORMED);
}

TEST(EmailJob, ZoneTextSignIsPosixStyle)
{
	// Offsets are seconds east of UTC and the text has the opposite sign: 20700 seconds give
	// "GMT-5:45". 59 seconds come to 0:00, yet the sign still follows the offset.
	const struct {
		long offset;
		const char *want;
	} cases[] = {
		{8 * 3600, "GMT-8:00"},
		{0, "GMT+0:00"},
		{-(4 * 3600 + 1800), "GMT+4:30"},
		{5 * 3600 + 2700, "GMT-5:45"},
		{-12 * 3600, "GMT+12:00"},
		{14 * 3600, "GMT-14:00"},
		{59, "GMT-0:00"},
	};
	for (const auto &c : cases) {
		char zone[32];
		mail_zone_text(c.offset, zone, sizeof(zone));
		EXPECT_STREQ(zone, c.want) << c.offset;
	}
}

TEST(EmailJob, DateIsTheInstantOnTheZonesWallClock)
{
	const time_t instant = 1797811200;	// Mon, 21 Dec 2026 00:00:00 UTC
	// Here the sign is the offset's own. instant + 86399 is Monday 23:59:59; 5:45 later it is
	// Tuesday 05:44:59, so weekday and date must move with the clock.
	const struct {
		time_t now;
		long offset;
		const char *want;
	} cases[] = {
		{instant, 8 * 3600, "Mon, 21 Dec 2026 08:00:00 +0800"},
		{instant, 0, "Mon, 21 Dec 2026 00:00:00 +0000"},
		{instant, -(4 * 3600 + 1800), "Sun, 20 Dec 2026 19:30:00 -0430"},
		{instant + 86399, 5 * 3600 + 2700, "Tue, 22 Dec 2026 05:44:59 +0545"},
		{951782400, 0, "Tue, 29 Feb 2000 00:00:00 +0000"},
	};
	for (const auto &c : cases) {
		char date[64];
		mail_date_text(c.now, c.offset, date, sizeof(date));
		EXPECT_STREQ(date, c.want) << c.offset;
	}
	// Eight bytes hold seven characters and the NUL: the text is cut to fit.
	char tiny[8];
	mail_date_text(instant, 0, tiny, sizeof(tiny));
	EXPECT_STREQ(tiny, "Mon, 21");
}

} // namespace
