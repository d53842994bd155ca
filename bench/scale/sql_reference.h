/*
 * The references of the housekeeping and kick figures: the same work as one
 * aggregate SQL transaction, on copies of the device's files (SQLite's
 * default durability).
 */
#ifndef BENCH_SCALE_SQL_REFERENCE_H
#define BENCH_SCALE_SQL_REFERENCE_H

#include <string>

/*
 * The usage pass at uptime `now`: the sum of (now - "last check") of each
 * PERIOD account's sessions added to its "used time", every online row
 * stamped, the expired accounts looked for as the expiry kick does, and the
 * enabled accounts read back whole as the cache reload does. Milliseconds;
 * negative on failure.
 */
double aggregate_pass_ms(const std::string &accounts_db, const std::string &online_db, int now);

/* One DELETE of the online rows on `intf` in one transaction. Milliseconds; negative on failure. */
double sql_kick_ms(const std::string &online_db, const std::string &intf);

#endif
