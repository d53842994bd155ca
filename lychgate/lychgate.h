/* Records and handles shared by the units of the authentication daemon. */
#ifndef LYCHGATE_H
#define LYCHGATE_H

#include "dbapi_table.h"

/* Filled by initialize(), never closed; used directly by every unit. */
extern db_table_t *g_acct_tb;		/* "auth-account" */
extern db_table_t *g_online_tb;		/* "auth-online" */
extern db_table_t *g_white_tb;		/* "auth-white" */
extern db_table_t *g_smsuser_tb;	/* "auth-smsuser" */
extern db_table_t *g_emailuser_tb;	/* "auth-email" */

#endif
