/*
 * Applies manufacturing settings given as one name and value or as a batch of KEY=VALUE pairs.
 * ateNvram looks the name up in the first command table and calls its setter; a name it does not
 * find is taken as batch text for set_all_command. That cuts the text at ';', parses each piece
 * with split_pair and calls the setter from the second table. Keys outside that table go to
 * set_nvram_value, which writes the network keys. The stored request words serve setters that log
 * the request.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "apmib.h"
#include "ate/ate.h"
#include "ate/ate_log.h"
#include "ate/mfg.h"
#include "cfm.h"

namespace {

typedef int (*setter_t)(const char *value);

const struct {
	const char *name;
	setter_t set;
} nvram_commands[] = {
	{"MAC", set_default_mac},
	{"BOOT_WAIT", set_boot_wait},
	{"PIN", set_pincode},
	{"SSID", set_ssid},
	{"SN", set_SN},
	{"COUNTRY", set_Country},
	{"MAXPOWER", set_Maxpower},
	{"WPS", set_WPS},
	{"CHANNEL", set_channel},
	{"WAIT_TIME", set_wait_time},
	{"WPA_PW", set_WPA_PWD},
	{"RFTestFlag", set_RFTestFlag},
	{"ThroughputTestFlag", set_ThroughputTestFlag},
	{"FinishTestFlag", set_FinishTestFlag},
	{"BootWaitFlag", set_BootWaitTestFlag},
	{"MeshID", set_MeshID},
	{"MeshPW", set_MeshPW},
	{"MeshGroupSn", set_MeshGroupSn},
};

struct command_entry {
	char name[32];
	setter_t set;
};

// Must match the entries below: a smaller number does not compile, and a larger one leaves entries
// with an empty name and a null setter.
const int BUILD_IN_COUNT = 18;

const command_entry build_in_commands[BUILD_IN_COUNT] = {
	{"MAC", set_default_mac},
	{"PIN", set_pincode},
	{"SN", set_SN},
	{"WPA_PW", set_WPA_PWD},
	{"SSID", set_ssid},
	{"COUNTRY", set_Country},
	{"MAXPOWER", set_Maxpower},
	{"channel", set_channel},
	{"boot_wait", set_boot_wait},
	{"wait_time", set_wait_time},
	{"WPS", set_WPS},
	{"RFTestFlag", set_RFTestFlag},
	{"ThroughputTestFlag", set_ThroughputTestFlag},
	{"FinishTestFlag", set_FinishTestFlag},
	{"BootWaitFlag", set_BootWaitTestFlag},
	{"MeshID", set_MeshID},
	{"MeshPW", set_MeshPW},
	{"MeshGroupSn", set_MeshGroupSn},
};

const struct {
	const char *key;
	const char *setting;
} network_keys[] = {
	{"MTU_STATIC", "wan1.staticMTU"},
	{"MTU_DHCP", "wan1.dynamicMTU"},
	{"MTU_PPPOE", "wan1.ppoe.mtu"},
	{"MTU_PPTP", "wan1.pptp.mtu"},
	{"MTU_L2TP", "wan1.l2tp.mtu"},
};

const int BATCH_SIZE = 1024;
const int PAIR_MAX = 127;
const int KEY_MAX = 31;
const int VALUE_SIZE = 128;
const char space[] = " \t\n\r\v\f";

// Points at the caller's array without copying it, so the array has to stay valid as long as its
// words may be asked for.
char **request_words;

/* The setting a network key of a batch writes; null for any other key. */
const char *network_setting(const char *key)
{
	// Case counts here, unlike in the command tables: "mtu_static" yields null.
	for (const auto &n : network_keys)
		if (strcmp(key, n.key) == 0)
			return n.setting;
	return nullptr;
}

void init_command_entry(command_entry *dst)
{
	memcpy(dst, build_in_commands, sizeof(build_in_commands));
}

// Needs a terminated string in out; text that does not fit is cut, and the NUL stays within
// outlen.
void append(char *out, int outlen, const char *text)
{
	size_t used = strlen(out);
	if (used + 1 < static_cast<size_t>(outlen))
		snprintf(out + used, outlen - used, "%s", text);
}

/* Key and value of "KEY=VALUE"; false when either is missing or past its limit. */
bool split_pair(const char *piece, char *key, char *value, bool *too_long)
{
	*too_long = false;
	const char *eq = strchr(piece, '=');
	if (!eq || eq == piece)
		return false;
	size_t klen = eq - piece;
	/* "%[^=]=%s": the value is the first run of non-space characters after '=' */
	const char *v = eq + 1 + strspn(eq + 1, space);
	// The value ends at the first space: "SSID=my net" gives "my", while "SSID= " has no value and
	// the piece is skipped.
	size_t vlen = strcspn(v, space);
	if (vlen == 0)
		return false;
	if (strlen(piece) > PAIR_MAX || klen > KEY_MAX || vlen >= VALUE_SIZE) {
		*too_long = true;
		return false;
	}
	memcpy(key, piece, klen);
	key[klen] = '\0';
	memcpy(value, v, vlen);
	value[vlen] = '\0';
	return true;
}

} // namespace

void ate_set_request_words(char **argv) { request_words = argv; }

const char *ate_request_word(int i)
{
	if (!request_words)
		return "";
	// Walks from word 0, so that nothing past the terminating null pointer is read for a large
	// index.
	for (int k = 0; k <= i; k++)
		if (!request_words[k])
			return "";
	return request_words[i];
}

int ateNvram(int, char **argv, char *out, int outlen)
{
	if (!argv[1] || strcasecmp(argv[1], "set") != 0) {
		ATE_LOG(ATE_INFO, "parameter {%s} is error, should be \"set\"", argv[1] ? argv[1] : "");
		return 1;
	}
	if (!argv[2])
		return 1;
	for (const auto &cmd : nvram_commands) {
		if (strcasecmp(argv[2], cmd.name) == 0) {
			if (!argv[3])
				return 1;
			return cmd.set(argv[3]);
		}
	}
	/* the reply stays "success" (stations rely on it), but the station's mistake shows */
	if (network_setting(argv[2]))
		ATE_LOG(ATE_FAIL, "%s not applied: a network key is set only as a pair, %s=VALUE", argv[2],
			argv[2]);
	return set_all_command(argv, out, outlen);
}

// Returns 0 when nothing failed, -1 when a setter or a limit refused a pair, and 1 for unusable
// input, no memory or a failed network write; among pairs the last failure decides. A refusal does
// not stop the pairs after it: "boot_wait=3;SSID=x" still runs set_ssid, and out names boot_wait=3
// because set_boot_wait returns 1.
int set_all_command(char **argv, char *out, int outlen)
{
	if (!out || outlen <= 0) {
		ATE_LOG(ATE_INFO, "param error.");
		return 1;
	}
	const char *batch_text = argv[2];
	if (!batch_text)
		return 1;
	// 1023 characters still fit the copy with their NUL, so the snprintf below cannot cut a pair
	// short.
	if (strlen(batch_text) >= BATCH_SIZE) {
		snprintf(out, outlen, "batch longer than %d characters", BATCH_SIZE - 1);
		return 1;
	}
	command_entry commands[BUILD_IN_COUNT];
	init_command_entry(commands);
	char batch[BATCH_SIZE];
	snprintf(batch, sizeof(batch), "%s", batch_text);
	std::unique_ptr<char[]> value(new (std::nothrow) char[VALUE_SIZE]);
	if (!value) {
		ATE_LOG(ATE_INFO, "failed to alloc mem.");
		return 1;
	}
	snprintf(out, outlen, "error:");
	int ret = 0;
	char *save = nullptr;
	// strtok_r skips empty pieces and writes NULs into the text, so it works on the copy and
	// argv[2] stays whole.
	for (char *piece = strtok_r(batch, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
		char key[KEY_MAX + 1];
		bool too_long;
		if (!split_pair(piece, key, value.get(), &too_long)) {
			/* a pair past the limits would be written cut short: refused like a failed setter */
			if (too_long) {
				append(out, outlen, piece);
				append(out, outlen, ";");
				ret = -1;
			}
			continue;
		}
		const command_entry *hit = nullptr;
		for (const auto &c : commands) {
			if (strcasecmp(key, c.name) == 0) {
				hit = &c;
				break;
			}
		}
		if (hit) {
			ATE_LOG(ATE_INFO, "Build-in command set [%s]=[%s]", key, ate_mask_value(key, value.get()));
			if (hit->set(value.get()) != 0) {
				append(out, outlen, piece);
				append(out, outlen, ";");
				ret = -1;
			}
		} else {
			/* only a network key's value is used; any other may be a piece of a key */
			ATE_LOG(ATE_INFO, "No build-in command found : set to nvram [%s]=[%s].", key,
				network_setting(key) ? value.get() : ATE_MASK);
			if (set_nvram_value(key, value.get()) != 0) {
				ATE_LOG(ATE_INFO, "failed to set to nvram.");
				ret = 1;
			}
		}
	}
	return ret;
}

// A key that is no network key writes nothing, yet the stores are committed and the result is 0.
int set_nvram_value(const char *key, const char *value)
{
	if (!key || !value)
		return 1;
	const char *setting = network_setting(key);
	if (setting) {
		if (ate_write_default(setting, value))
			return 1;
	} else {
		ATE_LOG(ATE_INFO, "Unknown key : %s", key);
	}
	ate_commit_stores();
	return 0;
}
