/* Ownership of what C libraries hand out, freed by the library's own function. */
#ifndef PLATFORM_UTIL_C_PTR_H
#define PLATFORM_UTIL_C_PTR_H

#include <memory>

namespace fwutil {

template <typename T, auto Free>
struct c_free {
	void operator()(T *p) const { Free(p); }
};

/* c_ptr<SSL_CTX, SSL_CTX_free> */
template <typename T, auto Free>
using c_ptr = std::unique_ptr<T, c_free<T, Free>>;

} // namespace fwutil

#endif
