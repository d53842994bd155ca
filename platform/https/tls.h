/* The TLS side of the server: the device's certificate and the context made from it. */
#ifndef PLATFORM_HTTPS_TLS_H
#define PLATFORM_HTTPS_TLS_H

#include <openssl/ssl.h>

#include "platform/util/c_ptr.h"

namespace https {

using ssl_ctx_ptr = fwutil::c_ptr<SSL_CTX, SSL_CTX_free>;

/* Where the certificate and its key live under the device root. */
constexpr const char *cert_dir = "/cfg/https";
constexpr const char *cert_file = "/cfg/https/server.crt";
constexpr const char *key_file = "/cfg/https/server.key";

/*
 * A server context with the device's certificate. At the first start an
 * EC P-256 key (mode 0600) and a self-signed certificate for the names of
 * the setting "https.server.san" are made; later starts read them back.
 * nullptr, logged, when they can be neither read nor made.
 */
ssl_ctx_ptr server_tls_context();

} // namespace https

#endif
