/*
 * What puts the module's state into effect on the packet path. The module
 * asks it before it changes its own state: a refusal leaves both as they
 * were. The recording backend has none.
 */
#ifndef PORTALD_ENFORCER_H
#define PORTALD_ENFORCER_H

#include <string>
#include <vector>

namespace portald {

struct User {
	std::string ip;
	std::string mac;	/* as asked ("" for any); once enforced, the neighbour's, which matched */
	bool temp = false;
	long expire_time = 0;	/* as given; 0 took the online time */
	long expires_at = 0;	/* uptime at which it ages out; 0 never */
};

struct Interface {
	int redirect_port = 0;
	std::string name, ip, url;
};

/* Everything but the white lists and the users. */
struct Settings {
	bool enabled = false;
	bool ap_auth = false;
	std::vector<Interface> interfaces;
	/*
	 * Guarded since before the last clear of the interfaces: a refusal
	 * while they were added again keeps what was there.
	 */
	std::vector<Interface> kept;
	long online_time = 0;
	long aging_time = 0;
};

class Enforcer {
public:
	virtual ~Enforcer() = default;
	/* Each returns "" when in effect, otherwise the reason nothing changed. */
	virtual std::string apply_settings(const Settings &next) = 0;
	/* "" when the entry's interfaces can be guarded, otherwise why not. */
	virtual std::string guards(const Interface &i) = 0;
	/* `kind` "Mac", "Ip" or "Url"; `entries` the whole list afterwards. */
	virtual std::string apply_white_list(const std::string &kind, const std::vector<std::string> &entries) = 0;
	/*
	 * Admits `u` for `seconds` (0: no limit), filling in its MAC; a MAC the
	 * daemon asked for is refused unless the neighbour has it. `old` is the
	 * entry of the same address it replaces, or null.
	 */
	virtual std::string add_user(User *u, long seconds, const User *old) = 0;
	/* `all`: these are every user there is. */
	virtual std::string remove_users(const std::vector<User> &gone, bool all) = 0;
};

} // namespace portald

#endif
