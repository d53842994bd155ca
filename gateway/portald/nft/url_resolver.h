/*
 * The URL white list as addresses: the host of every entry, resolved in
 * this network namespace on a worker thread of its own (never on the
 * control path), again when the list changes and at least every refresh
 * period. Each lookup is bounded by the resolver's own time limit.
 */
#ifndef PORTALD_NFT_URL_RESOLVER_H
#define PORTALD_NFT_URL_RESOLVER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portald {
namespace nft {

/* The host of a URL ("http://a.example:8080/x" -> "a.example") or of a bare name; "" for none. */
std::string url_host(const std::string &entry);

class UrlResolver {
public:
	/* `refresh_ms`: the longest time between two lookups of an unchanged list. */
	explicit UrlResolver(long refresh_ms);
	~UrlResolver();
	UrlResolver(const UrlResolver &) = delete;
	UrlResolver &operator=(const UrlResolver &) = delete;

	/* A new list to resolve now. */
	void set_entries(const std::vector<std::string> &entries);
	/*
	 * The addresses of the latest lookup of the current list, once: true
	 * with them in `addrs` when there is a result not taken yet.
	 */
	bool take(std::vector<std::string> *addrs);

private:
	void run();

	long refresh_ms_;
	std::mutex mutex_;
	std::condition_variable wake_;
	std::vector<std::string> hosts_;
	unsigned long generation_ = 0;	/* of hosts_ */
	bool stop_ = false, changed_ = false, fresh_ = false;
	std::vector<std::string> result_;
	std::thread thread_;
};

} // namespace nft
} // namespace portald

#endif
