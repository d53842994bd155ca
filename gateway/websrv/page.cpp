#include "gateway/websrv/page.h"

#include <cctype>
#include <cstring>

namespace websrv {

namespace {

/*
 * Phone first: the card keeps a margin to the screen's edges at any width,
 * buttons and fields take the card's width, and text is 16 px so phones
 * do not zoom into a field.
 */
const char kStyle[] =
	"*{box-sizing:border-box}"
	"body{font-family:sans-serif;font-size:16px;line-height:1.4;background:#f3f5f7;margin:0;padding:12px}"
	"main{max-width:26em;margin:0 auto;padding:1em 1.2em;background:#fff;border-radius:8px;"
	"overflow-wrap:anywhere}"
	"h1{font-size:1.5em;margin:.2em 0 .4em}h2{font-size:1.15em;margin:.2em 0}"
	"form{margin:1.2em 0;padding-top:.8em;border-top:1px solid #ddd}"
	"label{display:block;margin:.5em 0}input{display:block;width:100%;padding:.6em;font-size:16px;margin-top:.2em}"
	"button{display:block;width:100%;margin-top:.7em;padding:.75em;font-size:16px;border:0;border-radius:6px;"
	"background:#1565c0;color:#fff}"
	"button.second{background:#e3e8ee;color:#123}"
	"a{color:#1565c0}.welcome{color:#333}.left{font-size:1.3em;font-weight:bold}"
	".ok{color:#155724;background:#d4edda;padding:.6em;border-radius:6px}"
	".failed{color:#721c24;background:#f8d7da;padding:.6em;border-radius:6px}";

std::string head(Lang l, const std::string &title)
{
	return std::string("<!DOCTYPE html>\n<html lang=\"") + lang_tag(l) +
	       "\"><head><meta charset=\"utf-8\">"
	       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
	       html_escape(title) + "</title><style>" + kStyle + "</style></head>\n<body><main>\n";
}

const char kTail[] = "</main></body></html>\n";

std::string outcome_html(const Outcome &o)
{
	return std::string("<p id=\"result\" class=\"") + (o.ok ? "ok" : "failed") + "\">" + html_escape(o.words) +
	       "</p>\n";
}

/* The page's title: its "portal-board" title, else the portal's name, else a plain one. */
std::string title_of(Lang l, const Portal &p)
{
	return !p.title.empty() ? p.title : !p.name.empty() ? p.name : say(l, "Guest Wi-Fi");
}

/* The portal's heading and welcome text. */
std::string portal_top(Lang l, const Portal &p)
{
	std::string html = "<h1>" + html_escape(title_of(l, p)) + "</h1>\n";
	if (!p.welcome.empty())
		html += "<p id=\"welcome\" class=\"welcome\">" + html_escape(p.welcome) + "</p>\n";
	return html;
}

struct Input {
	const char *name, *type, *extra;	/* extra: more attributes, written as they are */
};

std::string input(const std::string &label, const Input &in, const std::string &value = "")
{
	return "<label>" + html_escape(label) + " <input name=\"" + in.name + "\" type=\"" + in.type + "\" " +
	       in.extra + " value=\"" + html_escape(value) + "\"></label>";
}

const Input kUser{"user", "text", "autocomplete=\"username\" autocapitalize=\"none\""};
const Input kPassword{"password", "password", "autocomplete=\"current-password\""};
const Input kPhone{"phone", "tel", "inputmode=\"tel\" autocomplete=\"tel\""};
const Input kEmail{"email", "email", "inputmode=\"email\" autocomplete=\"email\" autocapitalize=\"none\""};
/* Codes are digits; phones offer the one just received. */
const Input kCode{"code", "text", "inputmode=\"numeric\" autocomplete=\"one-time-code\""};

/* The opening of a login form of `kind` with the fields every login carries. */
std::string form_open(const char *kind, const Portal &p, const std::string &data)
{
	return std::string("<form id=\"") + kind + "-form\" method=\"post\" action=\"/portal/login\">" +
	       "<input type=\"hidden\" name=\"ID\" value=\"" + std::to_string(p.id) + "\">" +
	       "<input type=\"hidden\" name=\"kind\" value=\"" + kind + "\">" +
	       "<input type=\"hidden\" name=\"data\" value=\"" + html_escape(data) + "\">";
}

std::string submit(const char *kind, const std::string &words)
{
	return std::string("<button id=\"") + kind + "-submit\" type=\"submit\">" + html_escape(words) +
	       "</button></form>\n";
}

/* SMS and e-mail: the address field, its code request (a submit of its own to /portal/code) and the code. */
std::string code_form(Lang l, const char *kind, const char *label, const Input &address, const Portal &p,
		      const std::string &data, const Fields &kept)
{
	return form_open(kind, p, data) + "<h2>" + html_escape(say(l, label)) + "</h2>" +
	       input(say(l, label), address, field(kept, address.name)) + "<button id=\"" + kind +
	       "-code\" class=\"second\" type=\"submit\" formaction=\"/portal/code\">" +
	       html_escape(say(l, "Send me a code")) + "</button>" + input(say(l, "Code"), kCode) +
	       submit(kind, say(l, "Log in"));
}

std::string login_link(Lang l, int id, const std::string &data, const char *link_id, const char *words)
{
	return std::string("<p><a id=\"") + link_id + "\" href=\"/authManage/webpage_showpic.html?ID=" +
	       std::to_string(id) + (data.empty() ? "" : "&amp;data=" + html_escape(url_encode(data))) + "\">" +
	       html_escape(say(l, words)) + "</a></p>\n";
}

} // namespace

std::string login_page(Lang l, const Portal &p, const std::string &data, const Fields &kept, const Outcome *outcome)
{
	bool all = p.type < 1 || p.type > 4;
	std::string html = head(l, title_of(l, p)) + portal_top(l, p);
	if (outcome)
		html += outcome_html(*outcome);
	if (all || p.type == 2)
		html += form_open("onekey", p, data) + "<h2>" + html_escape(say(l, "One-click access")) + "</h2>" +
			submit("onekey", say(l, "Connect"));
	if (all || p.type == 1)
		html += form_open("account", p, data) + "<h2>" + html_escape(say(l, "Guest account")) + "</h2>" +
			input(say(l, "User name"), kUser) + input(say(l, "Password"), kPassword) +
			submit("account", say(l, "Log in"));
	if (all || p.type == 3)
		html += code_form(l, "sms", "Phone number", kPhone, p, data, kept);
	if (all || p.type == 4)
		html += code_form(l, "email", "E-mail address", kEmail, p, data, kept);
	return html + kTail;
}

std::string result_page(Lang l, const Outcome &o, const std::string &continue_to, int id, const std::string &data)
{
	std::string title = say(l, o.ok ? "Logged in" : "Login failed");
	std::string html = head(l, title) + "<h1>" + html_escape(title) + "</h1>\n" + outcome_html(o);
	if (o.ok && !continue_to.empty()) {
		std::string shown = without_default_port(continue_to);
		html += "<p><a id=\"continue\" href=\"" + html_escape(shown) + "\">" +
			say(l, "Continue to {}", {html_escape(shown)}) + "</a></p>\n";
	}
	if (o.ok)
		html += "<p><a id=\"status\" href=\"/portal/status\">" + html_escape(say(l, "Your session")) +
			"</a></p>\n";
	if (!o.ok && id)
		html += login_link(l, id, data, "back", "Back to the login page");
	return html + kTail;
}

std::string time_left_words(Lang l, long long seconds)
{
	if (seconds < 0)
		return say(l, "no time limit");
	if (seconds < 60)
		return say(l, "less than a minute");
	long long minutes = seconds / 60, days = minutes / 1440, hours = minutes / 60 % 24, mins = minutes % 60;
	if (days)
		return say(l, "{} d {} h", {std::to_string(days), std::to_string(hours)});
	if (hours)
		return say(l, "{} h {} min", {std::to_string(hours), std::to_string(mins)});
	return say(l, "{} min", {std::to_string(mins)});
}

std::string status_page(Lang l, const Portal &p, const Status &s, const Outcome *outcome)
{
	std::string html = head(l, title_of(l, p)) + portal_top(l, p);
	if (outcome)
		html += outcome_html(*outcome);
	if (!s.online) {
		if (!outcome)
			html += "<p id=\"state\">" + html_escape(say(l, "This device is not logged in.")) + "</p>\n";
		if (p.id)
			html += login_link(l, p.id, "", "login", "To the login page");
		return html + kTail;
	}
	html += "<p id=\"state\">" + html_escape(say(l, "This device is online.")) + "</p>\n<p>" +
		html_escape(say(l, "Time left")) + "</p><p id=\"time-left\" class=\"left\">" +
		html_escape(time_left_words(l, s.seconds_left)) + "</p>\n"
		"<form id=\"logout-form\" method=\"post\" action=\"/portal/logout\">"
		"<button id=\"logout-submit\" type=\"submit\">" +
		html_escape(say(l, "Log out")) + "</button></form>\n";
	return html + kTail;
}

std::string error_page(Lang l, const std::string &words)
{
	return head(l, say(l, "Request refused")) + outcome_html(Outcome{false, words}) + kTail;
}

std::string without_default_port(const std::string &url)
{
	size_t host = url.find("://");
	if (host == std::string::npos)
		return url;
	host += 3;
	size_t end = url.find_first_of("/?#", host);
	if (end == std::string::npos)
		end = url.size();
	std::string scheme = url.substr(0, host - 3);
	for (char &c : scheme)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	const char *port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : nullptr;
	size_t len = port ? strlen(port) : 0;
	if (!port || end - host <= len || url.compare(end - len, len, port) != 0)
		return url;
	return url.substr(0, end - len) + url.substr(end);
}

} // namespace websrv
