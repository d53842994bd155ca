/* "auth-smsuser": SMS codes waiting to be used. */
#ifndef TABLES_SMSUSER_H
#define TABLES_SMSUSER_H

#include "dbapi_table.h"

enum {
	SMSUSER_COL_PHONE = 0,
	SMSUSER_COL_CODE,
	SMSUSER_COL_START_TIME,
	SMSUSER_COL_NUM,
};

db_table_t *get_smsuser_table(void);

#endif
