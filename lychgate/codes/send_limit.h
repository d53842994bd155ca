/*
 * Caps on the verification codes the daemon sends, so that nobody floods a
 * phone or mailbox through the portal, runs up the gateway's bill or buys
 * unlimited rounds of guesses: at most so many codes per address (phone
 * number or e-mail address) in any hour, and so many for the whole device
 * in any minute. Every send that passes counts, whatever the peer answers,
 * since a send that failed may still have reached the address.
 *
 * Any thread may call send_limiter::take(); the limiter keeps the times of
 * the last hour's sends in memory.
 */
#ifndef LYCHGATE_SEND_LIMIT_H
#define LYCHGATE_SEND_LIMIT_H

#include <deque>
#include <map>
#include <mutex>
#include <string>

enum { SEND_LIMIT_HOUR = 3600, SEND_LIMIT_MINUTE = 60 };

typedef enum {
	SEND_ALLOWED = 0,
	SEND_ADDRESS_CAPPED = 1,	/* the address had its codes for this hour */
	SEND_DEVICE_CAPPED = 2,		/* the device had its codes for this minute */
} send_verdict_t;

typedef struct {
	int per_address_hour;
	int per_device_minute;
} send_caps_t;

/*
 * The caps in settings `address_key` and `device_key`; a value that is not
 * a number from 1 to 100000 gives the key's listed default (cfm_keys.h).
 */
send_caps_t send_caps_from(const char *address_key, const char *device_key);

class send_limiter {
public:
	/*
	 * Counts a send to `address` at `now` (seconds, a clock that never goes
	 * back) and answers SEND_ALLOWED, unless a cap is reached: then nothing
	 * is counted. The address cap is checked first.
	 */
	send_verdict_t take(const std::string &address, long now, const send_caps_t &caps);

private:
	void forget_before(long now);

	std::mutex lock_;
	std::map<std::string, std::deque<long>> by_address_;
	std::deque<long> device_;
	long swept_ = 0;
};

#endif
