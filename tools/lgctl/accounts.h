/*
 * Guest accounts written as the web server writes them: the "auth-account"
 * row, then its announcement ("auth.update.account" with the row id,
 * "auth.delete.account" with the ids), on which the daemon reloads its
 * cache and ends the sessions an account no longer allows.
 */
#ifndef LGCTL_ACCOUNTS_H
#define LGCTL_ACCOUNTS_H

#include <string>
#include <vector>

#include "dbapi_table.h"

namespace lgctl {

struct Account {
	int id = 0;
	bool enabled = true;
	std::string name, password, remark;
	int period_type = 1;		/* AUTH_ACCT_PERIOD_TYPE_* */
	std::string period;		/* hours, or the last day */
	int online_limit = 0, conn_limit = 0, up = 0, down = 0, used = 0;
};

/* Every account, in the table's order; false with the reason when the device has none. */
bool read_accounts(std::vector<Account> *accounts, std::string *why);
/* Adds the accounts (their ids filled in), then announces each; false with the reason. */
bool add_accounts(std::vector<Account> *accounts, std::string *why);
/* Deletes the accounts of these ids, then announces them in one message. */
bool delete_accounts(const std::vector<int> &ids, std::string *why);

/* "" when `name` can be an account's name (a login carries it), else why not. */
std::string account_name_refusal(const std::string &name);

/* lgctl account ...: `words` from its verb on. */
int account_command(const std::vector<std::string> &words, bool json);

} // namespace lgctl

#endif
