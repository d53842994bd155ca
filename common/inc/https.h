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
 * connection (a worker's to one SMS gateway); threads never share a
 * connection. The local web server's notifications are plain HTTP on the
 * loopback and go by http_post() (http_client.h) instead.
 *
 * Never logs the URL, which may carry credentials.
 */
#ifndef HTTPS_H
#define HTTPS_H

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Non-zero on success. The client library itself is loaded at the first
 * https_post(), so a daemon that posts nothing keeps it out of memory.
 */
int https_init(void);
char *https_post(const char *url);

/*
 * Server side. A request as the server parsed it; every text is
 * NUL-terminated and belongs to the server, valid during the handler call.
 *   method     "GET", "POST", ...
 *   protocol   the scheme the request came in by: "http", or "https" on a
 *              TLS port
 *   hostname   the Host header without its port; NULL when the request has
 *              no Host header
 *   port       the Host header's port, else the scheme's default (80, 443)
 *   uri        the request target as sent ("/a?b=c")
 *   url        the same target, path and query ("/a?b=c"); for an
 *              absolute-form target its path and query only
 *   content    the body (may be empty), content_len bytes
 *   headers    the header lines as received, header_len bytes
 *   buf        the whole request head as received
 */
typedef struct {
	char *method;
	char *protocol;
	char *hostname;
	int port;
	char *uri;
	char *url;
	char *content;
	char *headers;
	int header_len;
	int content_len;
	char *buf;
} https_req_t;

/*
 * The peer of a request: its TLS session (NULL on a plain port), socket and
 * address. An IPv4 peer's address is in `addr` (sin_family AF_INET), also
 * on a server that listens on both stacks; an IPv6 peer's is in `addr6`
 * (sin6_family AF_INET6, `addr` zero) with, in `mac`, its MAC as the
 * neighbour table had it when the connection came ("" when it had none).
 */
typedef struct {
	void *ssl;
	int fd;
	struct sockaddr_in addr;
	struct sockaddr_in6 addr6;
	char mac[18];
} https_conn_t;

/* Called with the port the server listens on, the peer and the request. */
typedef void (*https_handler_t)(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req);

/*
 * Serves HTTP/1.1 on `address` (an IPv4 or IPv6 address, or "*": every
 * address of both stacks, of IPv4 alone where the host has no IPv6) and
 * `port`, calling
 * `handler` on the calling thread for each request, one at a time. Port 443
 * speaks TLS with the device's certificate, made at the first start under
 * the device root and reused after. Does not return while the server runs;
 * -1 when it cannot start (the reason is logged).
 *
 * The handler answers with one https_send() of the whole response. A
 * request it answers with nothing has its connection closed at once;
 * otherwise the connection is kept alive unless the request said
 * "Connection: close" or was HTTP/1.0 without keep-alive: then the response
 * says "Connection: close" too (added to its head when the handler left it
 * out), the write side is shut once it is out, and the connection closes
 * when the client closes its own, reading and dropping what else it sends
 * meanwhile, or 2 s later. Pipelined requests are answered in order.
 * Limits: a request head of at most 8 KiB (larger: 431 and close), a body
 * of at most 64 KiB (larger: 413 and close), a malformed request 400 and
 * close; a whole request within 10 s (counted from the accept, the TLS
 * handshake included, from the previous request, or from the first byte
 * after idleness), 30 s of keep-alive idleness.
 * Connections are capped twice: 64 from one guest (an IPv4 address; an
 * IPv6 guest by its MAC, as it may use many addresses, or, without a
 * neighbour entry, by its /64), and 4096 in
 * all, or fewer where the descriptor limit (RLIMIT_NOFILE) is lower: the
 * servers of one process share the limit less 128 descriptors kept for the
 * process's own work. At a cap a waiting connection makes room for the new
 * one, the oldest first: one that has sent no byte yet (on 443, none
 * of a request) before one idle between requests; a guest at its own cap,
 * or at the server's holding its fair share or more, gives up only its
 * own. None waiting, the new one is refused. Settings
 * read at the start change them: "https.server.timeout.head" and
 * "https.server.timeout.idle" (seconds, divided by the test clock's
 * scale), "https.server.conns.guest", "https.server.conns" and
 * "https.server.fds.reserve".
 *
 * On 443 only TLS 1.2 with forward-secret AEAD suites (ECDHE with AES-GCM
 * or ChaCha20-Poly1305) and TLS 1.3 are offered; the certificate is
 * "/cfg/https/server.crt" with its key
 * "server.key" (mode 0600) beside it: EC P-256, self-signed, for the names
 * of the setting "https.server.san", else those last given to
 * https_set_server_names() (kept in "server.san"), else
 * "DNS:portal.lan,DNS:login.portal.lan,IP:192.168.244.244".
 */
int https_run_server(const char *address, int port, https_handler_t handler);
/*
 * The names the 443 certificate is for, "DNS:name,...,IP:address": when
 * the certificate was made for others it is made again, with the same
 * key, and the running server hands it to the guests of the next
 * handshakes. "https.server.san", when set, stands over them. 0, or -1
 * (logged) when the list is not such a list or no certificate can be made.
 * Any thread; it may take as long as the openssl tool runs.
 */
int https_set_server_names(const char *san);
/* Queues `length` bytes of `data` for the peer; the length, or -1. Handler thread only. */
int https_send(https_conn_t *peer, const void *data, int length);

#ifdef __cplusplus
}
#endif

#endif
