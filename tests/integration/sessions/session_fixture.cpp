#include "session_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cfm.h"
#include "tables/account.h"
#include "tables/online.h"
#include "tables/usermgr.h"
#include "tables/white.h"

using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

std::string text_of(const cJSON *item)
{
	return cJSON_IsString(item) ? item->valuestring : "";
}

std::unique_ptr<cJSON, decltype(&cJSON_Delete)> kernel_state()
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state", &out);
	return {cJSON_Parse(out.c_str()), cJSON_Delete};
}

} // namespace

int lgctl(const std::string &args, std::string *out)
{
	if (out)
		out->clear();
	return testsupport::run_cmd(testsupport::bin_dir() + "/lgctl " + args + " 2>&1", out);
}

void SessionTest::SetUp()
{
	set("debug.lychgate", "3");
	set("mesh.node.id", "node1");
	set("sys.language", "en");
	// The portal on: the daemon's start loads and configures the module.
	set("portal.auth.init", "1");
	set("portal.en", "1");
	portald = std::make_unique<testsupport::Process>(portald_argv(), root.host("/var/portald.log"));
	ASSERT_TRUE(eventually([] { return testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state >/dev/null 2>&1") == 0; }));
	bus = std::make_unique<testsupport::BusRecorder>(root);
}

std::vector<std::string> SessionTest::portald_argv() const { return {testsupport::bin_dir() + "/portald"}; }

void SessionTest::TearDown()
{
	if (daemon && HasFailure())
		std::cerr << "--- lychgate output\n" << daemon->output();
}

void SessionTest::set(const std::string &key, const std::string &value)
{
	prod_cfm_set_val(key.c_str(), value.c_str());
	prod_cfm_commit();
}

std::string SessionTest::setting(const std::string &key)
{
	char buf[256] = "";
	GetValue(key.c_str(), buf);
	return buf;
}

void SessionTest::start_daemon()
{
	daemon = std::make_unique<testsupport::Process>(
		std::vector<std::string>{testsupport::bin_dir() + "/lychgate"}, root.host("/var/lychgate.log"));
	ASSERT_TRUE(daemon->wait_for_output("started, running the bus loop", 10s)) << daemon->output();

	// The last topic subscribed answers with a kernel clear: once it does,
	// every topic is served.
	size_t before = kernel_requests("clear_auth_user").size();
	bool up = eventually([&] {
		testsupport::bus_publish_text("auth.update.online.users", "");
		return eventually([&] { return kernel_requests("clear_auth_user").size() > before; }, 500ms);
	}, 10s);
	ASSERT_TRUE(up) << "lychgate does not answer";
}

void SessionTest::settle(std::chrono::milliseconds timeout)
{
	// A speed change for a MAC nobody has is forwarded first and changes
	// nothing; the loop handles messages in the order they were published,
	// so once this one is forwarded, all before it are done.
	static int probes;
	std::string probe = "probe-" + std::to_string(++probes) + "~-1~-1";
	testsupport::bus_publish_text("auth.update.speed", probe);
	ASSERT_TRUE(eventually([&] {
		for (auto &m : bus->on("mesh/node1/auth.update.speed"))
			if (m.text() == probe)
				return true;
		return false;
	}, timeout)) << "lychgate does not answer";
}

std::vector<KernelRequest> SessionTest::kernel_requests()
{
	std::string out;
	testsupport::run_cmd(testsupport::bin_dir() + "/portalctl messages", &out);
	std::vector<KernelRequest> reqs;
	std::istringstream lines(out);
	std::string line;
	while (std::getline(lines, line)) {
		if (line.rfind("-- load", 0) == 0)
			reqs.clear();
		if (line.empty() || line.rfind("--", 0) == 0)
			continue;
		size_t sp = line.find(' ');
		reqs.push_back({line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)});
	}
	return reqs;
}

std::vector<KernelRequest> SessionTest::kernel_requests(const std::string &op, size_t skip)
{
	std::vector<KernelRequest> out;
	for (auto &r : kernel_requests())
		if (r.op == op)
			out.push_back(r);
	out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip, out.size())));
	return out;
}

std::vector<std::string> SessionTest::kernel_users()
{
	std::vector<std::string> ips;
	auto state = kernel_state();
	const cJSON *u;
	cJSON_ArrayForEach(u, cJSON_GetObjectItemCaseSensitive(state.get(), "Users"))
		ips.push_back(text_of(cJSON_GetObjectItemCaseSensitive(u, "Ip")));
	return ips;
}

int SessionTest::kernel_expire_time(const std::string &ip)
{
	auto state = kernel_state();
	const cJSON *u;
	cJSON_ArrayForEach(u, cJSON_GetObjectItemCaseSensitive(state.get(), "Users"))
		if (text_of(cJSON_GetObjectItemCaseSensitive(u, "Ip")) == ip) {
			const cJSON *e = cJSON_GetObjectItemCaseSensitive(u, "ExpireTime");
			return cJSON_IsNumber(e) ? e->valueint : -1;
		}
	return -1;
}

std::vector<std::string> SessionTest::kernel_white(const std::string &kind)
{
	std::vector<std::string> out;
	auto state = kernel_state();
	const cJSON *white = cJSON_GetObjectItemCaseSensitive(state.get(), "WhiteList");
	const cJSON *e;
	cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(white, kind.c_str()))
		out.push_back(text_of(e));
	return out;
}

int SessionTest::add_account(const std::string &name, int period_type, const std::string &period,
			     int online_limit, int conn_limit, int up, int down)
{
	db_table_t *tb = get_auth_acct_table();
	db_val_t v[AUTH_ACCT_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_ACCT_COL_ENABLED].i = 1;
	v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name.c_str());
	v[AUTH_ACCT_COL_PASSWORD].s = const_cast<char *>("secret");
	v[AUTH_ACCT_COL_PERIOD_TYPE].i = period_type;
	v[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>(period.c_str());
	v[AUTH_ACCT_COL_ONLINE_LIMIT].i = online_limit;
	v[AUTH_ACCT_COL_CONNECT_LIMIT].i = conn_limit;
	v[AUTH_ACCT_COL_UP_SPEED].i = up;
	v[AUTH_ACCT_COL_DOWN_SPEED].i = down;
	return tb->add(tb, v);
}

int SessionTest::add_white(int enabled, int type, const std::string &address)
{
	db_table_t *tb = get_auth_white_table();
	db_val_t v[AUTH_WHITE_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_WHITE_COL_ENABLED].i = enabled;
	v[AUTH_WHITE_COL_TYPE].i = type;
	v[AUTH_WHITE_COL_ADDR].s = const_cast<char *>(address.c_str());
	return tb->add(tb, v);
}

int SessionTest::add_client(const std::string &mac, const std::string &hostname, const std::string &remark)
{
	db_table_t *tb = get_usermgr_table();
	db_val_t v[USERMGR_COL_NUM];
	memset(v, 0, sizeof(v));
	v[USERMGR_COL_MAC].s = const_cast<char *>(mac.c_str());
	v[USERMGR_COL_HOSTNAME].s = const_cast<char *>(hostname.c_str());
	v[USERMGR_COL_REMARK].s = const_cast<char *>(remark.c_str());
	return tb->add(tb, v);
}

void SessionTest::online(const std::string &type, const std::string &user, const std::string &ip,
			 const std::string &mac)
{
	testsupport::bus_publish_text("auth.user.online", type + "~" + user + "~" + ip + "~" + mac);
}

int SessionTest::online_count()
{
	db_table_t *tb = get_auth_ol_table();
	return tb->count(tb);
}

db_row_t *SessionTest::online_by_mac(const std::string &mac)
{
	db_table_t *tb = get_auth_ol_table();
	db_val_t key;
	key.s = const_cast<char *>(mac.c_str());
	return tb->find(tb, AUTH_OL_COL_MAC, key);
}

db_row_t *SessionTest::account(int id)
{
	db_table_t *tb = get_auth_acct_table();
	return tb->get(tb, id);
}

std::vector<std::string> SessionTest::published(const std::string &topic, size_t skip)
{
	std::vector<std::string> out;
	for (auto &m : bus->on(topic))
		out.push_back(m.text());
	out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip, out.size())));
	return out;
}
