#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "systool.h"

int ateLedTest(int, char **argv, char *, int) { return check_Led(argv); }

int check_Led(char **argv)
{
	const char *what = argv[1];
	int ok;
	if (what && strcmp(what, "on") == 0) {
		ATE_LOG(ATE_INFO, "light all led!");
		ok = set_all_led_status(1);
	} else if (what && strcmp(what, "off") == 0) {
		ATE_LOG(ATE_INFO, "die off all led!");
		ok = set_all_led_status(0);
	} else {
		ATE_LOG(ATE_INFO,
			"recive error commond[%s %s] from ate, commond should be [ledtest on/off]",
			argv[0], what ? what : "");
		return 1;
	}
	return ok ? 0 : 1;
}

/* A press made at any time while the agent runs counts: the flag is never cleared. */
int check_ResetButton(void)
{
	for (int look = 0; look < 8; look++) {
		if (Get_ResetButton_Flag())
			return 0;
		ate_pause(1000);
	}
	return 1;
}

int check_NandFlash_mounted(void) { return prod_check_mount_exist("/cfg") ? 0 : -2; }
