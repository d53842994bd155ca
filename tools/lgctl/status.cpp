#include "tools/lgctl/status.h"

#include <signal.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "fw_root.h"
#include "gateway/portald/client.h"
#include "lychgate/core/status.h"
#include "sysutil.h"
#include "tables/portal_auth.h"
#include "tools/lgctl/cli.h"
#include "tools/lgctl/device.h"
#include "tools/lgctl/online.h"
#include "tools/lgctl/portals.h"
#include "tools/lgctl/report.h"

namespace lgctl {

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

/* What the daemon's status file says, when the daemon that wrote it still runs. */
struct Daemon {
	bool running = false;
	long pid = 0, uptime = 0, logins = 0, sms = 0, emails = 0;
};

Daemon read_daemon()
{
	Daemon d;
	std::map<std::string, long> v;
	FILE *f = fopen(fw_path(std::string(LYCHGATE_STATUS_FILE)).c_str(), "re");
	if (!f)
		return d;
	char key[32];
	long value;
	while (fscanf(f, "%31s %ld", key, &value) == 2)
		v[key] = value;
	fclose(f);
	d.pid = v["pid"];
	d.running = d.pid > 0 && (kill(static_cast<pid_t>(d.pid), 0) == 0 || errno == EPERM);
	d.uptime = get_sys_uptime() - v["started"];
	d.logins = v["logins"];
	d.sms = v["sms"];
	d.emails = v["emails"];
	return d;
}

std::string duration(long s)
{
	char buf[48];
	if (s >= 86400)
		snprintf(buf, sizeof(buf), "%ldd %02ldh%02ldm%02lds", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
	else
		snprintf(buf, sizeof(buf), "%ldh%02ldm%02lds", s / 3600, s / 60 % 60, s % 60);
	return buf;
}

/* The module's state; null with the reason when it does not answer. */
json_ptr module_state(std::string *error)
{
	std::string out;
	if (!portald::ask("state", &out, error)) {
		error->erase(error->find_last_not_of('\n') + 1);
		return json_ptr(nullptr, cJSON_Delete);
	}
	json_ptr state(cJSON_Parse(out.c_str()), cJSON_Delete);
	if (!state)
		*error = "its state is no JSON";
	return state;
}

std::string module_text(const cJSON *state, const std::string &error)
{
	if (!state)
		return "not answering (" + error + ")";
	bool loaded = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(state, "Loaded"));
	bool enabled = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(state, "Enabled"));
	const char *backend = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(state, "Backend"));
	return std::string(loaded ? "loaded" : "not loaded") + (loaded ? enabled ? ", enabled" : ", disabled" : "") +
	       (backend ? std::string(" (") + backend + ")" : "");
}

} // namespace

int status_command(const std::vector<std::string> &words, bool json)
{
	if (!words.empty())
		return bad_argument(words[0], "status takes no argument");
	std::string why, module_error, refusals_error;
	int online = online_count(&why);
	std::vector<Portal> portals;
	if (online < 0 || !read_portals(&portals, &refusals_error, &why))
		return fail(why);
	bool on = portal_is_enable() != 0;
	json_ptr state = module_state(&module_error);
	Daemon d = read_daemon();

	if (json) {
		json_ptr o(cJSON_CreateObject(), cJSON_Delete);
		cJSON_AddBoolToObject(o.get(), "portal_on", on);
		cJSON *m = cJSON_AddObjectToObject(o.get(), "module");
		cJSON_AddBoolToObject(m, "answering", state != nullptr);
		if (state) {
			cJSON_AddBoolToObject(m, "loaded", cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(state.get(), "Loaded")));
			cJSON_AddBoolToObject(m, "enabled", cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(state.get(), "Enabled")));
			const char *backend = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(state.get(), "Backend"));
			cJSON_AddStringToObject(m, "backend", backend ? backend : "");
		} else {
			cJSON_AddStringToObject(m, "error", module_error.c_str());
		}
		cJSON *dj = cJSON_AddObjectToObject(o.get(), "daemon");
		cJSON_AddBoolToObject(dj, "running", d.running);
		if (d.running) {
			cJSON_AddNumberToObject(dj, "pid", static_cast<double>(d.pid));
			cJSON_AddNumberToObject(dj, "uptime", static_cast<double>(d.uptime));
			cJSON_AddNumberToObject(dj, "logins", static_cast<double>(d.logins));
			cJSON_AddNumberToObject(dj, "sms_sent", static_cast<double>(d.sms));
			cJSON_AddNumberToObject(dj, "emails_sent", static_cast<double>(d.emails));
		}
		cJSON_AddNumberToObject(o.get(), "online", online);
		cJSON *pa = cJSON_AddArrayToObject(o.get(), "portals");
		for (const Portal &p : portals) {
			cJSON *pj = cJSON_CreateObject();
			cJSON_AddItemToArray(pa, pj);
			cJSON_AddNumberToObject(pj, "id", p.id);
			cJSON_AddStringToObject(pj, "name", p.name.c_str());
			cJSON_AddStringToObject(pj, "kind", kind_word(p.kind).c_str());
			cJSON_AddNumberToObject(pj, "hours", p.hours);
			cJSON *g = cJSON_AddArrayToObject(pj, "guards");
			cJSON *c = cJSON_AddArrayToObject(pj, "cannot_guard");
			for (const PortalGuard &e : p.guards) {
				if (e.refusal.empty()) {
					cJSON_AddItemToArray(g, cJSON_CreateString(e.entry.c_str()));
					continue;
				}
				cJSON *r = cJSON_CreateObject();
				cJSON_AddItemToArray(c, r);
				cJSON_AddStringToObject(r, "interface", e.entry.c_str());
				cJSON_AddStringToObject(r, "reason", e.refusal.c_str());
			}
		}
		std::unique_ptr<char, decltype(&free)> text(cJSON_Print(o.get()), free);
		printf("%s\n", text.get());
		return 0;
	}

	Report r;
	r.names = {"item", "value"};
	r.numeric = {false, false};
	r.rows.push_back({"portal", on ? "on" : "off"});
	r.rows.push_back({"module", module_text(state.get(), module_error)});
	r.rows.push_back({"daemon", d.running ? "running, pid " + std::to_string(d.pid) + ", up " + duration(d.uptime)
					    : "not running"});
	r.rows.push_back({"guests online", std::to_string(online)});
	if (d.running) {
		r.rows.push_back({"logins", std::to_string(d.logins) + " since start"});
		r.rows.push_back({"codes sent", std::to_string(d.sms) + " SMS, " + std::to_string(d.emails) +
							" e-mail since start"});
	}
	for (const Portal &p : portals) {
		std::string guards = guard_list(p, false), refused = guard_list(p, true);
		std::string name = "portal " + std::to_string(p.id);
		r.rows.push_back({name, (p.name.empty() ? "" : "\"" + p.name + "\" ") + kind_word(p.kind) + ", " +
						 std::to_string(p.hours) + " h, guards " + (guards.empty() ? "nothing" : guards)});
		if (!refused.empty())
			r.rows.push_back({name, "cannot guard " + refused});
	}
	fputs(as_table(r).c_str(), stdout);
	return 0;
}

} // namespace lgctl
