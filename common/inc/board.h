/*
 * Board I/O driver: GPIOs and LEDs, the base MAC address and the Ethernet
 * ports. Here the driver is the board stand-in (sim/board), reached through
 * its socket "/var/run/board.sock" under the device root; every call waits
 * for its answer at most two seconds.
 *
 * The GPIO and MAC calls return 0 on success and non-zero when the driver
 * refused or could not be reached. A GPIO registration (start, freq, signal,
 * pid) tells the driver to send `signo` to `pid` when the input fires while
 * it is started. LED identifiers are the driver's; value 16 lights an LED,
 * 17 darkens it.
 */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reset button's GPIO identifier. */
#define BTN_RST 32

int iof_gpio_set(int gpio, int value);
int iof_gpio_set_start(int gpio, int start);
int iof_gpio_set_freq(int gpio, int freq);
int iof_gpio_set_signal(int gpio, int signo);
int iof_gpio_set_pid(int gpio, int pid);
int iof_gpio_set_led_index_shared_timer(int led, int shared);

/* The board's base MAC address, 6 bytes. */
int iof_mac_addr_set(const unsigned char *mac);
int iof_mac_addr_get(unsigned char *mac);

/* Link state 2 is down; speed 1, 2, 3 are 10, 100, 1000 Mbit/s; duplex 1 is half. */
typedef struct {
	int32_t link;
	int32_t speed;
	int32_t duplex;
	int32_t reserved;
} iof_port_status_t;

int iof_port_status_get(int phy, iof_port_status_t *status);

/* Non-zero when the PHY serves a WAN (LAN) port; 0 also when the driver is unreachable. */
int phyid_is_wan(int phy);
int phyid_is_lan(int phy);

#ifdef __cplusplus
}
#endif

#endif
