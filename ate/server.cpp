/*
 * Serves test stations over a datagram socket. ate_loop waits for a datagram or a button press,
 * ate_serve_datagram passes the datagram to ate_handle_datagram and turns the result into a reply,
 * and ate_encrypt_and_send pads, encrypts and sends that reply to the sender's address. One
 * datagram is finished before the next is read, and the loop does not return.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/cipher.h"
#include "ate/datagram.h"
#include "ate/log_dedup.h"
#include "sysutil.h"

namespace {

LogDedup last_send;

} // namespace

void ate_encrypt_and_send(int sock, in_addr_t addr, in_port_t port, const char *fmt, ...)
{
	char text[ATE_TEXT_SIZE] = {0};
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);

	long now = get_sys_uptime();
	if (!log_repeats(last_send, text, now)) {
		ATE_LOG(ATE_INFO, "send >> [%s]", ate_mask_text(text).c_str());
		last_send.time = now;
	}
	// The text is remembered even when it was not logged, while the time moves only with a logged
	// line.
	memcpy(last_send.text, text, sizeof(text));

	// Rounds up to 16-byte blocks: "success" has 7 characters and goes out as 16 bytes, while a
	// text of 16 stays 16. The padding is zero because text was cleared first.
	int len = (static_cast<int>(strlen(text)) + 15) & ~15;
	unsigned char cipher[ATE_RECV_BUF];
	AesCbcEncrypt128(text, cipher, len);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = addr;
	to.sin_port = port;
	if (sendto(sock, cipher, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0)
		ATE_LOG(ATE_FAIL, "Failed(%d) to send [%s], %s.", errno, ate_mask_text(text).c_str(),
			strerror(errno));
}

void ate_serve_datagram(int sock, unsigned char *buf, long len, const struct sockaddr_in *from)
{
	static char out[ATE_TEXT_SIZE];
	int ret = ate_handle_datagram(buf, len, out);
	if (ret == 0)
		ate_encrypt_and_send(sock, from->sin_addr.s_addr, from->sin_port, "success");
	else if (ret == -1)
		ate_encrypt_and_send(sock, from->sin_addr.s_addr, from->sin_port, "success:%s", out);
	else
		ate_encrypt_and_send(sock, from->sin_addr.s_addr, from->sin_port, "error:%s", out);
}

void ate_loop(int sock)
{
	static unsigned char buf[ATE_RECV_BUF];
	for (;;) {
		fflush(stdout);
		ate_service_button();
		pollfd fds[2] = {{sock, POLLIN, 0}, {ate_button_fd(), POLLIN, 0}};
		int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
		// A signal interrupts poll even with SA_RESTART; a press that came this way is served at
		// the top of the next pass.
		if (n < 0 && errno != EINTR) {
			ATE_LOG(ATE_FAIL, "poll error : %s.", strerror(errno));
			continue;
		}
		if (n <= 0 || !(fds[0].revents & POLLIN))
			continue;
		memset(buf, 0, sizeof(buf));
		sockaddr_in from{};
		socklen_t fromlen = sizeof(from);
		/* MSG_TRUNC gives the datagram's real length, so an over-long one is recognised */
		ssize_t len = recvfrom(sock, buf, ATE_TEXT_SIZE, MSG_TRUNC,
				       reinterpret_cast<sockaddr *>(&from), &fromlen);
		if (len < 0) {
			if (errno != EINTR)
				ATE_LOG(ATE_FAIL, "recvfrom error : %s.", strerror(errno));
			continue;
		}
		ate_serve_datagram(sock, buf, len, &from);
	}
}
