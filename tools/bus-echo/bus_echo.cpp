/*
 * bus-echo: the bus as the console of a running device shows it.
 * Reads what `mosquitto_sub -F '%t %x'` prints, one message a line (topic,
 * a space, the payload in hexadecimal), and writes "TOPIC PAYLOAD" lines
 * with the secrets masked, a text's terminating NUL dropped and other
 * control bytes written as \xNN, so a line never breaks or leaks.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fw_cmdline.h"
#include "tools/bus-echo/mask.h"

namespace {

const char kUsage[] =
	"usage: mosquitto_sub -F '%t %x' -t '#' | bus-echo\n"
	"  writes each message as TOPIC PAYLOAD, passwords, codes and keys masked\n";

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool from_hex(const std::string &hex, std::string *bytes)
{
	if (hex.size() % 2)
		return false;
	for (size_t i = 0; i < hex.size(); i += 2) {
		int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		bytes->push_back(static_cast<char>(hi << 4 | lo));
	}
	return true;
}

std::string printable(const std::string &text)
{
	std::string out;
	for (unsigned char c : text) {
		if (c < 0x20 || c == 0x7f) {
			char esc[5];
			snprintf(esc, sizeof(esc), "\\x%02x", c);
			out += esc;
		} else {
			out += static_cast<char>(c);
		}
	}
	return out;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(kUsage, stdout);
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0)
		return fw_print_version("bus-echo");
	if (argc != 1) {
		fw_bad_argument("bus-echo", argv[1]);
		fputs(kUsage, stderr);
		return 2;
	}
	std::string line;
	while (std::getline(std::cin, line)) {
		size_t space = line.rfind(' ');
		std::string payload;
		if (space == std::string::npos || !from_hex(line.substr(space + 1), &payload)) {
			// Never shown: it may hold what the masking would have hidden.
			fputs("bus-echo: skipped a line that is not TOPIC HEX\n", stderr);
			continue;
		}
		std::string topic = line.substr(0, space);
		// A text's terminator; the integer payloads keep their four bytes.
		if (!payload.empty() && payload.find('\0') == payload.size() - 1)
			payload.pop_back();
		std::string shown = printable(mask_payload(topic, payload));
		std::cout << printable(topic) << (shown.empty() ? "" : " ") << shown << std::endl;
	}
	return 0;
}
