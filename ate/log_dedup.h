/* The request and reply log lines: a text that repeats within a second is logged once. */
#ifndef ATE_LOG_DEDUP_H
#define ATE_LOG_DEDUP_H

#include <cstring>

#include "ate/ate.h"

struct LogDedup {
	char text[ATE_TEXT_SIZE];
	long time;
};

inline bool log_repeats(const LogDedup &last, const char *text, long now)
{
	return strcmp(last.text, text) == 0 && now - last.time <= 1;
}

#endif
