#include "gateway/portald/nft/set_listing.h"

#include <memory>

#include <cjson/cJSON.h>

namespace portald {
namespace nft {

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

json_ptr parse(const std::string &json)
{
	return json_ptr(cJSON_ParseWithLength(json.data(), json.size()), cJSON_Delete);
}

const cJSON *get(const cJSON *o, const char *name) { return cJSON_GetObjectItemCaseSensitive(o, name); }

} // namespace

namespace {

/*
 * Calls `fn(value, wrapper)` for each element of every set in listing
 * `json`: an element with a timeout or comment comes as {"elem": {"val":
 * ..., ...}} (the wrapper), a bare one as its value alone (no wrapper).
 */
template <typename Fn>
bool each_element(const std::string &json, Fn fn)
{
	json_ptr root = parse(json);
	const cJSON *items = get(root.get(), "nftables");
	if (!cJSON_IsArray(items))
		return false;
	const cJSON *item;
	cJSON_ArrayForEach(item, items) {
		const cJSON *e;
		cJSON_ArrayForEach(e, get(get(item, "set"), "elem")) {
			const cJSON *wrapped = get(e, "elem");
			fn(wrapped ? get(wrapped, "val") : e, wrapped);
		}
	}
	return true;
}

} // namespace

bool parse_elements(const std::string &json, std::vector<Element> *elems)
{
	return each_element(json, [elems](const cJSON *val, const cJSON *wrapped) {
		const cJSON *concat = get(val, "concat");
		const cJSON *ip = cJSON_GetArrayItem(concat, 0), *mac = cJSON_GetArrayItem(concat, 1);
		if (!cJSON_IsString(ip) || !cJSON_IsString(mac))
			return;
		Element el;
		el.ip = ip->valuestring;
		el.mac = mac->valuestring;
		el.pair = pair_of(el.ip, el.mac);
		const cJSON *expires = get(wrapped, "expires");
		if (cJSON_IsNumber(expires))
			el.expires_s = static_cast<long>(expires->valuedouble);
		const cJSON *comment = get(wrapped, "comment");
		if (cJSON_IsString(comment))
			el.comment = comment->valuestring;
		elems->push_back(el);
	});
}

bool parse_keys(const std::string &json, std::vector<std::string> *keys)
{
	return each_element(json, [keys](const cJSON *val, const cJSON *) {
		if (cJSON_IsString(val))
			keys->push_back(val->valuestring);
	});
}

bool has_table(const std::string &json, const std::string &family, const std::string &name)
{
	json_ptr root = parse(json);
	const cJSON *item;
	cJSON_ArrayForEach(item, get(root.get(), "nftables")) {
		const cJSON *t = get(item, "table");
		const cJSON *f = get(t, "family"), *n = get(t, "name");
		if (cJSON_IsString(f) && cJSON_IsString(n) && family == f->valuestring && name == n->valuestring)
			return true;
	}
	return false;
}

} // namespace nft
} // namespace portald
