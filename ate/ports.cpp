/*
 * Reports link state, speed and duplex of the WAN and LAN ports as one line of text.
 * check_LanWanInfo takes each digit of "sys.ports" as a port id, sorts it into the WAN or LAN
 * slots and lets port_text fill the slot; unused slots stay empty.
 */
#include <cctype>
#include <cstdio>

#include "ate/ate.h"
#include "ate/ate_log.h"
#include "board.h"
#include "cfm.h"

namespace {

const int SLOTS = 4;
const int SLOT_SIZE = 128;

const char *speed_text(int code)
{
	switch (code) {
	case 1: return "10M";
	case 2: return "100M";
	case 3: return "1000M";
	default: return "";
	}
}

void port_text(int phy, char *text)
{
	iof_port_status_t st{};
	int rc = iof_port_status_get(phy, &st);
	if (rc != 0) {
		ATE_LOG(ATE_FAIL, "Failed to iof_port_status_get(%d)", phy);
		snprintf(text, SLOT_SIZE, "error");
	} else if (st.link == 2) {
		snprintf(text, SLOT_SIZE, "DOWN");
	} else {
		// A speed code outside 1 to 3 leaves the middle empty, as in "UP__FULL".
		snprintf(text, SLOT_SIZE, "UP_%s_%s", speed_text(st.speed), st.duplex == 1 ? "HALF" : "FULL");
	}
}

} // namespace

/* Ports past the fourth of a kind have no slot and are not counted. */
int check_LanWanInfo(char *out, int outlen)
{
	char ports[32] = {0};
	GetValue("sys.ports", ports);
	char wan[SLOTS][SLOT_SIZE] = {}, lan[SLOTS][SLOT_SIZE] = {};
	int nwan = 0, nlan = 0;
	for (const char *p = ports; *p; p++) {
		if (!isdigit(static_cast<unsigned char>(*p)))
			continue;
		int phy = *p - '0';
		if (phyid_is_wan(phy)) {
			if (nwan < SLOTS)
				port_text(phy, wan[nwan++]);
		} else if (phyid_is_lan(phy)) {
			if (nlan < SLOTS)
				port_text(phy, lan[nlan++]);
		}
	}
	// A slot holds up to 127 characters; the labels add 23 to the WAN text and 51 to the LAN text,
	// so both fit.
	char wantext[4 * SLOT_SIZE + 32], lantext[4 * SLOT_SIZE + 64];
	snprintf(wantext, sizeof(wantext), "Wan1=%s;Wan2=%s;Wan3=%s;Wan4=%s", wan[0], wan[1], wan[2], wan[3]);
	snprintf(lantext, sizeof(lantext), "Lan1=%s;Lan2=%s;Lan3=%s;Lan4=%s;Lan5=;Lan6=;Lan7=;Lan8=;END",
		 lan[0], lan[1], lan[2], lan[3]);
	snprintf(out, outlen, "WanNum=%d;LanNum=%d;%s;%s", nwan, nlan, wantext, lantext);
	// Not a failure: ate_serve_datagram answers a result of -1 with "success:" and the text.
	return -1;
}
