/*
 * portalctl: control of the portal-module stand-in (portald).
 * Usage: portalctl state | messages | counters | addresses6 | age IP |
 *                  event TEXT | refuse OP [N] | load [FILE] | unload | reload
 * Prints the stand-in's answer; exit status 0 on success, 1 on failure,
 * 2 on bad usage.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "fw_cmdline.h"
#include "gateway/portald/client.h"

namespace {

const char kUsage[] =
	"usage: portalctl state | messages | counters | addresses6 | age IP |\n"
	"                 event TEXT | refuse OP [N] | load [FILE] | unload | reload\n"
	"Asks the portal-module stand-in (portald) of the device root FW_ROOT and\n"
	"prints its answer. messages shows the latest 4096 control requests, after a\n"
	"line \"-- N earlier not kept\" once there were more; counters each\n"
	"authorised guest's bytes and addresses6 the IPv6 addresses learned for\n"
	"each MAC (the nft backend only).\n"
	"Exit status: 0 done, 1 refused or not running, 2 bad usage.\n";

bool known_command(const char *word)
{
	for (const char *c : {"state", "messages", "counters", "addresses6", "age", "event", "refuse", "load", "unload",
			      "reload"})
		if (strcmp(word, c) == 0)
			return true;
	return false;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("portalctl");
	if (argc < 2 || !known_command(argv[1])) {
		if (argc >= 2)
			fw_bad_argument("portalctl", argv[1]);
		fputs(kUsage, stderr);
		return 2;
	}
	std::string line = argv[1];
	for (int i = 2; i < argc; i++)
		line += std::string(" ") + argv[i];
	if (line.find('\n') != std::string::npos) {
		fputs("portalctl: arguments may not hold a line break\n", stderr);
		return 2;
	}

	std::string out, error;
	if (!portald::ask(line, &out, &error)) {
		fprintf(stderr, "portalctl: %s", error.c_str());
		return 1;
	}
	fputs(out.c_str(), stdout);
	return 0;
}
