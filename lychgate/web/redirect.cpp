/*
 * The two servers a guest meets before logging in: "redirect1" on 4433
 * answers every diverted request with a 302 to its portal's page, and
 * "https2http" on 443 answers everything but the captive-portal API's path
 * with one page that sends the browser over to plain http. Texts are built
 * at their true lengths: the Location carries the whole asked-for URL,
 * percent-encoded. A guest is the same on both stacks (guest_ipv4()), and
 * its Location names the portal's IPv4 address, which every guest reaches.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cfm.h"
#include "https.h"
#include "lychgate/core/rows.h"
#include "lychgate/core/table_cache.h"
#include "lychgate/portal/portal.h"
#include "lychgate/web/redirect.h"
#include "msg_queue.h"
#include "prod_common_debug.h"
#include "sysutil.h"
#include "tables/portal_auth.h"

namespace {

constexpr const char *default_portal_ip = PORTAL_DEFAULT_IP;
constexpr const char *redirect_page = "/webroot/portal_https2http.html";

/* Only the "redirect1" thread counts; past INT_MAX it starts again at 1. */
int rd_count;

/*
 * The address guests are sent to; only a dotted IPv4 address goes into the
 * Location header. Read again only after the settings store moved, so a
 * request between changes reads no setting.
 */
const char *portal_ip()
{
	static char kept[16];
	static unsigned long long read_at;
	static bool read_once;
	unsigned long long now = prod_cfm_generation();
	if (read_once && now == read_at)
		return kept;
	read_once = true;
	read_at = now;	/* before the read: a commit during it moves the next answer */
	snprintf(kept, sizeof(kept), "%s", default_portal_ip);
	char value[16] = "";
	in_addr a;
	if (!GetValue("lan.portal_ip", value))
		return kept;
	if (inet_pton(AF_INET, value, &a) != 1) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "lan.portal_ip '%s' is no address", value);
		return kept;
	}
	snprintf(kept, sizeof(kept), "%s", value);
	return kept;
}

/* The login page path of portal `id`, "" when there is no such portal; it holds until the next call. */
const std::string &portal_page(int id)
{
	thread_local table_cache<std::string, int> pages(1024);
	static const std::string none;
	db_table_t *auth_tb = get_portal_auth_table();
	if (!id || !auth_tb)
		return none;
	return pages.get(auth_tb, id, [&] {
		row_ptr portal(auth_tb->get(auth_tb, id));
		if (!portal)
			return std::string();
		char page[256];
		snprintf(page, sizeof(page), "%s?ID=%d",
			 get_portal_rd_url(static_cast<web_auth_type_t>(portal->values[PORTAL_COL_AUTH_TYPE].i)), id);
		return std::string(page);
	});
}

/* `level`: the "portal" module's debug level, as the caller read it for the request */
void send_response(https_conn_t *peer, const std::string &response, int level)
{
	if (level > 3)
		prod_hexdump("sending", response.data(), static_cast<unsigned int>(response.size()));
	https_send(peer, response.data(), static_cast<int>(response.size()));
}

struct free_text {
	void operator()(char *p) const { free(p); }
};

void append_encoded(std::string *out, const char *text, size_t len)
{
	size_t at = out->size();
	out->resize(at + 3 * len);
	out->resize(at + url_encode_into(&(*out)[at], text, len));
}

void append_number(std::string *out, unsigned long long n)
{
	char digits[20];
	size_t at = sizeof(digits);
	do {
		digits[--at] = static_cast<char>('0' + n % 10);
		n /= 10;
	} while (n);
	out->append(digits + at, sizeof(digits) - at);
}

/*
 * The Location of a redirect: the portal's page, with the whole asked-for
 * URL encoded as one query value. Encoding is byte by byte, so its pieces
 * are encoded one after the other.
 */
void build_target(std::string *target, const https_req_t *req, const std::string &page, int rd)
{
	target->assign("http://").append(portal_ip()).append("/").append(page).append("?data=");
	append_encoded(target, req->protocol, strlen(req->protocol));
	append_encoded(target, "://", 3);
	append_encoded(target, req->hostname, strlen(req->hostname));
	append_encoded(target, ":", 1);
	append_number(target, static_cast<unsigned>(req->port));	/* digits encode as themselves */
	append_encoded(target, req->url, strlen(req->url));
	target->append("&rd=");
	append_number(target, static_cast<unsigned long long>(rd));
}

void redirect(https_conn_t *peer, https_req_t *req)
{
	char ip[INET_ADDRSTRLEN];
	if (!guest_ipv4(peer, ip))
		return;	/* no station of that address: no portal to send it to */

	int id = portal_find_auth_id(ip, fdb_view::recent);	/* the page only: a login checks anew */
	const std::string &page = portal_page(id);
	if (page.empty())
		return;

	int rd = rd_count = next_redirect_count(rd_count);
	/* read once for the request's lines */
	int level = get_dbg_level("portal");
	if (level >= PROD_DBG_DEBUG)
		prod_debug(__func__, __LINE__, PROD_DBG_DEBUG, "portal", "redirecting %s:%u auth id %d...", ip,
			   ntohs(peer->addr.sin_family == AF_INET ? peer->addr.sin_port : peer->addr6.sin6_port), id);
	if (!req->protocol || !req->hostname || !req->url) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "req->protocol %p req->hostname %p req->url %p",
			   static_cast<void *>(req->protocol), static_cast<void *>(req->hostname),
			   static_cast<void *>(req->url));
		return;
	}

	/* built in room kept from one request to the next: a redirect allocates nothing once warm */
	static const char body_head[] = "<html><head></head><body>This document has moved to <a href=\"";
	static const char body_tail[] = "\">here</a>.</body></html>";
	thread_local std::string target, response;
	build_target(&target, req, page, rd);
	response.assign("HTTP/1.1 302 Redirect\r\nServer: portal-auth\r\nLocation: ").append(target);
	response.append("\r\nContent-Length: ");
	append_number(&response, sizeof(body_head) - 1 + target.size() + sizeof(body_tail) - 1);
	response.append("\r\n\r\n").append(body_head).append(target).append(body_tail);
	send_response(peer, response, level);
}

void redirect_page_answer(https_conn_t *peer)
{
	char *content = nullptr;
	int len = 0;
	if (!get_file_content(redirect_page, &content, &len)) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "out of memory");
		return;
	}
	std::unique_ptr<char, free_text> own(content);
	std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n";
	response.append(content, static_cast<size_t>(len));
	send_response(peer, response, get_dbg_level("portal"));
}

} // namespace

void portal_https_rd(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req)
{
	(void)port_redirect;
	if (!peer || !req)
		return;
	try {
		redirect(peer, req);
	} catch (const std::bad_alloc &) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "out of memory");
	}
}

void portal_https_to_http(short unsigned int port_redirect, https_conn_t *peer, https_req_t *req)
{
	(void)port_redirect;
	if (!peer)
		return;
	if (captive_api_wanted(req)) {
		captive_api_answer(peer, req);
		return;
	}
	try {
		redirect_page_answer(peer);
	} catch (const std::bad_alloc &) {
		prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "portal", "out of memory");
	}
}

void portal_run_rd_server(void *arg)
{
	(void)arg;
	set_thread_name("https2http");
	https_run_server("*", 443, portal_https_to_http);
}

void portal_run_rd_server1(void *arg)
{
	(void)arg;
	set_thread_name("redirect1");
	https_run_server("*", 4433, portal_https_rd);
}
