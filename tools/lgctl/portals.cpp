#include "tools/lgctl/portals.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "gateway/portald/client.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/rows.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"
#include "tools/lgctl/bus.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

constexpr long kTextChars = 256;
/* hours whose seconds an int holds, as the daemon counts them */
constexpr long kMaxHours = 596523;

struct Kind {
	const char *word;
	int type;
} const kKinds[] = {{"account", WEB_AUTH_TYPE_PASSWORD}, {"onekey", WEB_AUTH_TYPE_NO_PASSWORD},
		     {"sms", WEB_AUTH_TYPE_SMS}, {"email", WEB_AUTH_TYPE_EMAIL}};

struct Provider {
	const char *word;
	int id;
} const kProviders[] = {{"jxt", SMS_PROVIDER_JXT}, {"nexmo", SMS_PROVIDER_NEXMO}, {"custom", SMS_PROVIDER_CUSTOM}};

/* Text options and the column each sets; the secrets take "-" for standard input. */
struct TextOption {
	const char *option;
	int col;
	bool secret;
} const kTextOptions[] = {
	{"--name", PORTAL_COL_NAME, false},		{"--sms-user", PORTAL_COL_SMS_NAME, false},
	{"--sms-password", PORTAL_COL_SMS_PWD, true},	{"--sms-key", PORTAL_COL_SMS_KEY, false},
	{"--sms-secret", PORTAL_COL_SMS_SECERCT, true}, {"--sms-encoding", PORTAL_COL_SMS_CODE_TYPE, false},
	{"--sms-url", PORTAL_COL_SMS_URL, false},	{"--sms-content", PORTAL_COL_SMS_CONTENT, false},
	{"--sms-fail-marker", PORTAL_COL_SMS_FAIL_CODE, false}, {"--email-account", PORTAL_COL_EMAIL_ACCOUNT, false},
	{"--email-password", PORTAL_COL_EMAIL_PWD, true}, {"--email-server", PORTAL_COL_EMAIL_SERVER, false},
	{"--email-content", PORTAL_COL_EMAIL_CONTENT, false},
};

/* Number options: range and column. */
struct NumberOption {
	const char *option;
	int col;
	long lo, hi;
} const kNumberOptions[] = {
	{"--hours", PORTAL_COL_EXPIRE_TIME, 0, kMaxHours},
	{"--email-port", PORTAL_COL_EMAIL_PORT, 1, 65535},
	{"--email-ssl", PORTAL_COL_EMAIL_SSL, 0, 1},
	{"--email-max-user", PORTAL_COL_EMAIL_MAX_USER, -1, 2147483647},
};

/* The module's refusals by the interface name it was given. */
std::vector<std::pair<std::string, std::string>> module_refusals(std::string *error)
{
	std::vector<std::pair<std::string, std::string>> refused;
	std::string out;
	if (!portald::ask("state", &out, error)) {
		error->erase(error->find_last_not_of('\n') + 1);
		return refused;
	}
	std::unique_ptr<cJSON, decltype(&cJSON_Delete)> state(cJSON_Parse(out.c_str()), cJSON_Delete);
	const cJSON *r;
	cJSON_ArrayForEach(r, cJSON_GetObjectItemCaseSensitive(state.get(), "Refused"))
	{
		const char *i = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(r, "Interface"));
		const char *why = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(r, "Reason"));
		refused.emplace_back(i ? i : "", why ? why : "");
	}
	return refused;
}

/* What the daemon makes of an entry, as its interface table walk does. */
PortalGuard guard_of(db_table_t *vlans, const std::string &name, bool wireless, std::string *ifname)
{
	if (wireless) {
		*ifname = name;
		return {"ssid " + name, ""};
	}
	row_ptr vlan(vlans ? vlans->find(vlans, VLAN_COL_NAME, str_val(name.c_str())) : nullptr);
	if (!vlan) {
		ifname->clear();
		return {"vlan " + name, "is no VLAN of the device"};
	}
	*ifname = "vlan" + std::to_string(vlan->values[VLAN_COL_VID].i);
	return {"vlan " + name + " (" + *ifname + ")", ""};
}

int list(bool json)
{
	std::vector<Portal> portals;
	std::string module_error, why;
	if (!read_portals(&portals, &module_error, &why))
		return fail(why);
	Report r;
	r.names = {"id", "name", "kind", "hours", "page", "guards", "cannot_guard"};
	r.numeric = {true, false, false, true, false, false, false};
	for (const Portal &p : portals) {
		r.rows.push_back({std::to_string(p.id), p.name, kind_word(p.kind), std::to_string(p.hours), p.page,
				  guard_list(p, false), guard_list(p, true)});
	}
	fputs((json ? as_json(r) : as_table(r)).c_str(), stdout);
	if (!module_error.empty())
		fprintf(stderr, "lgctl: portal module: %s; its refusals are not shown\n", module_error.c_str());
	return 0;
}

/* The daemon's own SMS request builder must make a URL of the portal's provider settings. */
std::string sms_refusal(const db_row_t *row)
{
	sms_t sms{};
	sms.provider = row->values[PORTAL_COL_SMS_PROVIDER].i;
	bool keyed = sms.provider == SMS_PROVIDER_NEXMO;
	snprintf(sms.name, sizeof(sms.name), "%s", col_text(row, keyed ? PORTAL_COL_SMS_KEY : PORTAL_COL_SMS_NAME));
	snprintf(sms.pwd, sizeof(sms.pwd), "%s", col_text(row, keyed ? PORTAL_COL_SMS_SECERCT : PORTAL_COL_SMS_PWD));
	snprintf(sms.api_url, sizeof(sms.api_url), "%s", col_text(row, PORTAL_COL_SMS_URL));
	if (sms.provider < SMS_PROVIDER_JXT || sms.provider > SMS_PROVIDER_CUSTOM)
		return "an SMS portal needs --sms-provider jxt, nexmo or custom";
	char *url = get_api_url(&sms);
	free(url);
	if (url)
		return "";
	return sms.provider == SMS_PROVIDER_CUSTOM ? "the custom SMS provider needs --sms-url"
	       : keyed ? "the nexmo SMS provider needs --sms-key and --sms-secret"
		       : "the jxt SMS provider needs --sms-user and --sms-password";
}

std::string email_refusal(const db_row_t *row)
{
	if (!col_text(row, PORTAL_COL_EMAIL_SERVER)[0])
		return "an e-mail portal needs --email-server";	/* the daemon sends nothing without one */
	if (!col_text(row, PORTAL_COL_EMAIL_ACCOUNT)[0])
		return "an e-mail portal needs --email-account, the sender's mailbox";
	if (row->values[PORTAL_COL_EMAIL_PORT].i <= 0)
		return "an e-mail portal needs --email-port";
	return "";
}

/* The new "portal-interface" rows of "--interfaces vlan:NAME,ssid:NAME,NAME,..."; false after naming the bad one. */
bool read_interfaces(const std::string &list, db_table_t *vlans, std::vector<std::pair<std::string, bool>> *entries,
		     int *rc)
{
	size_t start = 0;
	while (!list.empty() && start <= list.size()) {
		size_t end = list.find(',', start);
		if (end == std::string::npos)
			end = list.size();
		std::string e = list.substr(start, end - start);
		start = end + 1;
		bool wireless;
		if (e.compare(0, 5, "vlan:") == 0 || e.compare(0, 5, "ssid:") == 0) {
			wireless = e[0] == 's';
			e = e.substr(5);
		} else {	/* a bare name is the VLAN of that name, else an SSID */
			wireless = !(vlans && row_ptr(vlans->find(vlans, VLAN_COL_NAME, str_val(e.c_str()))));
		}
		std::string why = field_refusal(e, wireless ? 32 : 100);
		std::string ifname;
		if (why.empty())
			why = guard_of(vlans, e, wireless, &ifname).refusal;
		if (!why.empty()) {
			*rc = bad_argument(e, (wireless ? "the SSID " : "the VLAN ") + why);
			return false;
		}
		entries->emplace_back(e, wireless);
	}
	return true;
}

int set(const std::vector<std::string> &words)
{
	std::vector<std::string> valued = {"--kind", "--interfaces", "--sms-provider"};
	for (const auto &t : kTextOptions)
		valued.push_back(t.option);
	for (const auto &n : kNumberOptions)
		valued.push_back(n.option);
	Options o(valued);
	std::string bad;
	if (!o.parse(words, &bad))
		return bad_argument(bad);
	int id;
	if (o.positional().size() != 1 || !read_int(o.positional()[0], 1, 2147483647, &id))
		return bad_argument(o.positional().empty() ? "set" : o.positional().back(), "portal set takes one portal id");

	std::string why;
	db_table_t *portals = open_existing(kPortals, &why);
	db_table_t *infs = portals ? open_for_change(kPortalInterfaces, &why) : nullptr;
	if (!infs)
		return fail(why);
	std::string vlan_why;
	db_table_t *vlans = open_existing(kVlans, &vlan_why);
	row_ptr row(portals->get(portals, id));
	if (!row)
		return fail("no portal " + std::to_string(id));

	/* strings the row points to while it is written */
	std::vector<std::string> texts;
	texts.reserve(sizeof(kTextOptions) / sizeof(kTextOptions[0]));
	if (o.has("--kind")) {
		const Kind *k = nullptr;
		for (const Kind &c : kKinds)
			if (o.get("--kind") == c.word)
				k = &c;
		/* the daemon gives a kind without a page no login */
		if (!k || !get_portal_rd_url(static_cast<web_auth_type_t>(k->type))[0])
			return bad_argument(o.get("--kind"), "the kind is onekey, account, sms or email");
		row->values[PORTAL_COL_AUTH_TYPE] = int_val(k->type);
	}
	if (o.has("--sms-provider")) {
		const Provider *p = nullptr;
		for (const Provider &c : kProviders)
			if (o.get("--sms-provider") == c.word)
				p = &c;
		if (!p)
			return bad_argument(o.get("--sms-provider"), "the provider is jxt, nexmo or custom");
		row->values[PORTAL_COL_SMS_PROVIDER] = int_val(p->id);
	}
	for (const auto &n : kNumberOptions) {
		int v;
		if (!o.has(n.option))
			continue;
		if (!read_int(o.get(n.option), n.lo, n.hi, &v))
			return bad_argument(o.get(n.option), std::string(n.option) + " takes a whole number from " +
								     std::to_string(n.lo) + " to " + std::to_string(n.hi));
		row->values[n.col] = int_val(v);
	}
	for (const auto &t : kTextOptions) {
		if (!o.has(t.option))
			continue;
		texts.push_back(t.secret ? secret_value(o.get(t.option)) : o.get(t.option));
		long chars = utf8_chars(texts.back());
		if (chars < 0 || chars > kTextChars)
			return bad_argument(t.option, "at most 256 characters of UTF-8 text");
		row->values[t.col] = str_val(texts.back().c_str());
	}
	std::vector<std::pair<std::string, bool>> entries;
	int rc = 0;
	if (o.has("--interfaces") && !read_interfaces(o.get("--interfaces"), vlans, &entries, &rc))
		return rc;
	int kind = row->values[PORTAL_COL_AUTH_TYPE].i;
	std::string refusal = kind == WEB_AUTH_TYPE_SMS ? sms_refusal(row.get()) : kind == WEB_AUTH_TYPE_EMAIL ? email_refusal(row.get()) : "";
	if (!refusal.empty())
		return fail("portal " + std::to_string(id) + " not changed: " + refusal);

	if (!portals->update_row(portals, row.get()))
		return fail("cannot write portal " + std::to_string(id));
	if (o.has("--interfaces")) {
		/* this portal's rows replaced, in the order given */
		table_result old;
		if (old.take(infs->find_all(infs, PORTAL_INF_COL_AUTHID, int_val(id), old.res())))
			old.each([&](db_row_t *r) { infs->del(infs, r->id); });
		for (const auto &e : entries) {
			db_val_t v[PORTAL_INF_COL_NUM];
			v[PORTAL_INF_COL_INF] = str_val(e.first.c_str());
			v[PORTAL_INF_COL_WIRELESS] = int_val(e.second ? 1 : 0);
			v[PORTAL_INF_COL_AUTHID] = int_val(id);
			if (!infs->add(infs, v))
				return fail("cannot store the interface " + e.first);
		}
	}
	std::string error;
	if (!publish({text_message("portal.rule.change", "")}, kBusTimeoutSec, &error))
		return fail("stored, but the daemon was not told: " + error);
	printf("changed portal %d\n", id);
	return 0;
}

} // namespace

std::string guard_list(const Portal &p, bool refused)
{
	std::string out;
	for (const PortalGuard &g : p.guards)
		if (g.refusal.empty() != refused)
			out += (out.empty() ? "" : ", ") + g.entry + (refused ? ": " + g.refusal : "");
	return out;
}

std::string kind_word(int kind)
{
	for (const Kind &k : kKinds)
		if (k.type == kind)
			return k.word;
	return std::to_string(kind);
}

bool read_portals(std::vector<Portal> *portals, std::string *module_error, std::string *why)
{
	db_table_t *auths = open_existing(kPortals, why);
	db_table_t *infs = auths ? open_existing(kPortalInterfaces, why) : nullptr;
	if (!infs)
		return false;
	std::string ignored;
	db_table_t *vlans = open_existing(kVlans, &ignored);
	table_result rows, entries;
	if (!rows.take(auths->all(auths, rows.res())) || !entries.take(infs->all(infs, entries.res()))) {
		*why = "cannot read the portals";
		return false;
	}
	auto refused = module_refusals(module_error);
	rows.each([&](db_row_t *row) {
		Portal p;
		p.id = row->id;
		p.name = col_text(row, PORTAL_COL_NAME);
		p.page = col_text(row, PORTAL_COL_PAGE_NAME);
		p.kind = row->values[PORTAL_COL_AUTH_TYPE].i;
		p.hours = row->values[PORTAL_COL_EXPIRE_TIME].i;
		entries.each([&](db_row_t *e) {
			if (e->values[PORTAL_INF_COL_AUTHID].i != p.id)
				return;
			std::string ifname;
			PortalGuard g = guard_of(vlans, col_text(e, PORTAL_INF_COL_INF), e->values[PORTAL_INF_COL_WIRELESS].i,
						 &ifname);
			for (const auto &r : refused)
				if (g.refusal.empty() && !ifname.empty() && r.first == ifname)
					g.refusal = r.second;
			p.guards.push_back(g);
		});
		portals->push_back(p);
	});
	return true;
}

int portal_command(const std::vector<std::string> &words, bool json)
{
	if (words.empty() || (words[0] == "list" && words.size() == 1))
		return list(json);
	if (words[0] == "set")
		return set(std::vector<std::string>(words.begin() + 1, words.end()));
	return bad_argument(words[0], "portal takes list or set");
}

} // namespace lgctl
