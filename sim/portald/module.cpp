#include "sim/portald/module.h"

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
	// 3600 passes; 1.5 fails because its floor is 1. Written as a negated range so that a NaN
	// would be refused too.
	double v = item->valuedouble;
	if (!(v >= 0 && v <= INT_MAX) || std::floor(v) != v)
		return false;
	*out = static_cast<long>(v);
	return true;
}

// Matches the case exactly: "ip" is not "Ip". Gives null when the member is absent, which the
// cJSON type tests used by the callers take as false.
const cJSON *member(const cJSON *msg, const char *name)
{
	return cJSON_GetObjectItemCaseSensitive(msg, name);
}

/* The kind named by "Type" (an array of one string), or "". */
std::string list_kind(const cJSON *msg)
{
	// {"Type":["Mac"]} gives "Mac". The callers then use that word twice, to pick the list and as
	// the name of the member holding the entries.
	const cJSON *type = member(msg, "Type");
	if (!cJSON_IsArray(type) || cJSON_GetArraySize(type) != 1)
		return "";
	const cJSON *kind = cJSON_GetArrayItem(type, 0);
	return cJSON_IsString(kind) ? kind->valuestring : "";
}

std::string printed(const cJSON *item)
{
	// cJSON allocates the text, so it is copied before being freed; null, when printing failed,
	// becomes "".
	char *text = cJSON_PrintUnformatted(item);
	std::string s = text ? text : "";
	cJSON_free(text);
	return s;
}

} // namespace

// The flag tells whether the operation takes a message. Handlers of rows with false are called
// with a null message and must not read it.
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

	// Holds the parsed tree until the handler has returned, so handlers copy out the strings they
	// keep. A parse failure gives null, which the object test below refuses together with arrays
	// and plain values.
	json_ptr msg(cJSON_ParseWithLength(message.data(), message.size()), cJSON_Delete);
	if (!cJSON_IsObject(msg.get()))
		return "message is not a JSON object";
	return (this->*found->handler)(msg.get(), now);
}

std::string Module::set_enabled(const cJSON *, long)
{
	enabled_ = true;
	return "";
}

std::string Module::set_disabled(const cJSON *, long)
{
	enabled_ = false;
	return "";
}

std::string Module::set_ap_enabled(const cJSON *, long)
{
	ap_auth_ = true;
	return "";
}

std::string Module::set_ap_disabled(const cJSON *, long)
{
	ap_auth_ = false;
	return "";
}

std::vector<std::string> *Module::white_list(const std::string &kind)
{
	if (kind == "Mac")
		return &white_mac_;
	if (kind == "Ip")
		return &white_ip_;
	if (kind == "Url")
		return &white_url_;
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
	list->clear();
	return "";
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
	cJSON_ArrayForEach(e, entries)
		if (std::find(list->begin(), list->end(), e->valuestring) == list->end())
			list->push_back(e->valuestring);
	return "";
}

std::string Module::add_user(const cJSON *msg, long now)
{
	const cJSON *ip = member(msg, "Ip");
	const cJSON *temp = member(msg, "Temp");
	if (!is_ipv4(ip))
		return "bad \"Ip\"";
	if (!cJSON_IsBool(temp))
		return "bad \"Temp\"";

	User u;
	u.ip = ip->valuestring;
	u.temp = cJSON_IsTrue(temp);
	if (u.temp) {
		u.expires_at = now + kTempPassSeconds;
	} else {
		if (!whole_number(member(msg, "ExpireTime"), &u.expire_time))
			return "bad \"ExpireTime\"";
		long seconds = u.expire_time ? u.expire_time : online_time_;
		u.expires_at = seconds ? now + seconds : 0;
	}
	auto it = std::find_if(users_.begin(), users_.end(), [&](const User &x) { return x.ip == u.ip; });
	if (it != users_.end())
		*it = u;
	else
		users_.push_back(u);
	return "";
}

std::string Module::del_user(const cJSON *msg, long)
{
	const cJSON *ip = member(msg, "Ip");
	if (!is_ipv4(ip))
		return "bad \"Ip\"";
	if (!cJSON_IsBool(member(msg, "Temp")))
		return "bad \"Temp\"";
	drop(ip->valuestring);
	return "";
}

std::string Module::clear_users(const cJSON *, long)
{
	users_.clear();
	return "";
}

std::string Module::set_expire_time(const cJSON *msg, long)
{
	long v;
	if (!whole_number(member(msg, "ExpireTime"), &v))
		return "bad \"ExpireTime\"";
	online_time_ = v;
	return "";
}

std::string Module::set_aging_time(const cJSON *msg, long)
{
	long v;
	if (!whole_number(member(msg, "AgingTime"), &v))
		return "bad \"AgingTime\"";
	aging_time_ = v;
	return "";
}

std::string Module::clear_interfaces(const cJSON *, long)
{
	interfaces_.clear();
	return "";
}

std::string Module::add_interfaces(const cJSON *msg, long)
{
	const cJSON *array = member(msg, "InterfaceAuthInfo");
	if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) == 0)
		return "bad \"InterfaceAuthInfo\"";
	std::vector<Interface> added;
	const cJSON *e;
	cJSON_ArrayForEach(e, array) {
		Interface i;
		long port;
		const cJSON *ip = member(e, "Ip");
		const cJSON *url = member(e, "Url");
		if (!whole_number(member(e, "RedirectPort"), &port) || port < 1 || port > 65535)
			return "bad \"RedirectPort\"";
		if (!is_text(member(e, "Interface")))
			return "bad \"Interface\"";
		/* an unset portal address leaves "Ip" empty */
		if (!cJSON_IsString(ip) || (ip->valuestring[0] && !is_ipv4(ip)))
			return "bad \"Ip\"";
		if (!cJSON_IsString(url))
			return "bad \"Url\"";
		i.redirect_port = static_cast<int>(port);
		i.name = member(e, "Interface")->valuestring;
		i.ip = ip->valuestring;
		i.url = url->valuestring;
		added.push_back(i);
	}
	interfaces_.insert(interfaces_.end(), added.begin(), added.end());
	return "";
}

std::vector<std::string> Module::age(long now)
{
	std::vector<std::string> gone;
	for (auto it = users_.begin(); it != users_.end();) {
		if (it->expires_at && it->expires_at <= now) {
			gone.push_back(it->ip);
			it = users_.erase(it);
		} else {
			++it;
		}
	}
	return gone;
}

bool Module::drop(const std::string &ip)
{
	auto it = std::find_if(users_.begin(), users_.end(), [&](const User &u) { return u.ip == ip; });
	if (it == users_.end())
		return false;
	users_.erase(it);
	return true;
}

std::string Module::dump(long now, bool loaded, const std::string &file) const
{
	json_ptr root(cJSON_CreateObject(), cJSON_Delete);
	cJSON *r = root.get();
	cJSON_AddBoolToObject(r, "Loaded", loaded);
	cJSON_AddStringToObject(r, "ModuleFile", file.c_str());
	cJSON_AddBoolToObject(r, "Enabled", enabled_);
	cJSON_AddBoolToObject(r, "AccessPointAuth", ap_auth_);
	cJSON *white = cJSON_AddObjectToObject(r, "WhiteList");
	auto add_list = [white](const char *name, const std::vector<std::string> &list) {
		cJSON *a = cJSON_AddArrayToObject(white, name);
		for (const std::string &s : list)
			cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
	};
	add_list("Mac", white_mac_);
	add_list("Ip", white_ip_);
	add_list("Url", white_url_);

	cJSON *users = cJSON_AddArrayToObject(r, "Users");
	for (const User &u : users_) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(users, o);
		cJSON_AddStringToObject(o, "Ip", u.ip.c_str());
		cJSON_AddBoolToObject(o, "Temp", u.temp);
		cJSON_AddNumberToObject(o, "ExpireTime", u.expire_time);
		/* seconds left by the device clock; -1 when it never ages out */
		cJSON_AddNumberToObject(o, "Remaining", u.expires_at ? u.expires_at - now : -1);
	}
	cJSON *ifs = cJSON_AddArrayToObject(r, "Interfaces");
	for (const Interface &i : interfaces_) {
		cJSON *o = cJSON_CreateObject();
		cJSON_AddItemToArray(ifs, o);
		cJSON_AddNumberToObject(o, "RedirectPort", i.redirect_port);
		cJSON_AddStringToObject(o, "Interface", i.name.c_str());
		cJSON_AddStringToObject(o, "Ip", i.ip.c_str());
		cJSON_AddStringToObject(o, "Url", i.url.c_str());
	}
	cJSON_AddNumberToObject(r, "OnlineTime", online_time_);
	cJSON_AddNumberToObject(r, "AgingTime", aging_time_);

	char *text = cJSON_Print(r);
	std::string s = text ? text : "";
	cJSON_free(text);
	return s;
}

} // namespace portald
