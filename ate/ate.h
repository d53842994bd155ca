/*
 * The factory test agent: one thread serving encrypted UDP commands from the
 * production line's test station on port 7329 of the LAN address.
 *
 * Every handler takes the request's words (argv, with null entries after the
 * last word; argc as the splitter counted them), the reply data buffer `out`
 * of `outlen` bytes, and returns 0 ("success"), -1 ("success:" + out) or any
 * other value ("error:" + out). A handler reads a word only after checking
 * that it is there.
 */
#ifndef ATE_ATE_H
#define ATE_ATE_H

#include <netinet/in.h>

#include <atomic>

#define ATE_PORT 7329
#define ATE_RECV_BUF 2112
#define ATE_TEXT_SIZE 2096
/* The longest datagram whose blocks leave room for the request's terminator. */
#define ATE_MAX_DATAGRAM (ATE_TEXT_SIZE - 16)
#define ATE_MAX_ARGS 32

/* Set at the first reset-button press, never cleared; written in a signal handler. */
extern std::atomic<int> reset_button_pressed;

int getArgv(char *text, char **argv);
int ateProcess(int argc, char **argv, char *out, int outlen);
int ateVeltaMfg(int argc, char **argv, char *out, int outlen);
int ateNvram(int argc, char **argv, char *out, int outlen);
int ateLedTest(int argc, char **argv, char *out, int outlen);
int ateWlctrl(int argc, char **argv, char *out, int outlen);
int qcaFun(int argc, char **argv, char *out, int outlen);

/* Server */
void ate_encrypt_and_send(int sock, in_addr_t addr, in_port_t port, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
/* Decrypts, runs and answers one received datagram of `len` bytes (the buffer holds ATE_RECV_BUF). */
void ate_serve_datagram(int sock, unsigned char *buf, long len, const struct sockaddr_in *from);
void ate_loop(int sock);

/* Reset button and LEDs */
void init_reset_button(void);
void reset_btn_handler(int signo);
int set_all_led_status(int on);
int Get_ResetButton_Flag(void);
/* Runs the work of a press recorded by the signal handler, if any. */
void ate_service_button(void);
/* Sleeps up to `ms`; returns early (non-zero) when a press was recorded. */
int ate_pause(int ms);
/* The descriptor that becomes readable when a press is recorded. */
int ate_button_fd(void);

/* Manufacturing settings */
int set_all_command(char **argv, char *out, int outlen);
int set_nvram_value(const char *key, const char *value);
int check_htmlVersionInfo(char **argv, char *out, int outlen);
int set_default_mac(const char *value);
int set_ssid(const char *value);
int set_WPA_PWD(const char *value);
int set_Country(const char *value);
int set_Maxpower(const char *value);
int set_channel(const char *value);
int set_SN(const char *value);
int set_MeshID(const char *value);
int set_MeshPW(const char *value);
int set_MeshGroupSn(const char *value);
int set_RFTestFlag(const char *value);
int set_ThroughputTestFlag(const char *value);
int set_FinishTestFlag(const char *value);
int set_BootWaitTestFlag(const char *value);
int set_pincode(const char *value);
int set_WPS(const char *value);
int set_wait_time(const char *value);
int set_boot_wait(const char *value);
/* The words of the request being served, for setters that log them. */
void ate_set_request_words(char **argv);
const char *ate_request_word(int i);

/* Hardware checks */
int check_Led(char **argv);
int check_ResetButton(void);
int check_NandFlash_mounted(void);
int set_usb(char **argv);
int set_usb_3(char **argv);
int check_LanWanInfo(char *out, int outlen);

/* RF bridge */
int init_platform(void);

/* A wait of `ms` milliseconds of device time, in real milliseconds (see "test.clock.scale"). */
int ate_device_ms(int ms);

#endif
