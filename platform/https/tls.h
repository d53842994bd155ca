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
 * At the server's start: at the first start ever an EC P-256 key (mode
 * 0600) and a self-signed certificate for the names of the setting
 * "https.server.san" are made, by the openssl tool, so that the TLS
 * library's code and tables (some 4 MiB resident) enter this process only
 * with the first guest; later starts find them. false, logged, when the
 * pair is missing and cannot be made.
 */
bool prepare_certificate();
/*
 * A server context with the prepared pair, made for the first guest;
 * nullptr, logged, when the pair cannot be read or does not fit.
 */
ssl_ctx_ptr server_tls_context();

} // namespace https

#endif
