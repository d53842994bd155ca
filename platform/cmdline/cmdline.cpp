#include "fw_cmdline.h"

#include <cstdio>
#include <cstring>

#include "cfm.h"
#include "prod_common_debug.h"
#include "version_text.h"

const char *fw_version(void)
{
	return FW_VERSION_TEXT;
}

int fw_print_version(const char *program)
{
	printf("%s %s\n", program, fw_version());
	return 0;
}

int fw_bad_argument(const char *program, const char *arg)
{
	fprintf(stderr, "%s: bad argument \"%s\" (see %s --help)\n", program, arg, program);
	return 2;
}

int fw_daemon_options(int argc, char **argv, const char *program, const char *usage)
{
	bool to_syslog = false;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--help") == 0) {
			fputs(usage, stdout);
			return 0;
		}
		if (strcmp(argv[i], "--version") == 0)
			return fw_print_version(program);
		if (strcmp(argv[i], "--syslog") != 0)
			return fw_bad_argument(program, argv[i]);
		to_syslog = true;
	}
	if (to_syslog || prod_cfm_get_int_val("log.syslog") == 1)
		prod_log_use_syslog(program);
	return -1;
}
