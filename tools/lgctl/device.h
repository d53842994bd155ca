/*
 * The device lgctl works on: the tables of the root FW_ROOT. A command that
 * only reads never makes a table: a root that lacks one holds no device.
 */
#ifndef LGCTL_DEVICE_H
#define LGCTL_DEVICE_H

#include <string>

#include "dbapi_table.h"

namespace lgctl {

struct TableRef {
	const char *file;	/* firmware path of its database */
	const char *name;
	db_table_t *(*get)(void);
};

extern const TableRef kAccounts, kOnline, kWhite, kPortals, kPortalInterfaces, kPortalBoards, kVlans, kStations;

/* The handle of `t` when the device holds the table; NULL with the reason in `why`. */
db_table_t *open_existing(const TableRef &t, std::string *why);
/*
 * For a change: the handle, the table made as the web server would when
 * the root is a device's (its /cfg/db folder exists) but the table is not
 * there yet; NULL with the reason in `why`.
 */
db_table_t *open_for_change(const TableRef &t, std::string *why);

} // namespace lgctl

#endif
