#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lychgate/codes/email/email.h"
#include "lychgate/core/log.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "sysutil.h"
#include "tables/email.h"

namespace {

constexpr int kCodeLife = 3600;
constexpr int kLastLoginGrace = 60;
constexpr int kMaxWrongCodes = 5;

/*
 * Wrong codes typed per address, for the code row they were typed against.
 * The row's id, code and delete time identify one stored code: a new code
 * for the address changes them and so starts the count afresh, without the
 * workers that store codes touching this map. Bus loop only.
 */
struct wrong_codes {
	int row_id;
	std::string code;
	int delete_time;
	int count;
};
std::map<std::string, wrong_codes> wrong_counts;

/* True when this wrong code was the last one allowed; the row is then gone. */
bool count_wrong_code(const std::string &addr, const db_row_t *row)
{
	const char *code = col_text(row, EMAIL_COL_CODE);
	int delete_time = row->values[EMAIL_COL_DELETE_TIME].i;
	wrong_codes &w = wrong_counts[addr];
	if (w.row_id != row->id || w.code != code || w.delete_time != delete_time)
		w = wrong_codes{row->id, code, delete_time, 0};
	if (++w.count < kMaxWrongCodes)
		return false;
	wrong_counts.erase(addr);
	if (!g_emailuser_tb->del(g_emailuser_tb, row->id))
		LG_ERROR("Failed to delete the email code of %s", addr.c_str());
	return true;
}

} // namespace

int email_save_code(const char *emailaddr, const char *code, int share_num)
{
	db_val_t v[EMAIL_COL_NUM];
	memset(v, 0, sizeof(v));
	v[EMAIL_COL_ACCOUNT] = str_val(emailaddr);
	v[EMAIL_COL_CODE] = str_val(code);
	v[EMAIL_COL_SHARE_COUNT] = int_val(share_num);
	v[EMAIL_COL_DELETE_TIME] = int_val(static_cast<int>(get_sys_uptime() + kCodeLife));
	if (!g_emailuser_tb->add_or_replace(g_emailuser_tb, v)) {
		EMAIL_TRACE("Failed to save email code for %s", emailaddr);
		return 0;
	}
	return 1;
}

auth_res_type_t check_mail_code(void *arg)
{
	const auth_info_t *info = static_cast<const auth_info_t *>(arg);
	if (!info)
		return AUTH_RES_VERIFY_CODE_ERR;
	// The store would match a longer key against the row holding it cut to
	// the column; no address stored is longer than the column.
	if (strlen(info->username) > EMAIL_ADDR_CHARS) {
		LG_DEBUG("email account %s not found", info->username);
		return AUTH_RES_VERIFY_CODE_ERR;
	}
	const std::string addr = info->username;
	// find() answers NULL for a failed read too; a store fault is not a wrong code.
	table_result found;
	if (!found.take(g_emailuser_tb->find_all(g_emailuser_tb, EMAIL_COL_ACCOUNT, str_val(info->username), found.res()))) {
		LG_ERROR("Failed to read the email code of %s", info->username);
		return AUTH_RES_INTERNEL;
	}
	const db_row_t *row = found.first();
	if (!row) {
		wrong_counts.erase(addr);
		LG_DEBUG("email account %s not found", info->username);
		return AUTH_RES_VERIFY_CODE_ERR;
	}
	if (strcmp(info->password, col_text(row, EMAIL_COL_CODE)) != 0) {
		if (count_wrong_code(addr, row))
			LG_DEBUG("Code of email account %s does not match, %d wrong codes: code deleted", info->username,
				 kMaxWrongCodes);
		else
			LG_DEBUG("Code of email account %s does not match", info->username);
		return AUTH_RES_VERIFY_CODE_ERR;
	}

	int shares = row->values[EMAIL_COL_SHARE_COUNT].i;
	if (shares == 0)
		return AUTH_RES_REACH_OL_LIMIT;
	if (shares < 0)
		return AUTH_RES_OK;
	if (shares == 1 && !g_emailuser_tb->set_col(g_emailuser_tb, row->id, EMAIL_COL_DELETE_TIME,
						      int_val(static_cast<int>(get_sys_uptime() + kLastLoginGrace))))
		LG_ERROR("Failed to update the email code of %s", info->username);
	// A share that cannot be taken is not given: the login is refused.
	if (!g_emailuser_tb->inc_col(g_emailuser_tb, row->id, EMAIL_COL_SHARE_COUNT, int_val(-1))) {
		LG_ERROR("Failed to update the email code of %s", info->username);
		return AUTH_RES_INTERNEL;
	}
	return AUTH_RES_OK;
}
