/*
 * What guests send the page server, checked before anything is published:
 * form and query fields, the login record and the code jobs built from them.
 * Pure functions: no socket, store or clock.
 */
#ifndef WEBSRV_FORM_H
#define WEBSRV_FORM_H

#include <map>
#include <string>

namespace websrv {

/* Decoded fields; a name given twice keeps its first value. */
using Fields = std::map<std::string, std::string>;

/*
 * Splits "a=1&b=x%20y" at any of `separators` and decodes each name and
 * value (%XX to the byte, '+' to a space). The redirect's query joins its
 * fields with '?' as well as '&' ("ID=1?data=...&rd=2"), so callers pass
 * both there. False when a %-escape is malformed.
 */
bool parse_fields(const std::string &text, const char *separators, Fields *out);

/* The field's value, "" when absent. */
std::string field(const Fields &f, const char *name);

/* Percent-encodes everything but the unreserved characters, for a query value. */
std::string url_encode(const std::string &text);

/* Text safe inside HTML elements and quoted attributes. */
std::string html_escape(const std::string &text);

/* The portal id of "ID": a decimal number from 1 to 999999999; 0 when it is not one. */
int portal_id(const std::string &text);

/*
 * `url` when a guest may be sent on to it after a login: an absolute http
 * or https URL with a host, no longer than kMaxUrl and without spaces or
 * control characters; "" otherwise.
 */
std::string continue_url(const std::string &url);
constexpr size_t kMaxUrl = 2048;

enum class Kind { none, onekey, account, sms, email };
Kind kind_of(const std::string &text);
const char *kind_name(Kind k);

/* A bus message to publish, or the reason the guest's input was refused. */
struct Built {
	std::string error;	/* empty when the message is good */
	std::string topic, payload;
};

/*
 * The "portal.request.auth" payload of a login: user name, password, MAC,
 * IP, `tag` and the portal id joined by "~", each field within the login
 * record's limits. One-click logins carry placeholders for the user name
 * and password, which the daemon ignores for them but may not be empty.
 */
Built build_login(const Fields &f, const std::string &mac, const std::string &ip, const std::string &tag);

/* The "auth.send.sms" or "auth.send.email" job of a code request. */
Built build_code_job(const Fields &f, const std::string &tag);

/* What the guest typed to be reached under: the phone number or e-mail address ("" for other kinds). */
std::string contact_of(const Fields &f);

} // namespace websrv

#endif
