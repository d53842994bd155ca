/*
 * A device with the broker, the portal-module stand-in and lychgate, driven
 * through the bus and the tables as the web server and the user manager do.
 */
#ifndef SESSION_FIXTURE_H
#define SESSION_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "device.h"
#include "dbapi_table.h"

struct KernelRequest {
	std::string op;
	std::string message;	/* the JSON text, "" for requests without one */
};

/* Runs lgctl with `args` (shell words) in the fixture's root; its exit status, its output (both streams) in `out`. */
int lgctl(const std::string &args, std::string *out = nullptr);

class SessionTest : public ::testing::Test {
protected:
	testsupport::DeviceRoot root;
	testsupport::Broker broker{root};
	std::unique_ptr<testsupport::Process> portald;
	std::unique_ptr<testsupport::Process> daemon;
	std::unique_ptr<testsupport::BusRecorder> bus;

	void SetUp() override;
	void TearDown() override;
	/* How the portal module's stand-in is started: the recording backend unless a fixture says otherwise. */
	virtual std::vector<std::string> portald_argv() const;

	void set(const std::string &key, const std::string &value);
	std::string setting(const std::string &key);
	/* Starts lychgate and waits until it serves every topic. */
	void start_daemon();

	/* Every request the portal module got since it was last loaded, in order. */
	std::vector<KernelRequest> kernel_requests();
	/* The requests of one kind, after the first `skip`. */
	std::vector<KernelRequest> kernel_requests(const std::string &op, size_t skip = 0);
	/* The IPs the module holds as authorised. */
	std::vector<std::string> kernel_users();
	/* The "ExpireTime" the module holds for an authorised IP; -1 when it holds none. */
	int kernel_expire_time(const std::string &ip);
	std::vector<std::string> kernel_white(const std::string &kind);

	/* Rows as the web server writes them; the row id. */
	int add_account(const std::string &name, int period_type = 1, const std::string &period = "",
			int online_limit = 0, int conn_limit = 0, int up = 0, int down = 0);
	int add_white(int enabled, int type, const std::string &address);
	int add_client(const std::string &mac, const std::string &hostname, const std::string &remark);
	/* Announces a session as the PPPoE server or another service does. */
	void online(const std::string &type, const std::string &user, const std::string &ip,
		    const std::string &mac);
	/* Waits until the daemon has handled everything published before (the recorder sees one sync more). */
	void settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

	int online_count();
	db_row_t *online_by_mac(const std::string &mac);	/* free() it */
	db_row_t *account(int id);				/* free() it */

	/* Payloads (text) published on a topic since the recorder started, after the first `skip`. */
	std::vector<std::string> published(const std::string &topic, size_t skip = 0);
};

#endif
