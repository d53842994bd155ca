/*
 * The login results of a benchmark, as the web server's stand-in records
 * them: "portal.auth.result" notifications of logins whose record carries
 * "~bench<sequence number>~", followed in ROOT/var/websrv/localmsg.jsonl,
 * and the daemon's mesh forwards of those logins as heard on the bus.
 */
#ifndef BENCH_SUPPORT_NOTIFICATIONS_H
#define BENCH_SUPPORT_NOTIFICATIONS_H

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Result {
	Clock::time_point seen;
	int code;
	Clock::time_point forwarded;	/* epoch when not heard */
};

/* Follows the stand-in's record of notifications; login results by sequence number. */
class Notifications {
public:
	bool start(const std::string &root)
	{
		std::string path = root + "/var/websrv/localmsg.jsonl";
		fd_ = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
		ino_ = inotify_init1(IN_CLOEXEC);
		if (fd_ < 0 || ino_ < 0 || inotify_add_watch(ino_, path.c_str(), IN_MODIFY) < 0) {
			fprintf(stderr, "bench: cannot follow %s\n", path.c_str());
			return false;
		}
		reader_ = std::thread([this] { follow(); });
		return true;
	}
	~Notifications()
	{
		stop_ = true;
		if (reader_.joinable())
			reader_.join();
		if (fd_ >= 0)
			close(fd_);
		if (ino_ >= 0)
			close(ino_);
	}
	/* Waits until every login of [first, end) is answered; false on timeout. */
	bool wait(int first, int end, Clock::duration limit)
	{
		std::unique_lock<std::mutex> lock(m_);
		return cv_.wait_for(lock, limit, [&] {
			auto from = results_.lower_bound(first);
			return from != results_.end() && std::distance(from, results_.lower_bound(end)) == end - first;
		});
	}
	/* Any login answered from `first` on. */
	bool any_from(int first)
	{
		std::lock_guard<std::mutex> lock(m_);
		return results_.lower_bound(first) != results_.end();
	}
	Result at(int seq)
	{
		std::lock_guard<std::mutex> lock(m_);
		auto it = results_.find(seq);
		Result r = it == results_.end() ? Result{Clock::time_point(), -1, Clock::time_point()} : it->second;
		auto fwd = forwards_.find(seq);
		if (fwd != forwards_.end())
			r.forwarded = fwd->second;
		return r;
	}
	/* A login record lychgate handed on to the mesh. */
	void forwarded(const char *payload, int len, Clock::time_point seen)
	{
		std::string rec(payload, static_cast<size_t>(len > 0 ? len : 0));
		size_t at = rec.find("~bench");
		if (at == std::string::npos)
			return;
		std::lock_guard<std::mutex> lock(m_);
		forwards_.emplace(atoi(rec.c_str() + at + 6), seen);
		cv_.notify_all();
	}
	/* Waits until lychgate's mesh forward of login `seq` is heard; false on timeout. */
	bool wait_forward(int seq, Clock::duration limit)
	{
		std::unique_lock<std::mutex> lock(m_);
		return cv_.wait_for(lock, limit, [&] { return forwards_.count(seq) > 0; });
	}

private:
	void follow()
	{
		std::string pending;
		char buf[65536];
		while (!stop_) {
			pollfd p = {ino_, POLLIN, 0};
			if (poll(&p, 1, 50) > 0 && read(ino_, buf, sizeof(buf)) < 0)
				continue;
			ssize_t n;
			while ((n = read(fd_, buf, sizeof(buf))) > 0)
				pending.append(buf, static_cast<size_t>(n));
			size_t nl;
			auto now = Clock::now();
			while ((nl = pending.find('\n')) != std::string::npos) {
				take(pending.substr(0, nl), now);
				pending.erase(0, nl + 1);
			}
		}
	}
	void take(const std::string &line, Clock::time_point now)
	{
		std::unique_ptr<cJSON, void (*)(cJSON *)> obj(cJSON_Parse(line.c_str()), cJSON_Delete);
		const char *msg = cJSON_GetStringValue(cJSON_GetObjectItem(obj.get(), "msg"));
		const char *data = cJSON_GetStringValue(cJSON_GetObjectItem(obj.get(), "data"));
		int code = 0, seq = 0, portal = 0;
		if (!msg || strcmp(msg, "portal.auth.result") != 0 || !data ||
		    sscanf(data, "%d~bench%d~%d", &code, &seq, &portal) != 3)
			return;
		std::lock_guard<std::mutex> lock(m_);
		results_.emplace(seq, Result{now, code, Clock::time_point()});
		cv_.notify_all();
	}

	int fd_ = -1, ino_ = -1;
	std::atomic<bool> stop_{false};
	std::thread reader_;
	std::mutex m_;
	std::condition_variable cv_;
	std::map<int, Result> results_;
	std::map<int, Clock::time_point> forwards_;
};

} // namespace bench

#endif
