/*
 * The reset button while the agent runs: the driver signals a press with
 * SIGUSR1. The handler only records the press and wakes the loop through a
 * pipe; logging and the LED flash run outside the handler, from the loop or
 * from the waits of a long command (ate_service_button).
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "board.h"
#include "prod_common_debug.h"
#include "sysutil.h"

std::atomic<int> reset_button_pressed{0};
static_assert(std::atomic<int>::is_always_lock_free, "the press flag is written in a signal handler");

namespace {

std::atomic<int> press_pending{0};
int wake_pipe[2] = {-1, -1};

const int leds[] = {0, 7, 9, 4};
const char usb_led_ate[] = "/sys/devices/virtual/misc/gpx_gpio/gpio_base/usb_led/ate";
const char reset_act_time[] = "/sys/devices/virtual/misc/gpx_gpio/gpio_base/reset_btn/act_time";

void report(int rc, const char *call)
{
	if (rc != 0)
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "prod", "Failed(%d) to %s", rc, call);
}

void drain_wake_pipe()
{
	char sink[64];
	while (read(wake_pipe[0], sink, sizeof(sink)) > 0) {
	}
}

bool listen_button()
{
	struct sigaction sa {};
	sa.sa_handler = reset_btn_handler;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	return sigaction(SIGUSR1, &sa, nullptr) == 0;
}

} // namespace

int Get_ResetButton_Flag(void) { return reset_button_pressed.load(); }

int ate_button_fd(void) { return wake_pipe[0]; }

void reset_btn_handler(int)
{
	int saved = errno;
	reset_button_pressed.store(1);
	press_pending.store(1);
	if (wake_pipe[1] >= 0) {
		ssize_t n = write(wake_pipe[1], "p", 1);
		(void)n;
	}
	errno = saved;
}

void ate_service_button(void)
{
	if (!press_pending.load())
		return;
	printf("[ATE] %04d %-20.20s: ENTER >>> %s", __LINE__, __func__, __func__);
	fflush(stdout);
	report(iof_gpio_set_start(BTN_RST, 0), "iof_gpio_set_start(BTN_RST, 0)");
	ATE_LOG(ATE_NOTE, "RESET button is pressed!");
	set_all_led_status(0);
	usleep(500000);
	set_all_led_status(1);
	usleep(500000);
	report(iof_gpio_set_start(BTN_RST, 1), "iof_gpio_set_start(BTN_RST, 1)");
	/* presses during the flash are ignored, as while the button is stopped */
	press_pending.store(0);
	drain_wake_pipe();
	printf("[ATE] %04d %-20.20s: LEAVE <<< %s", __LINE__, __func__, __func__);
	fflush(stdout);
}

int ate_pause(int ms)
{
	pollfd p{wake_pipe[0], POLLIN, 0};
	if (wake_pipe[0] < 0) {
		usleep(static_cast<useconds_t>(ms) * 1000);
		return 0;
	}
	int n = poll(&p, 1, ms);
	return n > 0 || press_pending.load();
}

void init_reset_button(void)
{
	if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
		ATE_LOG(ATE_FAIL, "Failed(%d) to make the button pipe, %s.", errno, strerror(errno));

	/* listening first: a press as soon as the driver knows this pid must not end the agent */
	if (!listen_button())
		ATE_LOG(ATE_FAIL, "Failed(%d) to listen signal of RESET button, %s.", errno,
			strerror(errno));

	int signo = SIGUSR1;
	report(iof_gpio_set_start(BTN_RST, 0), "iof_gpio_set_start(BTN_RST, 0)");
	report(iof_gpio_set_freq(BTN_RST, 1), "iof_gpio_set_freq(BTN_RST, 1)");
	report(iof_gpio_set_signal(BTN_RST, signo), "iof_gpio_set_signal(BTN_RST, signo)");
	report(iof_gpio_set_pid(BTN_RST, getpid()), "iof_gpio_set_pid(BTN_RST, getpid())");
	report(iof_gpio_set_start(BTN_RST, 1), "iof_gpio_set_start(BTN_RST, 1)");

	if (get_dbg_level("prod") > 3)
		prod_debug(__func__, __LINE__, PROD_DBG_INFO, "prod", "%s to file `%s`: 0", "Write",
			   reset_act_time);
	do_file_cmd(reset_act_time, 0, "0");
}

int set_all_led_status(int on)
{
	int value = on ? 16 : 17;
	if (prod_check_file_exist(usb_led_ate))
		do_file_cmd(usb_led_ate, 0, "1");
	/* failures are counted, so results of opposite sign cannot cancel out */
	int failed = 0;
	for (int led : leds) {
		failed += iof_gpio_set_led_index_shared_timer(led, 1) != 0;
		failed += iof_gpio_set_start(led, 0) != 0;
	}
	for (int led : leds)
		failed += iof_gpio_set(led, value) != 0;
	return failed == 0;
}
