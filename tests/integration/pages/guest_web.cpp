#include "guest_web.h"

#include <regex>

namespace {

std::string element_attr(const std::string &body, const std::string &id, const std::string &attr)
{
	std::smatch m;
	// The id has to be the first attribute of its tag. It goes into the pattern unescaped, so it
	// must be a plain word.
	std::regex tag("<[a-z]+ id=\"" + id + "\"[^>]*>");
	if (!std::regex_search(body, m, tag))
		return "";
	std::string t = m.str();
	std::smatch a;
	return std::regex_search(t, a, std::regex(attr + "=\"([^\"]*)\"")) ? a[1].str() : "";
}

} // namespace

std::string Page::result_class() const { return element_attr(body, "result", "class"); }

std::string Page::result_text() const
{
	std::smatch m;
	return std::regex_search(body, m, std::regex("<p id=\"result\"[^>]*>([^<]*)</p>")) ? m[1].str() : "";
}

std::string Page::continue_href() const { return element_attr(body, "continue", "href"); }

std::string Page::href_of(const std::string &id) const { return element_attr(body, id, "href"); }

std::string Page::text_of(const std::string &id) const
{
	std::smatch m;
	return std::regex_search(body, m, std::regex("<[a-z0-9]+ id=\"" + id + "\"[^>]*>([^<]*)<")) ? m[1].str() : "";
}

Page guest_curl(const testsupport::Guest &g, const std::string &args)
{
	std::string out;
	g.run("curl -s -m 20 -w '\\n%{http_code}' " + args, &out);
	Page p;
	// curl appends a newline and the status, so the last newline is the split even when the body
	// has its own.
	size_t nl = out.rfind('\n');
	if (nl == std::string::npos)
		return p;
	p.status = atoi(out.c_str() + nl + 1);
	p.body = out.substr(0, nl);
	return p;
}

Page guest_get(const testsupport::Guest &g, const std::string &path_and_query, const std::string &host)
{
	return guest_curl(g, testsupport::shell_quote("http://" + host + path_and_query));
}

Page guest_post(const testsupport::Guest &g, const std::string &path, const testsupport::Pairs &fields,
		const std::string &host)
{
	std::string args = fields.empty() ? "-d '' " : "";
	for (const auto &f : fields)
		args += "--data-urlencode " + testsupport::shell_quote(f.first + "=" + f.second) + " ";
	return guest_curl(g, args + testsupport::shell_quote("http://" + host + path));
}
