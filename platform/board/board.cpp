/*
 * Turns the board driver calls into short text requests and their answers into return codes or
 * parsed values. The GPIO calls and the MAC setter pass on the three-way result of call(), while
 * the getters fold a refusal and a missing answer into one failure value.
 */
#include "board.h"

#include <cstdio>
#include <string>

#include "platform/board/board_link.h"
#include "sysutil.h"

namespace board {
namespace {

// Gives 0 for done, 1 for refused and -1 when no answer came. `rest` is filled on a refusal too,
// so test the code before using it.
int call(const std::string &req, std::string *rest = nullptr)
{
	std::string answer;
	if (!request(req, &answer))
		return -1;
	return answer_ok(answer, rest) ? 0 : 1;
}

// Setting GPIO 5 to 1 sends "gpio_set 5 1".
int gpio_call(const char *op, int id, int value)
{
	return call(std::string(op) + " " + std::to_string(id) + " " + std::to_string(value));
}

// A refusal or a missing answer also reads as 0, so 0 does not prove that the port has another
// role.
int phy_role_is(int phy, const char *role)
{
	std::string rest;
	if (call("phy_role " + std::to_string(phy), &rest) != 0)
		return 0;
	return rest == role;
}

} // namespace
} // namespace board

int iof_gpio_set(int gpio, int value) { return board::gpio_call("gpio_set", gpio, value); }
int iof_gpio_set_start(int gpio, int start) { return board::gpio_call("gpio_start", gpio, start); }
int iof_gpio_set_freq(int gpio, int freq) { return board::gpio_call("gpio_freq", gpio, freq); }
int iof_gpio_set_signal(int gpio, int signo) { return board::gpio_call("gpio_signal", gpio, signo); }
int iof_gpio_set_pid(int gpio, int pid) { return board::gpio_call("gpio_pid", gpio, pid); }

int iof_gpio_set_led_index_shared_timer(int led, int shared)
{
	return board::gpio_call("led_shared", led, shared);
}

int iof_mac_addr_set(const unsigned char *mac)
{
	char text[18];
	if (!mac || !mac_bin_to_str(mac, text, sizeof(text)))
		return -1;
	return board::call(std::string("mac_set ") + text);
}

int iof_mac_addr_get(unsigned char *mac)
{
	std::string rest;
	if (!mac || board::call("mac_get", &rest) != 0)
		return -1;
	return mac_str_to_bin(rest.c_str(), mac) ? 0 : -1;
}

int iof_port_status_get(int phy, iof_port_status_t *status)
{
	std::string rest;
	if (!status || board::call("port_get " + std::to_string(phy), &rest) != 0)
		return -1;
	// Parsed into a local first, so the caller's struct stays untouched unless all four numbers
	// were read.
	iof_port_status_t st{};
	if (sscanf(rest.c_str(), "%d %d %d %d", &st.link, &st.speed, &st.duplex, &st.reserved) != 4)
		return -1;
	*status = st;
	return 0;
}

int phyid_is_wan(int phy) { return board::phy_role_is(phy, "wan"); }
int phyid_is_lan(int phy) { return board::phy_role_is(phy, "lan"); }
