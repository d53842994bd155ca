/* Rows as the web server writes them, for tests that run the daemon's units in-process. */
#ifndef LYCHGATE_TEST_DAEMON_TABLES_H
#define LYCHGATE_TEST_DAEMON_TABLES_H

#include <cstring>

#include "lychgate/lychgate.h"
#include "tables/account.h"

/* An enabled account; its row id. */
static inline int add_test_account(const char *name, int period_type, const char *period, int online_limit = 0)
{
	db_val_t v[AUTH_ACCT_COL_NUM];
	memset(v, 0, sizeof(v));
	v[AUTH_ACCT_COL_ENABLED].i = 1;
	v[AUTH_ACCT_COL_USERNAME].s = const_cast<char *>(name);
	v[AUTH_ACCT_COL_PERIOD_TYPE].i = period_type;
	v[AUTH_ACCT_COL_PERIOD].s = const_cast<char *>(period);
	v[AUTH_ACCT_COL_ONLINE_LIMIT].i = online_limit;
	return g_acct_tb->add(g_acct_tb, v);
}

#endif
