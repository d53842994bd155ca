#include "gateway/portald/nft/url_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace portald {
namespace nft {

namespace {

void add_unique(std::vector<std::string> *list, const std::string &item)
{
	if (std::find(list->begin(), list->end(), item) == list->end())
		list->push_back(item);
}

void resolve(const std::string &host, std::vector<std::string> *addrs)
{
	addrinfo hints = {};
	hints.ai_family = AF_INET;	/* IPv6 of unauthorised guests is dropped anyway */
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *res = nullptr;
	int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
	if (rc != 0) {
		printf("portald: cannot resolve white-listed host %s: %s\n", host.c_str(), gai_strerror(rc));
		fflush(stdout);
		return;
	}
	for (addrinfo *a = res; a; a = a->ai_next) {
		char text[INET_ADDRSTRLEN];
		const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
		if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
			add_unique(addrs, text);
	}
	freeaddrinfo(res);
}

} // namespace

std::string url_host(const std::string &entry)
{
	std::string rest = entry;
	/* a scheme only where it can be one: before any path, query or fragment */
	size_t scheme = rest.find("://");
	if (scheme != std::string::npos && scheme < rest.find_first_of("/?#"))
		rest = rest.substr(scheme + 3);
	rest = rest.substr(0, rest.find_first_of("/?#"));
	size_t at = rest.rfind('@');
	if (at != std::string::npos)
		rest = rest.substr(at + 1);
	if (!rest.empty() && rest[0] == '[')	/* an IPv6 literal: nothing of ours to pass */
		return "";
	rest = rest.substr(0, rest.find(':'));
	bool sane = std::all_of(rest.begin(), rest.end(), [](char c) {
		return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
	});
	return sane ? rest : "";
}

UrlResolver::UrlResolver(long refresh_ms) : refresh_ms_(refresh_ms), thread_(&UrlResolver::run, this) {}

UrlResolver::~UrlResolver()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	wake_.notify_all();
	thread_.join();
}

void UrlResolver::set_entries(const std::vector<std::string> &entries)
{
	std::vector<std::string> hosts;
	for (const std::string &e : entries) {
		std::string h = url_host(e);
		if (!h.empty())
			add_unique(&hosts, h);
	}
	{
		std::lock_guard<std::mutex> lock(mutex_);
		hosts_ = std::move(hosts);
		generation_++;
		changed_ = true;
		fresh_ = false;
	}
	wake_.notify_all();
}

bool UrlResolver::take(std::vector<std::string> *addrs)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!fresh_)
		return false;
	fresh_ = false;
	*addrs = result_;
	return true;
}

void UrlResolver::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	while (!stop_) {
		wake_.wait_for(lock, std::chrono::milliseconds(refresh_ms_), [this] { return stop_ || changed_; });
		if (stop_)
			break;
		changed_ = false;
		std::vector<std::string> hosts = hosts_;
		unsigned long generation = generation_;
		lock.unlock();
		std::vector<std::string> addrs;
		for (const std::string &h : hosts)
			resolve(h, &addrs);
		lock.lock();
		if (generation == generation_) {	/* else a newer list is already waiting */
			result_ = std::move(addrs);
			fresh_ = true;
		}
	}
}

} // namespace nft
} // namespace portald
