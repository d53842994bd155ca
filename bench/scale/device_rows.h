/*
 * The device's rows as the web server writes them, by SQL: PERIOD accounts
 * user00001.. (password pw<same digits>, no online limit, a period far from
 * used up) and a password portal.
 */
#ifndef BENCH_SCALE_DEVICE_ROWS_H
#define BENCH_SCALE_DEVICE_ROWS_H

#include <string>

constexpr int kUp = 2048, kDown = 8192, kConnLimit = 64;	/* every account's */

std::string account_name(int id);
std::string account_password(int id);

/* Accounts `first`..`last` into the device at `root`. */
bool add_accounts(const std::string &root, int first, int last);
/* A password portal granting 24 hours; its row id, 0 on failure. */
int add_portal(const std::string &root);

#endif
