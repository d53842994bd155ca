/*
 * Drives https_post() against real loopback servers and checks both the returned text and what was
 * logged. A TestServer starts its own thread in the constructor, stores the request heads it
 * reads, answers with a fixed text, and is stopped and joined by its destructor. The Https fixture
 * gives each test a device root with its own settings and captures standard output, so the log can
 * be searched. The case without a usable libcurl cannot run in this process, so the binary starts
 * itself again, and the probe below does the work before main().
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../log/capture.h"
#include "cfm.h"
#include "device.h"
#include "https.h"

namespace {

/*
 * This binary started again with HTTPS_PROBE set and a library path that
 * holds no usable libcurl: a post must fail and say why.
 */
[[maybe_unused]] const bool probe = [] {
	// This runs during static initialisation, so in the child no test is started. Without the
	// variable it does nothing and the normal test run follows.
	if (!getenv("HTTPS_PROBE"))
		return false;
	char *answer = https_post("http://127.0.0.1:1/");
	// _exit() does not flush stdio, so without this the message the parent looks for could be
	// lost.
	fflush(stdout);
	// Exit status 0 means the post returned null, which is the outcome the parent expects.
	_exit(answer ? 1 : 0);
}();

/*
 * A one-thread HTTP server on a free loopback port: reads each request head
 * and answers with a fixed text, or stays silent; TLS when given a cert.
 */
class TestServer {
public:
	explicit TestServer(std::string answer, const std::string &cert = "", const std::string &key = "")
		: answer_(std::move(answer))
	{
		/* a client that gives up mid-handshake must not kill the test */
		signal(SIGPIPE, SIG_IGN);
		// ctx_ stays null without a certificate, and handle() takes that as the sign to speak
		// plain HTTP.
		if (!cert.empty()) {
			ctx_.reset(SSL_CTX_new(TLS_server_method()));
			if (SSL_CTX_use_certificate_file(ctx_.get(), cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
			    SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
				throw std::runtime_error("bad test certificate");
		}
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		// The port in the address is still 0, so the kernel picks a free one. getsockname() then
		// reads it back for port() and url().
		if (bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd_, 8) != 0 ||
		    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			throw std::runtime_error("test server cannot listen");
		port_ = ntohs(a.sin_port);
		// Started last, because the thread uses fd_ and ctx_ at once. A throw further up leaves no
		// thread to join.
		thread_ = std::thread([this] { serve(); });
	}
	~TestServer()
	{
		// The order matters: the flag ends the waits in readable(), the join makes sure that the
		// thread is done with fd_, and only then is fd_ closed.
		stop_ = true;
		thread_.join();
		close(fd_);
	}

	int port() const { return port_; }
	std::string url(const std::string &scheme, const std::string &path) const
	{
		return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
	}
	std::vector<std::string> requests()
	{
		// Returns a copy made under the lock, since the server thread may be appending at the same
		// time.
		std::lock_guard<std::mutex> g(mu_);
		return requests_;
	}

private:
	// Waits in slices of 50 ms so that a change of stop_ is noticed soon. A hang-up also counts as
	// readable; the read that follows then returns 0. False means the server is stopping.
	bool readable(int fd)
	{
		pollfd p{fd, POLLIN, 0};
		while (!stop_)
			if (poll(&p, 1, 50) > 0)
				return true;
		return false;
	}

	// Serves one connection at a time; further clients wait in the listen queue until handle()
	// returns.
	void serve()
	{
		while (readable(fd_)) {
			int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
			if (c < 0)
				continue;
			handle(c);
			close(c);
		}
	}

	void handle(int c)
	{
		std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
		if (ctx_) {
			ssl.reset(SSL_new(ctx_.get()));
			SSL_set_fd(ssl.get(), c);
			// A client that rejects the certificate ends here, so its attempt leaves no entry in
			// requests_.
			if (SSL_accept(ssl.get()) != 1)
				return;
		}
		std::string req;
		char buf[4096];
		// Reads up to the blank line that ends a head, which may arrive in several pieces. A body
		// is not waited for.
		while (req.find("\r\n\r\n") == std::string::npos) {
			// Only plain connections are polled. With TLS, decrypted bytes may already wait inside
			// the SSL object while the socket itself shows nothing.
			if (!ssl && !readable(c))
				return;
			int n = ssl ? SSL_read(ssl.get(), buf, sizeof(buf)) : read(c, buf, sizeof(buf));
			if (n <= 0)
				return;
			req.append(buf, n);
		}
		{
			// Stored before the answer goes out, so a client that holds the answer finds its
			// request in requests().
			std::lock_guard<std::mutex> g(mu_);
			requests_.push_back(req);
		}
		if (answer_.empty()) {	/* silent: hold the connection until the client leaves */
			while (readable(c) && read(c, buf, sizeof(buf)) > 0) {
			}
			return;
		}
		if (ssl)
			SSL_write(ssl.get(), answer_.data(), answer_.size());
		else if (write(c, answer_.data(), answer_.size()) < 0)
			return;
	}

	std::string answer_;
	std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
	int fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{false};
	std::mutex mu_;
	std::vector<std::string> requests_;
	std::thread thread_;
};

const char ok_answer[] =
	"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: yes\r\nConnection: close\r\n\r\nhello";

// Takes ownership of the text and frees it. Null becomes "<null>", so a failed post can be told
// from an empty answer.
std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

class Https : public ::testing::Test {
protected:
	// Declared before log because the capture file lies inside the root. Destruction runs in
	// reverse, so standard output is restored first.
	testsupport::DeviceRoot root;
	StdoutCapture log{root.host("/var/stdout.txt")};

	void SetUp() override { ASSERT_NE(https_init(), 0); }

	/* A self-signed certificate for `san`; returns the cert path. */
	std::string make_cert(const std::string &san)
	{
		// The key lands at a fixed place, /etc/test.key in the root, where the tests pick it up
		// for TestServer.
		std::string cert = root.host("/etc/test.crt"), key = root.host("/etc/test.key");
		std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
				  "-nodes -days 1 -subj /CN=test -addext subjectAltName=" + san +
				  " -keyout " + key + " -out " + cert + " 2>/dev/null";
		if (testsupport::run_cmd(cmd) != 0)
			throw std::runtime_error("openssl req failed");
		return cert;
	}
};

TEST_F(Https, PostGivesStatusHeadersAndBody)
{
	TestServer server(ok_answer);
	// The result is the whole response, with status line and headers, not just the body.
	EXPECT_EQ(take(https_post(server.url("http", "/goform/localMsg?msg=a&data=1~x~2").c_str())),
		  ok_answer);
	auto reqs = server.requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].rfind("POST /goform/localMsg?msg=a&data=1~x~2 HTTP/1.1\r\n", 0), 0u) << reqs[0];
	EXPECT_NE(reqs[0].find("Content-Length: 0\r\n"), std::string::npos) << reqs[0];
}

TEST_F(Https, AnswerOverOneMebibyteIsRefused)
{
	// The body alone is exactly 1048576 bytes, so the 63 bytes of head push the answer over the
	// limit.
	std::string body(1024 * 1024, 'x');
	TestServer big("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
		       "\r\nConnection: close\r\n\r\n" + body);
	EXPECT_EQ(take(https_post(big.url("http", "/big").c_str())), "<null>");
	EXPECT_NE(log.text().find("answer over 1048576 bytes"), std::string::npos) << log.text();

	std::string fits(1000 * 1000, 'y');
	TestServer small("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fits.size()) +
			 "\r\nConnection: close\r\n\r\n" + fits);
	// 63 is the length of the head: 17 for the status line, 25 for Content-Length with its seven
	// digits, 19 for Connection and 2 for the blank line.
	EXPECT_EQ(take(https_post(small.url("http", "/fits").c_str())).size(), 1000u * 1000u + 63u);
}

TEST_F(Https, ErrorStatusIsStillAnAnswer)
{
	TestServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
	EXPECT_EQ(take(https_post(server.url("http", "/missing").c_str())).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(Https, NoServerGivesNullAndLogsNoUrl)
{
	int port;
	{
		// Borrows a free port and gives it up again, so nothing should be listening there when the
		// post is made.
		TestServer gone(ok_answer);
		port = gone.port();
	}
	std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sms?user=bob&password=secret42";
	EXPECT_EQ(https_post(url.c_str()), nullptr);
	std::string text = log.text();
	EXPECT_NE(text.find("post failed"), std::string::npos) << text;
	// The query can carry a password, so the failure message must hold neither the query nor the
	// path.
	EXPECT_EQ(text.find("secret42"), std::string::npos) << text;
	EXPECT_EQ(text.find("/sms"), std::string::npos) << text;
}

TEST_F(Https, SilentServerMeetsTheTotalLimit)
{
	ASSERT_EQ(prod_cfm_set_val("https.timeout.total", "1"), 0);
	// An empty answer makes the server read the request and then keep quiet, so the call ends only
	// by the client's own time limit.
	TestServer server("");
	EXPECT_EQ(https_post(server.url("http", "/").c_str()), nullptr);
	EXPECT_NE(log.text().find("Timeout"), std::string::npos) << log.text();
}

TEST_F(Https, OnlyHttpAndHttpsAreRequested)
{
	EXPECT_EQ(https_post(("file://" + root.host("/etc/passwd")).c_str()), nullptr);
	EXPECT_EQ(https_post("not a url"), nullptr);
	EXPECT_EQ(https_post(nullptr), nullptr);
}

TEST_F(Https, CertificateIsVerifiedAgainstTheConfiguredCa)
{
	std::string cert = make_cert("IP:127.0.0.1");
	TestServer server(ok_answer, cert, root.host("/etc/test.key"));
	std::string url = server.url("https", "/");

	// The same URL is refused first and accepted once the self-signed certificate is set as its
	// own CA. The setting therefore has to work for a process that has already posted.
	EXPECT_EQ(https_post(url.c_str()), nullptr) << "self-signed certificate accepted";
	ASSERT_EQ(prod_cfm_set_val("https.ca.file", cert.c_str()), 0);
	EXPECT_EQ(take(https_post(url.c_str())), ok_answer);
}

TEST_F(Https, RedirectIsAnsweredNotFollowed)
{
	TestServer target(ok_answer);
	TestServer server("HTTP/1.1 302 Found\r\nLocation: " + target.url("http", "/next") +
			  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
	EXPECT_EQ(take(https_post(server.url("http", "/").c_str())).rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
	// The target is a live server that would have recorded a request, so an empty list shows that
	// the Location was not visited.
	EXPECT_TRUE(target.requests().empty());
}

TEST_F(Https, FirstPostsFromManyThreadsAllGetTheAnswer)
{
	TestServer server(ok_answer);
	std::string url = server.url("http", "/");
	// Sized before the threads start, so the references they hold stay valid; each thread writes
	// only its own element.
	std::vector<std::string> answers(6);
	std::vector<std::thread> threads;
	for (auto &a : answers)
		threads.emplace_back([&] { a = take(https_post(url.c_str())); });
	for (auto &t : threads)
		t.join();
	for (const auto &a : answers)
		EXPECT_EQ(a, ok_answer);
}

TEST_F(Https, CaFileWithALongPathIsUsedWhole)
{
	std::string cert = make_cert("IP:127.0.0.1");
	// The path is 314 characters even before the root is put in front, while each directory name
	// stays short enough for the file system.
	std::string deep = "/etc/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
			   std::string(100, 'f') + "/ca.crt";
	std::filesystem::create_directories(std::filesystem::path(root.host(deep)).parent_path());
	std::filesystem::copy_file(cert, root.host(deep));
	TestServer server(ok_answer, cert, root.host("/etc/test.key"));
	ASSERT_EQ(prod_cfm_set_val("https.ca.file", root.host(deep).c_str()), 0);
	EXPECT_EQ(take(https_post(server.url("https", "/").c_str())), ok_answer);
}

TEST_F(Https, MissingLibcurlGivesNullAndSaysSo)
{
	// LD_LIBRARY_PATH makes the loader meet this file first, and its content cannot be loaded as a
	// library.
	root.write_file("/lib/libcurl.so.4", "not a shared object");
	std::string out;
	int rc = testsupport::run_cmd("HTTPS_PROBE=1 LD_LIBRARY_PATH=" + root.host("/lib") + " " +
				      testsupport::bin_dir() + "/https_test", &out);
	EXPECT_EQ(rc, 0) << out;
	EXPECT_NE(out.find("cannot load libcurl"), std::string::npos) << out;
}

TEST_F(Https, CertificateForAnotherNameIsRefused)
{
	// The certificate is set as the CA below, so trust is not the obstacle; only the name, which
	// does not cover the loopback address, can cause the refusal.
	std::string cert = make_cert("DNS:other.example");
	TestServer server(ok_answer, cert, root.host("/etc/test.key"));
	ASSERT_EQ(prod_cfm_set_val("https.ca.file", cert.c_str()), 0);
	EXPECT_EQ(https_post(server.url("https", "/").c_str()), nullptr);
}

} // namespace
