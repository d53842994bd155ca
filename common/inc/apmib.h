/*
 * Factory-parameter store: the manufacturing values written on the
 * production line (MACs, serial number, RF flags). Same rules as the
 * settings store; file "/cfg/factory.cfm" under the device root.
 */
#ifndef APMIB_H
#define APMIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As GetValueN. */
int ApmibGetValueN(const char *key, char *buf, size_t size);
/* Non-zero on success (unlike the settings store's setters). */
int ApmibSetValue(const char *key, const char *value);
int ApmibCommitCfm(void);

#ifdef __cplusplus
}

template <size_t N>
static inline int ApmibGetValue(const char *key, char (&buf)[N])
{
	return ApmibGetValueN(key, buf, N);
}
#endif

#endif
