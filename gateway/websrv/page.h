/*
 * The pages guests see: the login page of a portal with its forms, the
 * result page of a login, and the status page of a guest online with its
 * log-out. Plain HTML with a little inline CSS and no script, so a browser
 * and curl drive the same forms; sized for a phone first. Every value that
 * came from a guest or the tables is escaped here.
 */
#ifndef WEBSRV_PAGE_H
#define WEBSRV_PAGE_H

#include <string>

#include "gateway/websrv/form.h"
#include "gateway/websrv/lang.h"

namespace websrv {

struct Portal {
	int id = 0;
	std::string name;
	/* The "portal-type" (1 account, 2 one-click, 3 SMS, 4 e-mail); any other value shows every form. */
	int type = 0;
	/* Of its "portal-board" page: the title (the name when empty) and the welcome text. */
	std::string title, welcome;
};

/* An outcome shown in the element id "result", class "ok" or "failed", in the guest's language. */
struct Outcome {
	bool ok = false;
	std::string words;
};

/*
 * The login page of `p`. `data` is the URL the guest asked for, carried on
 * by every form; `kept` the fields to fill in again (the phone number or
 * e-mail address a code was asked for), `outcome` shown when given.
 */
std::string login_page(Lang l, const Portal &p, const std::string &data, const Fields &kept = {},
		       const Outcome *outcome = nullptr);

/*
 * The result of a login; `continue_to` (a URL continue_url() accepted, or
 * "") is the link id "continue" after a success, shown without its
 * scheme's default port; a failed login links back to the login page of
 * portal `id`.
 */
std::string result_page(Lang l, const Outcome &o, const std::string &continue_to, int id, const std::string &data);

/* A guest's session as the status page shows it. */
struct Status {
	bool online = false;
	long long seconds_left = -1;	/* -1: no time limit */
};

/*
 * The status page of portal `p`: a guest online sees the time it has left
 * (id "time-left") and the log-out form ("logout-form", button
 * "logout-submit"); any other guest that it is not logged in, with a link
 * (id "login") to the login page when the portal is known. `outcome` is
 * shown above when given.
 */
std::string status_page(Lang l, const Portal &p, const Status &s, const Outcome *outcome = nullptr);

/* "2 h 5 min", "less than a minute", "no time limit": a session's time left in words. */
std::string time_left_words(Lang l, long long seconds);

/* A page that only says what went wrong with a request. */
std::string error_page(Lang l, const std::string &words);

/* `url` without ":80" after an http host, or ":443" after an https one. */
std::string without_default_port(const std::string &url);

} // namespace websrv

#endif
