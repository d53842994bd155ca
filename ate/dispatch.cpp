#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "cfm.h"
#include "fw_root.h"
#include "systool.h"

namespace {

typedef int (*ate_handler_t)(int argc, char **argv, char *out, int outlen);

int ateEnvram(int, char **, char *, int) { return 0; }

int ateTest(int, char **, char *, int)
{
	ate_stamped_line(ATE_NOTE, __func__, __LINE__, "here is test...");
	return 1;
}

const struct {
	const char *word;
	ate_handler_t handler;
} top_commands[] = {
	{"nvram", ateNvram},
	{"envram", ateEnvram},
	{"Velta_mfg", ateVeltaMfg},
	{"ledtest", ateLedTest},
	{"wlctrl", ateWlctrl},
	{"test", ateTest},
	{"qca", qcaFun},
};

bool any_case(const char *word, const char *keyword) { return word && strcasecmp(word, keyword) == 0; }
bool exact(const char *word, const char *keyword) { return word && strcmp(word, keyword) == 0; }

void append_line(const char *fw_file, const char *line)
{
	FILE *f = fopen(fw_path(std::string(fw_file)).c_str(), "a");
	if (!f) {
		ATE_LOG(ATE_FAIL, "cannot append to %s", fw_file);
		return;
	}
	fprintf(f, "%s\n", line);
	fclose(f);
}

int restore_and_reboot()
{
	ate_stamped_line(ATE_STAMP, __func__, __LINE__, "restoring and rebooting ... reason: ate");
	systool_restore_reboot();
	append_line("/var/mm.txt", "Restore");
	return 0;
}

int reboot_device()
{
	ate_stamped_line(ATE_STAMP, __func__, __LINE__, "rebooting ... reason: ate");
	__wrap_SetValue("reason.reboot", "ate");
	CommitCfm();
	/* two seconds of device time: tests run its clock faster */
	usleep(static_cast<useconds_t>(ate_device_ms(2000)) * 1000);
	systool_reboot();
	return 0;
}

} // namespace

int ateProcess(int argc, char **argv, char *out, int outlen)
{
	int ret = 1;
	if (!argv[0])
		return ret;
	for (const auto &cmd : top_commands) {
		if (strcmp(argv[0], cmd.word) == 0) {
			ate_set_request_words(argv);
			ret = cmd.handler(argc, argv, out, outlen);
			ate_set_request_words(nullptr);
			break;
		}
	}
	return ret;
}

int ateVeltaMfg(int, char **argv, char *out, int outlen)
{
	const char *a1 = argv[1];
	const char *a2 = a1 ? argv[2] : nullptr;
	if (exact(a1, "htmlVersionInfo"))
		return check_htmlVersionInfo(argv, out, outlen);
	if (any_case(a1, "default"))
		return restore_and_reboot();
	if (any_case(a1, "reboot"))
		return reboot_device();
	if (any_case(a1, "check")) {
		/* the file-name rows need the word after the device name */
		if (any_case(a2, "USB") && argv[3])
			return set_usb(argv);
		if (exact(a1, "check") && exact(a2, "USB3.0") && argv[3])
			return set_usb_3(argv);
		if (exact(a2, "WPSButton") || exact(a2, "WIFIButton") || exact(a2, "LED"))
			return 0;
		if (any_case(a2, "ResetButton"))
			return check_ResetButton();
		if (any_case(a2, "NandFlash"))
			return check_NandFlash_mounted();
	}
	if (any_case(a1, "LanWanInfo"))
		return check_LanWanInfo(out, outlen);
	return 1;
}
