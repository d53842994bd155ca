/*
 * HTTP(S) client and server library.
 *
 * https_post() requests `url` (http or https; certificates are always
 * verified, against the system CA store or the file named by the setting
 * "https.ca.file") with a connect limit and a total limit, and returns the
 * whole answer (status line, headers, body) as text the caller frees with
 * free(), or NULL when there is none or it is over 1 MiB. The request is a
 * POST with an empty body; redirects are answers, not followed.
 *
 * Limits: connect 5 s, whole request 15 s (settings "https.timeout.connect"
 * and "https.timeout.total", in seconds, change them), so a silent peer
 * costs its caller at most the total limit.
 *
 * Threads: any thread may post. Each thread has one client handle of its
 * own, kept until the thread ends, so its requests to one server reuse the
 * connection (the loopback notifications of a worker go out on one
 * connection); threads never share a connection.
 *
 * Never logs the URL, which may carry credentials.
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
