/*
 * Log facility. prod_debug() writes one line to standard output,
 * "[module] LEVEL function:line: text", and flushes it. Lines up to
 * PROD_DBG_ERROR are always written; a higher level only when
 * get_dbg_level(module) is at least that level. A module's level comes from
 * the setting "debug.<module>" and may change while the process runs (0 when
 * unset): it is kept between calls, and a change through the settings store,
 * by this process or a commit of another, shows at the next call. Safe from
 * any thread; lines never interleave.
 *
 * After prod_log_use_syslog() every line, trace lines too, goes to syslog
 * instead (openlog with the program's name and LOG_PID, facility daemon),
 * at the priority of its level, without colour codes.
 */
#ifndef PROD_COMMON_DEBUG_H
#define PROD_COMMON_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
	PROD_DBG_OFF = 0,
	PROD_DBG_FUNC = 1,
	PROD_DBG_ERROR = 2,
	PROD_DBG_DEBUG = 3,
	PROD_DBG_INFO = 4,
	PROD_DBG_TRACE = 5,
	PROD_DBG_LVL_NUM = 6,
};

/* Colours of direct trace lines. */
enum { B_BLACK = 40, B_RED, B_GREEN, B_YELLOW, B_BLUE, B_MAGENTA, B_CYAN, B_WHITE };
enum { F_BLACK = 30, F_RED, F_GREEN, F_YELLOW, F_BLUE, F_MAGENTA, F_CYAN, F_WHITE };

void prod_debug(const char *func, int line, int level, const char *module,
		const char *fmt, ...) __attribute__((format(printf, 5, 6)));
/*
 * The same line from a signal handler: async-signal-safe (one write(2), no
 * lock, no allocation, no level check, errno kept), the text taken as it is
 * and cut to fit 256 bytes.
 */
void prod_debug_signal(const char *func, int line, int level, const char *module, const char *text);
int get_dbg_level(const char *module);
/* Hex and text dump of `len` bytes, one line per 16 bytes. */
void prod_hexdump(const char *label, const void *data, unsigned int len);
/* Sends this process's lines to syslog from now on, as `ident`. */
void prod_log_use_syslog(const char *ident);
/* Non-zero when lines go to syslog. */
int prod_log_to_syslog(void);
/* Non-zero when a line may carry colour codes: it goes to a terminal. */
int prod_log_colour(void);
/*
 * A trace line of the given syslog priority: "\e[1;40;<fg>m" TEXT "\e[0m" on a
 * terminal, after "\e[0m[STAMP] \e[0m" when `stamp` is given; the same
 * without colour codes in a file or pipe; TEXT alone to syslog.
 */
void prod_trace_line(int priority, int fg, const char *stamp, const char *text);

/* This process's name (its command name). */
const char *get_self_pname(void);

#ifdef __cplusplus
}
#endif

#endif
