/*
 * GetValue should stay near the one stat() it makes to notice other
 * processes' commits, and get_dbg_level, on nearly every log call, well
 * below it: it keeps each level until the store changes. Measures both on a
 * committed store of 500 keys against a bare stat() of the same file, prints
 * them and their ratios; exits 1 when GetValue is above 3x or get_dbg_level
 * above 0.5x.
 * usage: cfm_get_bench [calls]   (a temporary device root of its own)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cfm.h"
#include "fw_cmdline.h"
#include "prod_common_debug.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double ns_per_call(long calls, F f)
{
	auto t0 = Clock::now();
	for (long i = 0; i < calls; i++)
		f(i);
	return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		fputs("usage: cfm_get_bench [CALLS]\n"
		      "Times GetValue against a plain stat() over CALLS calls (1000000), in a scratch root.\n",
		      stdout);
		return 0;
	}
	char *end = nullptr;
	long calls = argc > 1 ? strtol(argv[1], &end, 10) : 1000000;
	if (argc > 2 || (end && (*end || calls <= 0)))
		return fw_bad_argument("cfm_get_bench", argv[argc > 2 ? 2 : 1]);
	char tmpl[] = "/tmp/cfmbench.XXXXXX";
	if (!mkdtemp(tmpl))
		return 2;
	setenv("FW_ROOT", tmpl, 1);
	for (int i = 0; i < 500; i++)
		prod_cfm_set_val(("key." + std::to_string(i)).c_str(), "some value of a setting");
	prod_cfm_set_int_val("debug.lychgate", 2);
	if (prod_cfm_commit() != 0)
		return 2;

	std::string file = std::string(tmpl) + "/cfg/settings.cfm";
	double raw = ns_per_call(calls, [&](long) {
		struct stat st;
		stat(file.c_str(), &st);
	});
	double get = ns_per_call(calls, [](long) {
		char buf[64];
		GetValue("debug.lychgate", buf);
	});
	double level = ns_per_call(calls, [](long) { get_dbg_level("lychgate"); });
	std::filesystem::remove_all(tmpl);

	printf("stat():        %8.1f ns/call\n", raw);
	printf("GetValue:      %8.1f ns/call, ratio %.2f\n", get, get / raw);
	printf("get_dbg_level: %8.1f ns/call, ratio %.2f\n", level, level / raw);
	return get / raw > 3.0 || level / raw > 0.5 ? 1 : 0;
}
