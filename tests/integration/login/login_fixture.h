/*
 * A device with lychgate as a process and the real peers of a login: the
 * local web server's stand-in, which receives the results, and the SMS
 * gateway stand-in over HTTP and HTTPS (the test CA).
 */
#ifndef LOGIN_FIXTURE_H
#define LOGIN_FIXTURE_H

#include <string>
#include <vector>

#include "../sessions/session_fixture.h"
#include "peers.h"

class LoginTest : public SessionTest {
protected:
	testsupport::TestCa ca{root};
	testsupport::WebServer web{root};
	testsupport::SmsGateway gw{root, &ca};

	void SetUp() override;

	/* A "portal-auth" row; its id. Provider 1 reaches the gateway over HTTP, 2 over HTTPS. */
	int add_portal(int hours, int sms_provider = 0, const std::string &content = "Code $$CODE$$");
	int add_vlan(int vid, const std::string &ip, const std::string &mask);

	/* Publishes text and waits for the next notification `msg`; its data. */
	std::string publish_for_result(const std::string &topic, const std::string &payload, const std::string &msg);
	/* Publishes a login and waits for its "portal.auth.result"; the notification's data. */
	std::string login(const std::string &record);
	/* Publishes a send job and waits for its "auth.sms.result"; the notification's data. */
	std::string send_sms(const std::string &job);
	/* The code the gateway was sent in its last request ("" when none). */
	std::string last_code();
	/* The stored code row of `phone`: code, or "" when none. */
	std::string stored_code(const std::string &phone);

	std::vector<testsupport::LocalMsg> results(const std::string &msg);
	/* "02:00:00:00:00:NN" with the address's last number, two digits. */
	static std::string mac_of(const std::string &ip);
};

#endif
