/*
 * A device whose redirect servers guests meet: lychgate as a process beside
 * the broker and the portal-module stand-in, the LAN bridge "br0" at
 * 192.168.0.1/24, the tables as the web server, the VLAN manager and the mesh
 * manager write them, and guests in namespaces of their own on the bridge.
 */
#ifndef REDIRECT_FIXTURE_H
#define REDIRECT_FIXTURE_H

#include <memory>
#include <string>

#include "../sessions/session_fixture.h"
#include "guest.h"
#include "lan.h"

class RedirectTest : public SessionTest {
protected:
	static constexpr const char *kDevice = testsupport::kLanAddress;
	/* The certificate lychgate makes for port 443 at its first start. */
	static constexpr const char *kCertFile = "/cfg/https/server.crt";
	static constexpr const char *kKeyFile = "/cfg/https/server.key";
	static const char kPage[];	/* "/webroot/portal_https2http.html" as the web interface ships it */

	void SetUp() override;
	/* Starts lychgate and waits until both servers listen; `nofile`: its descriptor limit (0: the test's). */
	void start_servers(int nofile = 0);

	/* A one-click "portal-auth" row and the "portal-interface" row that gives it `inf`; the portal id. */
	int add_portal(const std::string &inf, int wireless);
	/* A "mesh-sta" row; `freq_band` 0 is a wired station. */
	void add_station(const std::string &mac, const std::string &ip, int freq_band, const std::string &ssid = "");

	/*
	 * What the guest gets for http://example.test/a?b=c delivered to 4433, as
	 * curl wrote it (status line, headers and body as received); curl's exit
	 * status in `status`.
	 */
	std::string ask(const testsupport::Guest &guest, int *status = nullptr);
	/*
	 * `count` more addresses for `guest`, from 192.168.0.`first`; the
	 * guest's own and these, comma-separated, for http-hold's --from.
	 */
	static std::string more_addresses(const testsupport::Guest &guest, int first, int count);
	/*
	 * http-hold from `guest` holding `idle` silent and `slow` half-sent
	 * connections to `port` from `sources`, reopened as the server closes
	 * them; once all are open.
	 */
	std::unique_ptr<testsupport::Process> hold(const testsupport::Guest &guest, int port, int idle, int slow,
						   const std::string &sources);

	/* The 302 for portal `id` at `portal_ip` with counter `rd`, built as the redirect server builds it. */
	static std::string expected_302(const std::string &portal_ip, int id, int rd);
};

#endif
