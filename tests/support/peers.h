/*
 * The real peers a device talks to, for integration tests: the local web
 * server (gateway/websrv), the SMS gateway stand-in (sim/smsgw) and
 * an SMTP server (sim/smtp, aiosmtpd), each a process started in the test's
 * network namespace on its fixed loopback ports and killed with the object.
 * What each received is read back from its files under the device root.
 */
#ifndef TESTSUPPORT_PEERS_H
#define TESTSUPPORT_PEERS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device.h"

namespace testsupport {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/*
 * A certificate authority of the test's own (openssl, under /etc/testca of
 * the device root) and the server certificates it issues. A client trusts it
 * through the setting "https.ca.file" = cert().
 */
class TestCa {
public:
	explicit TestCa(const DeviceRoot &root, const std::string &name = "ca");
	/* Host path of the CA certificate. */
	const std::string &cert() const { return cert_; }
	struct Issued {
		std::string cert, key;	/* host paths */
	};
	/* A server certificate for `san` ("IP:127.0.0.1,DNS:localhost"). */
	Issued issue(const std::string &name, const std::string &san) const;

private:
	std::string dir_, cert_, key_;
};

/* One "/goform/localMsg" request as the web server stand-in decoded it. */
struct LocalMsg {
	std::string peer;	/* "127.0.0.1:PORT": one port per connection */
	std::string method, msg, data;
};

class WebServer {
public:
	/* `args`: more of its command line ("--wait", "1"). */
	explicit WebServer(const DeviceRoot &root, int port = 80, const std::vector<std::string> &args = {});
	std::vector<LocalMsg> local_msgs() const;
	/* Waits until at least `n` requests were recorded; all of them, or fewer on timeout. */
	std::vector<LocalMsg> wait_local_msgs(size_t n) const;
	Process &process() { return *proc_; }

private:
	const DeviceRoot &root_;
	std::unique_ptr<Process> proc_;
};

struct GatewayRequest {
	std::string scheme, method, path, query;	/* query raw, as sent */
	Pairs fields;	/* the query decoded (UTF-8) */
	Pairs headers;
	std::string body;
};

/*
 * The SMS gateway stand-in: HTTP on `http_port` and, with a CA, HTTPS on
 * `https_port` with a certificate of that CA for `san`. A gateway host
 * setting reaches it as "127.0.0.1:8009" or "127.0.0.1:8443".
 */
class SmsGateway {
public:
	static constexpr int kHttpPort = 8009;
	static constexpr int kHttpsPort = 8443;

	SmsGateway(const DeviceRoot &root, const TestCa *ca = nullptr,
		   const std::string &san = "IP:127.0.0.1,DNS:localhost", int http_port = kHttpPort,
		   int https_port = kHttpsPort);
	/* Answers from the next request on, in order, the last repeating. */
	void answer(const std::vector<std::pair<int, std::string>> &status_and_body);
	/* Holds every request unanswered until the client gives up. */
	void silent();
	std::vector<GatewayRequest> requests() const;
	Process &process() { return *proc_; }

private:
	const DeviceRoot &root_;
	std::string dir_;	/* its files, under the device root */
	std::unique_ptr<Process> proc_;
};

/* A delivered message, parsed by Python's email package (see sim/smtp). */
struct Mail {
	std::string raw;
	std::string mail_from, auth_user;	/* auth_user empty without AUTH */
	std::vector<std::string> rcpt_tos;
	bool tls = false;
	int port = 0;
	Pairs headers;	/* raw values, in order */
	std::string subject, from, to, date;	/* decoded */
	std::string content_type, charset, transfer_encoding;
	std::string body;	/* decoded */
	std::vector<std::string> defects;
};

/*
 * The SMTP server: STARTTLS on `starttls_port`, TLS from the first byte on
 * `tls_port`, a certificate of `ca` for `san`; AUTH PLAIN with `user` and
 * `password` required before MAIL.
 */
class SmtpServer {
public:
	static constexpr int kStarttlsPort = 587;
	static constexpr int kTlsPort = 465;

	SmtpServer(const DeviceRoot &root, const TestCa &ca, const std::string &user, const std::string &password,
		   const std::string &san = "IP:127.0.0.1,DNS:localhost", int starttls_port = kStarttlsPort,
		   int tls_port = kTlsPort);
	/* The misbehaviour script, a JSON object (sim/smtp/smtp_server.py); "{}" is none. */
	void script(const std::string &json);
	std::vector<Mail> mails() const;
	/* AUTH commands it has logged, accepted or refused. */
	int auth_commands() const;
	/* Connections it has accepted, on either port. */
	int connections() const;
	Process &process() { return *proc_; }

private:
	int log_count(const std::string &marker) const;

	const DeviceRoot &root_;
	std::string dir_;	/* its files, under the device root */
	std::unique_ptr<Process> proc_;
};

} // namespace testsupport

#endif
