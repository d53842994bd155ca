/*
 * Settings store and default configuration.
 *
 * Settings are durable text values by key. A set is seen by the setting
 * process at once and by every process after prod_cfm_commit() (or
 * CommitCfm()); a commit writes the whole store atomically and merges only
 * the keys this process changed, so two processes never undo each other.
 * The default configuration is a separate store of the same kind, the
 * values a restore brings back; cfms_set_default_cfg() writes it and commits.
 *
 * Files under the device root: "/cfg/settings.cfm" and "/cfg/default.cfm".
 */
#ifndef CFM_H
#define CFM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies the value of `key` into buf (at most size - 1 characters, NUL
 * terminated; a longer value is cut). Non-zero when the key has a value;
 * buf untouched otherwise.
 */
int GetValueN(const char *key, char *buf, size_t size);
/* Integer value of `key`; 0 when unset or not a number. */
int prod_cfm_get_int_val(const char *key);
/*
 * Setters and commits return 0 on success, -1 on failure (a NULL or empty
 * key, a NULL value, a store that cannot be written). Any text value is
 * accepted.
 */
int prod_cfm_set_int_val(const char *key, int value);
int prod_cfm_set_val(const char *key, const char *value);
int prod_cfm_commit(void);
int __wrap_SetValue(const char *key, const char *value);
int CommitCfm(void);
/*
 * Differs from the last call's answer whenever a GetValueN() may give
 * something new since: every process's commit and this process's own sets
 * move it. While nothing changed it costs no system call, so a value kept
 * beside the answer it was read with is read again only after a change.
 */
unsigned long long prod_cfm_generation(void);
int cfms_set_default_cfg(const char *key, const char *value);
/* Value of `key` in the default configuration, as GetValueN. */
int cfms_get_default_cfg(const char *key, char *buf, size_t size);

#ifdef __cplusplus
}

/* The buffer's own size bounds the copy. */
template <size_t N>
static inline int GetValue(const char *key, char (&buf)[N])
{
	return GetValueN(key, buf, N);
}
#endif

#endif
