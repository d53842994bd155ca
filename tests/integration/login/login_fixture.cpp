#include "login_fixture.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>

#include "dbapi_table.h"
#include "lychgate/core/rows.h"
#include "tables/portal_auth.h"
#include "tables/smsuser.h"
#include "tables/vlan.h"

using namespace std::chrono_literals;
using testsupport::eventually;

void LoginTest::SetUp()
{
	SessionTest::SetUp();
	set("https.ca.file", ca.cert());
	set("https.timeout.total", "3");
	set("sms.host.jxt", "127.0.0.1");
	set("sms.host.nexmo", "127.0.0.1:" + std::to_string(testsupport::SmsGateway::kHttpsPort));
	set("debug.prod", "3");
}

int LoginTest::add_portal(int hours, int sms_provider, const std::string &content)
{
	db_table_t *tb = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_NAME].s = const_cast<char *>("guests");
	v[PORTAL_COL_AUTH_TYPE].i = sms_provider ? WEB_AUTH_TYPE_SMS : WEB_AUTH_TYPE_PASSWORD;
	v[PORTAL_COL_EXPIRE_TIME].i = hours;
	v[PORTAL_COL_SMS_PROVIDER].i = sms_provider;
	v[PORTAL_COL_SMS_NAME].s = const_cast<char *>("jxt user");
	v[PORTAL_COL_SMS_PWD].s = const_cast<char *>("jxt&pwd");
	v[PORTAL_COL_SMS_KEY].s = const_cast<char *>("nexmo-key");
	v[PORTAL_COL_SMS_SECERCT].s = const_cast<char *>("nexmo=secret");
	v[PORTAL_COL_SMS_CONTENT].s = const_cast<char *>(content.c_str());
	return tb->add(tb, v);
}

int LoginTest::add_vlan(int vid, const std::string &ip, const std::string &mask)
{
	db_table_t *tb = get_vlan_table();
	db_val_t v[VLAN_COL_NUM];
	memset(v, 0, sizeof(v));
	v[VLAN_COL_VID].i = vid;
	v[VLAN_COL_NAME].s = const_cast<char *>("guests");
	v[VLAN_COL_IP].s = const_cast<char *>(ip.c_str());
	v[VLAN_COL_MASK].s = const_cast<char *>(mask.c_str());
	return tb->add(tb, v);
}

std::vector<testsupport::LocalMsg> LoginTest::results(const std::string &msg)
{
	std::vector<testsupport::LocalMsg> out;
	for (auto &m : web.local_msgs())
		if (m.msg == msg)
			out.push_back(m);
	return out;
}

std::string LoginTest::publish_for_result(const std::string &topic, const std::string &payload,
					  const std::string &msg)
{
	size_t before = results(msg).size();
	testsupport::bus_publish_text(topic, payload);
	eventually([&] { return results(msg).size() > before; }, 15s);
	auto got = results(msg);
	return got.size() > before ? got[before].data : "<no result>";
}

std::string LoginTest::login(const std::string &record)
{
	return publish_for_result("auth.request.auth", record, "portal.auth.result");
}

std::string LoginTest::send_sms(const std::string &job)
{
	return publish_for_result("auth.send.sms", job, "auth.sms.result");
}

std::string LoginTest::last_code()
{
	auto reqs = gw.requests();
	if (reqs.empty())
		return "";
	std::smatch m;
	for (auto &f : reqs.back().fields)
		if ((f.first == "content" || f.first == "text") && std::regex_search(f.second, m, std::regex("[0-9]{4}")))
			return m.str();
	return "";
}

std::string LoginTest::stored_code(const std::string &phone)
{
	db_table_t *tb = get_smsuser_table();
	db_val_t key;
	key.s = const_cast<char *>(phone.c_str());
	db_row_t *row = tb->find(tb, SMSUSER_COL_PHONE, key);
	std::string code = row && row->values[SMSUSER_COL_CODE].s ? row->values[SMSUSER_COL_CODE].s : "";
	free(row);
	return code;
}

std::string LoginTest::mac_of(const std::string &ip)
{
	std::string last = ip.substr(ip.rfind('.') + 1);
	return "02:00:00:00:00:" + std::string(last.size() < 2 ? 2 - last.size() : 0, '0') + last.substr(0, 2);
}

const char EmailLoginTest::kSmtpUser[] = "portal@example.com";
const char EmailLoginTest::kSmtpPassword[] = "smtp s3cret:pw";

void EmailLoginTest::SetUp()
{
	LoginTest::SetUp();
	set("email.timeout", "10");
}

void EmailLoginTest::TearDown()
{
	if (HasFailure())
		std::cerr << "--- smtp server\n" << smtp.process().output();
	LoginTest::TearDown();
}

int EmailLoginTest::add_email_portal(int hours, int ssl, int port, int max_user, const std::string &server)
{
	db_table_t *tb = get_portal_auth_table();
	db_val_t v[PORTAL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[PORTAL_COL_NAME] = str_val("mail guests");
	v[PORTAL_COL_AUTH_TYPE] = int_val(WEB_AUTH_TYPE_EMAIL);
	v[PORTAL_COL_EXPIRE_TIME] = int_val(hours);
	v[PORTAL_COL_EMAIL_MAX_USER] = int_val(max_user);
	v[PORTAL_COL_EMAIL_ACCOUNT] = str_val(kSmtpUser);
	v[PORTAL_COL_EMAIL_PWD] = str_val(kSmtpPassword);
	v[PORTAL_COL_EMAIL_SERVER] = str_val(server.c_str());
	v[PORTAL_COL_EMAIL_SSL] = int_val(ssl);
	v[PORTAL_COL_EMAIL_PORT] = int_val(port);
	v[PORTAL_COL_EMAIL_CONTENT] = str_val("Your code is $$CODE$$.");
	return tb->add(tb, v);
}

std::string EmailLoginTest::send_email(const std::string &job)
{
	return publish_for_result("auth.send.email", job, "auth.email.result");
}

std::string EmailLoginTest::code_in(const testsupport::Mail &m)
{
	std::smatch match;
	return std::regex_search(m.body, match, std::regex("Your code is ([0-9]{6})\\.")) ? match[1].str() : "";
}
