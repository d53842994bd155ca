/*
 * The reference of the announcement figure: a bare libmosquitto client (the
 * daemon's bus settings, libmosquitto's default in-flight window) making the
 * five publishes the daemon makes per "auth.user.online" - its mesh forward,
 * the speed and connection-limit module messages, "mesh.sync.table" and the
 * mesh "auth.update.online.users" - with the same payloads, under
 * "scale-ref/" so that no daemon acts on them.
 */
#ifndef BENCH_SCALE_RAW_PUBLISHES_H
#define BENCH_SCALE_RAW_PUBLISHES_H

#include <string>
#include <vector>

#include "watch.h"

struct Guest {
	std::string mac, ip;
	std::string announcement;	/* "type~user~IP~MAC" */
	int up, down, conn_limit;	/* the account's */
};

/* Seconds from the first publish to the last one heard by `watch`; negative on failure. */
double raw_publishes_s(Watch &watch, const std::string &node, const std::vector<Guest> &guests);

#endif
