#include "lychgate/core/status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "fw_root.h"
#include "lychgate/core/log.h"
#include "sysutil.h"

namespace {

std::atomic<long> counters[STATUS_COUNTERS];
std::atomic<bool> changed{false};
long started;

void write_status()
{
	std::string path = fw_path(std::string(LYCHGATE_STATUS_FILE));
	mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);	/* a fresh root may lack it */
	std::string tmp = path + ".tmp";
	FILE *f = fopen(tmp.c_str(), "we");
	if (!f) {
		LG_ERROR("cannot write %s", tmp.c_str());
		return;
	}
	fprintf(f, "pid %ld\nstarted %ld\nlogins %ld\nsms %ld\nemails %ld\n", static_cast<long>(getpid()), started,
		counters[STATUS_LOGINS].load(), counters[STATUS_SMS_SENT].load(), counters[STATUS_EMAILS_SENT].load());
	bool ok = fflush(f) == 0;
	ok &= fclose(f) == 0;
	if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
		LG_ERROR("cannot write %s", path.c_str());
		unlink(tmp.c_str());
	}
}

} // namespace

void status_count(status_counter_t counter)
{
	counters[counter]++;
	changed = true;
}

void status_start(void)
{
	started = get_sys_uptime();
	changed = false;
	write_status();
}

void status_tick(const char *, void *, unsigned int)
{
	if (changed.exchange(false))
		write_status();
}
