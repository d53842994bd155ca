// What a guest sends the page server: a form or query, and its browser's
// Accept-Language; the input is one, split at its first newline.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/websrv/form.h"
#include "gateway/websrv/lang.h"
#include "gateway/websrv/page.h"

namespace {

bool holds_markup(const std::string &s) { return s.find_first_of("<>\"'") != std::string::npos; }

bool names_chinese(const std::string &s)
{
	for (size_t i = 0; i + 1 < s.size(); i++)
		if (strncasecmp(s.c_str() + i, "zh", 2) == 0)
			return true;
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	size_t nl = text.find('\n');
	std::string form = text.substr(0, nl), accept = nl == std::string::npos ? "" : text.substr(nl + 1);

	websrv::Lang l = websrv::pick_lang(accept.c_str());
	if (l == websrv::Lang::zh && !names_chinese(accept))
		abort();

	websrv::Fields f;
	if (!websrv::parse_fields(form, "&?", &f))
		return 0;
	for (const auto &[name, value] : f) {
		if (holds_markup(websrv::html_escape(value)))
			abort();
		std::string url = websrv::continue_url(value);
		if (url.empty())
			continue;
		std::string shown = websrv::without_default_port(url);
		if (shown.size() > url.size() || strncasecmp(shown.c_str(), url.c_str(), 7) != 0)
			abort();
		// What the guest asked for stands in the page as text only.
		std::string page = websrv::result_page(l, {true, value}, url, 1, value);
		if (holds_markup(value) && page.find(value) != std::string::npos)
			abort();
	}
	return 0;
}
