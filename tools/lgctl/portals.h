/*
 * Portals: their definitions ("portal-auth"), the SSIDs and VLANs each
 * guards ("portal-interface") and what the portal module could not guard.
 * A change is written as the web server writes it, then announced with
 * "portal.rule.change".
 */
#ifndef LGCTL_PORTALS_H
#define LGCTL_PORTALS_H

#include <string>
#include <vector>

namespace lgctl {

struct PortalGuard {
	std::string entry;	/* "vlan NAME" or "ssid NAME" */
	std::string refusal;	/* why it is not guarded; "" when it is */
};

struct Portal {
	int id = 0;
	std::string name, page;
	int kind = 0, hours = 0;
	std::vector<PortalGuard> guards;
};

/*
 * Every portal with its guards; the module's refusals when it answers
 * (*module_error says why it did not). False with the reason when the
 * device has no portal tables.
 */
bool read_portals(std::vector<Portal> *portals, std::string *module_error, std::string *why);
/* The entries guarded (`refused` false) or not, joined by ", "; a refused one with its reason. */
std::string guard_list(const Portal &p, bool refused);
/* "onekey", "account", "sms", "email", or the number. */
std::string kind_word(int kind);

/* lgctl portal ...: `words` from its verb on. */
int portal_command(const std::vector<std::string> &words, bool json);

} // namespace lgctl

#endif
