#include "gateway/websrv/form.h"

#include <cctype>
#include <cstring>

namespace websrv {

namespace {

/* Limits of the login record and the code jobs, in bytes as the daemon reads them. */
constexpr size_t kUserMax = 32, kPasswordMax = 32, kMacMax = 17, kIpMax = 15, kTagMax = 99;
/* The SMS job and the code table hold 16; the e-mail address is the login record's user name. */
constexpr size_t kPhoneMax = 16, kEmailMax = 32, kCodeMax = 32;
/* Placeholders of a one-click login's ignored fields. */
constexpr const char *kOnekeyUser = "onekey", *kOnekeyPassword = "onekey";

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool decode(const std::string &in, std::string *out)
{
	out->clear();
	for (size_t i = 0; i < in.size(); i++) {
		if (in[i] == '+') {
			*out += ' ';
		} else if (in[i] != '%') {
			*out += in[i];
		} else {
			int hi = i + 2 < in.size() ? hex_digit(in[i + 1]) : -1;
			int lo = hi >= 0 ? hex_digit(in[i + 2]) : -1;
			if (lo < 0)
				return false;
			*out += static_cast<char>(hi * 16 + lo);
			i += 2;
		}
	}
	return true;
}

bool has_control(const std::string &v)
{
	for (unsigned char c : v)
		if (c < 0x20 || c == 0x7f)
			return true;
	return false;
}

/* Characters of UTF-8 text: the daemon's fields are limited in them, not in bytes. */
size_t chars(const std::string &v)
{
	size_t n = 0;
	for (unsigned char c : v)
		n += (c & 0xc0) != 0x80;
	return n;
}

/* "" when `v` may stand in a "~"-separated record field of at most `max` characters. */
std::string check(const char *what, const std::string &v, size_t max)
{
	if (v.empty())
		return std::string(what) + " is missing.";
	if (chars(v) > max)
		return std::string(what) + " is longer than " + std::to_string(max) + " characters.";
	if (v.find('~') != std::string::npos || has_control(v))
		return std::string(what) + " may not hold \"~\" or control characters.";
	return "";
}

/* The daemon puts the number unencoded into the gateway's URL and its notification: digits only. */
std::string check_phone(const std::string &v)
{
	std::string e = check("The phone number", v, kPhoneMax);
	if (e.empty() && v.find_first_not_of("0123456789") != std::string::npos)
		e = "The phone number may hold only digits.";
	return e;
}

/*
 * The daemon puts the address unencoded into its notification URL and the
 * mail's headers: letters, digits and ". _ + -" before the "@", a host name after it.
 */
std::string check_email(const std::string &v)
{
	std::string e = check("The e-mail address", v, kEmailMax);
	if (!e.empty())
		return e;
	static const char local[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-";
	static const char domain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
	size_t at = v.find('@');
	if (at == 0 || at == std::string::npos || at + 1 == v.size() ||
	    v.find_first_not_of(local) != at || v.find_first_not_of(domain, at + 1) != std::string::npos)
		return "The e-mail address is not an address (name@domain).";
	return "";
}

std::string check_contact(Kind k, const std::string &v) { return k == Kind::sms ? check_phone(v) : check_email(v); }

Built refused(const std::string &why) { return Built{why, "", ""}; }

} // namespace

bool parse_fields(const std::string &text, const char *separators, Fields *out)
{
	out->clear();
	size_t pos = 0;
	while (pos <= text.size()) {
		size_t end = text.find_first_of(separators, pos);
		if (end == std::string::npos)
			end = text.size();
		std::string part = text.substr(pos, end - pos);
		pos = end + 1;
		if (part.empty())
			continue;
		size_t eq = part.find('=');
		std::string name, value;
		if (!decode(part.substr(0, eq), &name) ||
		    !decode(eq == std::string::npos ? "" : part.substr(eq + 1), &value))
			return false;
		out->emplace(std::move(name), std::move(value));
	}
	return true;
}

std::string field(const Fields &f, const char *name)
{
	auto it = f.find(name);
	return it == f.end() ? "" : it->second;
}

std::string url_encode(const std::string &text)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : text) {
		if (isalnum(c) || (c && strchr("-._~", c))) {
			out += static_cast<char>(c);
		} else {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	return out;
}

std::string html_escape(const std::string &text)
{
	std::string out;
	out.reserve(text.size());
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\'': out += "&#39;"; break;
		default: out += c;
		}
	}
	return out;
}

int portal_id(const std::string &text)
{
	if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
		return 0;
	return std::stoi(text);
}

std::string continue_url(const std::string &url)
{
	if (url.size() > kMaxUrl || has_control(url) || url.find(' ') != std::string::npos)
		return "";
	std::string lower;
	for (char c : url.substr(0, 8))
		lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
	size_t host = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : 0;
	if (!host || host == url.size() || strchr("/?#:@", url[host]))
		return "";
	return url;
}

Kind kind_of(const std::string &text)
{
	for (Kind k : {Kind::onekey, Kind::account, Kind::sms, Kind::email})
		if (text == kind_name(k))
			return k;
	return Kind::none;
}

const char *kind_name(Kind k)
{
	switch (k) {
	case Kind::onekey: return "onekey";
	case Kind::account: return "account";
	case Kind::sms: return "sms";
	case Kind::email: return "email";
	default: return "";
	}
}

Built build_login(const Fields &f, const std::string &mac, const std::string &ip, const std::string &tag)
{
	int id = portal_id(field(f, "ID"));
	if (!id)
		return refused("The portal id is not a number.");
	std::string user, password, e;
	switch (kind_of(field(f, "kind"))) {
	case Kind::onekey:
		user = kOnekeyUser;
		password = kOnekeyPassword;
		break;
	case Kind::account:
		user = field(f, "user");
		password = field(f, "password");
		e = check("The user name", user, kUserMax);
		if (e.empty())
			e = check("The password", password, kPasswordMax);
		break;
	case Kind::sms:
	case Kind::email:
		user = contact_of(f);
		password = field(f, "code");
		e = check_contact(kind_of(field(f, "kind")), user);
		if (e.empty())
			e = check("The code", password, kCodeMax);
		break;
	default:
		return refused("The kind of login is not one of onekey, account, sms and email.");
	}
	if (e.empty())
		e = check("The device's MAC address", mac, kMacMax);
	if (e.empty())
		e = check("The device's IP address", ip, kIpMax);
	if (e.empty())
		e = check("The request tag", tag, kTagMax);
	if (!e.empty())
		return refused(e);
	return Built{"", "portal.request.auth",
		     user + "~" + password + "~" + mac + "~" + ip + "~" + tag + "~" + std::to_string(id)};
}

Built build_code_job(const Fields &f, const std::string &tag)
{
	int id = portal_id(field(f, "ID"));
	if (!id)
		return refused("The portal id is not a number.");
	std::string e = check("The request tag", tag, kTagMax);
	if (!e.empty())
		return refused(e);
	Kind kind = kind_of(field(f, "kind"));
	if (kind != Kind::sms && kind != Kind::email)
		return refused("A code is sent only for sms and email logins.");
	std::string to = contact_of(f);
	e = check_contact(kind, to);
	if (!e.empty())
		return refused(e);
	if (kind == Kind::sms)
		return Built{"", "auth.send.sms", tag + "~" + to + "~" + std::to_string(id) + "~"};
	return Built{"", "auth.send.email", tag + "~" + to + "~" + std::to_string(id)};
}

std::string contact_of(const Fields &f)
{
	switch (kind_of(field(f, "kind"))) {
	case Kind::sms: return field(f, "phone");
	case Kind::email: return field(f, "email");
	default: return "";
	}
}

} // namespace websrv
