// The 443 certificate follows the names it is given: made again, with the
// same key, only when they change, with only the entries the openssl tool
// takes as names; the operator's setting stands over them.
#include <gtest/gtest.h>

#include <string>

#include "cfm.h"
#include "device.h"
#include "platform/https/tls.h"

namespace {

class Certificate : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;

	/* Its subject alternative names, as openssl prints them. */
	std::string names()
	{
		std::string out;
		testsupport::run_cmd("openssl x509 -noout -ext subjectAltName -in " + root.host(https::cert_file) +
					     " | tail -n 1",
				     &out);
		return out;
	}
};

TEST_F(Certificate, IsMadeAgainWithTheSameKeyWhenItsNamesChange)
{
	ASSERT_TRUE(https::prepare_certificate());
	EXPECT_EQ(names(), "    DNS:portal.lan, DNS:login.portal.lan, IP Address:192.168.244.244\n");
	const std::string key = root.read_file(https::key_file);

	ASSERT_TRUE(https::set_certificate_names("DNS:wifi.example,DNS:login.portal.lan,IP:10.1.0.1"));
	EXPECT_EQ(names(), "    DNS:wifi.example, DNS:login.portal.lan, IP Address:10.1.0.1\n");
	EXPECT_EQ(root.read_file(https::key_file), key);
	EXPECT_EQ(root.read_file(https::names_file), "DNS:wifi.example,DNS:login.portal.lan,IP:10.1.0.1\n");

	// The same names again, and a start after them: the certificate stays.
	const std::string cert = root.read_file(https::cert_file);
	ASSERT_TRUE(https::set_certificate_names("DNS:wifi.example,DNS:login.portal.lan,IP:10.1.0.1"));
	ASSERT_TRUE(https::prepare_certificate());
	EXPECT_EQ(root.read_file(https::cert_file), cert);
}

TEST_F(Certificate, TakesOnlyNamesAndAddresses)
{
	struct {
		const char *given, *made;
	} cases[] = {
		{"DNS:ok.lan,DNS:bad name,IP:10.0.0.300,DNS:a.lan,IP:10.0.0.1", "DNS:ok.lan, DNS:a.lan, IP Address:10.0.0.1"},
		{"DNS:x.lan,DNS:-x,DNS:.x,DNS:a..b,DNS:,email:a@b,URI:http://x", "DNS:x.lan"},
		{"DNS:y.lan,IP:10.0.0.2/8,DNS:y.lan;rm", "DNS:y.lan"},
	};
	for (const auto &c : cases) {
		ASSERT_TRUE(https::set_certificate_names(c.given)) << c.given;
		EXPECT_EQ(names(), std::string("    ") + c.made + "\n") << c.given;
	}
	const std::string cert = root.read_file(https::cert_file);
	EXPECT_FALSE(https::set_certificate_names("DNS:no name,IP:x"));
	EXPECT_FALSE(https::set_certificate_names(""));
	EXPECT_EQ(root.read_file(https::cert_file), cert) << "nothing usable: the certificate stays";
}

TEST_F(Certificate, TheSettingStandsOverTheNamesGiven)
{
	prod_cfm_set_val("https.server.san", "DNS:own.example,IP:10.9.9.9");
	ASSERT_TRUE(https::prepare_certificate());
	EXPECT_EQ(names(), "    DNS:own.example, IP Address:10.9.9.9\n");
	ASSERT_TRUE(https::set_certificate_names("DNS:portal.lan,IP:192.168.244.244"));
	EXPECT_EQ(names(), "    DNS:own.example, IP Address:10.9.9.9\n");
}

} // namespace
