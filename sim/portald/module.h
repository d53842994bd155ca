/*
 * The portal module's state as the stand-in keeps it, and what each control
 * request does to it. Times are device uptime seconds (get_sys_uptime), so
 * the test clock settings age clients out quickly.
 */
#ifndef PORTALD_MODULE_H
#define PORTALD_MODULE_H

#include <string>
#include <vector>

struct cJSON;

namespace portald {

/* How long a temporary pass ("Temp" true) lets a client through. */
constexpr long kTempPassSeconds = 60;

struct User {
	std::string ip;
	bool temp = false;
	long expire_time = 0;	/* as given; 0 took the online time */
	long expires_at = 0;	/* uptime at which it ages out; 0 never */
};

struct Interface {
	int redirect_port = 0;
	std::string name, ip, url;
};

class Module {
public:
	/*
	 * Applies one control request. "" when it was taken; otherwise the
	 * reason it was refused, and the state is as before.
	 */
	std::string apply(const std::string &op, const std::string &message, long now);
	/* Removes and returns the clients whose access time has passed. */
	std::vector<std::string> age(long now);
	/* Removes one client now; false when it is not authorised. */
	bool drop(const std::string &ip);
	/*
	 * The whole state as JSON text; `loaded` says whether the module is in,
	 * `file` the module file it was loaded from ("" for none given).
	 */
	std::string dump(long now, bool loaded, const std::string &file = "") const;

private:
	using Handler = std::string (Module::*)(const cJSON *msg, long now);
	struct Op {
		const char *name;
		bool takes_message;
		Handler handler;
	};
	static const Op ops[];

	std::string set_enabled(const cJSON *, long);
	std::string set_disabled(const cJSON *, long);
	std::string set_ap_enabled(const cJSON *, long);
	std::string set_ap_disabled(const cJSON *, long);
	std::string clear_white_list(const cJSON *msg, long);
	std::string add_white_list(const cJSON *msg, long);
	std::string add_user(const cJSON *msg, long now);
	std::string del_user(const cJSON *msg, long);
	std::string clear_users(const cJSON *, long);
	std::string set_expire_time(const cJSON *msg, long);
	std::string set_aging_time(const cJSON *msg, long);
	std::string clear_interfaces(const cJSON *, long);
	std::string add_interfaces(const cJSON *msg, long);

	std::vector<std::string> *white_list(const std::string &kind);

	bool enabled_ = false;
	bool ap_auth_ = false;
	std::vector<std::string> white_mac_, white_ip_, white_url_;
	std::vector<User> users_;
	std::vector<Interface> interfaces_;
	long online_time_ = 0;
	long aging_time_ = 0;	/* kept only: the stand-in sees no traffic to age by */
};

} // namespace portald

#endif
