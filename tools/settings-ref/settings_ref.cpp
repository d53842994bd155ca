/*
 * settings-ref: writes the reference of the settings and table columns the
 * daemons read (docs/settings-and-tables.md) from the list the code reads
 * its defaults from (cfm_keys.h) and the tables' own schemas (tables/).
 * Exit status: 0 done, 1 a schema and its notes disagree, a file could not
 * be written, or (--check) the file differs; 2 usage.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cfm_keys.h"
#include "tools/settings-ref/columns.h"

namespace {

const char usage_text[] =
	"usage: settings-ref [-o FILE | --check FILE]\n"
	"Writes the reference of the settings and table columns the daemons read, in Markdown.\n"
	"  (none)        to standard output\n"
	"  -o FILE       to FILE\n"
	"  --check FILE  exit 1 when FILE is not what would be written (stale)\n";

const char intro[] = R"(# Settings and tables

This page is written by `settings-ref` (`tools/settings-ref`) from the list
the code reads its settings' defaults from (`common/inc/cfm_keys.h`,
`platform/cfm/cfm_keys.cpp`) and from the tables' schemas (`tables/`); a
test fails when the code reads a key the list lacks or when this page is
stale. After a change: `build/release/bin/settings-ref -o docs/settings-and-tables.md`.

## Settings

The settings store is the firmware's key and value store (`common/inc/cfm.h`,
`platform/cfm`): a default store, the device's own store and a factory
store, all under the device root. `cfm list` prints them, `cfm set KEY VALUE`
changes one (the daemons read most of them when they use them):

    FW_ROOT=run/device build/release/bin/cfm list
    FW_ROOT=run/device build/release/bin/cfm set debug.lychgate 4

A word in braces stands for a part of the key built at the read
("debug.lychgate"); a default is what an unset key stands for, and none
means the empty text or 0. The factory store's keys are set with
`cfm --factory set`. The table and store a portal's SMS and e-mail peers
come from are its "portal-auth" row (below). Besides what it reads, `ate`
writes what the station sets (see [ate.md](ate.md)): the MACs derived from
the base MAC ("wlan0_mac" to "wlan2_mac", "wan.mac"), the Wi-Fi security
("wlan0.0_bss_security", "wlan0.0_bss_wpapsk_type", "wlan0.0_bss_wpa_crypto"),
the MTUs of a batch ("wan1.staticMTU", "wan1.dynamicMTU", "wan1.ppoe.mtu",
"wan1.pptp.mtu", "wan1.l2tp.mtu"), "set_default" 1, and "reason.reboot"
"ate" before a reboot.

)";

const char tables_intro[] = R"(## Tables

SQLite files under the device root (`platform/dbapi`): a named store NAME is
`cfg/db/NAME.db`; the memory tables are in `var/mem.db` and `var/mesh.db`.
Every table has an "id" INTEGER PRIMARY KEY AUTOINCREMENT besides the columns
below (the width is the most a text column takes; the names, spelling
included, are those the web server writes). The header of each family
(`tables/*.h`) names its columns' indexes and its getters; `sqlite3` reads
every file while the daemons run:

    sqlite3 run/device/var/mem.db 'select * from "auth-online"'
    sqlite3 run/device/cfg/db/default.db 'select * from "portal-auth"; select * from "portal-interface"'

)";

// A table cell: no line breaks, and "|" escaped.
std::string cell(const char *text)
{
	std::string out;
	for (const char *p = text; *p; p++) {
		if (*p == '|')
			out += "\\|";
		else
			out += *p == '\n' ? ' ' : *p;
	}
	return out;
}

std::string quoted_key(const char *key)
{
	return "\"" + cell(key) + "\"";
}

void settings_table(std::ostringstream &out, bool test_only)
{
	out << "| Setting | Type | Default | Read by | Written by | Meaning |\n|---|---|---|---|---|---|\n";
	size_t n = 0;
	const cfm_key_t *keys = cfm_keys(&n);
	for (size_t i = 0; i < n; i++) {
		const cfm_key_t &k = keys[i];
		if (k.test_only != test_only)
			continue;
		std::string type = k.type == CFM_KEY_INT ? "integer" : "text";
		if (k.store == CFM_STORE_FACTORY)
			type += ", factory store";
		out << "| " << quoted_key(k.key) << " | " << type << " | " << (k.def ? quoted_key(k.def) : "none")
		    << " | " << cell(k.readers) << " | " << cell(k.writer) << " | " << cell(k.meaning) << " |\n";
	}
}

std::string db_file(const char *db_name)
{
	return db_name[0] == '/' ? std::string(db_name + 1) : "cfg/db/" + std::string(db_name) + ".db";
}

std::string column_type(const db_col_t &c)
{
	std::string t = c.type == DB_COL_STR ? "text (" + std::to_string(c.length) + ")" : "integer";
	return c.is_unique ? t + ", unique" : t;
}

const char *column_meaning(const char *table, const char *column)
{
	size_t n = 0;
	const settingsref::ColumnNote *notes = settingsref::column_notes(&n);
	for (size_t i = 0; i < n; i++)
		if (strcmp(notes[i].table, table) == 0 && strcmp(notes[i].column, column) == 0)
			return notes[i].meaning;
	return nullptr;
}

// The tables' part; false (with the reason on stderr) when a schema and the notes disagree.
bool tables_part(std::ostringstream &out)
{
	out << tables_intro;
	bool ok = true;
	std::set<std::string> seen;
	size_t n = 0;
	const settingsref::TableNote *tables = settingsref::table_notes(&n);
	for (size_t i = 0; i < n; i++) {
		db_table_t *t = tables[i].open();
		if (!t) {
			fprintf(stderr, "settings-ref: a table could not be opened\n");
			return false;
		}
		out << "### \"" << t->name << "\"\n\n" << cell(tables[i].meaning) << ". In `" << db_file(t->db_name)
		    << "`; written by " << tables[i].writer << ", read by " << tables[i].readers << ".\n\n"
		    << "| Column | Type | Meaning |\n|---|---|---|\n";
		for (int c = 0; c < t->col_num; c++) {
			const db_col_t &col = t->cols[c];
			const char *meaning = column_meaning(t->name, col.name);
			if (!meaning) {
				fprintf(stderr, "settings-ref: column \"%s\" of \"%s\" has no note (columns.cpp)\n", col.name,
					t->name);
				ok = false;
				continue;
			}
			seen.insert(std::string(t->name) + "\n" + col.name);
			out << "| \"" << cell(col.name) << "\" | " << column_type(col) << " | " << cell(meaning) << " |\n";
		}
		out << "\n";
	}
	const settingsref::ColumnNote *notes = settingsref::column_notes(&n);
	for (size_t i = 0; i < n; i++) {
		if (!seen.count(std::string(notes[i].table) + "\n" + notes[i].column)) {
			fprintf(stderr, "settings-ref: the note of \"%s\" of \"%s\" names no column\n", notes[i].column,
				notes[i].table);
			ok = false;
		}
	}
	return ok;
}

// The getters create the tables they open: in a scratch device root of our own.
bool reference(std::string *text)
{
	char dir[] = "/tmp/settings-ref.XXXXXX";
	if (!mkdtemp(dir)) {
		perror("settings-ref: mkdtemp");
		return false;
	}
	setenv("FW_ROOT", dir, 1);
	std::ostringstream out;
	out << intro;
	settings_table(out, false);
	out << "\n### Settings used by tests only\n\nA device never has these; tests set them to steer time and the "
	       "limits of the HTTPS client and servers:\n\n";
	settings_table(out, true);
	out << "\n";
	bool ok = tables_part(out);
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
	*text = out.str();
	return ok;
}

bool read_file(const char *path, std::string *text)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	std::ostringstream s;
	s << in.rdbuf();
	*text = s.str();
	return true;
}

bool write_file(const char *path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	out.close();
	if (!out) {
		fprintf(stderr, "settings-ref: cannot write %s\n", path);
		return false;
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs(usage_text, stdout);
		return 0;
	}
	const bool to_file = argc == 3 && strcmp(argv[1], "-o") == 0;
	const bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
	if (argc != 1 && !to_file && !check) {
		if (argc > 1)
			fprintf(stderr, "settings-ref: bad argument: %s\n", argv[1]);
		fputs(usage_text, stderr);
		return 2;
	}
	std::string text;
	if (!reference(&text))
		return 1;
	if (to_file)
		return write_file(argv[2], text) ? 0 : 1;
	if (check) {
		std::string current;
		if (!read_file(argv[2], &current) || current != text) {
			fprintf(stderr, "settings-ref: %s is stale: run settings-ref -o %s\n", argv[2], argv[2]);
			return 1;
		}
		return 0;
	}
	fputs(text.c_str(), stdout);
	return fflush(stdout) == 0 ? 0 : 1;
}
