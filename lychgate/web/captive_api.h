/*
 * The captive-portal API (RFC 8908) that the 443 server answers at
 * "/captive-portal/api", and its URI, handed to DHCP clients (RFC 8910).
 * Every answer is about the asking guest alone (the connection's peer
 * address) and is read from the tables.
 */
#ifndef LYCHGATE_CAPTIVE_API_H
#define LYCHGATE_CAPTIVE_API_H

#include "dbapi_table.h"
#include "https.h"

#define CAPTIVE_API_PATH "/captive-portal/api"

/* Non-zero when the request's path (its query aside) is the API's. */
int captive_api_wanted(const https_req_t *req);
/* Answers the API for the peer: application/captive+json to a GET, 405 to other methods. */
void captive_api_answer(https_conn_t *peer, https_req_t *req);

/*
 * Tells DHCP clients where the API is ("https://<portal.host.name1>" and
 * the path) when the portal is on, and that no portal holds them back when
 * it is off. Bus loop only.
 */
void captive_api_announce(int portal_on);

/*
 * Seconds until the session of online row `user` ends by its time limits:
 * the access time of its login (its portal's hours, else the module's online
 * time "portal.etime") and the allowance or last day of its account; -1 when
 * none limits it. Never below 0.
 */
long long session_seconds_left(const db_row_t *user);

#endif
