/*
 * TLS for the mail sessions, with the server's certificate and host name
 * always verified (CA: the system store, or the file named by the setting
 * "https.ca.file" that the HTTPS client reads too).
 *
 * libESMTP has no TLS from the first byte, so for "email-ssl" the worker
 * opens the TLS connection itself and relays it to a loopback port that
 * the session connects to in plain text; the relay serves that one
 * connection and every wait of it is bounded.
 */
#ifndef LYCHGATE_EMAIL_TLS_H
#define LYCHGATE_EMAIL_TLS_H

#include <openssl/ssl.h>

#include <memory>
#include <thread>

struct ssl_ctx_free {
	void operator()(SSL_CTX *ctx) const { SSL_CTX_free(ctx); }
};
using ssl_ctx_ptr = std::unique_ptr<SSL_CTX, ssl_ctx_free>;

/* A client context that verifies the certificate of `host` (a name or an address); NULL logged. */
ssl_ctx_ptr mail_tls_ctx(const char *host);

/*
 * True when host:port accepts a TCP connection within `timeout_s` seconds
 * (the connection is closed again): libESMTP's own connect waits as long
 * as the kernel retries, minutes for a host that drops the packets.
 */
bool mail_server_reachable(const char *host, int port, int timeout_s);

class mail_tls_relay {
public:
	/*
	 * Connects to host:port within `timeout_s` seconds, completes the TLS
	 * handshake and listens on 127.0.0.1; NULL (logged) on any failure.
	 */
	static std::unique_ptr<mail_tls_relay> open(const char *host, int port, int timeout_s);
	~mail_tls_relay();
	mail_tls_relay(const mail_tls_relay &) = delete;
	mail_tls_relay &operator=(const mail_tls_relay &) = delete;

	int local_port() const { return local_port_; }
	/* Relays the first loopback connection until either side ends or stays silent for the timeout. */
	bool start();

private:
	mail_tls_relay() = default;
	void run();

	ssl_ctx_ptr ctx_;
	SSL *ssl_ = nullptr;
	int tls_fd_ = -1;
	int listen_fd_ = -1;
	int stop_fds_[2] = {-1, -1};
	int local_port_ = 0;
	int timeout_ms_ = 0;
	std::thread thread_;
};

#endif
