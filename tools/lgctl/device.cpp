#include "tools/lgctl/device.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "fw_root.h"
#include "tables/account.h"
#include "tables/mesh/sta.h"
#include "tables/online.h"
#include "tables/portal.h"
#include "tables/portal_auth.h"
#include "tables/vlan.h"
#include "tables/white.h"

namespace lgctl {

const TableRef kAccounts{"/cfg/db/auth.db", "auth-account", get_auth_acct_table};
const TableRef kOnline{"/var/mem.db", "auth-online", get_auth_ol_table};
const TableRef kWhite{"/cfg/db/default.db", "auth-white", get_auth_white_table};
const TableRef kPortals{"/cfg/db/default.db", "portal-auth", get_portal_auth_table};
const TableRef kPortalInterfaces{"/cfg/db/default.db", "portal-interface", get_portal_interface_table};
const TableRef kPortalBoards{"/cfg/db/default.db", "portal-board", get_portal_board_table};
const TableRef kVlans{"/cfg/db/default.db", "vlan", get_vlan_table};
const TableRef kStations{"/var/mesh.db", "mesh-sta", get_mesh_sta_table};

namespace {

std::string root_name()
{
	return fw_root()[0] ? std::string("the device root ") + fw_root() : "/ (FW_ROOT is unset)";
}

/* Looks into the file without the store, which would make what is missing. */
bool file_has_table(const std::string &path, const char *table)
{
	sqlite3 *db = nullptr;
	bool found = false;
	if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
		sqlite3_busy_timeout(db, 5000);
		sqlite3_stmt *st = nullptr;
		if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st,
				       nullptr) == SQLITE_OK &&
		    sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC) == SQLITE_OK)
			found = sqlite3_step(st) == SQLITE_ROW;
		sqlite3_finalize(st);
	}
	sqlite3_close(db);
	return found;
}

db_table_t *opened(const TableRef &t, std::string *why)
{
	db_table_t *h = t.get();
	if (!h)
		*why = std::string("cannot open the table \"") + t.name + "\" of " + t.file;
	return h;
}

} // namespace

db_table_t *open_existing(const TableRef &t, std::string *why)
{
	std::string path = fw_path(std::string(t.file));
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		*why = "no device at " + root_name() + ": " + t.file + " does not exist";
		return nullptr;
	}
	if (!file_has_table(path, t.name)) {
		*why = "no device at " + root_name() + ": " + t.file + " holds no table \"" + t.name + "\"";
		return nullptr;
	}
	return opened(t, why);
}

db_table_t *open_for_change(const TableRef &t, std::string *why)
{
	std::string file(t.file);
	std::string folder = fw_path(file.substr(0, file.rfind('/')));
	struct stat st;
	if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		*why = "no device at " + root_name() + ": " + file.substr(0, file.rfind('/')) + " does not exist";
		return nullptr;
	}
	return opened(t, why);
}

} // namespace lgctl
