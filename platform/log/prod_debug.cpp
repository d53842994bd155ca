#include "prod_common_debug.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/log/log_sink.h"

namespace prodlog {

std::string vformat(const char *fmt, va_list ap)
{
	// A va_list can be walked only once: the first pass uses the copy and leaves ap fresh for the
	// second.
	va_list copy;
	va_copy(copy, ap);
	char small[256];
	int n = vsnprintf(small, sizeof(small), fmt, copy);
	va_end(copy);
	if (n < 0)
		return "";
	// n leaves out the terminator: 255 characters fit in small, while 256 were cut and need the
	// second pass.
	if (static_cast<size_t>(n) < sizeof(small))
		return std::string(small, n);
	std::string text(n, '\0');
	vsnprintf(&text[0], n + 1, fmt, ap);
	return text;
}

} // namespace prodlog

void prod_debug(const char *func, int line, int level, const char *module, const char *fmt, ...)
{
	if (!module)
		module = "";
	if (level > PROD_DBG_ERROR && get_dbg_level(module) < level)
		return;
	try {
		va_list ap;
		va_start(ap, fmt);
		std::string msg = prodlog::vformat(fmt, ap);
		va_end(ap);
		std::string out = "[" + std::string(module) + "] " + prodlog::level_name(level) + " " +
				  (func ? func : "?") + ":" + std::to_string(line) + ": " + msg;
		prodlog::write_line(prodlog::level_priority(level), out);
	} catch (...) {
		/* out of memory: the line is lost, the caller goes on */
	}
}

void prod_hexdump(const char *label, const void *data, unsigned int len)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	if (!p)
		len = 0;
	try {
		std::string out = std::string(label ? label : "") + " (" + std::to_string(len) + " bytes):\n";
		char buf[16];
		/* counts what is left rather than off + 16, which wraps near the end of 4 GiB */
		for (unsigned int off = 0; off < len; off += 16) {
			std::string hex, text;
			for (unsigned int i = 0; i < 16; i++) {
				if (i < len - off) {
					unsigned char c = p[off + i];
					snprintf(buf, sizeof(buf), "%02x ", c);
					hex += buf;
					text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
				} else {
					hex += "   ";
				}
			}
			snprintf(buf, sizeof(buf), "%04x  ", off);
			out += buf + hex + " |" + text + "|\n";
			if (len - off <= 16)
				break;
		}
		prodlog::write_line(LOG_DEBUG, out);
	} catch (...) {
	}
}

const char *get_self_pname(void)
{
	static std::once_flag once;
	static char name[64];
	std::call_once(once, [] {
		// Set first as the fallback: it stays when comm cannot be opened or read.
		snprintf(name, sizeof(name), "%s", program_invocation_short_name);
		FILE *f = fopen("/proc/self/comm", "re");
		if (!f)
			return;
		if (fgets(name, sizeof(name), f))
			name[strcspn(name, "\n")] = '\0';
		fclose(f);
	});
	return name;
}
