/* The TLS side of the server: the device's certificate and the context made from it. */
#ifndef PLATFORM_HTTPS_TLS_H
#define PLATFORM_HTTPS_TLS_H

#include <openssl/ssl.h>

#include <string>

#include "platform/util/c_ptr.h"

namespace https {

using ssl_ctx_ptr = fwutil::c_ptr<SSL_CTX, SSL_CTX_free>;

/* Where the certificate and its key live under the device root. */
constexpr const char *cert_dir = "/cfg/https";
constexpr const char *cert_file = "/cfg/https/server.crt";
constexpr const char *key_file = "/cfg/https/server.key";
/* The names the certificate was made for, as given to the openssl tool. */
constexpr const char *names_file = "/cfg/https/server.san";

/*
 * Makes the certificate again, with the same key, when `san` (the
 * "https.server.san" setting when set) is not what it was made for. Any
 * thread. false, logged, when `san` is no list of DNS:name and IP:address
 * entries or the certificate cannot be made.
 */
bool set_certificate_names(const std::string &san);

/*
 * At the server's start: at the first start ever an EC P-256 key (mode
 * 0600) and a self-signed certificate are made, by the openssl tool, so
 * that the TLS library's code and tables (some 4 MiB resident) enter this
 * process only with the first guest; later starts find them. The names are
 * the setting "https.server.san", else those the certificate was last made
 * for (names_file), else the default. A pair from before names_file was
 * kept is taken as it is. false, logged, when the pair is missing and
 * cannot be made.
 */
bool prepare_certificate();
/*
 * A server context with the prepared pair, made for the first guest;
 * nullptr, logged, when the pair cannot be read or does not fit. A
 * certificate made again later (set_certificate_names()) is taken up at
 * the next handshake, on the server's thread.
 */
ssl_ctx_ptr server_tls_context();

} // namespace https

#endif
