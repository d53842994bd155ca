/*
 * The agent's log lines: "\e[1;40;<colour>m[ATE] <line> <function>: <message>\e[0m\n"
 * on a terminal, flushed at once; without the colour codes in a file or pipe,
 * where a failure's line reads "[ATE] ERROR <line> ..."; to syslog at the
 * priority of its colour when the log goes there. Secrets never reach a line in the
 * clear: callers pass requests, replies and setting values through the masks.
 */
#ifndef ATE_LOG_H
#define ATE_LOG_H

#include <string>

enum { ATE_INFO = 36, ATE_FAIL = 31, ATE_NOTE = 37, ATE_STAMP = 33 };

void ate_log(int colour, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
#define ATE_LOG(colour, ...) ate_log(colour, __func__, __LINE__, __VA_ARGS__)

/* "[MM-DD hh:mm:ss] " and then a line without the tag, in the given foreground on a terminal. */
void ate_stamped_line(int colour, const char *func, int line, const char *text);

/* What a hidden value shows in a log line. */
extern const char ATE_MASK[];
/*
 * The text with the values of Wi-Fi and mesh keys replaced by ATE_MASK:
 * whatever follows a key name, after any separator, up to the end of its
 * value: for a KEY=VALUE pair the next known pair, else the end of the text.
 */
std::string ate_mask_text(const char *text);
/* The value, or "******" when `key` names a Wi-Fi or mesh key. */
const char *ate_mask_value(const char *key, const char *value);

#endif
