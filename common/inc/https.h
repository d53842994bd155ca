/*
 * HTTP(S) client and server library.
 *
 * https_post() requests `url` (http or https; certificates are always
 * verified, against the system CA store or the file named by the setting
 * "https.ca.file") with a connect limit and a total limit, and returns the
 * whole answer (status line, headers, body) as text the caller frees, or
 * NULL when there is none or it is over 1 MiB.
 */
#ifndef HTTPS_H
#define HTTPS_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Non-zero on success. The client library itself is loaded at the first
 * https_post(), so a daemon that posts nothing keeps it out of memory.
 */
int https_init(void);
char *https_post(const char *url);

#ifdef __cplusplus
}
#endif

#endif
