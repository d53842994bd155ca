/*
 * Checks what a station receives when the agent replies. A text goes through ate_encrypt_and_send
 * to a loopback UDP socket, and the datagram is decrypted whole, so the tests see its padding as
 * well as its text. Both sockets are opened anew for each test.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ate/ate.h"
#include "ate/cipher.h"

namespace {

/* The agent's reply path on one loopback socket pair; the datagram as it arrives. */
class ReplyFraming : public ::testing::Test {
protected:
	void SetUp() override
	{
		agent_ = socket(AF_INET, SOCK_DGRAM, 0);
		station_ = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Port 0 lets the kernel choose a free one; getsockname then reads it back, already in
		// network byte order, as the reply call takes it.
		ASSERT_EQ(bind(station_, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
		socklen_t len = sizeof(station_addr_);
		getsockname(station_, reinterpret_cast<sockaddr *>(&station_addr_), &len);
	}
	void TearDown() override
	{
		close(agent_);
		close(station_);
	}

	/* Sends `text` through the reply path; the plain bytes of the datagram that came. */
	std::string reply(const std::string &text)
	{
		ate_encrypt_and_send(agent_, station_addr_.sin_addr.s_addr, station_addr_.sin_port, "%s",
				     text.c_str());
		pollfd p{station_, POLLIN, 0};
		// Waits at most 2 seconds, so a reply that was not sent is reported here.
		EXPECT_EQ(poll(&p, 1, 2000), 1);
		unsigned char buf[4096];
		ssize_t n = recv(station_, buf, sizeof(buf), 0);
		EXPECT_GE(n, 0);
		std::string plain(n, '\0');
		AesCbcDecrypt128(buf, &plain[0], static_cast<int>(n));
		return plain;
	}

	int agent_ = -1, station_ = -1;
	sockaddr_in station_addr_{};
};

struct FrameCase {
	const char *text;
	size_t size;
};

TEST_F(ReplyFraming, PadsWithZerosToWholeBlocksOnly)
{
	// "success:123456789" has 17 characters, one more than a block, so it takes 32 bytes.
	const FrameCase cases[] = {
		{"success", 16},
		{"success:12345678", 16},	/* exactly one block: no zero after the text */
		{"success:123456789", 32},
		{"error:", 16},
		{"error:0123456789012345678901234", 32},
	};
	for (const auto &c : cases) {
		std::string plain = reply(c.text);
		ASSERT_EQ(plain.size(), c.size) << c.text;
		EXPECT_EQ(plain.substr(0, strlen(c.text)), c.text);
		EXPECT_EQ(plain.substr(strlen(c.text)), std::string(c.size - strlen(c.text), '\0')) << c.text;
	}
}

TEST_F(ReplyFraming, LongReplyIsCutAt2095Characters)
{
	std::string plain = reply(std::string(3000, 'x'));
	// 2095 characters and one zero make 2096 bytes, exactly 131 blocks of 16.
	ASSERT_EQ(plain.size(), 2096u);
	EXPECT_EQ(plain.substr(0, 2095), std::string(2095, 'x'));
	EXPECT_EQ(plain[2095], '\0');
}

} // namespace
