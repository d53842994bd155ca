#include "gateway/portald/nft/backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include <cjson/cJSON.h>

#include "gateway/portald/nft/neighbour.h"
#include "gateway/portald/nft/ruleset.h"
#include "gateway/portald/nft/saved_state.h"
#include "gateway/portald/nft/ssid_ports.h"
#include "cfm.h"
#include "sysutil.h"

namespace portald {
namespace nft {

namespace {

/*
 * Device seconds between two readings of the idle timers: a tenth of the
 * aging time, within these bounds (a listing of thousands of pairs is not
 * free); and between two lookups of the URL list.
 */
constexpr long kMinIdlePollSeconds = 1;
constexpr long kMaxIdlePollSeconds = 30;
constexpr long kUrlRefreshSeconds = 5 * 60;
constexpr long long kMinIdlePollMs = 50;
constexpr long long kMinUrlRefreshMs = 1000;
/* between two looks at the interfaces the Wi-Fi manager records, real time */
constexpr long long kWifiCheckMs = 1000;
/*
 * IPv6 addresses let through for one MAC: a host's stable and temporary
 * ones with room to spare; a guest that makes up more gets no more kernel
 * memory for them.
 */
constexpr size_t kMaxAddrs6PerMac = 32;

const char kAuth[] = "inet portal auth";
const char kBridgeAuth[] = "bridge portal auth";
const char kActive[] = "inet portal active";
const char kKnown[] = "inet portal known";
const char kMacs[] = "inet portal macs";
const char kBridgeMacs[] = "bridge portal macs";
const char kAuth6[] = "bridge portal auth6";
const char kGuests6[] = "bridge portal guests6";
const char kActive6[] = "bridge portal active6";
/* how soon the same unlearned address is solicited again, real time */
constexpr long long kSolicitAgainMs = 1000;

long long steady_ms()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

std::string elem(const std::string &ip, const std::string &mac) { return ip + " . " + mac; }
std::string elem6(const std::string &ip, const std::string &mac, const std::string &port)
{
	return ip + " . " + mac + " . \"" + port + "\"";
}

/* The bridge port the bridge last saw `mac` on; "" when none, or none nft could quote. */
std::string port_of_mac(const std::string &mac)
{
	char port[64] = "";
	return get_ifname_by_mac(port, mac.c_str()) && valid_ifname(port) ? port : "";
}

/* Every IPv6 element of `mac`'s out of the bridge table, learned or kept. */
std::string mac6_absent(const std::string &mac, const std::string &port, const std::vector<std::string> &addrs6)
{
	std::string t = ensure_absent(kActive6, mac);
	if (port.empty())
		return t;
	for (const std::string &a : addrs6)
		t += ensure_absent(kAuth6, elem6(a, mac, port));
	return t + ensure_absent(kGuests6, mac + " . \"" + port + "\"");
}

/* How a user was admitted, kept in its element's comment for a restart. */
std::string comment_of(const User &u)
{
	return u.temp ? " comment \"temp\"" : " comment \"expire=" + std::to_string(u.expire_time) + "\"";
}

void read_comment(const std::string &comment, User *u)
{
	u->temp = comment == "temp";
	if (comment.compare(0, 7, "expire=") == 0)
		u->expire_time = strtol(comment.c_str() + 7, nullptr, 10);
}

/* The MAC as the kernel prints it. */
std::string canonical_mac(const std::string &text)
{
	unsigned char bin[6];
	char buf[18];
	if (!mac_str_to_bin(text.c_str(), bin) || !mac_bin_to_str(bin, buf, sizeof(buf)))
		return "";
	return str_to_lower(buf);
}

std::string both(std::string (*fn)(const std::string &, const std::string &, const std::string &),
		 const char *inet_set, const char *bridge_set, const std::string &e, const std::string &extra)
{
	return fn(inet_set, e, extra) + fn(bridge_set, e, extra);
}

std::string absent(const std::string &set, const std::string &e, const std::string &)
{
	return ensure_absent(set, e);
}

/* The pair out of every set that holds pairs; `known`: it is in the set of known pairs. */
std::string pair_absent(const std::string &ip, const std::string &mac, bool known)
{
	std::string e = elem(ip, mac);
	/* the timed sets may have let it expire already; known ones never go by themselves */
	std::string t = both(absent, kAuth, kBridgeAuth, e, "") + ensure_absent(kActive, e);
	return t + (known ? "delete element " + std::string(kKnown) + " { " + e + " }\n" : ensure_absent(kKnown, e));
}

/* What the Wi-Fi manager recorded of its interfaces (ssid_ports.h). */
std::vector<WifiInterface> wifi_interfaces()
{
	std::vector<WifiInterface> wifi;
	char list[1024] = "";
	GetValue("wifi.ifnames", list);
	for (const std::string &name : parse_ifname_list(list)) {
		char ssid[128] = "";
		std::string key = "wifi." + name + ".ssid";
		if (GetValue(key.c_str(), ssid) && ssid[0])
			wifi.push_back({name, ssid});
	}
	return wifi;
}

/* The ports of every entry in force; one that cannot be guarded is left out, and said when `say`. */
std::vector<std::string> ports_in_force(const Settings &s, bool say = true)
{
	std::vector<WifiInterface> wifi = wifi_interfaces();
	std::vector<std::string> ports;
	std::vector<Interface> entries = s.interfaces;
	entries.insert(entries.end(), s.kept.begin(), s.kept.end());
	for (const Interface &i : entries) {
		std::string why;
		std::vector<std::string> p = ports_of(i.name, wifi, &why);
		if (p.empty() && say) {
			printf("portald: %s; not guarded\n", why.c_str());
			fflush(stdout);
		}
		ports.insert(ports.end(), p.begin(), p.end());
	}
	return ports;
}

} // namespace

long long Backend::real_ms(long device_seconds) const
{
	if (device_seconds <= 0)
		return 0;
	return std::max(1LL, std::llround(device_seconds * 1000.0 / scale_));
}

std::string Backend::run(const std::string &commands)
{
	std::string error;
	if (nft_.run(commands, &error))
		return "";
	printf("portald: nftables refused: %s\n", error.c_str());
	fflush(stdout);
	return "nftables: " + error.substr(0, error.find('\n'));
}

long long Backend::idle_poll_ms() const
{
	if (aging_ms_ <= 0)
		return 0;
	long aging_s = static_cast<long>(std::llround(aging_ms_ * scale_ / 1000.0));
	long seconds = std::min(kMaxIdlePollSeconds, std::max(kMinIdlePollSeconds, aging_s / 10));
	return std::max(kMinIdlePollMs, real_ms(seconds));
}

void Backend::start_workers(const std::vector<std::string> &urls)
{
	watch_ = std::make_unique<IdleWatch>(idle_poll_ms());
	resolver_ = std::make_unique<UrlResolver>(std::max(kMinUrlRefreshMs, real_ms(kUrlRefreshSeconds)));
	resolver_->set_entries(urls);
}

void Backend::reset()
{
	watch_.reset();
	resolver_.reset();
	macs_.clear();
	pairs_.clear();
	ports_.clear();
	aging_ms_ = 0;
}

std::string Backend::load()
{
	reset();
	remove_saved_state();
	std::string why = run(remove_tables() + create_tables() + rules(Settings(), {}, 0));
	if (why.empty())
		start_workers({});
	return why;
}

void Backend::unload()
{
	reset();
	run(remove_tables());
	remove_saved_state();
}

void Backend::remember(const Module &m)
{
	if (!save_state(m.dump_settings())) {
		printf("portald: cannot write %s\n", kSavedStatePath);
		fflush(stdout);
	}
}

std::string Backend::guards(const Interface &i)
{
	std::string why;
	ports_of(i.name, wifi_interfaces(), &why);
	return why;
}

std::string Backend::apply_settings(const Settings &next)
{
	long long aging = real_ms(next.aging_time);
	std::vector<std::string> ports = ports_in_force(next);
	std::string t = rules(next, ports, aging);
	if (aging != aging_ms_ && aging > 0)	/* every pair starts its idle time afresh */
		for (const auto &p : pairs_) {
			size_t sp = p.first.find(' ');
			t += put_fresh(kActive, elem(p.first.substr(0, sp), p.first.substr(sp + 1)), timeout_clause(aging));
		}
	std::string why = run(t);
	if (!why.empty())
		return why;
	bool aging_changed = aging != aging_ms_;
	aging_ms_ = aging;
	ports_ = std::move(ports);
	if (aging_changed && watch_)
		watch_->set_period(idle_poll_ms());
	return "";
}

std::string Backend::apply_white_list(const std::string &kind, const std::vector<std::string> &entries)
{
	if (kind == "Url") {
		if (resolver_)
			resolver_->set_entries(entries);
		/* a cleared list closes at once; a changed one when its names are resolved */
		return entries.empty() ? run(refill("inet portal white_url", {})) : "";
	}
	std::vector<std::string> elems;
	for (const std::string &e : entries)
		elems.push_back(kind == "Mac" ? canonical_mac(e) : e);
	const std::string set = kind == "Mac" ? "white_mac" : "white_ip";
	return run(refill("inet portal " + set, elems) + refill("bridge portal " + set, elems));
}

Backend::MacUse &Backend::touch(MacChanges *changes, const std::string &mac) const
{
	auto it = changes->find(mac);
	if (it != changes->end())
		return it->second;
	auto had = macs_.find(mac);
	return (*changes)[mac] = had != macs_.end() ? had->second : MacUse();
}

void Backend::commit(const MacChanges &changes)
{
	for (const auto &c : changes)
		if (c.second.users > 0)
			macs_[c.first] = c.second;
		else
			macs_.erase(c.first);
}

std::string Backend::forget_pair(const std::string &ip, const std::string &mac, MacChanges *changes) const
{
	std::string t = pair_absent(ip, mac, pairs_.count(pair_of(ip, mac)) > 0) + counters_absent(ip);
	MacUse &use = touch(changes, mac);
	if (use.users > 0 && --use.users == 0) {
		/* its IPv6 addresses with it, at once */
		t += both(absent, kMacs, kBridgeMacs, mac, "") + mac6_absent(mac, use.port, use.addrs6);
		use.addrs6.clear();
	}
	return t;
}

std::string Backend::add_user(User *u, long seconds, const User *old)
{
	std::string mac = neighbour_mac(u->ip);
	if (mac.empty())
		return "no neighbour entry for " + u->ip;
	/* a guest that answered ARP for the address must not take over the login's pair */
	if (!u->mac.empty() && canonical_mac(u->mac) != mac)
		return "neighbour entry of " + u->ip + " is " + mac + ", not " + canonical_mac(u->mac);
	/* only the MACs touched, not a copy of them all: this is the hot path */
	MacChanges macs;
	std::string t;
	if (old && !old->mac.empty())
		t += forget_pair(old->ip, old->mac, &macs);

	long long ms = real_ms(seconds);
	std::string timeout = timeout_clause(ms);
	std::string e = elem(u->ip, mac);
	/*
	 * Every removal goes through here, so a pair or MAC not in effect is not
	 * in the kernel either and a plain add will do: half the commands.
	 */
	bool again = pairs_.count(pair_of(u->ip, mac)) && !(old && old->mac != mac);
	auto put = [again](const char *set, const std::string &el, const std::string &extra) {
		return again ? put_fresh(set, el, extra) : "add element " + std::string(set) + " { " + el + extra + " }\n";
	};
	t += put(kAuth, e, timeout + comment_of(*u)) + put(kBridgeAuth, e, timeout);
	t += "add element " + std::string(kKnown) + " { " + e + " }\n";
	/*
	 * A new pair counts from 0; the same pair put again keeps counting. An
	 * address whose pair is not in effect has no counters: every removal
	 * takes them out with it (above too, for the pair this one replaces).
	 */
	if (!again)
		t += counters_new(u->ip);
	if (aging_ms_ > 0)
		t += put(kActive, e, timeout_clause(aging_ms_));

	MacUse &use = touch(&macs, mac);
	long long now = steady_ms();
	long long until = timeout.empty() ? 0 : now + ms;
	bool mac_there = use.users > 0;
	if (mac_there && (use.until_ms == 0 || until == 0))
		until = 0;
	else if (mac_there)
		until = std::max(until, use.until_ms);
	use.users++;
	bool extend = !mac_there || until != use.until_ms;
	use.until_ms = until;
	std::string mac_timeout = until ? timeout_clause(until - now) : "";
	if (!mac_there)
		use.port = port_of_mac(mac);
	if (extend) {
		for (const char *set : {kMacs, kBridgeMacs})
			t += mac_there ? put_fresh(set, mac, mac_timeout)
				       : "add element " + std::string(set) + " { " + mac + mac_timeout + " }\n";
		t += mac_passes(mac, use, now);
	}

	std::string why = run(t);
	if (!why.empty())
		return why;
	commit(macs);
	if (!mac_there) {	/* the addresses it has already, before its first packet */
		neighbours6_.dump();
		learn6();
	}
	if (old)
		pairs_.erase(pair_of(old->ip, old->mac));
	pairs_[pair_of(u->ip, mac)] = watch_ ? watch_->note() : 0;
	u->mac = mac;
	return "";
}

std::string Backend::remove_users(const std::vector<User> &gone, bool all)
{
	MacChanges macs;
	std::string t;
	if (all) {
		for (const char *set : {kAuth, kBridgeAuth, kActive, kKnown, kMacs, kBridgeMacs, kAuth6, kGuests6, kActive6,
					"bridge portal unlearned6"})
			t += std::string("flush set ") + set + "\n";
		t += "flush set ip portal up_bytes\nflush set ip portal down_bytes\n";
	} else {
		for (const User &u : gone)
			if (!u.mac.empty())
				t += forget_pair(u.ip, u.mac, &macs);
	}
	std::string why = t.empty() ? "" : run(t);
	if (!why.empty())
		return why;
	commit(macs);
	if (all) {
		macs_.clear();
		pairs_.clear();
	}
	for (const User &u : gone)
		pairs_.erase(pair_of(u.ip, u.mac));
	return "";
}

std::string Backend::counters(std::string *json)
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> out(cJSON_CreateObject(), cJSON_Delete);
	for (bool up : {true, false}) {
		std::string listing, error;
		if (!nft_.list_json(std::string("list set ip portal ") + (up ? "up_bytes" : "down_bytes"), &listing, &error))
			return "nftables: " + error.substr(0, error.find('\n'));
		std::unique_ptr<cJSON, decltype(&cJSON_Delete)> in(cJSON_Parse(listing.c_str()), cJSON_Delete);
		const cJSON *item, *e;
		cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(in.get(), "nftables"))
			cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(item, "set"), "elem"))
			{
				const cJSON *el = cJSON_GetObjectItemCaseSensitive(e, "elem");
				const char *ip = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(el, "val"));
				const cJSON *bytes = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(el, "counter"), "bytes");
				if (!ip || !cJSON_IsNumber(bytes))
					continue;
				cJSON *entry = cJSON_GetObjectItemCaseSensitive(out.get(), ip);
				if (!entry)
					entry = cJSON_AddObjectToObject(out.get(), ip);
				cJSON_AddNumberToObject(entry, up ? "Up" : "Down", bytes->valuedouble);
			}
	}
	char *text = cJSON_Print(out.get());
	*json = text ? text : "{}";
	cJSON_free(text);
	return "";
}

std::string Backend::addresses6() const
{
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> out(cJSON_CreateObject(), cJSON_Delete);
	for (const auto &m : macs_) {
		if (!m.second.users)
			continue;
		cJSON *list = cJSON_AddArrayToObject(out.get(), canonical_mac(m.first).c_str());
		for (const std::string &a : m.second.addrs6)
			cJSON_AddItemToArray(list, cJSON_CreateString(a.c_str()));
	}
	char *text = cJSON_Print(out.get());
	std::string json = text ? text : "{}";
	cJSON_free(text);
	return json;
}

void Backend::follow_wifi(const Settings &s)
{
	long long now = steady_ms();
	if (now < next_wifi_check_ms_)
		return;
	next_wifi_check_ms_ = now + kWifiCheckMs;
	if (ports_in_force(s, false) == ports_)
		return;
	printf("portald: the interfaces of the portal's SSIDs changed; guarding them anew\n");
	fflush(stdout);
	apply_settings(s);
}

std::string Backend::mac_passes(const std::string &mac, const MacUse &use, long long now) const
{
	if (use.port.empty())
		return "";
	std::string timeout = use.until_ms ? timeout_clause(use.until_ms - now) : "";
	std::string t = put_fresh(kGuests6, mac + " . \"" + use.port + "\"", timeout);
	for (const std::string &a : use.addrs6)
		t += put_fresh(kAuth6, elem6(a, mac, use.port), timeout);
	return t;
}

void Backend::learn6()
{
	long long now = steady_ms();
	for (const Neighbour6 &n : neighbours6_.take()) {
		auto it = macs_.find(n.mac);
		if (it == macs_.end() || it->second.users <= 0 || it->second.port.empty())
			continue;
		MacUse &use = it->second;
		if (std::find(use.addrs6.begin(), use.addrs6.end(), n.ip) != use.addrs6.end())
			continue;
		/* the MAC's frames still come in through the port it logged in through */
		if (port_of_mac(n.mac) != use.port) {
			printf("portald: %s of %s seen away from %s; not let through\n", n.ip.c_str(), n.mac.c_str(),
			       use.port.c_str());
			fflush(stdout);
			continue;
		}
		if (use.until_ms && use.until_ms <= now)
			continue;	/* its pass ends now */
		if (use.addrs6.size() >= kMaxAddrs6PerMac) {
			printf("portald: %s of %s not let through: %zu addresses already\n", n.ip.c_str(), n.mac.c_str(),
			       use.addrs6.size());
			fflush(stdout);
			continue;
		}
		std::string timeout = use.until_ms ? timeout_clause(use.until_ms - now) : "";
		if (!run("add element " + std::string(kAuth6) + " { " + elem6(n.ip, n.mac, use.port) + timeout + " }\n").empty())
			continue;
		use.addrs6.push_back(n.ip);
		printf("portald: IPv6 %s of %s let through\n", n.ip.c_str(), n.mac.c_str());
		fflush(stdout);
	}
}

/*
 * The addresses an authorised MAC sent from on its port that are not
 * learned yet (an address taken since, a privacy one): the device asks who
 * holds them, and learn6() takes the answer.
 */
void Backend::solicit_unlearned6()
{
	if (std::none_of(macs_.begin(), macs_.end(), [](const auto &m) { return !m.second.port.empty(); }))
		return;
	std::string json, error;
	std::vector<Element> seen;
	if (!nft_.list_json("list set bridge portal unlearned6", &json, &error) || !parse_elements(json, &seen))
		return;
	long long now = steady_ms();
	for (auto it = solicited_.begin(); it != solicited_.end();)
		it = now - it->second >= kSolicitAgainMs ? solicited_.erase(it) : std::next(it);
	for (const Element &e : seen) {
		auto m = macs_.find(e.mac);
		if (m == macs_.end() || m->second.port.empty() || solicited_.count(e.ip) ||
		    std::find(m->second.addrs6.begin(), m->second.addrs6.end(), e.ip) != m->second.addrs6.end())
			continue;
		solicited_[e.ip] = now;
		neighbours6_.solicit(e.ip);
	}
}

std::vector<std::string> Backend::upkeep(const Users &users)
{
	std::vector<std::string> addrs;
	if (resolver_ && resolver_->take(&addrs))
		run(refill("inet portal white_url", addrs));
	solicit_unlearned6();
	learn6();

	std::vector<std::string> idle;
	std::set<Pair> seen;
	unsigned long mark;
	if (aging_ms_ <= 0 || !watch_ || !watch_->take(&seen, &mark))
		return idle;
	for (const User &u : users) {
		Pair p = pair_of(u.ip, u.mac);
		auto it = pairs_.find(p);
		/* a pair admitted after the listing began is not in it yet */
		if (it != pairs_.end() && it->second <= mark && !seen.count(p) && !seen.count(pair_of("", u.mac)))
			idle.push_back(u.ip);
	}
	return idle;
}

bool Backend::adopt(State *state, std::vector<std::string> *gone, long now)
{
	std::string json, error;
	if (!nft_.list_json("list tables", &json, &error) || !has_table(json, "inet", "portal"))
		return false;
	reset();
	if (!load_state(state)) {
		printf("portald: found tables but no %s; adopting them switched off\n", kSavedStatePath);
		fflush(stdout);
	}
	long long aging = real_ms(state->settings.aging_time);
	std::vector<Element> auth, known, active;
	bool read = nft_.list_json("list set inet portal auth", &json, &error) && parse_elements(json, &auth) &&
		    nft_.list_json("list set inet portal known", &json, &error) && parse_elements(json, &known) &&
		    (aging <= 0 || (nft_.list_json("list set inet portal active", &json, &error) &&
				    parse_elements(json, &active)));
	if (!read) {
		printf("portald: cannot read the sets back: %s\n", error.c_str());
		fflush(stdout);
		return false;
	}
	std::set<Pair> alive, recent;
	for (const Element &e : active)
		recent.insert(e.pair);

	/* sets and chains as this build makes them, then what went while we were down */
	std::vector<std::string> ports = ports_in_force(state->settings);
	std::string t = create_tables() + rules(state->settings, ports, aging);
	long long now_ms = steady_ms();
	std::vector<std::string> gone_macs, alive_elems;
	for (const Element &e : auth) {
		if (aging > 0 && !recent.count(e.pair)) {
			gone->push_back(e.ip);
			gone_macs.push_back(e.mac);
			t += pair_absent(e.ip, e.mac, false) + counters_absent(e.ip);	/* its MAC is settled below */
			continue;
		}
		User u;
		u.ip = e.ip;
		u.mac = e.mac;
		read_comment(e.comment, &u);
		u.expires_at = e.expires_s >= 0 ? now + static_cast<long>(std::ceil(e.expires_s * scale_)) : 0;
		state->users.put(u);
		alive.insert(e.pair);
		alive_elems.push_back(elem(e.ip, e.mac));
		pairs_[e.pair] = 0;
		MacUse &use = macs_[e.mac];
		long long until = e.expires_s >= 0 ? now_ms + e.expires_s * 1000 : 0;
		use.until_ms = use.users == 0 ? until : (use.until_ms == 0 || until == 0) ? 0 : std::max(use.until_ms, until);
		use.users++;
	}
	for (const Element &e : known)
		if (!alive.count(e.pair) && std::find(gone->begin(), gone->end(), e.ip) == gone->end()) {
			gone->push_back(e.ip);
			gone_macs.push_back(e.mac);
			t += ensure_absent(kKnown, elem(e.ip, e.mac)) + counters_absent(e.ip);
		}
	for (const std::string &mac : gone_macs)
		if (!macs_.count(mac))
			t += both(absent, kMacs, kBridgeMacs, mac, "");
	/* the IPv6 addresses are learned again from the neighbour table */
	t += std::string("flush set ") + kAuth6 + "\nflush set " + kGuests6 + "\n";
	for (auto &m : macs_) {
		m.second.port = port_of_mac(m.first);
		t += mac_passes(m.first, m.second, now_ms);
	}
	neighbours6_.dump();
	t += add_all(kKnown, alive_elems);	/* a removal counts on it */
	std::string why = run(t);
	if (!why.empty())
		return false;
	aging_ms_ = aging;
	ports_ = std::move(ports);
	start_workers(state->white_url);
	return true;
}

} // namespace nft
} // namespace portald
