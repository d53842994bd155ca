/*
 * The pages guests see: the login page of a portal with its forms, and the
 * result page of a login. Plain HTML with a little inline CSS and no
 * script, so a browser and curl drive the same forms. Every value that came
 * from a guest or the tables is escaped here.
 */
#ifndef WEBSRV_PAGE_H
#define WEBSRV_PAGE_H

#include <string>

#include "gateway/websrv/form.h"

namespace websrv {

struct Portal {
	int id = 0;
	std::string name;
	/* The "portal-type" (1 account, 2 one-click, 3 SMS, 4 e-mail); any other value shows every form. */
	int type = 0;
};

/* An outcome shown in the element id "result", class "ok" or "failed". */
struct Outcome {
	bool ok = false;
	std::string words;
};

/*
 * The login page of `p`. `data` is the URL the guest asked for, carried on
 * by every form; `kept` the fields to fill in again (the phone number or
 * e-mail address a code was asked for), `outcome` shown when given.
 */
std::string login_page(const Portal &p, const std::string &data, const Fields &kept = {},
		       const Outcome *outcome = nullptr);

/*
 * The result of a login; `continue_to` (a URL continue_url() accepted, or
 * "") is the link id "continue" after a success; a failed login links back
 * to the login page of portal `id`.
 */
std::string result_page(const Outcome &o, const std::string &continue_to, int id, const std::string &data);

/* A page that only says what went wrong with a request. */
std::string error_page(const std::string &words);

} // namespace websrv

#endif
