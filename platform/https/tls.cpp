#include "platform/https/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cfm.h"
#include "fw_root.h"
#include "prod_common_debug.h"

namespace https {

namespace {

constexpr const char *default_san = "DNS:portal.lan,DNS:login.portal.lan,IP:192.168.244.244";

using pkey_ptr = fwutil::c_ptr<EVP_PKEY, EVP_PKEY_free>;
using x509_ptr = fwutil::c_ptr<X509, X509_free>;
using bio_ptr = fwutil::c_ptr<BIO, BIO_free>;

void log_error(const char *what, const std::string &path = "")
{
	unsigned long e = ERR_get_error();
	char text[256] = "";
	if (e)
		ERR_error_string_n(e, text, sizeof(text));
	ERR_clear_error();
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "%s%s%s: %s", what, path.empty() ? "" : " ",
		   path.c_str(), e ? text : strerror(errno));
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

/* Written beside and renamed over, so a crash never leaves half a file; `mode` whatever the umask. */
template <typename Write>
bool write_pem(const std::string &path, mode_t mode, Write write)
{
	std::string tmp = path + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd < 0 || fchmod(fd, mode) != 0) {
		if (fd >= 0)
			close(fd);
		log_error("cannot write", tmp);
		return false;
	}
	bio_ptr bio(BIO_new_fd(fd, BIO_CLOSE));
	bool ok = bio && write(bio.get()) == 1 && BIO_flush(bio.get()) == 1 && fsync(fd) == 0;
	if (!bio)
		close(fd);
	bio.reset();
	if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
		log_error("cannot write", path);
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

template <typename T, auto Free, typename Read>
fwutil::c_ptr<T, Free> read_pem(const std::string &path, Read read, const char *what)
{
	bio_ptr bio(BIO_new_file(path.c_str(), "r"));
	fwutil::c_ptr<T, Free> item(bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
	if (!item)
		log_error(what, path);
	return item;
}

pkey_ptr make_key(const std::string &path)
{
	pkey_ptr key(EVP_EC_gen("P-256"));
	if (!key) {
		log_error("cannot make a key");
		return nullptr;
	}
	if (!write_pem(path, 0600, [&](BIO *b) {
		    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
	    }))
		return nullptr;
	return key;
}

bool add_ext(X509 *cert, int nid, const char *value)
{
	X509V3_CTX ctx;
	X509V3_set_ctx_nodb(&ctx);
	X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
	fwutil::c_ptr<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
	return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

/* The first DNS name of the list, for the subject. */
std::string common_name(const std::string &san)
{
	size_t at = san.find("DNS:");
	if (at == std::string::npos)
		return "portal";
	size_t end = san.find(',', at);
	return san.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

/*
 * Self-signed, and not a CA: a guest who trusts it trusts this device's
 * names, not certificates the device could issue. Fixed dates, because a
 * device often starts before its clock is set.
 */
x509_ptr make_cert(EVP_PKEY *key, const std::string &path)
{
	char san[1024] = "";
	if (!GetValue("https.server.san", san) || !san[0])
		snprintf(san, sizeof(san), "%s", default_san);
	x509_ptr cert(X509_new());
	fwutil::c_ptr<BIGNUM, BN_free> serial(BN_new());
	std::string cn = common_name(san);
	X509_NAME *name = cert ? X509_get_subject_name(cert.get()) : nullptr;
	bool ok = cert && serial && name && X509_set_version(cert.get(), 2) == 1 &&
		  BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
		  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) &&
		  ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20200101000000Z") == 1 &&
		  ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20491231235959Z") == 1 &&
		  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
					     reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0) == 1 &&
		  X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
		  add_ext(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
		  add_ext(cert.get(), NID_ext_key_usage, "serverAuth") &&
		  add_ext(cert.get(), NID_subject_key_identifier, "hash") &&
		  add_ext(cert.get(), NID_subject_alt_name, san) && X509_sign(cert.get(), key, EVP_sha256()) > 0;
	if (!ok) {
		log_error("cannot make a certificate for", san);
		return nullptr;
	}
	if (!write_pem(path, 0644, [&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); }))
		return nullptr;
	return cert;
}

} // namespace

ssl_ctx_ptr server_tls_context()
{
	std::string dir = fw_path(std::string(cert_dir));
	std::string key_path = fw_path(std::string(key_file));
	std::string cert_path = fw_path(std::string(cert_file));
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
		log_error("cannot make", dir);
		return nullptr;
	}
	/* a certificate without its key is of no use: both are made again */
	bool have_key = exists(key_path);
	pkey_ptr key = have_key ? read_pem<EVP_PKEY, EVP_PKEY_free>(key_path, PEM_read_bio_PrivateKey, "cannot read the key")
				 : make_key(key_path);
	if (!key)
		return nullptr;
	x509_ptr cert = have_key && exists(cert_path)
				? read_pem<X509, X509_free>(cert_path, PEM_read_bio_X509, "cannot read the certificate")
				: make_cert(key.get(), cert_path);
	if (!cert)
		return nullptr;

	ssl_ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
	if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
	    SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
	    SSL_CTX_check_private_key(ctx.get()) != 1) {
		log_error("the certificate does not fit its key", cert_path);
		return nullptr;
	}
	/* idle connections give their buffers back: thousands of guests may hold one open */
	SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
	SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
	/* resumption by tickets only: a server-side cache of every guest's session costs more than it saves */
	SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
	SSL_CTX_set_num_tickets(ctx.get(), 1);	/* a browser resumes by one */
	static const unsigned char sid_ctx[] = "lychgate";
	SSL_CTX_set_session_id_context(ctx.get(), sid_ctx, sizeof(sid_ctx) - 1);
	return ctx;
}

} // namespace https
