/*
 * A guest's HTTP client for the portal pages: curl inside the guest's
 * namespace, as a phone's browser would send forms.
 */
#ifndef PAGES_GUEST_WEB_H
#define PAGES_GUEST_WEB_H

#include <string>

#include "guest.h"
#include "peers.h"

struct Page {
	int status = 0;	/* 0: no answer */
	std::string body;
	/* The text of the element id "result" and its class ("" when there is none). */
	std::string result_class() const;
	std::string result_text() const;
	/* The href of the link id "continue" ("" when there is none). */
	std::string continue_href() const;
	/* The href of the link of id `id`, the text of the element of id `id` ("" when there is none). */
	std::string href_of(const std::string &id) const;
	std::string text_of(const std::string &id) const;
	bool has(const std::string &text) const { return body.find(text) != std::string::npos; }
};

/* GET of `path_and_query` at the device's `host` (its LAN address by default). */
Page guest_get(const testsupport::Guest &g, const std::string &path_and_query,
	       const std::string &host = "192.168.0.1");
/* POST of `fields` form-encoded (none: an empty form). */
Page guest_post(const testsupport::Guest &g, const std::string &path, const testsupport::Pairs &fields,
		const std::string &host = "192.168.0.1");
/* Any curl arguments; the page it got. */
Page guest_curl(const testsupport::Guest &g, const std::string &args);

#endif
