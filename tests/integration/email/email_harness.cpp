// The daemon's e-mail units on the real bus, for tests: "auth.send.email" as
// the daemon serves it, and "test.email.check" ("ADDRESS~CODE") answered on
// "test.email.checked" with check_mail_code's result, as a login would use it.
#include <cstdio>
#include <cstring>

#include "evbus.h"
#include "https.h"
#include "lychgate/codes/email/email.h"
#include "lychgate/core/log.h"
#include "lychgate/lychgate.h"
#include "tables/email.h"

namespace {

void check_code(const char *, void *data, unsigned int len)
{
	auth_info_t info;
	memset(&info, 0, sizeof(info));
	char text[512] = "";
	snprintf(text, sizeof(text), "%.*s", static_cast<int>(len), static_cast<const char *>(data));
	char *sep = strchr(text, '~');
	if (sep) {
		*sep = '\0';
		snprintf(info.password, sizeof(info.password), "%s", sep + 1);
	}
	// Cut as the login record cuts its fields.
	if (snprintf(info.username, sizeof(info.username), "%s", text) >= static_cast<int>(sizeof(info.username)))
		info.username[sizeof(info.username) - 1] = '\0';
	char answer[16];
	int n = snprintf(answer, sizeof(answer), "%d", check_mail_code(&info));
	evbus_publish("test.email.checked", answer, static_cast<unsigned int>(n) + 1);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1) {
		printf("usage: %s\nServes \"auth.send.email\" and \"test.email.check\" on the device's bus.\n", argv[0]);
		return strcmp(argv[1], "--help") == 0 ? 0 : 2;
	}
	g_emailuser_tb = get_email_table();
	if (!g_emailuser_tb || !https_init())
		return 1;
	evbus_subscribe("auth.send.email", async_send_email);
	evbus_subscribe("test.email.check", check_code);
	LG_ERROR("email harness running");
	return evbus_run() == 0 ? 0 : 1;
}
