/*
 * The portal module's state as the stand-in keeps it, and what each control
 * request does to it. Times are device uptime seconds (get_sys_uptime), so
 * the test clock settings age clients out quickly.
 */
#ifndef PORTALD_MODULE_H
#define PORTALD_MODULE_H

#include <string>
#include <vector>

#include "gateway/portald/enforcer.h"
#include "gateway/portald/users.h"

struct cJSON;

namespace portald {

/* How long a temporary pass ("Temp" true) lets a client through. */
constexpr long kTempPassSeconds = 60;

/* An interface entry the module could not guard, since the last clear of the interfaces. */
struct Refusal {
	std::string interface;	/* "" for a whole message */
	std::string reason;
};

/* The module's whole state. */
struct State {
	Settings settings;
	std::vector<std::string> white_mac, white_ip, white_url;
	Users users;
	std::vector<Refusal> refused;
};

class Module {
public:
	/* `enforcer` (may be null) is asked before every change; it stays the caller's. */
	explicit Module(Enforcer *enforcer = nullptr, State state = State())
		: enforcer_(enforcer), s_(std::move(state))
	{
	}

	const State &state() const { return s_; }
	/*
	 * Applies one control request. "" when it was taken; otherwise the
	 * reason it was refused, and the state is as before; but a refused
	 * interface message still holds the entries it could read, guarded
	 * as far as they can be, and keeps guarding what was guarded before
	 * the last clear.
	 */
	std::string apply(const std::string &op, const std::string &message, long now);
	/* A request refused before it reached the module (`apply`). */
	void refused(const std::string &op, const std::string &reason);
	/*
	 * Removes and returns the clients whose access time has passed. One the
	 * enforcer cannot remove stays, tried again a second later.
	 */
	std::vector<std::string> age(long now);
	/* Removes one client now: "" when done, otherwise why it stays (or is not there). */
	std::string drop(const std::string &ip);
	/*
	 * The whole state as JSON text; `loaded` says whether the module is in,
	 * `file` the module file it was loaded from ("" for none given),
	 * `backend` what enforces it.
	 */
	std::string dump(long now, bool loaded, const std::string &file = "",
			 const std::string &backend = "record") const;
	/* The same without the users and the load, as one line (what a restart cannot read back). */
	std::string dump_settings() const;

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
	void add_state(cJSON *r, long now, bool with_users) const;
	void add_users(cJSON *r, long now) const;
	std::string change_settings(const Settings &next);
	void keep_previous(Settings *next) const;
	std::string refuse_interfaces(const std::string &reason);
	std::string remove(const std::vector<User> &gone, bool all);

	Enforcer *enforcer_;
	State s_;
	/* what was guarded when the interfaces were last cleared */
	std::vector<Interface> before_clear_;
};

} // namespace portald

#endif
