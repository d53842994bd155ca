/*
 * What the page server reads of the tables: the portal a page is for, as
 * the firmware's web server does ("portal-auth" and its "portal-board"
 * page), and the session of the guest asking.
 */
#ifndef WEBSRV_PORTAL_H
#define WEBSRV_PORTAL_H

#include <string>

#include "gateway/websrv/page.h"

namespace websrv {

enum class Found { yes, no_row, no_table };

/* Fills `p` from row `id`; without the table, `p` has only the id and shows every form. */
Found find_portal(int id, Portal *p);

struct GuestSession {
	bool online = false;
	int portal_id = 0;
	long long seconds_left = -1;	/* -1: no time limit */
	std::string mac;	/* as the row holds it */
};

/*
 * The "auth-online" session at `ip`, when it is the guest's own: the row's
 * MAC is `mac` (the neighbour table's, for the asking connection), in any
 * case. An address handed on to another device is not that device's
 * session. Its time left is the sessions' own count, as the captive-portal
 * API gives it.
 */
GuestSession session_of_guest(const std::string &ip, const std::string &mac);

} // namespace websrv

#endif
