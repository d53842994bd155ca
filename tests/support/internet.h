/*
 * The internet beside a device in a test's network namespace
 * (scripts/internet): the device's WAN link "wan" 198.51.100.2/24 with its
 * default route, forwarding and masquerade in table `ip wan`, and behind it
 * the host "internet.test" (198.51.100.1: a web page on :80 saying
 * "internet.test works", a DNS server answering its name); over IPv6 the
 * same (2001:db8:ff::2 and 2001:db8:ff::1), routed without translation. All of it goes
 * with the object, and with the test if it dies.
 */
#ifndef TESTSUPPORT_INTERNET_H
#define TESTSUPPORT_INTERNET_H

#include <memory>
#include <string>

#include "device.h"

namespace testsupport {

constexpr const char *kInternetHost = "internet.test";
constexpr const char *kInternetAddress = "198.51.100.1";
constexpr const char *kWanAddress = "198.51.100.2";
constexpr const char *kInternetAddress6 = "2001:db8:ff::1";
/* What the internet host's page says. */
constexpr const char *kInternetPage = "internet.test works";

class Internet {
public:
	/*
	 * Up and answering once made; its files under the device root's
	 * /var/internet. `ipv6_only`: its name resolves to its IPv6 address
	 * alone, as a host on an IPv6-only network.
	 */
	explicit Internet(const DeviceRoot &root, bool ipv6_only = false);
	~Internet();
	Internet(const Internet &) = delete;
	Internet &operator=(const Internet &) = delete;

	/* Runs a command line through sh inside the internet's namespace; its exit status. */
	int run(const std::string &cmdline, std::string *out = nullptr) const;
	/* What its web servers (IPv4, IPv6) logged (one line per request they answered). */
	std::string web_log() const;

private:
	const DeviceRoot &root_;
	std::unique_ptr<Process> proc_;
	std::string netns_;	/* the path of its network namespace */
};

} // namespace testsupport

#endif
