/*
 * The settings the daemons, the gateway and their tools read: one record
 * per key (or per family of keys built at the read), with its type, its
 * default and who writes it. A reader with a default takes it from here,
 * so the reference in docs/ (tools/settings-ref) and the code cannot part.
 *
 * A key may hold a placeholder in braces for the part built at the read
 * ("debug.{module}", "wifi.{ifname}.ssid"); it stands for one or more
 * characters other than '.'.
 */
#ifndef CFM_KEYS_H
#define CFM_KEYS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
	CFM_KEY_TEXT,
	CFM_KEY_INT,
} cfm_key_type_t;

typedef enum {
	CFM_STORE_SETTINGS,	/* the settings store (cfm) */
	CFM_STORE_FACTORY,	/* the factory-parameter store (cfm --factory) */
} cfm_store_t;

typedef struct {
	const char *key;
	cfm_key_type_t type;
	cfm_store_t store;
	const char *def;	/* the value an unset key stands for; NULL: none ("" or 0) */
	const char *readers;	/* the programs that read it */
	const char *writer;	/* who sets it */
	const char *meaning;
	int test_only;		/* a device never has it; tests steer the device with it */
} cfm_key_t;

/* Every record, in the reference's order; `n` gets their number. */
const cfm_key_t *cfm_keys(size_t *n);
/* The record of `key` (a placeholder matches its built part); NULL when unlisted. */
const cfm_key_t *cfm_key_find(const char *key);
/* The listed default of `key` as a number; 0 when it has none. */
int cfm_key_default_int(const char *key);
/* The listed default of `key`; "" when it has none. */
const char *cfm_key_default(const char *key);

#ifdef __cplusplus
}
#endif

#endif
