#include "peers.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

using Json = std::unique_ptr<cJSON, void (*)(cJSON *)>;

Json parse(const std::string &text) { return Json(cJSON_Parse(text.c_str()), cJSON_Delete); }

std::string str(const cJSON *obj, const char *name)
{
	const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
	return cJSON_IsString(v) ? v->valuestring : "";
}

Pairs pairs(const cJSON *obj, const char *name)
{
	Pairs out;
	const cJSON *item;
	cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(obj, name))
	{
		const cJSON *k = cJSON_GetArrayItem(item, 0), *v = cJSON_GetArrayItem(item, 1);
		out.emplace_back(cJSON_IsString(k) ? k->valuestring : "", cJSON_IsString(v) ? v->valuestring : "");
	}
	return out;
}

std::vector<std::string> strings(const cJSON *obj, const char *name)
{
	std::vector<std::string> out;
	const cJSON *item;
	cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(obj, name))
		out.push_back(cJSON_IsString(item) ? item->valuestring : "");
	return out;
}

/* Each complete line of a JSON-lines file, parsed. */
std::vector<Json> read_lines(const std::string &path)
{
	std::vector<Json> out;
	std::ifstream in(path, std::ios::binary);
	std::string line;
	while (std::getline(in, line))
		if (auto j = parse(line))
			out.push_back(std::move(j));
	return out;
}

std::string read_whole(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void write_whole(const std::string &path, const std::string &text)
{
	std::string tmp = path + ".tmp";
	std::ofstream(tmp, std::ios::binary) << text;
	fs::rename(tmp, path);
}

std::string python() { return "/usr/bin/python3"; }

void wait_ports(const std::vector<int> &ports, const char *what)
{
	for (int port : ports)
		if (!wait_port_open(port, std::chrono::seconds(10)))
			throw std::runtime_error(std::string(what) + " did not start");
}

} // namespace

TestCa::TestCa(const DeviceRoot &root, const std::string &name)
{
	dir_ = root.host("/etc/testca");
	fs::create_directories(dir_);
	cert_ = dir_ + "/" + name + ".crt";
	key_ = dir_ + "/" + name + ".key";
	std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
			  "-subj /CN=" + name + " -addext basicConstraints=critical,CA:TRUE "
			  "-addext keyUsage=critical,keyCertSign,cRLSign -keyout " + key_ + " -out " + cert_ +
			  " 2>/dev/null";
	if (run_cmd(cmd) != 0)
		throw std::runtime_error("openssl: cannot make the test CA");
}

TestCa::Issued TestCa::issue(const std::string &name, const std::string &san) const
{
	Issued out{dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
	std::string csr = dir_ + "/" + name + ".csr", ext = dir_ + "/" + name + ".ext";
	std::ofstream(ext) << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
	std::string cmd = "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
			  name + " -keyout " + out.key + " -out " + csr + " 2>/dev/null && openssl x509 -req -in " +
			  csr + " -CA " + cert_ + " -CAkey " + key_ + " -CAcreateserial -days 2 -extfile " + ext +
			  " -out " + out.cert + " 2>/dev/null";
	if (run_cmd(cmd) != 0)
		throw std::runtime_error("openssl: cannot issue " + name);
	return out;
}

WebServer::WebServer(const DeviceRoot &root, int port, const std::vector<std::string> &args) : root_(root)
{
	std::vector<std::string> argv{bin_dir() + "/websrv", "--port", std::to_string(port)};
	argv.insert(argv.end(), args.begin(), args.end());
	proc_ = std::make_unique<Process>(argv, root.host("/var/websrv.log"));
	wait_ports({port}, "websrv");
}

std::vector<LocalMsg> WebServer::local_msgs() const
{
	std::vector<LocalMsg> out;
	for (const auto &j : read_lines(root_.host("/var/websrv/localmsg.jsonl")))
		out.push_back({str(j.get(), "peer"), str(j.get(), "method"), str(j.get(), "msg"), str(j.get(), "data")});
	return out;
}

std::vector<LocalMsg> WebServer::wait_local_msgs(size_t n) const
{
	eventually([&] { return local_msgs().size() >= n; });
	return local_msgs();
}

SmsGateway::SmsGateway(const DeviceRoot &root, const TestCa *ca, const std::string &san, int http_port,
		       int https_port)
	: root_(root), dir_("/var/smsgw." + std::to_string(http_port))
{
	fs::create_directories(root.host(dir_));
	std::vector<std::string> argv = {python(), source_dir() + "/sim/smsgw/smsgw.py",
					 "--dir", root.host(dir_),
					 "--http-port", std::to_string(http_port),
					 "--https-port", std::to_string(https_port)};
	std::vector<int> ports = {http_port};
	if (ca) {
		TestCa::Issued cert = ca->issue("smsgw." + std::to_string(https_port), san);
		argv.insert(argv.end(), {"--cert", cert.cert, "--key", cert.key});
		ports.push_back(https_port);
	}
	proc_ = std::make_unique<Process>(argv, root.host(dir_ + ".log"));
	wait_ports(ports, "smsgw");
}

void SmsGateway::answer(const std::vector<std::pair<int, std::string>> &status_and_body)
{
	Json list(cJSON_CreateArray(), cJSON_Delete);
	for (const auto &a : status_and_body) {
		cJSON *item = cJSON_CreateObject();
		cJSON_AddNumberToObject(item, "status", a.first);
		cJSON_AddStringToObject(item, "body", a.second.c_str());
		cJSON_AddItemToArray(list.get(), item);
	}
	std::unique_ptr<char, void (*)(void *)> text(cJSON_PrintUnformatted(list.get()), free);
	write_whole(root_.host(dir_ + "/answers.json"), text.get());
}

void SmsGateway::silent() { write_whole(root_.host(dir_ + "/answers.json"), "[{\"silent\": true}]"); }

std::vector<GatewayRequest> SmsGateway::requests() const
{
	std::vector<GatewayRequest> out;
	for (const auto &j : read_lines(root_.host(dir_ + "/requests.jsonl")))
		out.push_back({str(j.get(), "scheme"), str(j.get(), "method"), str(j.get(), "path"),
			       str(j.get(), "query"), pairs(j.get(), "fields"), pairs(j.get(), "headers"),
			       str(j.get(), "body")});
	return out;
}

SmtpServer::SmtpServer(const DeviceRoot &root, const TestCa &ca, const std::string &user,
		       const std::string &password, const std::string &san, int starttls_port, int tls_port)
	: root_(root), dir_("/var/smtp." + std::to_string(starttls_port))
{
	fs::create_directories(root.host(dir_));
	TestCa::Issued cert = ca.issue("smtp." + std::to_string(starttls_port), san);
	proc_ = std::make_unique<Process>(
		std::vector<std::string>{python(), source_dir() + "/sim/smtp/smtp_server.py", "--dir",
					 root.host(dir_), "--starttls-port", std::to_string(starttls_port),
					 "--tls-port", std::to_string(tls_port), "--cert", cert.cert, "--key",
					 cert.key, "--user", user, "--password", password},
		root.host(dir_ + ".log"));
	wait_ports({starttls_port, tls_port}, "smtp server");
}

void SmtpServer::script(const std::string &json) { write_whole(root_.host(dir_ + "/script.json"), json); }

int SmtpServer::log_count(const std::string &marker) const
{
	std::string log = proc_->output();
	int n = 0;
	for (size_t at = 0; (at = log.find(marker, at)) != std::string::npos; at++)
		n++;
	return n;
}

int SmtpServer::auth_commands() const { return log_count("smtp: AUTH "); }

int SmtpServer::connections() const { return log_count("smtp: connection on "); }

std::vector<Mail> SmtpServer::mails() const
{
	std::vector<std::string> names;
	std::error_code ec;
	for (const auto &e : fs::directory_iterator(root_.host(dir_ + "/mail"), ec))
		if (e.path().extension() == ".json")
			names.push_back(e.path().string());
	std::sort(names.begin(), names.end());
	std::vector<Mail> out;
	for (const auto &name : names) {
		Json j = parse(read_whole(name));
		if (!j)
			continue;
		const cJSON *o = j.get();
		Mail m;
		m.raw = read_whole(name.substr(0, name.size() - 5) + ".eml");
		m.mail_from = str(o, "mail_from");
		m.auth_user = str(o, "auth_user");
		m.rcpt_tos = strings(o, "rcpt_tos");
		m.tls = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "tls"));
		const cJSON *port = cJSON_GetObjectItemCaseSensitive(o, "port");
		m.port = cJSON_IsNumber(port) ? port->valueint : 0;
		m.headers = pairs(o, "headers");
		m.subject = str(o, "subject");
		m.from = str(o, "from");
		m.to = str(o, "to");
		m.date = str(o, "date");
		m.content_type = str(o, "content_type");
		m.charset = str(o, "charset");
		m.transfer_encoding = str(o, "transfer_encoding");
		m.body = str(o, "body");
		m.defects = strings(o, "defects");
		out.push_back(std::move(m));
	}
	return out;
}

} // namespace testsupport
