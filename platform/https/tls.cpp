#include "platform/https/tls.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfm.h"
#include "fw_root.h"
#include "https.h"
#include "prod_common_debug.h"

namespace https {

namespace {

constexpr const char *default_san = "DNS:portal.lan,DNS:login.portal.lan,IP:192.168.244.244";
/* Forward-secret AEAD suites only: no CBC, no SHA-1 MACs, no static RSA key exchange. */
constexpr const char *tls12_suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
				     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
				     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char *tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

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
	std::string dir, key, cert, names;
	Paths()
		: dir(fw_path(std::string(cert_dir))), key(fw_path(std::string(key_file))),
		  cert(fw_path(std::string(cert_file))), names(fw_path(std::string(names_file)))
	{
	}
};

/* The pair is made by one thread at a time: the server's at its start, or whoever names it anew. */
std::mutex making;
/* Counts the certificates made while the process runs; a context holds the count it loaded. */
std::atomic<unsigned> made_count{0};

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

/* The names the certificate was made for; "" when unknown. */
std::string read_names(const Paths &paths)
{
	char line[1024] = "";
	FILE *f = fopen(paths.names.c_str(), "r");
	if (!f)
		return "";
	if (!fgets(line, sizeof(line), f))
		line[0] = 0;
	fclose(f);
	line[strcspn(line, "\n")] = 0;
	return line;
}

void write_names(const Paths &paths, const std::string &san)
{
	std::string tmp = paths.names + ".new";
	FILE *f = fopen(tmp.c_str(), "w");
	bool ok = f && fprintf(f, "%s\n", san.c_str()) > 0;
	ok = f && fclose(f) == 0 && ok;
	if (!ok || rename(tmp.c_str(), paths.names.c_str()) != 0) {
		log_error(failure("cannot write", paths.names));
		unlink(tmp.c_str());
	}
}

/* "DNS:name" with a host name of letters, digits, '-' and '.', or "IP:" with a dotted IPv4 address. */
bool san_entry_ok(const std::string &e)
{
	if (e.rfind("IP:", 0) == 0) {
		in_addr a;
		return inet_pton(AF_INET, e.c_str() + 3, &a) == 1;
	}
	if (e.rfind("DNS:", 0) != 0)
		return false;
	std::string name = e.substr(4);
	return !name.empty() && name.size() <= 253 && name[0] != '.' && name[0] != '-' &&
	       name.find("..") == std::string::npos &&
	       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
		       std::string::npos;
}

/*
 * The entries of `san` the openssl tool takes as subjectAltName names and
 * as nothing more, joined by ','; each other one is logged and left out.
 */
std::string usable_entries(const std::string &san)
{
	std::string out;
	size_t pos = 0;
	do {
		size_t end = san.find(',', pos);
		std::string e = san.substr(pos, end == std::string::npos ? end : end - pos);
		if (san_entry_ok(e))
			out += (out.empty() ? "" : ",") + e;
		else
			log_error("\"" + e + "\" is no DNS:name or IP:address: the certificate is not for it");
		pos = end == std::string::npos ? end : end + 1;
	} while (pos != std::string::npos);
	return out;
}

/* The setting "https.server.san", which stands over every other list; "" when unset. */
std::string san_setting()
{
	char san[1024] = "";
	if (!GetValue("https.server.san", san))
		san[0] = 0;
	return san;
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
 * Runs the openssl tool without a shell and waits for it. Its exit status
 * may be lost (lychgate ignores SIGCHLD): the caller looks at the files.
 */
void run_openssl(std::vector<std::string> args)
{
	args.insert(args.begin(), "openssl");
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	pid_t pid;
	if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) == 0)
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
			;
	posix_spawn_file_actions_destroy(&actions);
}

/*
 * Self-signed, and not a CA: a guest who trusts it trusts this device's
 * names, not certificates the device could issue. Made beside and renamed
 * over, so a crash never leaves half a pair.
 */
bool make_pair(const Paths &paths, const std::string &san, bool have_key)
{
	/* counted first: a handshake that sees the count waits for the lock, and so for the new pair */
	made_count++;
	std::string key_tmp = paths.key + ".new", cert_tmp = paths.cert + ".new";
	unlink(key_tmp.c_str());
	unlink(cert_tmp.c_str());
	std::vector<std::string> args = {"req", "-x509", "-sha256", "-days", "10950", "-subj",
					 "/CN=" + common_name(san), "-addext", "subjectAltName=" + san,
					 "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
					 "extendedKeyUsage=serverAuth", "-out", cert_tmp};
	if (have_key) {
		args.insert(args.end(), {"-key", paths.key});
	} else {
		args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
					 "-keyout", key_tmp});
	}
	mode_t mask = umask(077);
	run_openssl(args);
	umask(mask);
	bool made = exists(cert_tmp) && (have_key || (exists(key_tmp) && chmod(key_tmp.c_str(), 0600) == 0 &&
						       rename(key_tmp.c_str(), paths.key.c_str()) == 0));
	made = made && chmod(cert_tmp.c_str(), 0644) == 0 && rename(cert_tmp.c_str(), paths.cert.c_str()) == 0;
	if (!made) {
		log_error("cannot make a certificate for " + san + " with the openssl tool");
		unlink(key_tmp.c_str());
		unlink(cert_tmp.c_str());
		return false;
	}
	write_names(paths, san);
	return true;
}

struct KeyPair {
	pkey_ptr key;
	x509_ptr cert;
};

bool load_pair(const Paths &paths, KeyPair *pair, std::string *err)
{
	pair->key = read_pem<EVP_PKEY, EVP_PKEY_free>(paths.key, PEM_read_bio_PrivateKey, "cannot read the key", err);
	if (!pair->key)
		return false;
	pair->cert = read_pem<X509, X509_free>(paths.cert, PEM_read_bio_X509, "cannot read the certificate", err);
	if (!pair->cert)
		return false;
	if (X509_check_private_key(pair->cert.get(), pair->key.get()) != 1) {
		*err = failure("the certificate does not fit its key", paths.cert);
		return false;
	}
	return true;
}

/* The pair as it is now, with the count of certificates made so far; false, logged, when it cannot be read. */
bool load_current(const Paths &paths, KeyPair *pair, unsigned *made)
{
	std::lock_guard<std::mutex> g(making);
	*made = made_count;
	std::string err;
	if (load_pair(paths, pair, &err))
		return true;
	log_error(err);
	return false;
}

/* The pair for `san`, made unless the present one is for it (or, `keep_unknown`, for names not recorded). */
bool pair_for(const std::string &san, bool keep_unknown)
{
	Paths paths;
	if (mkdir(paths.dir.c_str(), 0700) != 0 && errno != EEXIST) {
		log_error(failure("cannot make", paths.dir));
		return false;
	}
	std::lock_guard<std::mutex> g(making);
	bool have_key = exists(paths.key);
	std::string made_for = read_names(paths);
	if (have_key && exists(paths.cert) && (made_for == san || (keep_unknown && made_for.empty())))
		return true;
	return make_pair(paths, san, have_key);
}

/* Where a context keeps the count of the certificate it holds. */
int count_index()
{
	static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
	return index;
}

void note_count(SSL_CTX *ctx, unsigned made)
{
	SSL_CTX_set_ex_data(ctx, count_index(), reinterpret_cast<void *>(static_cast<uintptr_t>(made)));
}

/*
 * At each handshake, on the server's thread: a certificate made since the
 * context loaded its pair replaces it, in the context and in this
 * connection. One that cannot be read leaves the one before.
 */
int take_new_certificate(SSL *ssl, void *)
{
	SSL_CTX *ctx = SSL_get_SSL_CTX(ssl);
	if (count_index() < 0 || reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(ctx, count_index())) == made_count)
		return 1;
	Paths paths;
	KeyPair pair;
	unsigned made;
	if (!load_current(paths, &pair, &made)) {
		note_count(ctx, made);
		return 1;
	}
	if (SSL_CTX_use_certificate(ctx, pair.cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, pair.key.get()) != 1 ||
	    SSL_use_certificate(ssl, pair.cert.get()) != 1 || SSL_use_PrivateKey(ssl, pair.key.get()) != 1) {
		log_error(failure("cannot take up the new certificate", paths.cert));
		return 1;
	}
	note_count(ctx, made);
	return 1;
}

} // namespace

bool prepare_certificate()
{
	std::string san = san_setting();
	bool set = !san.empty();
	if (!set) {
		san = read_names(Paths());
		if (san.empty())
			san = default_san;
	}
	return pair_for(san, !set);
}

bool set_certificate_names(const std::string &names)
{
	std::string setting = san_setting();
	std::string san = usable_entries(setting.empty() ? names : setting);
	if (san.empty()) {
		log_error("no certificate names in \"" + names + "\"");
		return false;
	}
	return pair_for(san, false);
}

ssl_ctx_ptr server_tls_context()
{
	Paths paths;
	KeyPair pair;
	unsigned made;
	if (!load_current(paths, &pair, &made))
		return nullptr;
	ssl_ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
	if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
	    SSL_CTX_set_cipher_list(ctx.get(), tls12_suites) != 1 ||
	    SSL_CTX_set_ciphersuites(ctx.get(), tls13_suites) != 1 ||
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
	/* the count of the pair loaded above: one made since is taken up at the next handshake */
	SSL_CTX_set_cert_cb(ctx.get(), take_new_certificate, nullptr);
	note_count(ctx.get(), made);
	return ctx;
}

} // namespace https

int https_set_server_names(const char *san)
{
	return san && https::set_certificate_names(san) ? 0 : -1;
}
