#include "gateway/websrv/page.h"

namespace websrv {

namespace {

const char kStyle[] =
	"body{font-family:sans-serif;background:#f3f5f7;margin:0}"
	"main{max-width:26em;margin:2em auto;padding:1em 2em;background:#fff;border-radius:8px}"
	"form{margin:1.2em 0;padding-top:.8em;border-top:1px solid #ddd}"
	"label{display:block;margin:.4em 0}input{width:100%;box-sizing:border-box;padding:.4em}"
	"button{margin-top:.6em;padding:.5em 1.2em}"
	".ok{color:#155724;background:#d4edda;padding:.6em}.failed{color:#721c24;background:#f8d7da;padding:.6em}";

std::string head(const std::string &title)
{
	return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
	       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
	       html_escape(title) + "</title><style>" + kStyle + "</style></head>\n<body><main>\n";
}

const char kTail[] = "</main></body></html>\n";

std::string outcome_html(const Outcome &o)
{
	return std::string("<p id=\"result\" class=\"") + (o.ok ? "ok" : "failed") + "\">" + html_escape(o.words) +
	       "</p>\n";
}

std::string input(const char *label, const char *name, const char *type, const std::string &value = "")
{
	return std::string("<label>") + label + " <input name=\"" + name + "\" type=\"" + type + "\" value=\"" +
	       html_escape(value) + "\"></label>";
}

/* The opening of a login form of `kind` with the fields every login carries. */
std::string form_open(const char *kind, const Portal &p, const std::string &data)
{
	return std::string("<form id=\"") + kind + "-form\" method=\"post\" action=\"/portal/login\">" +
	       "<input type=\"hidden\" name=\"ID\" value=\"" + std::to_string(p.id) + "\">" +
	       "<input type=\"hidden\" name=\"kind\" value=\"" + kind + "\">" +
	       "<input type=\"hidden\" name=\"data\" value=\"" + html_escape(data) + "\">";
}

std::string submit(const char *kind, const char *words)
{
	return std::string("<button id=\"") + kind + "-submit\" type=\"submit\">" + words + "</button></form>\n";
}

/* SMS and e-mail: the address field, its code request (a submit of its own to /portal/code) and the code. */
std::string code_form(const char *kind, const char *label, const char *name, const char *type, const Portal &p,
		      const std::string &data, const Fields &kept)
{
	return form_open(kind, p, data) + "<h2>" + label + "</h2>" + input(label, name, type, field(kept, name)) +
	       "<button id=\"" + kind + "-code\" type=\"submit\" formaction=\"/portal/code\">Send me a code</button>" +
	       input("Code", "code", "text") + submit(kind, "Log in");
}

} // namespace

std::string login_page(const Portal &p, const std::string &data, const Fields &kept, const Outcome *outcome)
{
	bool all = p.type < 1 || p.type > 4;
	std::string title = p.name.empty() ? "Guest Wi-Fi" : p.name;
	std::string html = head(title) + "<h1>" + html_escape(title) + "</h1>\n";
	if (outcome)
		html += outcome_html(*outcome);
	if (all || p.type == 2)
		html += form_open("onekey", p, data) + "<h2>One-click access</h2>" + submit("onekey", "Connect");
	if (all || p.type == 1)
		html += form_open("account", p, data) + "<h2>Guest account</h2>" + input("User name", "user", "text") +
			input("Password", "password", "password") + submit("account", "Log in");
	if (all || p.type == 3)
		html += code_form("sms", "Phone number", "phone", "tel", p, data, kept);
	if (all || p.type == 4)
		html += code_form("email", "E-mail address", "email", "email", p, data, kept);
	return html + kTail;
}

std::string result_page(const Outcome &o, const std::string &continue_to, int id, const std::string &data)
{
	std::string html = head(o.ok ? "Logged in" : "Login failed") + outcome_html(o);
	if (o.ok && !continue_to.empty())
		html += "<p><a id=\"continue\" href=\"" + html_escape(continue_to) + "\">Continue to " +
			html_escape(continue_to) + "</a></p>\n";
	if (!o.ok && id)
		html += "<p><a id=\"back\" href=\"/authManage/webpage_showpic.html?ID=" + std::to_string(id) +
			"&amp;data=" + html_escape(url_encode(data)) + "\">Back to the login page</a></p>\n";
	return html + kTail;
}

std::string error_page(const std::string &words)
{
	return head("Request refused") + outcome_html(Outcome{false, words}) + kTail;
}

} // namespace websrv
