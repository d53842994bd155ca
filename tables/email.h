/* "auth-email": e-mail codes waiting to be used. */
#ifndef TABLES_EMAIL_H
#define TABLES_EMAIL_H

#include "dbapi_table.h"

enum {
	EMAIL_COL_ACCOUNT = 0,
	EMAIL_COL_CODE,
	EMAIL_COL_SHARE_COUNT,
	EMAIL_COL_DELETE_TIME,
	EMAIL_COL_NUM,
};

db_table_t *get_email_table(void);

#endif
