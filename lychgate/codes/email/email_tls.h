/*
 * TLS for the mail sessions, with the server's certificate and host name
 * always verified (CA: the system store, or the file named by the setting
 * "https.ca.file" that the HTTPS client reads too).
 *
 * Every session runs through a relay of the worker's own: it makes the one
 * connection to the server, within the time limit (libESMTP's own connect
 * waits as long as the kernel retries, minutes for a host that drops the
 * packets), and hands it on to a loopback port that the session connects
 * to. For "email-ssl" the relay also speaks TLS to the server, as libESMTP
 * has no TLS from the first byte; otherwise it passes the bytes on as they
 * are and libESMTP does STARTTLS through it. The relay serves that one
 * connection and every wait of it is bounded.
 */
#ifndef LYCHGATE_EMAIL_TLS_H
#define LYCHGATE_EMAIL_TLS_H

#include <openssl/ssl.h>
#include <sys/types.h>

#include <memory>
#include <thread>

struct ssl_ctx_free {
	void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
using ssl_ctx_ptr = std::unique_ptr<SSL_CTX, ssl_ctx_free>;

/* A client context that verifies the certificate of `host` (a name or an address); NULL logged. */
ssl_ctx_ptr mail_tls_ctx(const char *host);

class mail_relay {
public:
	/*
	 * Connects to host:port within `timeout_s` seconds, with `tls` completes
	 * the TLS handshake, and listens on 127.0.0.1; NULL (logged) on any failure.
	 */
	static std::unique_ptr<mail_relay> open(const char *host, int port, int timeout_s, bool tls);
	~mail_relay();
	mail_relay(const mail_relay &) = delete;
	mail_relay &operator=(const mail_relay &) = delete;

	int local_port() const { return local_port_; }
	/* Relays the first loopback connection until either side ends or stays silent for the timeout. */
	bool start();

private:
	mail_relay() = default;
	bool start_tls(const char *host, int port);
	void run();
	/* The server side, through TLS when the relay speaks it; read: bytes, 0 for none yet, -1 at the end. */
	bool upstream_pending() const;
	ssize_t upstream_read(char *buf, size_t size);
	bool upstream_write(const char *buf, size_t len);

	ssl_ctx_ptr ctx_;
	SSL *ssl_ = nullptr;
	int server_fd_ = -1;
	int listen_fd_ = -1;
	int stop_fds_[2] = {-1, -1};
	int local_port_ = 0;
	int timeout_ms_ = 0;
	std::thread thread_;
};

#endif
