/*
 * Every setting the code reads is in the list the reference is written from
 * (cfm_keys.cpp): a scan of the sources for the store's read calls. A read
 * of a literal key must find it listed; a read whose key is built or handed
 * in must be one of the reads declared below, each with where its keys come
 * from, and those keys must be listed too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cfm_keys.h"

namespace {

namespace fs = std::filesystem;

/* A read whose key is not a literal: the keys it can take. */
struct BuiltRead {
	std::string file;			/* under the source tree */
	std::string key_expr;			/* the read's key argument, as written */
	std::vector<std::string> wrappers;	/* functions whose literal arguments are the keys */
	std::vector<std::string> arrays;	/* arrays of that file whose literals are the keys */
	std::vector<std::string> patterns;	/* the keys as built ("debug.{module}") */
};

const std::vector<BuiltRead> built_reads = {
	{"ate/info.cpp", "key", {"setting", "power_char", "factory"}, {}, {"wan{n}.macaddr"}},
	{"ate/setters.cpp", "key", {"setting_is"}, {"keys"}, {}},
	{"ate/setters.cpp", "keys[i]", {}, {"keys"}, {}},
	{"gateway/portald/nft/backend.cpp", "key.c_str()", {}, {}, {"wifi.{ifname}.ssid"}},
	{"lychgate/codes/send_limit.cpp", "key", {"send_caps_from"}, {}, {}},
	{"lychgate/codes/sms/sms_gateway.cpp", "key", {"setting", "gateway_host"}, {}, {}},
	{"lychgate/core/portal_defaults.cpp", "lang_is_cn() ? cn_key : en_key", {"read_lang_setting"}, {}, {}},
	{"lychgate/portal/portal_config.cpp", "key", {}, {"portal_host_names"}, {}},
	{"platform/https/client.cpp", "key", {"setting_seconds"}, {}, {}},
	{"platform/http/client.cpp", "key", {"setting_seconds"}, {}, {}},
	{"platform/https/server.cpp", "key", {"setting"}, {}, {}},
	{"platform/log/dbg_level.cpp", "key.c_str()", {}, {}, {"debug.{module}"}},
};

/* The folders of the programs; the store itself (platform/cfm) and the interfaces are not readers. */
const char *const scanned[] = {"ate", "gateway", "lychgate", "netctrl", "platform", "sim", "tables", "tools"};

struct Source {
	std::string path;	/* under the source tree */
	std::string text;
};

std::vector<Source> sources()
{
	std::vector<Source> all;
	for (const char *dir : scanned) {
		for (const auto &e : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / dir)) {
			const std::string ext = e.path().extension();
			std::string rel = fs::relative(e.path(), SOURCE_DIR).string();
			if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") || rel.rfind("platform/cfm/", 0) == 0)
				continue;
			std::ifstream in(e.path());
			std::ostringstream s;
			s << in.rdbuf();
			all.push_back({rel, s.str()});
		}
	}
	return all;
}

int line_of(const std::string &text, size_t at)
{
	return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

/* The text between the parenthesis at `open` and its match. */
std::string arguments(const std::string &text, size_t open)
{
	int depth = 0;
	for (size_t i = open; i < text.size(); i++) {
		if (text[i] == '(')
			depth++;
		else if (text[i] == ')' && --depth == 0)
			return text.substr(open + 1, i - open - 1);
	}
	return "";
}

/* The string literals of `args` outside nested parentheses. */
std::vector<std::string> top_literals(const std::string &args)
{
	std::vector<std::string> out;
	int depth = 0;
	for (size_t i = 0; i < args.size(); i++) {
		if (args[i] == '(')
			depth++;
		else if (args[i] == ')')
			depth--;
		else if (args[i] == '"') {
			size_t end = args.find('"', i + 1);
			if (depth == 0)
				out.push_back(args.substr(i + 1, end - i - 1));
			i = end;
		}
	}
	return out;
}

/* The first argument, as written. */
std::string first_argument(const std::string &args)
{
	int depth = 0;
	for (size_t i = 0; i < args.size(); i++) {
		if (args[i] == '(' || args[i] == '[')
			depth++;
		else if (args[i] == ')' || args[i] == ']')
			depth--;
		else if (args[i] == ',' && depth == 0)
			return args.substr(0, i);
	}
	return args;
}

bool is_literal(const std::string &arg)
{
	return std::regex_match(arg, std::regex("\\s*\"[^\"]*\"\\s*"));
}

std::string trimmed(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
	return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

struct Read {
	std::string file;
	int line;
	std::string key_arg;
};

std::vector<Read> reads(const std::vector<Source> &all)
{
	static const std::regex call("\\b(GetValue|GetValueN|prod_cfm_get_int_val|ApmibGetValue|cfms_get_default_cfg)\\s*\\(");
	std::vector<Read> out;
	for (const Source &s : all) {
		for (auto it = std::sregex_iterator(s.text.begin(), s.text.end(), call); it != std::sregex_iterator(); ++it) {
			size_t open = static_cast<size_t>(it->position() + it->length() - 1);
			std::string arg = trimmed(first_argument(arguments(s.text, open)));
			if (arg.rfind("const ", 0) == 0)	// a declaration
				continue;
			out.push_back({s.path, line_of(s.text, open), arg});
		}
	}
	return out;
}

/* The literal arguments of every call of `function` in the sources. */
std::vector<std::string> wrapper_keys(const std::vector<Source> &all, const std::string &function)
{
	std::vector<std::string> keys;
	const std::regex call("[^A-Za-z0-9_.>]" + function + "\\s*\\(");
	for (const Source &s : all)
		for (auto it = std::sregex_iterator(s.text.begin(), s.text.end(), call); it != std::sregex_iterator(); ++it)
			for (const std::string &k : top_literals(arguments(s.text, static_cast<size_t>(it->position() + it->length() - 1))))
				keys.push_back(k);
	return keys;
}

/* The literals of the initialisers of arrays `name` in `text`. */
std::vector<std::string> array_keys(const std::string &text, const std::string &name)
{
	std::vector<std::string> keys;
	const std::regex init("\\b" + name + "\\s*\\[\\s*\\]\\s*=\\s*\\{([^}]*)\\}");
	for (auto it = std::sregex_iterator(text.begin(), text.end(), init); it != std::sregex_iterator(); ++it) {
		const std::string body = (*it)[1];
		for (const std::string &k : top_literals(body))
			keys.push_back(k);
	}
	return keys;
}

const Source *find_source(const std::vector<Source> &all, const std::string &path)
{
	for (const Source &s : all)
		if (s.path == path)
			return &s;
	return nullptr;
}

TEST(SettingsList, ListsEveryLiteralKeyTheCodeReads)
{
	std::vector<Source> all = sources();
	std::vector<Read> found = reads(all);
	ASSERT_GT(found.size(), 30u) << "the scan found too few reads to be looking at the code";
	for (const Read &r : found) {
		if (!is_literal(r.key_arg))
			continue;
		const std::string key = trimmed(r.key_arg).substr(1, trimmed(r.key_arg).size() - 2);
		EXPECT_NE(cfm_key_find(key.c_str()), nullptr)
			<< r.file << ":" << r.line << " reads " << r.key_arg << ", which cfm_keys.cpp lacks";
	}
}

TEST(SettingsList, EveryBuiltKeyIsDeclaredAndListed)
{
	std::vector<Source> all = sources();
	std::set<std::pair<std::string, std::string>> used;
	for (const Read &r : reads(all)) {
		if (is_literal(r.key_arg))
			continue;
		bool declared = false;
		for (const BuiltRead &b : built_reads)
			declared = declared || (b.file == r.file && b.key_expr == r.key_arg);
		EXPECT_TRUE(declared) << r.file << ":" << r.line << " reads the built key " << r.key_arg
				      << ": declare where its keys come from in " << __FILE__;
		used.insert({r.file, r.key_arg});
	}
	for (const BuiltRead &b : built_reads) {
		EXPECT_TRUE(used.count({b.file, b.key_expr})) << b.file << " no longer reads " << b.key_expr;
		const Source *s = find_source(all, b.file);
		ASSERT_NE(s, nullptr) << b.file;
		std::vector<std::string> keys = b.patterns;
		for (const std::string &w : b.wrappers) {
			std::vector<std::string> k = wrapper_keys(all, w);
			EXPECT_FALSE(k.empty()) << "no call of " << w << " with a literal key";
			keys.insert(keys.end(), k.begin(), k.end());
		}
		for (const std::string &a : b.arrays) {
			std::vector<std::string> k = array_keys(s->text, a);
			EXPECT_FALSE(k.empty()) << "no array " << a << " in " << b.file;
			keys.insert(keys.end(), k.begin(), k.end());
		}
		for (const std::string &k : keys)
			EXPECT_NE(cfm_key_find(k.c_str()), nullptr)
				<< b.file << " reads \"" << k << "\", which cfm_keys.cpp lacks";
	}
}

/*
 * The packages' configuration names listed settings only, and its commented
 * lines ("#KEY VALUE", the value an unset key stands for) show the listed default.
 */
TEST(SettingsList, ConfigurationFileAgreesWithTheList)
{
	std::ifstream in(std::string(SOURCE_DIR) + "/debian/etc/lychgate/lychgate.conf");
	ASSERT_TRUE(in);
	const std::regex setting("(#?)([^ #]+) (.*)");
	int seen = 0;
	for (std::string line; std::getline(in, line);) {
		std::smatch m;
		if (!std::regex_match(line, m, setting))
			continue;
		seen++;
		const std::string key = m[2];
		const cfm_key_t *k = cfm_key_find(key.c_str());
		ASSERT_NE(k, nullptr) << "lychgate.conf sets \"" << key << "\", which cfm_keys.cpp lacks";
		EXPECT_FALSE(k->test_only) << key;
		if (m[1] == "#" && k->def) {
			EXPECT_EQ(m[3].str(), k->def) << "the default of " << key;
		}
	}
	EXPECT_GT(seen, 10);
}

/* The defaults the readers fall back on are the listed ones. */
TEST(SettingsList, PlaceholdersAndDefaults)
{
	const struct {
		const char *key;
		bool listed;
	} cases[] = {
		{"debug.lychgate", true}, {"debug.", false}, {"debug.a.b", false}, {"wifi.ath0.ssid", true},
		{"wifi..ssid", false}, {"wifi.ath0.ssidx", false}, {"wan2.macaddr", true}, {"no.such.key", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(cfm_key_find(c.key) != nullptr, c.listed) << c.key;
	EXPECT_EQ(cfm_key_default_int("email.timeout"), 30);
	EXPECT_STREQ(cfm_key_default("portal.host.name1"), "portal.lan");
	EXPECT_STREQ(cfm_key_default("lan.ip"), "");
	EXPECT_EQ(cfm_key_default_int("no.such.key"), 0);
}

} // namespace
