/*
 * A login device (broker, portal module, web server, SMS gateway, lychgate)
 * that meets a fault: storms of logins and announcements to throw at it, and
 * what it answered, by guest address.
 */
#ifndef FAULTS_FIXTURE_H
#define FAULTS_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "../login/login_fixture.h"

class FaultTest : public LoginTest {
protected:
	int portal = 0;	/* a one-click portal of 24 hours */

	void SetUp() override;

	/* `n` guest addresses of 10.<net>.0.0/16, each with a MAC of its own. */
	static std::vector<std::string> guests(int net, int n);
	static std::string mac_for(const std::string &ip);
	/* A one-click login record of `ip` that the result names by its address. */
	std::string onekey_login(const std::string &ip) const;
	/* An account login of "guest" (password "secret") from `ip`. */
	std::string account_login(const std::string &ip) const;
	/* An announcement of a web session of account "guest" at `ip`. */
	static std::string announcement(const std::string &ip);

	/* The file of one payload per line that mosquitto_pub -l publishes. */
	std::string storm_file(const std::vector<std::string> &payloads);
	/* Publishes each payload (QoS 1); every one acknowledged by the broker on return. */
	void publish_storm(const std::string &topic, const std::vector<std::string> &payloads);

	/* Result code of each login answered since the web server started, by address; the first answer counts. */
	std::map<std::string, std::string> answered(size_t skip = 0);
	/* The addresses the online table holds. */
	std::vector<std::string> online_ips();
	/* Every database file of the device: the RAM one and those of /cfg/db. */
	std::vector<std::string> database_files() const;
};

#endif
