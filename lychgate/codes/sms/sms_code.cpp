#include <cstring>
#include <map>
#include <string>

#include "lychgate/codes/random_code.h"
#include "lychgate/codes/sms/sms.h"
#include "lychgate/core/log.h"
#include "lychgate/core/rows.h"
#include "lychgate/lychgate.h"
#include "sysutil.h"
#include "tables/smsuser.h"

namespace {

/*
 * Wrong codes typed per phone number, for the stored code they were typed
 * against, told apart by its row's start-time: a new code restarts the
 * count without the workers that store codes touching this map. Bus loop only.
 */
struct wrong_codes {
	int start_time;
	int count;
};
std::map<std::string, wrong_codes> wrong_counts;

row_ptr find_code(const char *phone)
{
	return row_ptr(g_smsuser_tb->find(g_smsuser_tb, SMSUSER_COL_PHONE, str_val(phone)));
}

/*
 * Four digits can be guessed within a code's hour; after SMS_MAX_WRONG misses
 * the code is withdrawn. Its row stays, emptied, so the send time still
 * holds the number's next code back (check_interval).
 */
void count_wrong_code(const char *phone, const db_row_t *row)
{
	int start = row->values[SMSUSER_COL_START_TIME].i;
	wrong_codes &w = wrong_counts[phone];
	if (w.start_time != start)
		w = wrong_codes{start, 0};
	if (++w.count < SMS_MAX_WRONG)
		return;
	wrong_counts.erase(phone);
	if (g_smsuser_tb->set_col(g_smsuser_tb, row->id, SMSUSER_COL_CODE, str_val("")))
		LG_ERROR("%d wrong codes for tel.%s: code withdrawn", SMS_MAX_WRONG, phone);
	else if (g_smsuser_tb->del(g_smsuser_tb, row->id))
		LG_ERROR("%d wrong codes for tel.%s: code deleted", SMS_MAX_WRONG, phone);
	else
		LG_ERROR("Failed to withdraw the sms code of tel.%s", phone);
}

} // namespace

int check_interval(const char *phone)
{
	row_ptr row = find_code(phone);
	return !row || get_sys_uptime() - row->values[SMSUSER_COL_START_TIME].i > SMS_INTERVAL - 1;
}

int code_withdrawn(const char *phone)
{
	row_ptr row = find_code(phone);
	return row && !col_text(row.get(), SMSUSER_COL_CODE)[0];
}

int sms_gen_rand_code(char *code)
{
	return random_digits(code, SMS_CODE_LEN);
}

int sms_save_code(const char *phone, const char *code)
{
	db_val_t values[SMSUSER_COL_NUM];
	memset(values, 0, sizeof(values));
	values[SMSUSER_COL_PHONE] = str_val(phone);
	values[SMSUSER_COL_CODE] = str_val(code);
	values[SMSUSER_COL_START_TIME] = int_val(static_cast<int>(get_sys_uptime()));
	if (!g_smsuser_tb->add_or_replace(g_smsuser_tb, values)) {
		LG_ERROR("Failed to save sms code for tel.%s", phone);
		return 0;
	}
	return 1;
}

int check_phone_code(void *arg)
{
	const auth_info_t *info = static_cast<const auth_info_t *>(arg);
	// The column keeps 16 characters: a longer "number" must not match a stored one by its head.
	if (!is_phone_number(info->username))
		return 0;
	// find() answers NULL for a failed read too; a store fault is not a wrong code.
	table_result found;
	if (!found.take(g_smsuser_tb->find_all(g_smsuser_tb, SMSUSER_COL_PHONE, str_val(info->username), found.res()))) {
		LG_ERROR("Failed to read the sms code of tel.%s", info->username);
		return -1;
	}
	const db_row_t *row = found.first();
	if (!row) {
		wrong_counts.erase(info->username);
		return 0;
	}
	if (row->values[SMSUSER_COL_START_TIME].i + SMS_CODE_LIFE < get_sys_uptime())
		return 0;
	const char *code = col_text(row, SMSUSER_COL_CODE);
	// An empty code is one withdrawn after wrong guesses.
	if (!code[0])
		return 0;
	if (strcmp(info->password, code) != 0) {
		count_wrong_code(info->username, row);
		return 0;
	}
	wrong_counts.erase(info->username);
	// A code serves one login: one that cannot be used up is not accepted.
	if (!g_smsuser_tb->del(g_smsuser_tb, row->id)) {
		LG_ERROR("Failed to use the sms code of tel.%s", info->username);
		return -1;
	}
	return 1;
}
