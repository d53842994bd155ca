/* Worker threads: detached, since nothing ever joins them. */
#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "msg_queue.h"

namespace {

struct Start {
	void (*fn)(void *);
	void *arg;
};

void *run_start(void *p)
{
	std::unique_ptr<Start> s(static_cast<Start *>(p));
	s->fn(s->arg);
	return nullptr;
}

} // namespace

int start_thread(void (*fn)(void *), void *arg)
{
	if (!fn) {
		errno = EINVAL;
		return 0;
	}
	pthread_attr_t attr;
	int rc = pthread_attr_init(&attr);
	if (rc) {
		errno = rc;
		return 0;
	}
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	pthread_t tid;
	auto *s = new (std::nothrow) Start{fn, arg};
	if (!s) {
		pthread_attr_destroy(&attr);
		errno = ENOMEM;
		return 0;
	}
	rc = pthread_create(&tid, &attr, run_start, s);
	pthread_attr_destroy(&attr);
	if (rc) {
		delete s;
		errno = rc;
		return 0;
	}
	return 1;
}

void set_thread_name(const char *fmt, ...)
{
	char name[16];	/* the kernel keeps 15 characters */
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	pthread_setname_np(pthread_self(), name);
}
