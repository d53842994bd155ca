/*
 * Control of the RF test tool stand-in:
 *   art-ctl delay MS      answer each command after MS milliseconds
 *   art-ctl silent        never answer
 *   art-ctl normal        answer at once
 *   art-ctl log           print the commands received, one per line
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "fw_cmdline.h"
#include "fw_root.h"

static const char usage_text[] = "usage: art-ctl delay MS | silent | normal | log\n"
				"  delay MS   the RF test tool stand-in answers each command after MS milliseconds\n"
				"  silent     it never answers\n"
				"  normal     it answers at once\n"
				"  log        print the commands it received, one per line\n";

static int write_control(long delay_ms, bool silent)
{
	std::ofstream out(fw_path(std::string("/var/art/art.ctl")), std::ios::trunc);
	out << "delay_ms " << delay_ms << "\nsilent " << (silent ? 1 : 0) << "\n";
	out.flush();
	if (!out) {
		fprintf(stderr, "art-ctl: cannot write the control file\n");
		return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	std::string op = argc > 1 ? argv[1] : "";
	if (op == "--help" && argc == 2) {
		fputs(usage_text, stdout);
		return 0;
	}
	if (op == "--version" && argc == 2)
		return fw_print_version("art-ctl");
	if (op == "delay" && argc == 3) {
		char *end;
		long ms = strtol(argv[2], &end, 10);
		if (*end || ms < 0 || end == argv[2])
			return fw_bad_argument("art-ctl", argv[2]);
		return write_control(ms, false);
	}
	if (op == "silent" && argc == 2)
		return write_control(0, true);
	if (op == "normal" && argc == 2)
		return write_control(0, false);
	if (op == "log" && argc == 2) {
		std::ifstream in(fw_path(std::string("/var/art/commands.log")));
		std::cout << in.rdbuf();
		return 0;
	}
	if (argc > 1)
		fw_bad_argument("art-ctl", argv[1]);
	fputs(usage_text, stderr);
	return 2;
}
