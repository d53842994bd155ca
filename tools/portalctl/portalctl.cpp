/*
 * portalctl: control of the portal-module stand-in (portald).
 * Usage: portalctl state | messages | age IP | event TEXT | refuse OP [N] |
 *                  load [FILE] | unload | reload
 * Prints the stand-in's answer; exit status 0 on success, 1 on failure.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway/portald/client.h"

namespace {

const char kUsage[] =
	"usage: portalctl state | messages | age IP | event TEXT | refuse OP [N] |\n"
	"                 load [FILE] | unload | reload\n"
	"Asks the portal-module stand-in (portald) of the device root FW_ROOT and\n"
	"prints its answer. messages shows the latest 4096 control requests, after a\n"
	"line \"-- N earlier not kept\" once there were more.\n"
	"Exit status: 0 done, 1 refused, not running or usage.\n";

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	if (argc < 2) {
		fputs(kUsage, stderr);
		return 1;
	}
	std::string line = argv[1];
	for (int i = 2; i < argc; i++)
		line += std::string(" ") + argv[i];
	if (line.find('\n') != std::string::npos) {
		fputs("portalctl: arguments may not hold a line break\n", stderr);
		return 1;
	}

	std::string out, error;
	if (!portald::ask(line, &out, &error)) {
		fprintf(stderr, "portalctl: %s", error.c_str());
		return 1;
	}
	fputs(out.c_str(), stdout);
	return 0;
}
