/* The page server on 443: one page over TLS, with a certificate that outlives a restart. */
#include "redirect_fixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

using namespace std::chrono_literals;
using testsupport::Guest;

namespace {

/* The name the certificate is for: its first DNS name, else its common name. */
std::string name_in(const std::string &cert_path)
{
	std::string text;
	testsupport::run_cmd("openssl x509 -noout -subject -ext subjectAltName -nameopt sep_multiline -in " +
			     cert_path + " 2>/dev/null", &text);
	std::smatch m;
	if (std::regex_search(text, m, std::regex("DNS:([^,\\s]+)")) || std::regex_search(text, m, std::regex("CN=([^\\s]+)")))
		return m[1].str();
	return "";
}

class PageTest : public RedirectTest {
protected:
	/* What curl, trusting only `ca`, gets for METHOD https://NAME/path on the device's 443. */
	std::string fetch(const Guest &guest, const std::string &ca, const std::string &method, const std::string &path,
			  int *status)
	{
		std::string name = name_in(ca);
		std::string out;
		*status = guest.run("curl -s -i -m 5 --cacert " + ca + " -X " + method + (method == "POST" ? " -d x=1" : "") +
				    " --connect-to " + name + ":443:" + kDevice + ":443 'https://" + name + path + "'",
				    &out);
		return out;
	}
};

TEST_F(PageTest, AnyMethodAndPathGetsThePageOverTlsWithTheSameCertificateAfterARestart)
{
	start_servers();
	Guest guest("sta1", "192.168.0.10/24");
	const std::string cert = root.read_file(kCertFile);
	ASSERT_NE(cert.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << cert;
	ASSERT_FALSE(name_in(root.host(kCertFile)).empty());
	struct stat key {};
	ASSERT_EQ(stat(root.host(kKeyFile).c_str(), &key), 0);
	EXPECT_EQ(key.st_mode & 0777, 0600u);
	// A copy of the first certificate is all the client trusts from here on.
	root.write_file("/var/first.crt", cert);
	const std::string ca = root.host("/var/first.crt");

	const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(kPage)) + "\r\n\r\n" + kPage;
	struct {
		const char *method, *path;
	} cases[] = {
		{"GET", "/"},
		{"GET", "/a?b=c"},
		{"POST", "/login.cgi"},
		{"PUT", "/some/deep/path.html"},
		{"DELETE", "/x?y=%20z"},
		{"OPTIONS", "/"},
	};
	for (int round = 0; round < 2; round++) {
		for (const auto &c : cases) {
			int status = -1;
			EXPECT_EQ(fetch(guest, ca, c.method, c.path, &status), page) << c.method << " " << c.path;
			EXPECT_EQ(status, 0) << c.method << " " << c.path;
		}
		if (round == 0) {
			daemon->signal(SIGTERM);
			ASSERT_NE(daemon->wait(10s), -1);
			start_servers();
		}
	}
	EXPECT_EQ(root.read_file(kCertFile), cert);
}

TEST_F(PageTest, PlainHttpOn443GetsNoPage)
{
	start_servers();
	Guest guest("sta1", "192.168.0.10/24");
	std::string out;
	guest.run("curl -s -i -m 5 http://" + std::string(kDevice) + ":443/", &out);
	EXPECT_EQ(out.find("HTTP/1.1 200 OK"), std::string::npos) << out;
}

} // namespace
