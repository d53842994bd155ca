/* Accounts: the cached enabled accounts, their usage and the minute's housekeeping. */
#ifndef LYCHGATE_ACCOUNTS_H
#define LYCHGATE_ACCOUNTS_H

#include "dbapi_table.h"
#include "list.h"

/* The enabled accounts ("on" = 1) in the store's order; owns its rows. */
extern struct list_head acct_list;
/* The first account of acct_list named `name` (exact, case-sensitive), or NULL. */
db_row_t *cached_acct_by_name(const char *name);

int acct_is_enabled(db_row_t *row);
int acct_reaches_online_limit(db_row_t *row);
void upd_used_time(void);
void kick_expired_accts(void);
void upd_account(const char *type, void *data, unsigned int len);
void del_account(const char *type, void *data, unsigned int len);
void auth_reset_accounts(const char *type, void *data, unsigned int len);
void reload_account(const char *type, void *data, unsigned int len);

/* The 60-second interval handler; ignores its arguments. */
void timer_handler(const char *type, void *data, unsigned int len);
/* Uptime at which the last housekeeping pass began; 0 before the first. */
int housekeeping_started(void);

#endif
