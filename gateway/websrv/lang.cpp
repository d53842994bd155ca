#include "gateway/websrv/lang.h"

#include <strings.h>

#include <cstring>

namespace websrv {

namespace {

/* A quality value: "1", "1.000", "0" to "0.999"; -1 when it is none. */
int read_quality(const std::string &v)
{
	if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1') || (v.size() > 1 && v[1] != '.'))
		return -1;
	int q = (v[0] - '0') * 1000, scale = 100;
	for (size_t i = 2; i < v.size(); i++, scale /= 10) {
		if (v[i] < '0' || v[i] > '9')
			return -1;
		q += (v[i] - '0') * scale;
	}
	return q > 1000 ? -1 : q;
}

std::string trim(const std::string &s)
{
	size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
	return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/* The language a range names, by its primary subtag; false for one the pages do not speak. */
bool spoken(const std::string &range, Lang *l)
{
	std::string primary = range.substr(0, range.find('-'));
	if (primary == "*" || strcasecmp(primary.c_str(), "en") == 0)
		*l = Lang::en;
	else if (strcasecmp(primary.c_str(), "zh") == 0)
		*l = Lang::zh;
	else
		return false;
	return true;
}

} // namespace

Lang pick_lang(const char *accept_language)
{
	Lang best = Lang::en;
	int best_q = 0;
	std::string text = accept_language ? accept_language : "";
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find(',', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string item = text.substr(pos, end - pos);
		pos = end + 1;
		size_t semi = item.find(';');
		std::string range = trim(item.substr(0, semi));
		int q = 1000;
		while (semi != std::string::npos) {
			size_t next = item.find(';', semi + 1);
			std::string param = trim(item.substr(semi + 1, next == std::string::npos ? next : next - semi - 1));
			if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
				q = read_quality(param.substr(2));
			semi = next;
		}
		Lang l;
		if (q > best_q && spoken(range, &l)) {
			best = l;
			best_q = q;
		}
	}
	return best;
}

const char *lang_tag(Lang l) { return l == Lang::zh ? "zh-CN" : "en"; }

} // namespace websrv
