#include "gateway/websrv/waits.h"

#include <random>
#include <vector>

#include "gateway/websrv/guest_caps.h"

namespace websrv {

std::string Waits::new_tag() const
{
	static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	std::random_device rd;
	std::string tag;
	do {
		tag = "w";
		for (int i = 0; i < 20; i++)
			tag += digits[rd() % 36];
	} while (waiting_.count(tag));
	return tag;
}

bool Waits::add(const std::string &tag, const std::string &msg, size_t field, evhttp_request *req, Answer answer)
{
	auto [it, fresh] = waiting_.try_emplace(tag);
	if (!fresh)
		return false;
	Entry &e = it->second;
	e.owner = this;
	e.tag = tag;
	e.msg = msg;
	e.field = field;
	e.req = req;
	e.answer = std::move(answer);
	e.timer.reset(evtimer_new(base_, on_timeout, &e));
	timeval limit{limit_s_, 0};
	if (!e.timer || evtimer_add(e.timer.get(), &limit) != 0) {
		waiting_.erase(it);
		return false;
	}
	GuestCaps::set_closecb(evhttp_request_get_connection(req), on_close, &e);
	return true;
}

bool Waits::add_until(evhttp_request *req, std::function<bool()> done, Answer answer)
{
	std::string tag = new_tag();
	if (!add(tag, "", 0, req, std::move(answer)))
		return false;
	Entry &e = waiting_.at(tag);
	e.done = std::move(done);
	e.poll.reset(event_new(base_, -1, EV_PERSIST, on_poll, &e));
	timeval every{0, 100 * 1000};
	if (!e.poll || event_add(e.poll.get(), &every) != 0) {
		GuestCaps::set_closecb(evhttp_request_get_connection(req), nullptr, nullptr);
		waiting_.erase(tag);
		return false;
	}
	return true;
}

void Waits::notify(const std::string &msg, const std::string &data)
{
	std::vector<std::string> fields;
	size_t pos = 0;
	for (;;) {
		size_t end = data.find('~', pos);
		fields.push_back(data.substr(pos, end - pos));
		if (end == std::string::npos)
			break;
		pos = end + 1;
	}
	for (size_t i = 0; i < fields.size(); i++) {
		auto it = waiting_.find(fields[i]);
		if (it != waiting_.end() && it->second.msg == msg && it->second.field == i) {
			finish(it->second, &data);
			return;
		}
	}
}

void Waits::finish(Entry &e, const std::string *data)
{
	/* The answer may close the connection: it must not call us back for an entry that is gone. */
	GuestCaps::set_closecb(evhttp_request_get_connection(e.req), nullptr, nullptr);
	evhttp_request *req = e.req;
	Answer answer = std::move(e.answer);
	std::string tag = e.tag;
	waiting_.erase(tag);
	answer(req, data);
}

void Waits::on_timeout(evutil_socket_t, short, void *arg)
{
	auto *e = static_cast<Entry *>(arg);
	e->owner->finish(*e, nullptr);
}

void Waits::on_poll(evutil_socket_t, short, void *arg)
{
	auto *e = static_cast<Entry *>(arg);
	static const std::string none;
	if (e->done())
		e->owner->finish(*e, &none);
}

void Waits::on_close(evhttp_connection *, void *arg)
{
	auto *e = static_cast<Entry *>(arg);
	std::string tag = e->tag;
	e->owner->waiting_.erase(tag);
}

} // namespace websrv
