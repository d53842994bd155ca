/*
 * Control of the board stand-in. Examples:
 *   board-ctl press                        the reset button
 *   board-ctl port_set 0 wan 1 3 2         PHY 0: WAN, up, 1000M, full duplex
 *   board-ctl dump                         MAC, GPIO/LED registrations, ports
 *   board-ctl led 4                        the value of LED 4
 * Exit status: 0 done, 1 refused, 2 no answer or usage.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "fw_cmdline.h"
#include "platform/board/board_link.h"

static const char usage_text[] =
	"usage: board-ctl REQUEST [WORD]...\n"
	"  press [GPIO]                          the reset button (or another input)\n"
	"  port_set PHY wan|lan|none LINK SPEED DUPLEX\n"
	"  dump                                  MAC, GPIO/LED registrations, ports\n"
	"  led ID                                the value of an LED\n"
	"  mac_get                               the base MAC\n"
	"Exit status: 0 done, 1 refused, 2 no answer or usage.\n";

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(usage_text, stdout);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("board-ctl");
	if (argc < 2 || argv[1][0] == '-') {
		if (argc >= 2)
			fw_bad_argument("board-ctl", argv[1]);
		fputs(usage_text, stderr);
		return 2;
	}
	std::string req = argv[1];
	for (int i = 2; i < argc; i++)
		req += std::string(" ") + argv[i];
	std::string answer;
	if (!board::request(req, &answer)) {
		fprintf(stderr, "board-ctl: no answer from %s\n", board::socket_path().c_str());
		return 2;
	}
	std::string rest;
	bool ok = board::answer_ok(answer, &rest);
	if (!rest.empty())
		printf("%s\n", rest.c_str());
	return ok ? 0 : 1;
}
