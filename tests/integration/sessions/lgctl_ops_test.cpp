// Every operator task through lgctl against a running device: the tables as the web server writes them,
// the announcements the daemon acts on, and the refusals.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "lychgate/core/rows.h"
#include "session_fixture.h"
#include "tables/account.h"
#include "tables/portal_auth.h"
#include "tables/portal.h"
#include "tables/vlan.h"
#include "tables/white.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testsupport::eventually;

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

json_ptr parsed(const std::string &out)
{
	return json_ptr(cJSON_Parse(out.c_str()), cJSON_Delete);
}

std::string str(const cJSON *o, const char *key)
{
	const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(o, key));
	return s ? s : "";
}

double num(const cJSON *o, const char *key)
{
	return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(o, key));
}

/* A command lgctl refuses: its exit status and what the message says. */
struct Refusal {
	std::string args;
	int status;
	std::string says;
};

void expect_refused(const std::vector<Refusal> &cases)
{
	for (const auto &c : cases) {
		std::string out;
		EXPECT_EQ(lgctl(c.args, &out), c.status) << c.args;
		EXPECT_THAT(out, HasSubstr(c.says)) << c.args;
	}
}

/* 12 characters, 36 bytes: as long as a name the table takes is wide. */
const std::string kChineseName = "访客一二三四五六七八九十";
const std::string kChinesePassword = "开门密码";

class LgctlOpsTest : public SessionTest {
protected:
	void SetUp() override
	{
		SessionTest::SetUp();
		set("is.portal.init", "1");	/* the daemon makes portal 1 */
	}

	row_ptr account_named(const std::string &name)
	{
		db_table_t *t = get_auth_acct_table();
		return row_ptr(t->find(t, AUTH_ACCT_COL_USERNAME, str_val(name.c_str())));
	}

	/* "auth.update.account" ids announced, in order. */
	std::vector<int> updated_ids()
	{
		std::vector<int> ids;
		for (auto &m : bus->on("auth.update.account")) {
			int id = 0;
			if (m.payload.size() == sizeof(id))
				memcpy(&id, m.payload.data(), sizeof(id));
			ids.push_back(id);
		}
		return ids;
	}

	/* A login as the web server passes it on: "Web~user~password~MAC~IP~extra~1". */
	void login(const std::string &user, const std::string &password, const std::string &ip, const std::string &mac)
	{
		testsupport::bus_publish_text("auth.request.auth", "Web~" + user + "~" + password + "~" + mac + "~" + ip + "~x~1");
	}
};

TEST_F(LgctlOpsTest, ReadOnlyCommandsOnARootWithoutADeviceFailAndMakeNothing)
{
	char dir[] = "/tmp/lgctl-empty-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	for (const char *args : {"online", "status", "accounts", "account list", "white", "white list", "portal list",
				 "voucher list", "kick ip 10.0.0.2", "--json online"}) {
		std::string out;
		EXPECT_EQ(testsupport::run_cmd(std::string("FW_ROOT=") + dir + " " + testsupport::bin_dir() + "/lgctl " +
						       args + " 2>&1",
					       &out),
			  1)
			<< args;
		EXPECT_THAT(out, HasSubstr("no device at the device root")) << args;
	}
	std::string listing;
	testsupport::run_cmd(std::string("find ") + dir + " -mindepth 1", &listing);
	EXPECT_THAT(listing, IsEmpty());
	rmdir(dir);

	// the host itself, without FW_ROOT: nothing made in /var either
	struct stat st;
	bool had = stat("/var/mem.db", &st) == 0;
	std::string out;
	EXPECT_EQ(testsupport::run_cmd("env -u FW_ROOT " + testsupport::bin_dir() + "/lgctl online 2>&1", &out), had ? 0 : 1);
	if (!had) {
		EXPECT_THAT(out, HasSubstr("FW_ROOT is unset"));
		EXPECT_NE(stat("/var/mem.db", &st), 0);
	}
}

TEST_F(LgctlOpsTest, AnswersHelpAndVersionAndNamesABadArgument)
{
	std::string out;
	EXPECT_EQ(lgctl("--help", &out), 0);
	EXPECT_THAT(out, StartsWith("usage: lgctl"));
	EXPECT_EQ(lgctl("--version", &out), 0);
	EXPECT_THAT(out, StartsWith("lgctl "));
	for (const char *args : {"--bogus", "frob", "account frob", "account add x --password", "voucher make 3",
				 "white add ip", "portal set", "status extra", "kick ip 1.2.3 --wait x"}) {
		EXPECT_EQ(lgctl(args, &out), 2) << args;
		EXPECT_THAT(out, HasSubstr("bad argument '")) << args;
	}
}

TEST_F(LgctlOpsTest, AccountOfAChineseNameRoundTripsThroughALoginAndItsChanges)
{
	start_daemon();
	std::string out;
	ASSERT_EQ(lgctl("account add " + kChineseName + " --password " + kChinesePassword +
				" --hours 2 --online-limit 2 --conn-limit 5 --up 100 --down 200 --remark 前台",
			&out),
		  0)
		<< out;
	EXPECT_THAT(out, Not(HasSubstr(kChinesePassword)));
	row_ptr a = account_named(kChineseName);
	ASSERT_TRUE(a);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_ENABLED].i, 1);
	EXPECT_STREQ(col_text(a.get(), AUTH_ACCT_COL_PASSWORD), kChinesePassword.c_str());
	EXPECT_EQ(a->values[AUTH_ACCT_COL_PERIOD_TYPE].i, AUTH_ACCT_PERIOD_TYPE_PERIOD);
	EXPECT_STREQ(col_text(a.get(), AUTH_ACCT_COL_PERIOD), "2");
	EXPECT_EQ(a->values[AUTH_ACCT_COL_ONLINE_LIMIT].i, 2);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_CONNECT_LIMIT].i, 5);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_UP_SPEED].i, 100);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_DOWN_SPEED].i, 200);
	EXPECT_STREQ(col_text(a.get(), AUTH_ACCT_COL_REMARK), "前台");
	int id = a->id;
	EXPECT_THAT(updated_ids(), ElementsAre(id));

	// the daemon took it: the name and password log in
	settle();
	login(kChineseName, kChinesePassword, "10.0.0.2", "02:00:00:00:00:02");
	settle();
	ASSERT_EQ(lgctl("--json online", &out), 0) << out;
	json_ptr rows = parsed(out);
	ASSERT_EQ(cJSON_GetArraySize(rows.get()), 1) << out;
	const cJSON *row = cJSON_GetArrayItem(rows.get(), 0);
	EXPECT_EQ(str(row, "user"), kChineseName);
	EXPECT_EQ(num(row, "account"), id);
	EXPECT_GT(num(row, "left"), 2 * 3600 - 60);	// the account's two hours bound it
	EXPECT_LE(num(row, "left"), 2 * 3600);
	EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(row, "up_bytes")));	// the recording backend counts none
	EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(row, "ipv6")));	// nor learns IPv6 addresses

	for (const char *args : {"account list", "--json account list", "online"}) {
		EXPECT_EQ(lgctl(args, &out), 0) << args;
		EXPECT_THAT(out, HasSubstr(kChineseName)) << args;
		EXPECT_THAT(out, Not(HasSubstr(kChinesePassword))) << args;
	}

	// disabled: the daemon ends its session; set: the row changes
	ASSERT_EQ(lgctl("account disable " + kChineseName, &out), 0) << out;
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }));
	EXPECT_EQ(account_named(kChineseName)->values[AUTH_ACCT_COL_ENABLED].i, 0);
	ASSERT_EQ(lgctl("account enable " + kChineseName, &out), 0) << out;
	ASSERT_EQ(lgctl("account set " + kChineseName + " --until 2030-01-05 --remark ''", &out), 0) << out;
	a = account_named(kChineseName);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_ENABLED].i, 1);
	EXPECT_EQ(a->values[AUTH_ACCT_COL_PERIOD_TYPE].i, AUTH_ACCT_PERIOD_TYPE_EXPIRY);
	EXPECT_STREQ(col_text(a.get(), AUTH_ACCT_COL_PERIOD), "2030-01-05");
	EXPECT_STREQ(col_text(a.get(), AUTH_ACCT_COL_PASSWORD), kChinesePassword.c_str());	// kept
	EXPECT_EQ(a->values[AUTH_ACCT_COL_UP_SPEED].i, 100);
	EXPECT_THAT(updated_ids(), ElementsAre(id, id, id, id));

	ASSERT_EQ(lgctl("account delete " + kChineseName, &out), 0) << out;
	EXPECT_FALSE(account_named(kChineseName));
	EXPECT_THAT(published("auth.delete.account"), ElementsAre(std::to_string(id)));
}

TEST_F(LgctlOpsTest, AccountPasswordIsShownOnlyWhenMadeAndReadFromStandardInput)
{
	std::string out;
	ASSERT_EQ(lgctl("account add made --random-password", &out), 0) << out;
	row_ptr a = account_named("made");
	ASSERT_TRUE(a);
	std::string made = col_text(a.get(), AUTH_ACCT_COL_PASSWORD);
	EXPECT_EQ(made.size(), 10u);
	EXPECT_THAT(out, HasSubstr("password " + made));

	ASSERT_EQ(testsupport::run_cmd("echo 'from stdin' | " + testsupport::bin_dir() +
					       "/lgctl account add piped --password - 2>&1",
				       &out),
		  0)
		<< out;
	EXPECT_STREQ(col_text(account_named("piped").get(), AUTH_ACCT_COL_PASSWORD), "from stdin");
	EXPECT_THAT(out, Not(HasSubstr("from stdin")));
	ASSERT_EQ(lgctl("account set piped --up 7", &out), 0);
	EXPECT_THAT(out, Not(HasSubstr("from stdin")));
}

TEST_F(LgctlOpsTest, AccountRefusesWhatNoLoginCouldUse)
{
	std::string out;
	ASSERT_EQ(lgctl("account add alice --password secret", &out), 0) << out;
	expect_refused({
		{"account add 'a~b' --password x", 2, "\"~\""},
		{"account add " + std::string(33, 'n') + " --password x", 2, "longer than 32"},
		{"account add bob", 2, "--random-password"},
		{"account add bob --password ''", 2, "empty"},
		{"account add bob --password x --hours 0", 2, "--hours"},
		{"account add bob --password x --until 2027-02-30", 2, "YYYY-MM-DD"},
		{"account add bob --password x --hours 2 --forever", 2, "one of"},
		{"account add bob --password x --up -1", 2, "--up"},
		{"account add alice --password x", 1, "exists"},
		{"account set nobody --up 1", 1, "no account named nobody"},
		{"account delete nobody", 1, "no account named nobody"},
	});
	db_table_t *t = get_auth_acct_table();
	EXPECT_EQ(t->count(t), 1);
}

TEST_F(LgctlOpsTest, VouchersAreRandomUniqueAndShownUsedOrUnused)
{
	char html[] = "/tmp/lgctl-sheet-XXXXXX";
	int fd = mkstemp(html);
	ASSERT_GE(fd, 0);
	close(fd);
	unlink(html);	// made by lgctl, which never overwrites
	set("portal.pagetitle.en", "Lobby & Café");	// the title of the default portal's page
	start_daemon();
	std::string out;
	ASSERT_EQ(lgctl("voucher make 20 --hours 3 --speed 100/200 --prefix v- --html " + std::string(html), &out), 0)
		<< out;
	std::istringstream lines(out);
	std::string line;
	std::getline(lines, line);
	EXPECT_EQ(line, "name,password,hours,up,down");
	std::set<std::string> names, passwords;
	while (std::getline(lines, line)) {
		std::string name = line.substr(0, line.find(','));
		std::string rest = line.substr(line.find(',') + 1);
		names.insert(name);
		passwords.insert(rest.substr(0, rest.find(',')));
		EXPECT_THAT(name, StartsWith("v-"));
		EXPECT_EQ(name.size(), 10u);
		EXPECT_THAT(rest, ::testing::EndsWith(",3,100,200"));
		row_ptr a = account_named(name);
		ASSERT_TRUE(a) << name;
		EXPECT_THAT(col_text(a.get(), AUTH_ACCT_COL_REMARK), StartsWith("voucher "));
		EXPECT_EQ(a->values[AUTH_ACCT_COL_PERIOD_TYPE].i, AUTH_ACCT_PERIOD_TYPE_PERIOD);
		EXPECT_EQ(a->values[AUTH_ACCT_COL_DOWN_SPEED].i, 200);
	}
	EXPECT_THAT(names, SizeIs(20));
	EXPECT_THAT(passwords, SizeIs(20));

	std::ifstream in(html);
	std::string sheet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	unlink(html);
	size_t cards = 0;
	for (size_t at = sheet.find("class=\"card\""); at != std::string::npos; at = sheet.find("class=\"card\"", at + 1))
		cards++;
	EXPECT_EQ(cards, 20u);
	EXPECT_THAT(sheet, HasSubstr(*names.begin()));
	EXPECT_THAT(sheet, HasSubstr("<h2>Lobby &amp; Café</h2>"));

	// a second batch draws other names
	ASSERT_EQ(lgctl("--json voucher make 5 --hours 1", &out), 0) << out;
	json_ptr second = parsed(out);
	ASSERT_EQ(cJSON_GetArraySize(second.get()), 5);
	const cJSON *v;
	cJSON_ArrayForEach(v, second.get()) EXPECT_FALSE(names.count(str(v, "name")));

	// one used: its guest online
	const std::string used = *names.begin();
	settle();
	online("Web", used, "10.0.0.2", "02:00:00:00:00:02");
	settle();
	ASSERT_EQ(lgctl("--json voucher list", &out), 0) << out;
	json_ptr listed = parsed(out);
	ASSERT_EQ(cJSON_GetArraySize(listed.get()), 25);
	std::map<std::string, std::string> state;
	cJSON_ArrayForEach(v, listed.get()) state[str(v, "name")] = str(v, "state");
	EXPECT_EQ(state[used], "used");
	EXPECT_EQ(state[*names.rbegin()], "unused");
	EXPECT_EQ(lgctl("voucher list", &out), 0);
	EXPECT_THAT(out, Not(HasSubstr(*passwords.begin())));

	ASSERT_EQ(lgctl("voucher revoke --unused", &out), 0) << out;
	EXPECT_THAT(out, Not(HasSubstr(used)));
	db_table_t *t = get_auth_acct_table();
	EXPECT_EQ(t->count(t), 1);
	EXPECT_EQ(lgctl("voucher revoke nosuch", &out), 1);
	EXPECT_THAT(out, HasSubstr("no voucher named nosuch"));
	ASSERT_EQ(lgctl("voucher revoke " + used, &out), 0) << out;
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }));	// its session ends with it
}

TEST_F(LgctlOpsTest, PortalSetWritesTheRuleAndRefusesWhatTheDaemonWould)
{
	db_table_t *vlans = get_vlan_table();
	db_val_t v[VLAN_COL_REMARK + 1] = {};
	v[VLAN_COL_VID] = int_val(20);
	v[VLAN_COL_NAME] = str_val("guests");
	ASSERT_TRUE(vlans->add(vlans, v));
	start_daemon();
	std::string out;
	expect_refused({
		{"portal set 1 --kind bogus", 2, "onekey, account, sms or email"},
		{"portal set 1 --hours -1", 2, "--hours"},
		{"portal set 1 --interfaces vlan:nosuch", 2, "is no VLAN of the device"},
		{"portal set 1 --kind sms", 1, "--sms-provider"},
		{"portal set 1 --kind sms --sms-provider jxt --sms-user demo", 1, "--sms-user and --sms-password"},
		{"portal set 1 --kind email --email-server 127.0.0.1", 1, "--email-account"},
		{"portal set 9 --hours 1", 1, "no portal 9"},
	});
	EXPECT_THAT(published("portal.rule.change"), IsEmpty());
	EXPECT_EQ(get_portal_auth_type(1), WEB_AUTH_TYPE_NO_PASSWORD);

	ASSERT_EQ(lgctl("portal set 1 --kind sms --hours 3 --interfaces guests,ssid:Lobby --sms-provider jxt "
			"--sms-user demo --sms-password pw --sms-content 'Code: $$CODE$$'",
			&out),
		  0)
		<< out;
	EXPECT_TRUE(bus->wait_for("portal.rule.change"));
	db_table_t *portals = get_portal_auth_table();
	row_ptr p(portals->get(portals, 1));
	EXPECT_EQ(p->values[PORTAL_COL_AUTH_TYPE].i, WEB_AUTH_TYPE_SMS);
	EXPECT_EQ(p->values[PORTAL_COL_EXPIRE_TIME].i, 3);
	EXPECT_STREQ(col_text(p.get(), PORTAL_COL_SMS_PWD), "pw");
	EXPECT_STREQ(col_text(p.get(), PORTAL_COL_SMS_CONTENT), "Code: $$CODE$$");

	// the daemon acted on it: the module guards both
	EXPECT_TRUE(eventually([&] {
		std::string state;
		testsupport::run_cmd(testsupport::bin_dir() + "/portalctl state", &state);
		return state.find("\"vlan20\"") != std::string::npos && state.find("\"Lobby\"") != std::string::npos;
	}));
	ASSERT_EQ(lgctl("--json portal list", &out), 0) << out;
	json_ptr list = parsed(out);
	const cJSON *one = cJSON_GetArrayItem(list.get(), 0);
	EXPECT_EQ(str(one, "kind"), "sms");
	EXPECT_EQ(str(one, "guards"), "vlan guests (vlan20), ssid Lobby");
	EXPECT_THAT(out, Not(HasSubstr("\"pw\"")));
}

TEST_F(LgctlOpsTest, WhiteListEntriesAreCheckedStoredAndAnnounced)
{
	start_daemon();
	std::string out;
	for (const char *args : {"white add ip 10.0.0.9 --remark printer", "white add mac 02:00:00:00:00:aa",
				 "white add host 打印机"})
		ASSERT_EQ(lgctl(args, &out), 0) << args << out;
	EXPECT_TRUE(eventually([&] { return kernel_white("Mac").size() == 1 && kernel_white("Ip").size() == 1; }));
	EXPECT_THAT(kernel_white("Mac"), ElementsAre("02:00:00:00:00:AA"));	// one case everywhere
	EXPECT_THAT(kernel_white("Ip"), ElementsAre("10.0.0.9"));
	EXPECT_EQ(lgctl("white", &out), 0);
	EXPECT_THAT(out, AllOf(HasSubstr("printer"), HasSubstr("打印机"), HasSubstr("02:00:00:00:00:AA")));

	expect_refused({
		{"white add ip 10.0.0", 2, "IPv4"},
		{"white add mac 02:00:00:00:00", 2, "MAC"},
		{"white add net 10.0.0.0", 2, "ip, mac or host"},
		{"white add host ''", 2, "empty"},
		{"white add mac 02:00:00:00:00:AA", 1, "already"},
		{"white del ip 10.0.0.8", 1, "not white-listed"},
	});
	ASSERT_EQ(lgctl("white del mac 02:00:00:00:00:aa", &out), 0) << out;
	EXPECT_TRUE(eventually([&] { return kernel_white("Mac").empty(); }));
	db_table_t *t = get_auth_white_table();
	EXPECT_EQ(t->count(t), 2);
}

TEST_F(LgctlOpsTest, KickWaitsForTheSessionToGoAndFailsWhenItStays)
{
	add_account("alice");
	start_daemon();
	online("Web", "alice", "10.0.0.2", "02:00:00:00:00:02");
	online("Web", "alice", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	std::string out;
	ASSERT_EQ(lgctl("kick ip 10.0.0.2", &out), 0) << out;
	EXPECT_EQ(online_count(), 1);	// gone once lgctl returns, no waiting here

	daemon->signal(SIGSTOP);	// a daemon that does not act
	EXPECT_EQ(lgctl("kick mac 02:00:00:00:00:03 --wait 1", &out), 1);
	EXPECT_THAT(out, HasSubstr("still online after 1 s: 10.0.0.3"));
	daemon->signal(SIGCONT);
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }));
}

TEST_F(LgctlOpsTest, StatusShowsThePortalTheModuleTheDaemonAndItsCounts)
{
	add_account("alice");
	start_daemon();
	std::string out;
	login("alice", "secret", "10.0.0.2", "02:00:00:00:00:02");
	login("alice", "wrong", "10.0.0.3", "02:00:00:00:00:03");
	settle();
	json_ptr s(nullptr, cJSON_Delete);
	ASSERT_TRUE(eventually([&] {	// the daemon writes its counts within a second
		lgctl("--json status", &out);
		s = parsed(out);
		return num(cJSON_GetObjectItemCaseSensitive(s.get(), "daemon"), "logins") == 1;
	})) << out;
	EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(s.get(), "portal_on")));
	const cJSON *m = cJSON_GetObjectItemCaseSensitive(s.get(), "module");
	EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(m, "loaded")));
	EXPECT_EQ(str(m, "backend"), "record");
	const cJSON *d = cJSON_GetObjectItemCaseSensitive(s.get(), "daemon");
	EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(d, "running")));
	EXPECT_EQ(num(d, "pid"), daemon->pid());
	EXPECT_GE(num(d, "uptime"), 0);
	EXPECT_EQ(num(d, "sms_sent"), 0);
	EXPECT_EQ(num(s.get(), "online"), 1);
	const cJSON *p = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(s.get(), "portals"), 0);
	EXPECT_EQ(str(p, "kind"), "onekey");
	EXPECT_EQ(num(p, "hours"), 24);

	EXPECT_EQ(lgctl("status", &out), 0);
	EXPECT_THAT(out, AllOf(HasSubstr("portal         on"), HasSubstr("guests online  1"),
			       HasSubstr("logins         1 since start"), HasSubstr("running, pid ")));

	daemon->signal(SIGKILL);
	daemon->wait(std::chrono::seconds(5));
	EXPECT_EQ(lgctl("status", &out), 0);
	EXPECT_THAT(out, HasSubstr("daemon         not running"));
}

} // namespace
