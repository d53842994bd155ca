#include "cfm.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cfm/cfm_store.h"

namespace cfm {

/* No exception may reach daemon code: a failed allocation is a failed call. */
template <typename F>
static int guarded(int on_error, F f)
{
	try {
		return f();
	} catch (...) {
		return on_error;
	}
}

int copy_value(Store &store, const char *key, char *buf, size_t size)
{
	if (!key || !buf)
		return 0;
	return guarded(0, [&] {
		std::string value;
		if (!store.get(key, &value))
			return 0;
		// A long value is cut to size - 1 characters and terminated. With size 0 nothing is
		// written and the call only tells whether the key exists.
		if (size > 0)
			snprintf(buf, size, "%s", value.c_str());
		return 1;
	});
}

int set_value(Store &store, const char *key, const char *value)
{
	if (!key || !value)
		return -1;
	return guarded(-1, [&] { return store.set(key, value) ? 0 : -1; });
}

int commit_store(Store &store)
{
	return guarded(-1, [&] {
		std::string err;
		if (store.commit(&err))
			return 0;
		fprintf(stderr, "cfm: commit failed: %s\n", err.c_str());
		return -1;
	});
}

} // namespace cfm

int GetValueN(const char *key, char *buf, size_t size)
{
	return cfm::copy_value(cfm::settings(), key, buf, size);
}

// A missing key, text that is no number and a failure all give 0, just as a stored zero does.
int prod_cfm_get_int_val(const char *key)
{
	if (!key)
		return 0;
	return cfm::guarded(0, [&] {
		std::string text;
		if (!cfm::settings().get(key, &text))
			return 0;
		const char *start = text.c_str();
		char *end;
		errno = 0;
		long v = strtol(start, &end, 10);
		while (*end == ' ' || *end == '\t')
			end++;
		// Only blanks may follow the number: "12 " gives 12, "12x" gives 0. The int limits matter
		// where long is wider than int.
		if (end == start || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
			return 0;
		return static_cast<int>(v);
	});
}

int prod_cfm_set_int_val(const char *key, int value)
{
	// The longest int, "-2147483648", needs 12 bytes with its terminator.
	char buf[16];
	snprintf(buf, sizeof(buf), "%d", value);
	return prod_cfm_set_val(key, buf);
}

int prod_cfm_set_val(const char *key, const char *value)
{
	return cfm::set_value(cfm::settings(), key, value);
}

int prod_cfm_commit(void)
{
	return cfm::commit_store(cfm::settings());
}

// Under the linker's --wrap=SetValue option, calls to SetValue arrive here.
int __wrap_SetValue(const char *key, const char *value)
{
	return prod_cfm_set_val(key, value);
}

int CommitCfm(void)
{
	return prod_cfm_commit();
}

unsigned long long prod_cfm_generation(void)
{
	static std::atomic<unsigned long long> failures{0};
	try {
		return cfm::settings().generation();
	} catch (...) {
		/* an answer never given before: the caller reads again */
		return ~0ULL - failures++;
	}
}

int cfms_set_default_cfg(const char *key, const char *value)
{
	if (cfm::set_value(cfm::defaults(), key, value) != 0)
		return -1;
	return cfm::commit_store(cfm::defaults());
}

int cfms_get_default_cfg(const char *key, char *buf, size_t size)
{
	return cfm::copy_value(cfm::defaults(), key, buf, size);
}
