#include "gateway/portald/module.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <cjson/cJSON.h>

#include "platform/kmod/proto.h"
#include "sysutil.h"

namespace portald {

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

bool is_ipv4(const cJSON *item)
{
	in_addr a;
	return cJSON_IsString(item) && inet_pton(AF_INET, item->valuestring, &a) == 1;
}

bool is_mac(const cJSON *item)
{
	unsigned char mac[6];
	return cJSON_IsString(item) && mac_str_to_bin(item->valuestring, mac);
}

bool is_text(const cJSON *item) { return cJSON_IsString(item) && item->valuestring[0]; }

/* A JSON number holding a whole value in 0 .. INT_MAX. */
bool whole_number(const cJSON *item, long *out)
{
	if (!cJSON_IsNumber(item))
		return false;
	double v = item->valuedouble;
	if (!(v >= 0 && v <= INT_MAX) || std::floor(v) != v)
		return false;
	*out = static_cast<long>(v);
	return true;
}

const cJSON *member(const cJSON *msg, const char *name)
{
	return cJSON_GetObjectItemCaseSensitive(msg, name);
}

/* The kind named by "Type" (an array of one string), or "". */
std::string list_kind(const cJSON *msg)
{
	const cJSON *type = member(msg, "Type");
	if (!cJSON_IsArray(type) || cJSON_GetArraySize(type) != 1)
		return "";
	const cJSON *kind = cJSON_GetArrayItem(type, 0);
	return cJSON_IsString(kind) ? kind->valuestring : "";
}

std::string printed(const cJSON *item)
{
	char *text = cJSON_PrintUnformatted(item);
	std::string s = text ? text : "";
	cJSON_free(text);
	return s;
}

} // namespace

const Module::Op Module::ops[] = {
	{kmod::kOpEnable, false, &Module::set_enabled},
	{kmod::kOpApAuthEnable, false, &Module::set_ap_enabled},
	{kmod::kOpDisable, false, &Module::set_disabled},
	{kmod::kOpApAuthDisable, false, &Module::set_ap_disabled},
	{kmod::kOpClearWhiteList, true, &Module::clear_white_list},
	{kmod::kOpAddWhiteList, true, &Module::add_white_list},
	{kmod::kOpAddAuthUser, true, &Module::add_user},
	{kmod::kOpDelAuthUser, true, &Module::del_user},
	{kmod::kOpClearAuthUser, false, &Module::clear_users},
	{kmod::kOpSetExpireTime, true, &Module::set_expire_time},
	{kmod::kOpSetAgingTime, true, &Module::set_aging_time},
	{kmod::kOpClearInterfaceAuthInfo, false, &Module::clear_interfaces},
	{kmod::kOpAddInterfaceAuthInfo, true, &Module::add_interfaces},
};

std::string Module::apply(const std::string &op, const std::string &message, long now)
{
	const Op *found = nullptr;
	for (const Op &o : ops)
		if (op == o.name)
			found = &o;
	if (!found)
		return "unknown operation";
	if (!found->takes_message)
		return message.empty() ? (this->*found->handler)(nullptr, now) : "takes no message";

	json_ptr msg(cJSON_ParseWithLength(message.data(), message.size()), cJSON_Delete);
	if (!cJSON_IsObject(msg.get()))
		return "message is not a JSON object";
	return (this->*found->handler)(msg.get(), now);
}

std::string Module::change_settings(const Settings &next)
{
	std::string why = enforcer_ ? enforcer_->apply_settings(next) : "";
	if (why.empty())
		s_.settings = next;
	return why;
}

std::string Module::remove(const std::vector<User> &gone, bool all)
{
	return enforcer_ && !gone.empty() ? enforcer_->remove_users(gone, all) : "";
}

std::string Module::set_enabled(const cJSON *, long)
{
	Settings next = s_.settings;
	next.enabled = true;
	return change_settings(next);
}

std::string Module::set_disabled(const cJSON *, long)
{
	Settings next = s_.settings;
	next.enabled = false;
	return change_settings(next);
}

std::string Module::set_ap_enabled(const cJSON *, long)
{
	Settings next = s_.settings;
	next.ap_auth = true;
	return change_settings(next);
}

std::string Module::set_ap_disabled(const cJSON *, long)
{
	Settings next = s_.settings;
	next.ap_auth = false;
	return change_settings(next);
}

std::vector<std::string> *Module::white_list(const std::string &kind)
{
	if (kind == "Mac")
		return &s_.white_mac;
	if (kind == "Ip")
		return &s_.white_ip;
	if (kind == "Url")
		return &s_.white_url;
	return nullptr;
}

std::string Module::clear_white_list(const cJSON *msg, long)
{
	std::string kind = list_kind(msg);
	std::vector<std::string> *list = white_list(kind);
	if (!list)
		return "bad \"Type\"";
	if (!cJSON_IsArray(member(msg, kind.c_str())))
		return "no \"" + kind + "\" array";
	std::string why = enforcer_ ? enforcer_->apply_white_list(kind, {}) : "";
	if (why.empty())
		list->clear();
	return why;
}

std::string Module::add_white_list(const cJSON *msg, long)
{
	std::string kind = list_kind(msg);
	std::vector<std::string> *list = white_list(kind);
	if (!list)
		return "bad \"Type\"";
	const cJSON *entries = member(msg, kind.c_str());
	if (!cJSON_IsArray(entries))
		return "no \"" + kind + "\" array";

	bool (*valid)(const cJSON *) = kind == "Mac" ? is_mac : kind == "Ip" ? is_ipv4 : is_text;
	const cJSON *e;
	cJSON_ArrayForEach(e, entries)
		if (!valid(e))
			return "bad " + kind + " entry " + printed(e);
	std::vector<std::string> next = *list;
	cJSON_ArrayForEach(e, entries)
		if (std::find(next.begin(), next.end(), e->valuestring) == next.end())
			next.push_back(e->valuestring);
	std::string why = enforcer_ ? enforcer_->apply_white_list(kind, next) : "";
	if (why.empty())
		*list = std::move(next);
	return why;
}

std::string Module::add_user(const cJSON *msg, long now)
{
	const cJSON *ip = member(msg, "Ip");
	const cJSON *temp = member(msg, "Temp");
	const cJSON *mac = member(msg, "Mac");
	if (!is_ipv4(ip))
		return "bad \"Ip\"";
	if (!cJSON_IsBool(temp))
		return "bad \"Temp\"";
	if (mac && !is_mac(mac))
		return "bad \"Mac\"";

	User u;
	u.ip = ip->valuestring;
	if (mac)
		u.mac = mac->valuestring;
	u.temp = cJSON_IsTrue(temp);
	long seconds = kTempPassSeconds;
	if (!u.temp) {
		if (!whole_number(member(msg, "ExpireTime"), &u.expire_time))
			return "bad \"ExpireTime\"";
		seconds = u.expire_time ? u.expire_time : s_.settings.online_time;
	}
	u.expires_at = seconds ? now + seconds : 0;
	if (enforcer_) {
		std::string why = enforcer_->add_user(&u, seconds, s_.users.find(u.ip));
		if (!why.empty())
			return why;
	}
	s_.users.put(u);
	return "";
}

std::string Module::del_user(const cJSON *msg, long)
{
	const cJSON *ip = member(msg, "Ip");
	if (!is_ipv4(ip))
		return "bad \"Ip\"";
	if (!cJSON_IsBool(member(msg, "Temp")))
		return "bad \"Temp\"";
	const User *u = s_.users.find(ip->valuestring);
	if (!u)
		return "";
	std::string why = remove({*u}, false);
	if (why.empty())
		s_.users.erase(ip->valuestring);
	return why;
}

std::string Module::clear_users(const cJSON *, long)
{
	std::string why = remove(std::vector<User>(s_.users.begin(), s_.users.end()), true);
	if (why.empty())
		s_.users.clear();
	return why;
}

std::string Module::set_expire_time(const cJSON *msg, long)
{
	Settings next = s_.settings;
	if (!whole_number(member(msg, "ExpireTime"), &next.online_time))
		return "bad \"ExpireTime\"";
	return change_settings(next);
}

std::string Module::set_aging_time(const cJSON *msg, long)
{
	Settings next = s_.settings;
	if (!whole_number(member(msg, "AgingTime"), &next.aging_time))
		return "bad \"AgingTime\"";
	return change_settings(next);
}

std::string Module::clear_interfaces(const cJSON *, long)
{
	std::vector<Interface> before = s_.settings.interfaces;
	before.insert(before.end(), s_.settings.kept.begin(), s_.settings.kept.end());
	Settings next = s_.settings;
	next.interfaces.clear();
	next.kept.clear();
	std::string why = change_settings(next);
	if (!why.empty())
		return why;
	before_clear_ = std::move(before);
	s_.refused.clear();
	return "";
}

/* Adds to `next` what was guarded before the last clear and is not guarded again. */
void Module::keep_previous(Settings *next) const
{
	auto named = [](const std::vector<Interface> &list, const std::string &name) {
		return std::any_of(list.begin(), list.end(), [&](const Interface &i) { return i.name == name; });
	};
	for (const Interface &i : before_clear_)
		if (!named(next->interfaces, i.name) && !named(next->kept, i.name))
			next->kept.push_back(i);
}

/* A whole interface message refused: logged in the state, the previous guard kept. */
std::string Module::refuse_interfaces(const std::string &reason)
{
	s_.refused.push_back({"", reason});
	Settings next = s_.settings;
	keep_previous(&next);
	change_settings(next);
	return reason;
}

void Module::refused(const std::string &op, const std::string &reason)
{
	if (op == kmod::kOpAddInterfaceAuthInfo)
		refuse_interfaces(reason);
}

std::string Module::add_interfaces(const cJSON *msg, long)
{
	const cJSON *array = member(msg, "InterfaceAuthInfo");
	if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) == 0)
		return refuse_interfaces("bad \"InterfaceAuthInfo\"");
	std::vector<Interface> entries;
	const cJSON *e;
	cJSON_ArrayForEach(e, array) {
		Interface i;
		long port;
		const cJSON *ip = member(e, "Ip");
		const cJSON *url = member(e, "Url");
		if (!whole_number(member(e, "RedirectPort"), &port) || port < 1 || port > 65535)
			return refuse_interfaces("bad \"RedirectPort\"");
		if (!is_text(member(e, "Interface")))
			return refuse_interfaces("bad \"Interface\"");
		/* an unset portal address leaves "Ip" empty */
		if (!cJSON_IsString(ip) || (ip->valuestring[0] && !is_ipv4(ip)))
			return refuse_interfaces("bad \"Ip\"");
		if (!cJSON_IsString(url))
			return refuse_interfaces("bad \"Url\"");
		i.redirect_port = static_cast<int>(port);
		i.name = member(e, "Interface")->valuestring;
		i.ip = ip->valuestring;
		i.url = url->valuestring;
		entries.push_back(i);
	}

	/*
	 * Every entry is held, so that one nothing carries yet is guarded once
	 * something does; the message is refused for those that cannot be now.
	 */
	Settings next = s_.settings;
	std::vector<Refusal> refused;
	for (const Interface &i : entries) {
		std::string why = enforcer_ ? enforcer_->guards(i) : "";
		next.interfaces.push_back(i);
		if (!why.empty())
			refused.push_back({i.name, why});
	}
	if (!refused.empty())
		keep_previous(&next);
	std::string why = change_settings(next);
	if (!why.empty())
		return refuse_interfaces(why);
	std::string reasons;
	for (const Refusal &r : refused) {
		reasons += (reasons.empty() ? "" : "; ") + r.reason;
		s_.refused.push_back(r);
	}
	return reasons;
}

std::vector<std::string> Module::age(long now)
{
	std::vector<User> gone = s_.users.take_expired(now);
	std::vector<std::string> ips;
	/* one at a time once they cannot all go: one the kernel keeps holds back no other */
	bool all_gone = remove(gone, false).empty();
	for (User &u : gone) {
		if (all_gone || remove({u}, false).empty()) {
			ips.push_back(u.ip);
			continue;
		}
		/* reported gone only once it is: the daemon still counts it as held */
		u.expires_at = now + 1;
		s_.users.put(u);
	}
	return ips;
}

std::string Module::drop(const std::string &ip)
{
	const User *u = s_.users.find(ip);
	if (!u)
		return "no authorised client " + ip;
	std::string why = remove({*u}, false);
	if (why.empty())
		s_.users.erase(ip);
	return why;
}

std::string Module::dump(long now, bool loaded, const std::string &file, const std::string &backend) const
{
	json_ptr root(cJSON_CreateObject(), cJSON_Delete);
	cJSON *r = root.get();
	cJSON_AddStringToObject(r, "Backend", backend.c_str());
	cJSON_AddBoolToObject(r, "Loaded", loaded);
	cJSON_AddStringToObject(r, "ModuleFile", file.c_str());
	add_state(r, now, true);
	char *text = cJSON_Print(r);
	std::string s = text ? text : "";
	cJSON_free(text);
	return s;
}

std::string Module::dump_settings() const
{
	json_ptr root(cJSON_CreateObject(), cJSON_Delete);
	add_state(root.get(), 0, false);
	return printed(root.get());
}

void Module::add_users(cJSON *r, long now) const
{
	cJSON *users = cJSON_AddArrayToObject(r, "Users");
	for (const User &u : s_.users) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(users, o);
		cJSON_AddStringToObject(o, "Ip", u.ip.c_str());
		cJSON_AddStringToObject(o, "Mac", u.mac.c_str());
		cJSON_AddBoolToObject(o, "Temp", u.temp);
		cJSON_AddNumberToObject(o, "ExpireTime", u.expire_time);
		/* seconds left by the device clock; -1 when it never ages out */
		cJSON_AddNumberToObject(o, "Remaining", u.expires_at ? u.expires_at - now : -1);
	}
}

void Module::add_state(cJSON *r, long now, bool with_users) const
{
	cJSON_AddBoolToObject(r, "Enabled", s_.settings.enabled);
	cJSON_AddBoolToObject(r, "AccessPointAuth", s_.settings.ap_auth);
	cJSON *white = cJSON_AddObjectToObject(r, "WhiteList");
	auto add_list = [white](const char *name, const std::vector<std::string> &list) {
		cJSON *a = cJSON_AddArrayToObject(white, name);
		for (const std::string &s : list)
			cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
	};
	add_list("Mac", s_.white_mac);
	add_list("Ip", s_.white_ip);
	add_list("Url", s_.white_url);

	if (with_users)
		add_users(r, now);
	auto add_interfaces = [r](const char *name, const std::vector<Interface> &list) {
		cJSON *ifs = cJSON_AddArrayToObject(r, name);
		for (const Interface &i : list) {
			cJSON *o = cJSON_CreateObject();
			cJSON_AddItemToArray(ifs, o);
			cJSON_AddNumberToObject(o, "RedirectPort", i.redirect_port);
			cJSON_AddStringToObject(o, "Interface", i.name.c_str());
			cJSON_AddStringToObject(o, "Ip", i.ip.c_str());
			cJSON_AddStringToObject(o, "Url", i.url.c_str());
		}
	};
	add_interfaces("Interfaces", s_.settings.interfaces);
	/* kept from before the last clear, since interfaces were refused after it */
	add_interfaces("KeptInterfaces", s_.settings.kept);
	cJSON *refused = cJSON_AddArrayToObject(r, "Refused");
	for (const Refusal &f : s_.refused) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(refused, o);
		cJSON_AddStringToObject(o, "Interface", f.interface.c_str());
		cJSON_AddStringToObject(o, "Reason", f.reason.c_str());
	}
	cJSON_AddNumberToObject(r, "OnlineTime", s_.settings.online_time);
	cJSON_AddNumberToObject(r, "AgingTime", s_.settings.aging_time);
}

} // namespace portald
