/*
 * One device for the agent's tests: its own root (FW_ROOT) with the board
 * and RF stand-ins and `ate` bound to 127.0.0.1:7329 of the test's network
 * namespace; the station is tools/ate-station, or raw datagrams.
 */
#ifndef ATE_DEVICE_H
#define ATE_DEVICE_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ate/station_text.h"
#include "device.h"

struct StationReply {
	int rc;			/* ate-station's exit status: 0 success, 1 error, 3 failed pairs, 4 none */
	std::string text;	/* the decrypted reply, without the line end */
};

class AteDevice : public ::testing::Test {
protected:
	void SetUp() override;

	/* Settings ("" store), default configuration ("default") or factory store ("factory"). */
	void set(const std::string &key, const std::string &value, const std::string &store = "");
	/* The value, or "<unset>". */
	std::string get(const std::string &key, const std::string &store = "");

	void start_board(const std::vector<std::string> &args = {});
	void start_art();
	void start_ate(const std::map<std::string, std::string> &env = {});

	StationReply station(const std::string &command, int timeout_s = 15);
	/* Sends raw bytes from a socket of its own; the reply datagram's bytes, or none in time. */
	bool raw(const std::string &bytes, std::string *reply, int timeout_ms = 5000);
	std::string ctl(const std::string &tool_and_args);

	std::string ate_output() const { return ate_->output(); }
	size_t count_in_output(const std::string &text) const;

	testsupport::DeviceRoot root_;
	std::unique_ptr<testsupport::Process> board_, art_, ate_;
};

std::string shell_quote(const std::string &s);

#endif
