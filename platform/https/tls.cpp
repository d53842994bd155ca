#include "platform/https/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

/* What failed, with OpenSSL's or the system's reason: "WHAT PATH: REASON". */
std::string failure(const char *what, const std::string &path = "")
{
	unsigned long e = ERR_get_error();
	char text[256] = "";
	if (e)
		ERR_error_string_n(e, text, sizeof(text));
	ERR_clear_error();
	return std::string(what) + (path.empty() ? "" : " ") + path + ": " + (e ? text : strerror(errno));
}

void log_error(const std::string &text)
{
	prod_debug(__func__, __LINE__, PROD_DBG_ERROR, "https", "%s", text.c_str());
}

struct Paths {
	std::string dir, key, cert;
	Paths()
		: dir(fw_path(std::string(cert_dir))), key(fw_path(std::string(key_file))),
		  cert(fw_path(std::string(cert_file)))
	{
	}
};

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

/* Written beside and renamed over, so a crash never leaves half a file; `mode` whatever the umask. */
template <typename Write>
bool write_pem(const std::string &path, mode_t mode, Write write, std::string *err)
{
	std::string tmp = path + ".new";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd < 0 || fchmod(fd, mode) != 0) {
		if (fd >= 0)
			close(fd);
		*err = failure("cannot write", tmp);
		return false;
	}
	bio_ptr bio(BIO_new_fd(fd, BIO_CLOSE));
	bool ok = bio && write(bio.get()) == 1 && BIO_flush(bio.get()) == 1 && fsync(fd) == 0;
	if (!bio)
		close(fd);
	bio.reset();
	if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
		*err = failure("cannot write", path);
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

template <typename T, auto Free, typename Read>
fwutil::c_ptr<T, Free> read_pem(const std::string &path, Read read, const char *what, std::string *err)
{
	bio_ptr bio(BIO_new_file(path.c_str(), "r"));
	fwutil::c_ptr<T, Free> item(bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
	if (!item)
		*err = failure(what, path);
	return item;
}

pkey_ptr make_key(const std::string &path, std::string *err)
{
	pkey_ptr key(EVP_EC_gen("P-256"));
	if (!key) {
		*err = failure("cannot make a key");
		return nullptr;
	}
	if (!write_pem(path, 0600, [&](BIO *b) {
		    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
	    }, err))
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
x509_ptr make_cert(EVP_PKEY *key, const std::string &path, const char *san, std::string *err)
{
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
		*err = failure("cannot make a certificate for", san);
		return nullptr;
	}
	if (!write_pem(path, 0644, [&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); }, err))
		return nullptr;
	return cert;
}

struct KeyPair {
	pkey_ptr key;
	x509_ptr cert;
};

/* Reads the pair back, or with `san` makes what is missing; a certificate without its key is made again. */
bool load_pair(const Paths &paths, const char *san, KeyPair *pair, std::string *err)
{
	bool have_key = exists(paths.key);
	pair->key = have_key || !san ? read_pem<EVP_PKEY, EVP_PKEY_free>(paths.key, PEM_read_bio_PrivateKey,
								  "cannot read the key", err)
			     : make_key(paths.key, err);
	if (!pair->key)
		return false;
	pair->cert = (have_key && exists(paths.cert)) || !san
			     ? read_pem<X509, X509_free>(paths.cert, PEM_read_bio_X509, "cannot read the certificate", err)
			     : make_cert(pair->key.get(), paths.cert, san, err);
	if (!pair->cert)
		return false;
	if (X509_check_private_key(pair->cert.get(), pair->key.get()) != 1) {
		*err = failure("the certificate does not fit its key", paths.cert);
		return false;
	}
	return true;
}

/* The child's side: makes or checks the pair and tells the parent "ok" or why not. */
[[noreturn]] void prepare_in_child(int out, const Paths &paths, const char *san)
{
	KeyPair pair;
	std::string err;
	std::string answer = load_pair(paths, san, &pair, &err) ? "ok" : err;
	ssize_t n = write(out, answer.data(), answer.size());
	_exit(n == static_cast<ssize_t>(answer.size()) ? 0 : 1);
}

} // namespace

bool prepare_certificate()
{
	Paths paths;
	if (mkdir(paths.dir.c_str(), 0700) != 0 && errno != EEXIST) {
		log_error(failure("cannot make", paths.dir));
		return false;
	}
	char san[1024] = "";
	if (!GetValue("https.server.san", san) || !san[0])
		snprintf(san, sizeof(san), "%s", default_san);

	int pipefd[2];
	if (pipe2(pipefd, O_CLOEXEC) != 0) {
		log_error(failure("cannot check the certificate"));
		return false;
	}
	pid_t pid = fork();
	if (pid == 0) {
		close(pipefd[0]);
		prepare_in_child(pipefd[1], paths, san);
	}
	close(pipefd[1]);
	if (pid < 0) {
		close(pipefd[0]);
		log_error(failure("cannot check the certificate"));
		return false;
	}
	std::string answer;
	char buf[512];
	for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		answer.append(buf, static_cast<size_t>(n));
	}
	close(pipefd[0]);
	/* lychgate ignores SIGCHLD, so the status may be gone: the answer tells */
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
		;
	if (answer == "ok")
		return true;
	log_error(answer.empty() ? "cannot check the certificate: the check ended without an answer" : answer);
	return false;
}

ssl_ctx_ptr server_tls_context()
{
	Paths paths;
	KeyPair pair;
	std::string err;
	if (!load_pair(paths, nullptr, &pair, &err)) {
		log_error(err);
		return nullptr;
	}
	ssl_ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
	if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
	    SSL_CTX_use_certificate(ctx.get(), pair.cert.get()) != 1 ||
	    SSL_CTX_use_PrivateKey(ctx.get(), pair.key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
		log_error(failure("cannot make a TLS context for", paths.cert));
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
