#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../log/capture.h"
#include "cfm.h"
#include "device.h"
#include "http_client.h"

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

/*
 * A loopback server that answers each request on its Nth connection with
 * the Nth script's next answer, in turn: "" closes the connection unanswered,
 * "-" holds it silent until the client leaves, an answer saying "Connection:
 * close" is followed by the close. Past its script a connection gets kOk.
 */
class ScriptedServer {
public:
	explicit ScriptedServer(std::vector<std::vector<std::string>> scripts) : scripts_(std::move(scripts))
	{
		signal(SIGPIPE, SIG_IGN);
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd_, 8) != 0 ||
		    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			throw std::runtime_error("test server cannot listen");
		port_ = ntohs(a.sin_port);
		thread_ = std::thread([this] { serve(); });
	}
	~ScriptedServer()
	{
		stop_ = true;
		thread_.join();
		close(fd_);
	}
	std::string url(const std::string &target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
	int port() const { return port_; }
	int connections() const { return connections_; }
	std::vector<std::string> requests()
	{
		std::lock_guard<std::mutex> g(mu_);
		return requests_;
	}

private:
	bool readable(int fd)
	{
		pollfd p{fd, POLLIN, 0};
		while (!stop_)
			if (poll(&p, 1, 20) > 0)
				return true;
		return false;
	}

	void serve()
	{
		while (readable(fd_)) {
			int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
			if (c < 0)
				continue;
			size_t n = static_cast<size_t>(connections_++);
			handle(c, n < scripts_.size() ? scripts_[n] : std::vector<std::string>{});
			close(c);
		}
	}

	void handle(int c, const std::vector<std::string> &script)
	{
		std::string in;
		char buf[4096];
		for (size_t i = 0;; i++) {
			size_t end;
			while ((end = in.find("\r\n\r\n")) == std::string::npos) {
				ssize_t n = readable(c) ? read(c, buf, sizeof(buf)) : 0;
				if (n <= 0)
					return;
				in.append(buf, static_cast<size_t>(n));
			}
			{
				std::lock_guard<std::mutex> g(mu_);
				requests_.push_back(in.substr(0, end + 4));
			}
			in.erase(0, end + 4);
			const std::string answer = i < script.size() ? script[i] : kOk;
			if (answer.empty())
				return;
			if (answer == "-") {
				while (readable(c) && read(c, buf, sizeof(buf)) > 0) {
				}
				return;
			}
			if (write(c, answer.data(), answer.size()) < 0 ||
			    answer.find("Connection: close") != std::string::npos)
				return;
		}
	}

	std::vector<std::vector<std::string>> scripts_;
	int fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{false};
	std::atomic<int> connections_{0};
	std::mutex mu_;
	std::vector<std::string> requests_;
	std::thread thread_;
};

std::string take(char *text)
{
	std::string s = text ? text : "<null>";
	free(text);
	return s;
}

class HttpClient : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	StdoutCapture log{root.host("/var/stdout.txt")};
};

TEST_F(HttpClient, PostsAndKeepsTheConnection)
{
	ScriptedServer server({});
	EXPECT_EQ(take(http_post(server.url("/goform/localMsg?msg=a&data=1~x~2").c_str())), kOk);
	EXPECT_EQ(take(http_post(server.url("/second").c_str())), kOk);
	EXPECT_EQ(server.connections(), 1);
	auto reqs = server.requests();
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[0], "POST /goform/localMsg?msg=a&data=1~x~2 HTTP/1.1\r\nHost: 127.0.0.1:" +
				   std::to_string(server.port()) + "\r\nContent-Length: 0\r\n\r\n");
	EXPECT_EQ(reqs[1].rfind("POST /second HTTP/1.1\r\n", 0), 0u) << reqs[1];
	EXPECT_EQ(log.text().find("post failed"), std::string::npos) << log.text();
}

/* A connection the server ends, by saying so or by closing it, is made again for the next post. */
TEST_F(HttpClient, OpensANewConnectionWhereTheServerEndedIt)
{
	const std::string closing = "HTTP/1.1 302 Found\r\nLocation: /x\r\nConnection: close\r\n\r\n";
	const std::string to_close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it";
	const struct {
		const char *name;
		std::vector<std::vector<std::string>> scripts;
		std::string first;
	} cases[] = {
		{"Connection: close", {{closing}}, closing},
		{"body to the close", {{to_close}}, to_close},
		/* the close crosses the next request: it goes again, once */
		{"closed as the next request came", {{kOk, ""}}, kOk},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ScriptedServer server(c.scripts);
		EXPECT_EQ(take(http_post(server.url("/1").c_str())), c.first);
		EXPECT_EQ(take(http_post(server.url("/2").c_str())), kOk);
		EXPECT_EQ(server.connections(), 2);
	}
	EXPECT_EQ(log.text().find("post failed"), std::string::npos) << log.text();
}

TEST_F(HttpClient, FailuresGiveNullAndNeverLogTheUrl)
{
	ASSERT_EQ(prod_cfm_set_val("https.timeout.total", "1"), 0);
	const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + std::string(2000000, 'x');
	const struct {
		const char *name;
		std::vector<std::vector<std::string>> scripts;
		const char *why;
	} cases[] = {
		{"closed unanswered on a new connection", {{""}}, "post failed: closed without an answer"},
		{"silent past the total limit", {{"-"}}, "post failed: recv: Connection timed out"},
		{"not HTTP", {{"SSH-2.0-OpenSSH_9.2\r\n\r\n"}}, "post failed: no whole HTTP answer"},
		{"answer over a mebibyte", {{big}}, "post failed: answer over 1048576 bytes"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ScriptedServer server(c.scripts);
		EXPECT_EQ(http_post(server.url("/sms?user=bob&password=secret42").c_str()), nullptr);
		EXPECT_EQ(server.connections(), 1);
		std::string text = log.text();
		EXPECT_NE(text.find(c.why), std::string::npos) << text;
		EXPECT_EQ(text.find("secret42"), std::string::npos) << text;
	}
	int port;
	{
		ScriptedServer gone({});
		port = gone.port();
	}
	EXPECT_EQ(http_post(("http://127.0.0.1:" + std::to_string(port) + "/x?password=secret42").c_str()), nullptr);
	EXPECT_NE(log.text().find("post failed: connect: Connection refused"), std::string::npos) << log.text();
	EXPECT_EQ(log.text().find("secret42"), std::string::npos) << log.text();
}

TEST_F(HttpClient, RefusesWhatIsNoPlainUrlToAnAddress)
{
	ScriptedServer server({});
	const std::string port = std::to_string(server.port());
	const std::vector<std::string> urls = {
		"https://127.0.0.1:" + port + "/", "http://localhost:" + port + "/", "http://127.0.0.1:" + port + "/a b",
		"http://127.0.0.1:" + port + "/a\r\nX: y", "http://127.0.0.1:0/", "http://127.0.0.1:99999/",
		"http://127.0.0.1:" + port + "x/", "not a url"};
	for (const std::string &url : urls) {
		SCOPED_TRACE(url);
		EXPECT_EQ(http_post(url.c_str()), nullptr);
	}
	EXPECT_EQ(http_post(nullptr), nullptr);
	EXPECT_EQ(server.connections(), 0);
	EXPECT_NE(log.text().find("post refused: not an http URL to an IPv4 address"), std::string::npos);
	/* no target and a query alone are the root's */
	EXPECT_EQ(take(http_post(("http://127.0.0.1:" + port).c_str())), kOk);
	EXPECT_EQ(take(http_post(("http://127.0.0.1:" + port + "?q=1").c_str())), kOk);
	auto reqs = server.requests();
	ASSERT_EQ(reqs.size(), 2u);
	EXPECT_EQ(reqs[0].rfind("POST / HTTP/1.1\r\n", 0), 0u) << reqs[0];
	EXPECT_EQ(reqs[1].rfind("POST /?q=1 HTTP/1.1\r\n", 0), 0u) << reqs[1];
}

} // namespace
