/*
 * The portal module on nftables killed mid-session: its rules stay in the
 * kernel while it is down, so nobody loses access and nobody gains it, and
 * the restarted backend adopts the kernel's set instead of starting empty.
 */
#include "e2e_fixture.h"

#include "../portal/portal_rows.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::string lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
	return text;
}

std::string text_of(const cJSON *item) { return cJSON_IsString(item) ? item->valuestring : ""; }

/* The "IP MAC" pairs of every address-and-MAC concatenation in nft's JSON, in whichever order it keys them. */
void collect_concats(const cJSON *node, std::set<std::string> *out)
{
	const cJSON *child;
	cJSON_ArrayForEach(child, node) {
		if (child->string && strcmp(child->string, "concat") == 0 && cJSON_GetArraySize(child) == 2) {
			std::string a = text_of(cJSON_GetArrayItem(child, 0)), b = text_of(cJSON_GetArrayItem(child, 1));
			if (a.find(':') != std::string::npos)
				std::swap(a, b);
			out->insert(a + " " + lower(b));
		} else {
			collect_concats(child, out);
		}
	}
}

std::set<std::string> kernel_pairs(const std::string &nft_json)
{
	std::set<std::string> out;
	Json tree(cJSON_Parse(nft_json.c_str()), cJSON_Delete);
	collect_concats(tree.get(), &out);
	return out;
}

/* The "IP MAC" pairs of the users `portalctl state` shows. */
std::set<std::string> backend_pairs(const std::string &state)
{
	std::set<std::string> out;
	Json tree(cJSON_Parse(state.c_str()), cJSON_Delete);
	const cJSON *u;
	cJSON_ArrayForEach(u, cJSON_GetObjectItemCaseSensitive(tree.get(), "Users"))
		out.insert(text_of(cJSON_GetObjectItemCaseSensitive(u, "Ip")) + " " +
			   lower(text_of(cJSON_GetObjectItemCaseSensitive(u, "Mac"))));
	return out;
}

TEST_F(E2eTest, KilledModuleKeepsEveryGuestWhereItWasAndAdoptsTheKernelsSet)
{
	int id = add_portal_of(LoginKind::onekey);
	portaltest::add_interface("guest", 1, id);	/* the second guest comes in by Wi-Fi */
	start_daemon();
	auto in = join("192.168.0.10", "02:00:00:00:00:10");
	auto out = join("192.168.0.11", "02:00:00:00:00:11", "guest");
	ASSERT_EQ(log_in(*in, LoginKind::onekey, browse(*in)).result_class(), "ok");
	ASSERT_TRUE(on_internet(browse(*in)));
	const std::set<std::string> authorised = {"192.168.0.10 02:00:00:00:00:10"};
	ASSERT_EQ(kernel_pairs(kernel_set()), authorised) << kernel_set();

	portald->signal(SIGKILL);
	ASSERT_NE(portald->wait(5s), -1);
	// Down: the kernel still holds its rules.
	EXPECT_TRUE(on_internet(browse(*in)));
	EXPECT_TRUE(pings(*in));
	std::string answer = browse(*out);
	EXPECT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_FALSE(pings(*out));
	EXPECT_EQ(kernel_pairs(kernel_set()), authorised) << kernel_set();

	ASSERT_TRUE(start_module()) << portald->output();
	// Restarted: the backend holds what the kernel holds, which is what the
	// tables hold; the guests stand where they stood.
	EXPECT_EQ(backend_pairs(backend_state()), authorised) << backend_state();
	EXPECT_EQ(kernel_pairs(kernel_set()), authorised) << kernel_set();
	EXPECT_EQ(online_count(), 1);
	db_row_t *row = online_by_mac("02:00:00:00:00:10");
	EXPECT_NE(row, nullptr);
	free(row);
	EXPECT_TRUE(on_internet(browse(*in)));
	answer = browse(*out);
	EXPECT_TRUE(at_portal(answer, id)) << answer;

	// The new guest logs in through the restarted backend.
	ASSERT_EQ(log_in(*out, LoginKind::onekey, answer).result_class(), "ok");
	answer = browse(*out);
	EXPECT_TRUE(on_internet(answer)) << answer;
	EXPECT_TRUE(pings(*out));
	EXPECT_EQ(kernel_pairs(kernel_set()),
		  (std::set<std::string>{"192.168.0.10 02:00:00:00:00:10", "192.168.0.11 02:00:00:00:00:11"}));
}

TEST_F(E2eTest, AGuestIdleWhileTheModuleIsDownAgesOutAtItsRestart)
{
	int id = add_portal_of(LoginKind::onekey);
	start_daemon();
	set_aging_time(2);
	auto guest = join("192.168.0.10", "02:00:00:00:00:10");
	ASSERT_EQ(log_in(*guest, LoginKind::onekey, browse(*guest)).result_class(), "ok");
	ASSERT_TRUE(on_internet(browse(*guest)));

	portald->signal(SIGKILL);
	ASSERT_NE(portald->wait(5s), -1);
	std::this_thread::sleep_for(3s);	// idle past the aging time, with nobody to see it
	ASSERT_TRUE(start_module()) << portald->output();
	// The restart finds the guest idle: out of the kernel and the backend at
	// once, out of the tables once the daemon hears of it.
	EXPECT_EQ(kernel_pairs(kernel_set()), std::set<std::string>()) << kernel_set();
	EXPECT_EQ(backend_pairs(backend_state()), std::set<std::string>()) << backend_state();
	std::string answer = browse(*guest);
	EXPECT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_TRUE(eventually([&] { return online_count() == 0; }, 20s)) << portald->output();
}

// A kick the module could not hear of, since it was down, is not lost: once
// it is back (and has adopted the kernel's set) the kicked guest is held.
TEST_F(E2eTest, AGuestKickedWhileTheModuleIsDownIsHeldOnceItIsBack)
{
	int id = add_portal_of(LoginKind::onekey);
	portaltest::add_interface("guest", 1, id);
	start_daemon();
	auto kicked = join("192.168.0.10", "02:00:00:00:00:10");
	auto staying = join("192.168.0.11", "02:00:00:00:00:11", "guest");
	for (auto *g : {kicked.get(), staying.get()})
		ASSERT_EQ(log_in(*g, LoginKind::onekey, browse(*g)).result_class(), "ok");

	portald->signal(SIGKILL);
	ASSERT_NE(portald->wait(5s), -1);
	std::string out;
	ASSERT_EQ(testsupport::run_cmd(testsupport::bin_dir() + "/lgctl kick ip 192.168.0.10 2>&1", &out), 0) << out;
	EXPECT_EQ(online_count(), 1);

	ASSERT_TRUE(start_module()) << portald->output();
	const std::set<std::string> left = {"192.168.0.11 02:00:00:00:00:11"};
	EXPECT_TRUE(eventually([&] { return kernel_pairs(kernel_set()) == left; }, 20s)) << kernel_set();
	EXPECT_EQ(backend_pairs(backend_state()), left) << backend_state();
	std::string answer = browse(*kicked);
	EXPECT_TRUE(at_portal(answer, id)) << answer;
	EXPECT_TRUE(on_internet(browse(*staying)));
}

} // namespace
