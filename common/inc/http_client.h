/*
 * Plain HTTP/1.1 client for the device's own servers on the loopback (the
 * local web server's result notifications): no TLS and no client library,
 * so a daemon that only notifies maps nothing for it.
 *
 * http_post() makes a POST with an empty body to
 * "http://A.B.C.D[:PORT][/target]" (a dotted IPv4 address) and returns the
 * whole answer (status line, headers, body) as text the caller frees with
 * free(), or NULL when there is none, it is over 1 MiB, or the URL is not
 * of that form (each logged under "http", never with the URL, which may
 * carry credentials). Redirects are answers, not followed.
 *
 * Limits: connect 5 s, the whole request 15 s; the HTTPS library's settings
 * "https.timeout.connect" and "https.timeout.total" (seconds) change them
 * here too, so a silent server costs its caller at most the total limit.
 *
 * Threads: any thread may post. Each keeps one connection of its own,
 * reused while the server keeps it open; a request that finds its kept
 * connection closed by the server before any answer goes once more on a
 * new one.
 */
#ifndef HTTP_CLIENT_H
#define HTTP_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

char *http_post(const char *url);

#ifdef __cplusplus
}
#endif

#endif
