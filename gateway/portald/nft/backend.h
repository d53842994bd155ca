/*
 * The nftables backend: the module's state put into effect in this network
 * namespace (see ruleset.h for the tables). Each control request is one
 * transaction; a refused one leaves the kernel and the module as they were.
 * Times are the module's seconds divided by the test clock's scale.
 */
#ifndef PORTALD_NFT_BACKEND_H
#define PORTALD_NFT_BACKEND_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/portald/enforcer.h"
#include "gateway/portald/module.h"
#include "gateway/portald/nft/idle_watch.h"
#include "gateway/portald/nft/neighbour6.h"
#include "gateway/portald/nft/session.h"
#include "gateway/portald/nft/url_resolver.h"

namespace portald {
namespace nft {

class Backend : public Enforcer {
public:
	explicit Backend(double clock_scale) : scale_(clock_scale) {}

	bool ok() const { return nft_.ok(); }
	/* As a module load: fresh tables, nothing authorised, filtering off. */
	std::string load();
	/* As a module unload: every table, chain and set we made goes, and the saved state. */
	void unload();
	/*
	 * At start: the tables a killed predecessor left, read back into
	 * `state`; in `gone` the addresses of pairs that aged out meanwhile
	 * (now removed). False when there is nothing to adopt.
	 */
	bool adopt(State *state, std::vector<std::string> *gone, long now);
	/* Keeps what the kernel cannot hold; after every change but the users'. */
	void remember(const Module &m);
	/*
	 * Upkeep on the control thread: guards anew, with settings `s` in force,
	 * when the interfaces that carry the portal's SSIDs have changed.
	 */
	void follow_wifi(const Settings &s);
	/* Upkeep on the control thread: applies resolved addresses; the users idle past the aging time. */
	std::vector<std::string> upkeep(const Users &users);

	/*
	 * The bytes each authorised address sent and got through the device,
	 * as a JSON object by address: {"10.0.0.2": {"Up": N, "Down": N}}.
	 * "" when listed, else why not.
	 */
	std::string counters(std::string *json);
	/*
	 * The IPv6 addresses let through for each authorised MAC, as a JSON
	 * object by MAC (lower case): {"02:00:00:00:00:10": ["2001:db8:10::10"]}.
	 */
	std::string addresses6() const;

	std::string apply_settings(const Settings &next) override;
	std::string guards(const Interface &i) override;
	std::string apply_white_list(const std::string &kind, const std::vector<std::string> &entries) override;
	std::string add_user(User *u, long seconds, const User *old) override;
	std::string remove_users(const std::vector<User> &gone, bool all) override;

private:
	struct MacUse {
		int users = 0;
		long long until_ms = 0;	/* latest end of their passes, steady clock; 0 never */
		std::string port;	/* the bridge port it logged in through; "" unknown: no IPv6 */
		std::vector<std::string> addrs6;	/* its IPv6 addresses learned since */
	};

	/* the MACs a transaction changes, committed once it went through */
	using MacChanges = std::map<std::string, MacUse>;

	long long real_ms(long device_seconds) const;
	long long idle_poll_ms() const;
	std::string run(const std::string &commands);
	MacUse &touch(MacChanges *changes, const std::string &mac) const;
	void commit(const MacChanges &changes);
	std::string forget_pair(const std::string &ip, const std::string &mac, MacChanges *changes) const;
	void start_workers(const std::vector<std::string> &urls);
	std::string mac_passes(const std::string &mac, const MacUse &use, long long now) const;
	void learn6();
	void solicit_unlearned6();
	void reset();

	Session nft_;
	double scale_;
	long long aging_ms_ = 0;
	std::map<std::string, MacUse> macs_;
	/* the pairs in effect, with IdleWatch::note() of their last admission */
	std::map<Pair, unsigned long> pairs_;
	/* the interfaces guarded, as last applied */
	std::vector<std::string> ports_;
	long long next_wifi_check_ms_ = 0;
	std::unique_ptr<UrlResolver> resolver_;
	std::unique_ptr<IdleWatch> watch_;
	Neighbours6 neighbours6_;
	/* addresses of authorised MACs solicited lately, steady clock */
	std::map<std::string, long long> solicited_;
};

} // namespace nft
} // namespace portald

#endif
