/*
 * The web side: the redirect servers on 4433 and 443, and the
 * captive-portal API (RFC 8908) that the 443 server answers at
 * "/captive-portal/api", with its URI, handed to DHCP clients (RFC 8910).
 * Every API answer is about the asking guest alone (the connection's peer
 * address) and is read from the tables.
 */
#ifndef LYCHGATE_REDIRECT_H
#define LYCHGATE_REDIRECT_H

#include <arpa/inet.h>

#include <climits>

#include "https.h"

/*
 * The IPv4 address whose rows are the peer's, into `ip`: its own, or for
 * an IPv6 peer that of the station with the MAC it connected from. False
 * (`ip` "") when none: the peer is then a station nobody knows.
 */
bool guest_ipv4(const https_conn_t *peer, char ip[INET_ADDRSTRLEN]);

/* The redirect servers: thread bodies and request handlers */
void portal_run_rd_server(void *arg);
void portal_run_rd_server1(void *arg);
void portal_https_rd(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req);
void portal_https_to_http(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req);

/* The redirect counter's step: past INT_MAX it starts again at 1, never overflowing. */
static inline int next_redirect_count(int count)
{
	return count >= INT_MAX || count < 0 ? 1 : count + 1;
}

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

#endif
