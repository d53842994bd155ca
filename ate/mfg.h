/* Pieces shared by the setters of the manufacturing settings. */
#ifndef ATE_MFG_H
#define ATE_MFG_H

#define ATE_SSID_PREFIX "VORLAN"
#define ATE_MAX_BSS 16

/*
 * Writes a setting and its default (logged with a key masked); 0, or 1 when
 * the default configuration refused it.
 */
int ate_write_default(const char *key, const char *value);
/* Commits the settings and the factory-parameter store. */
void ate_commit_stores(void);

/* Everything derived from a base MAC for `maxbss` BSSs per radio (1 to 16). */
typedef struct {
	char nic_digits[13];	/* "HW_NIC0_ADDR" */
	char wlan0_mac[18], wlan1_mac[18], wlan2_mac[18], wan_mac[18];
	char ssid[ATE_MAX_BSS][32];	/* empty where nothing is written (BSS 5) */
} ate_mac_plan_t;

/* 0, or 1 for an address text that is no MAC or a BSS count outside 1 to 16. */
int ate_plan_macs(const char *text, int maxbss, ate_mac_plan_t *plan);

#endif
