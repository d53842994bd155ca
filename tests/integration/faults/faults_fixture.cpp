#include "faults_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lychgate/core/rows.h"
#include "tables/online.h"

void FaultTest::SetUp()
{
	LoginTest::SetUp();
	portal = add_portal(24);
}

std::vector<std::string> FaultTest::guests(int net, int n)
{
	std::vector<std::string> ips;
	for (int i = 0; i < n; i++)
		ips.push_back("10." + std::to_string(net) + "." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
	return ips;
}

std::string FaultTest::mac_for(const std::string &ip)
{
	unsigned a, b, c, d;
	char mac[18];
	if (sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
		return "";
	snprintf(mac, sizeof(mac), "02:00:00:%02X:%02X:%02X", b & 0xff, c & 0xff, d & 0xff);
	return mac;
}

std::string FaultTest::onekey_login(const std::string &ip) const
{
	return "onekey~u~p~" + mac_for(ip) + "~" + ip + "~" + ip + "~" + std::to_string(portal);
}

std::string FaultTest::account_login(const std::string &ip) const
{
	return "Web~guest~secret~" + mac_for(ip) + "~" + ip + "~" + ip + "~" + std::to_string(portal);
}

std::string FaultTest::announcement(const std::string &ip) { return "Web~guest~" + ip + "~" + mac_for(ip); }

std::string FaultTest::storm_file(const std::vector<std::string> &payloads)
{
	static int n;
	std::string path = root.host("/var/storm" + std::to_string(n++) + ".txt");
	std::ofstream f(path);
	for (const auto &p : payloads)
		f << p << "\n";
	return path;
}

void FaultTest::publish_storm(const std::string &topic, const std::vector<std::string> &payloads)
{
	// Each line becomes one message, so a payload must not contain a newline.
	ASSERT_EQ(testsupport::run_cmd("mosquitto_pub -q 1 -t " + topic + " -l < " + storm_file(payloads)), 0);
}

std::map<std::string, std::string> FaultTest::answered(size_t skip)
{
	std::map<std::string, std::string> out;
	auto msgs = results("portal.auth.result");
	for (size_t i = skip; i < msgs.size(); i++) {
		// "<code>~<ip>~<portal>"
		const std::string &d = msgs[i].data;
		size_t a = d.find('~'), b = d.rfind('~');
		if (a != std::string::npos && b > a)
			out.emplace(d.substr(a + 1, b - a - 1), d.substr(0, a));
	}
	return out;
}

std::vector<std::string> FaultTest::online_ips()
{
	std::vector<std::string> ips;
	table_result users;
	users.take(get_auth_ol_table()->all(get_auth_ol_table(), users.res()));
	users.each([&](db_row_t *row) { ips.push_back(col_text(row, AUTH_OL_COL_IP)); });
	std::sort(ips.begin(), ips.end());
	return ips;
}

std::vector<std::string> FaultTest::database_files() const
{
	std::vector<std::string> files = {root.host("/var/mem.db")};
	for (const auto &e : std::filesystem::directory_iterator(root.host("/cfg/db")))
		if (e.path().extension() == ".db")
			files.push_back(e.path().string());
	// The RAM database stays first; the rest are sorted because a directory is listed in no fixed
	// order.
	std::sort(files.begin() + 1, files.end());
	return files;
}
