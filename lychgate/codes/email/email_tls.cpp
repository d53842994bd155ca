#include "lychgate/codes/email/email_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include "cfm.h"
#include "lychgate/core/log.h"

namespace {

bool is_address(const char *host)
{
	unsigned char buf[sizeof(struct in6_addr)];
	return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

const char *tls_error_text(char *buf, size_t size)
{
	unsigned long err = ERR_get_error();
	if (!err)
		return "connection closed";
	ERR_error_string_n(err, buf, size);
	ERR_clear_error();
	return buf;
}

void set_io_timeout(int fd, int timeout_ms)
{
	struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

/* A connected TCP socket within the time limit, or -1. */
int connect_within(const char *host, int port, int timeout_ms)
{
	char service[16];
	snprintf(service, sizeof(service), "%d", port);
	struct addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *res = nullptr;
	if (getaddrinfo(host, service, &hints, &res) != 0)
		return -1;
	int fd = -1;
	for (struct addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
		fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
		if (fd < 0)
			continue;
		int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
		if (rc < 0 && errno == EINPROGRESS) {
			struct pollfd p = {fd, POLLOUT, 0};
			int err = 0;
			socklen_t len = sizeof(err);
			if (poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && !err)
				rc = 0;
		}
		if (rc != 0) {
			close(fd);
			fd = -1;
		}
	}
	freeaddrinfo(res);
	if (fd >= 0) {
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		set_io_timeout(fd, timeout_ms);
	}
	return fd;
}

bool write_all(int fd, const char *buf, size_t len)
{
	while (len) {
		ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		buf += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

} // namespace

ssl_ctx_ptr mail_tls_ctx(const char *host)
{
	ssl_ctx_ptr ctx(SSL_CTX_new(TLS_client_method()));
	if (!ctx) {
		LG_ERROR("Failed to create the TLS context");
		return nullptr;
	}
	SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
	SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
	char ca_file[PATH_MAX] = "";
	int loaded = GetValue("https.ca.file", ca_file) && ca_file[0]
			     ? SSL_CTX_load_verify_locations(ctx.get(), ca_file, nullptr)
			     : SSL_CTX_set_default_verify_paths(ctx.get());
	if (loaded != 1) {
		LG_ERROR("Failed to load the CA certificates");
		return nullptr;
	}
	X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx.get());
	X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
	int named = is_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host)
				     : X509_VERIFY_PARAM_set1_host(param, host, 0);
	if (named != 1) {
		LG_ERROR("Failed to set the TLS host name %s", host);
		return nullptr;
	}
	return ctx;
}

bool mail_relay::start_tls(const char *host, int port)
{
	ctx_ = mail_tls_ctx(host);
	if (!ctx_)
		return false;
	ssl_ = SSL_new(ctx_.get());
	if (!ssl_ || SSL_set_fd(ssl_, server_fd_) != 1 || (!is_address(host) && SSL_set_tlsext_host_name(ssl_, host) != 1)) {
		LG_ERROR("Failed to set up TLS to %s:%d", host, port);
		return false;
	}
	if (SSL_connect(ssl_) != 1) {
		char err[256];
		long verify = SSL_get_verify_result(ssl_);
		LG_ERROR("Failed TLS with %s:%d, %s", host, port,
			 verify != X509_V_OK ? X509_verify_cert_error_string(verify) : tls_error_text(err, sizeof(err)));
		return false;
	}
	return true;
}

std::unique_ptr<mail_relay> mail_relay::open(const char *host, int port, int timeout_s, bool tls)
{
	std::unique_ptr<mail_relay> relay(new mail_relay());
	relay->timeout_ms_ = timeout_s * 1000;
	relay->server_fd_ = connect_within(host, port, relay->timeout_ms_);
	if (relay->server_fd_ < 0) {
		LG_ERROR("Failed to connect to %s:%d", host, port);
		return nullptr;
	}
	if (tls && !relay->start_tls(host, port))
		return nullptr;

	relay->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (relay->listen_fd_ < 0 || bind(relay->listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), len) != 0 ||
	    listen(relay->listen_fd_, 1) != 0 ||
	    getsockname(relay->listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0 ||
	    pipe2(relay->stop_fds_, O_CLOEXEC) != 0) {
		LG_ERROR("Failed to listen for the mail relay, %s", strerror(errno));
		return nullptr;
	}
	relay->local_port_ = ntohs(addr.sin_port);
	return relay;
}

bool mail_relay::start()
{
	try {
		thread_ = std::thread(&mail_relay::run, this);
	} catch (const std::system_error &e) {
		LG_ERROR("Failed to start the mail relay, %s", e.what());
		return false;
	}
	return true;
}

mail_relay::~mail_relay()
{
	if (thread_.joinable()) {
		if (write(stop_fds_[1], "", 1) < 0)
			LG_ERROR("Failed to stop the mail relay, %s", strerror(errno));
		thread_.join();
	}
	if (ssl_)
		SSL_free(ssl_);
	for (int fd : {server_fd_, listen_fd_, stop_fds_[0], stop_fds_[1]})
		if (fd >= 0)
			close(fd);
}

bool mail_relay::upstream_pending() const
{
	return ssl_ && SSL_pending(ssl_) > 0;
}

ssize_t mail_relay::upstream_read(char *buf, size_t size)
{
	if (!ssl_) {
		ssize_t n = recv(server_fd_, buf, size, 0);
		return n > 0 ? n : (n < 0 && errno == EINTR ? 0 : -1);
	}
	int n = SSL_read(ssl_, buf, static_cast<int>(size));
	if (n > 0)
		return n;
	int err = SSL_get_error(ssl_, n);
	return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

bool mail_relay::upstream_write(const char *buf, size_t len)
{
	if (!ssl_)
		return write_all(server_fd_, buf, len);
	return SSL_write(ssl_, buf, static_cast<int>(len)) == static_cast<int>(len);
}

void mail_relay::run()
{
	struct pollfd wait_conn[2] = {{listen_fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
	if (poll(wait_conn, 2, timeout_ms_) != 1 || !(wait_conn[0].revents & POLLIN))
		return;
	int local = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
	if (local < 0)
		return;
	set_io_timeout(local, timeout_ms_);

	char buf[4096];
	for (;;) {
		bool buffered = upstream_pending();
		struct pollfd fds[3] = {{local, POLLIN, 0}, {server_fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
		int ready = poll(fds, 3, buffered ? 0 : timeout_ms_);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0 || (ready == 0 && !buffered) || fds[2].revents)
			break;
		if (fds[0].revents) {
			ssize_t n = recv(local, buf, sizeof(buf), 0);
			if (n <= 0 || !upstream_write(buf, static_cast<size_t>(n)))
				break;
		}
		if (buffered || fds[1].revents) {
			ssize_t n = upstream_read(buf, sizeof(buf));
			if (n < 0 || (n > 0 && !write_all(local, buf, static_cast<size_t>(n))))
				break;
		}
	}
	ERR_clear_error();
	shutdown(local, SHUT_RDWR);
	close(local);
}
