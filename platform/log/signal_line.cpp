#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log/log_sink.h"
#include "prod_common_debug.h"

namespace {

// Appends without ever passing the end; what does not fit is dropped.
struct line_buffer {
	char text[256];
	size_t len = 0;

	void put(const char *s)
	{
		while (s && *s && len < sizeof(text) - 1)
			text[len++] = *s++;
	}

	void put_number(int n)
	{
		char digits[12];
		size_t i = sizeof(digits);
		unsigned int u = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
		digits[--i] = '\0';
		do
			digits[--i] = static_cast<char>('0' + u % 10);
		while ((u /= 10) && i > 1);
		if (n < 0)
			digits[--i] = '-';
		put(digits + i);
	}
};

} // namespace

void prod_debug_signal(const char *func, int line, int level, const char *module, const char *text)
{
	/* the interrupted code may be about to read errno */
	int saved_errno = errno;
	line_buffer b;
	int sock = prodlog::signal_syslog_socket();
	if (sock >= 0) {
		/* syslog(3) may hold a lock the interrupted code took: the datagram by hand */
		b.put("<");
		b.put_number(LOG_DAEMON | prodlog::level_priority(level));
		b.put(">");
		b.put(prodlog::syslog_ident());
		b.put("[");
		b.put_number(static_cast<int>(getpid()));
		b.put("]: ");
	}
	b.put("[");
	b.put(module);
	b.put("] ");
	b.put(prodlog::level_name(level));
	b.put(" ");
	b.put(func);
	b.put(":");
	b.put_number(line);
	b.put(": ");
	b.put(text);
	if (sock >= 0) {
		ssize_t sent = send(sock, b.text, b.len, MSG_DONTWAIT | MSG_NOSIGNAL);
		(void)sent;	// nowhere left to report a lost log line
		errno = saved_errno;
		return;
	}
	if (b.text[b.len - 1] != '\n')
		b.text[b.len++] = '\n';
	ssize_t written = write(STDOUT_FILENO, b.text, b.len);
	(void)written;	// nowhere left to report a failed log write
	errno = saved_errno;
}
