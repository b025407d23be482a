// SPDX-License-Identifier: Apache-2.0
#include "sandbox/certs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sandbox::certs {
namespace {

// Makes keys and X.509 certificates in memory and hands them out as PEM text, and can also write a
// text to disk in one step. A store shared by the whole process keeps what was made: the
// authority, the service certificate it signs and an untrusted one are made together on first
// need, node certificates one address at a time. The store's mutex guards all of them. The small
// deleters free the OpenSSL objects when their owners go out of scope, also when a failed step
// throws.
struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509 *p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO *p) const { BIO_free(p); }
};
struct BnFree {
    void operator()(BIGNUM *p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const char *what) {
    std::string message = std::string("certificate generation failed: ") + what;
    // Takes the oldest queued OpenSSL error, usually nearest the cause; 0 means none was queued.
    // The rest is cleared below so that it cannot turn up in a later failure's message.
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += " (";
        message += text;
        message += ")";
    }
    ERR_clear_error();
    throw std::runtime_error(message);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("EC key");
    }
    return key;
}

// The context gives OpenSSL both certificates, from which values such as "hash" and "keyid:always"
// are computed. The subject's public key must therefore be set before this is called.
void add_extension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        fail(value);
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked;
    // the result is checked only afterwards.
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok) {
        fail("add extension");
    }
}

void set_name(X509_NAME *name, const std::string &common_name) {
    // The first -1 lets OpenSSL measure the text up to its terminating null; the second appends
    // the entry after those already there.
    auto add = [&](const char *field, const std::string &value) {
        if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char *>(value.c_str()), -1,
                                        -1, 0)) {
            fail("subject name");
        }
    };
    add("O", "Vellicor Sandbox");
    add("CN", common_name);
}

// Chooses the extensions only. Who signs is decided by the issuer arguments of make_cert.
enum class Kind { Authority, Server, SelfSignedServer };

// Makes a certificate for `key`. `issuer`/`issuer_key` sign it; both null means self-signed.
Cert make_cert(EVP_PKEY *key, const std::string &common_name, const std::string &alt_names,
               Kind kind, X509 *issuer, EVP_PKEY *issuer_key) {
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || !X509_set_version(cert.get(), 2)) {
        fail("X509_new");
    }

    std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
    // A random number below 2^127 stays positive and fits in 16 bytes, within the 20 that X.509
    // allows for a serial.
    if (!serial || !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
        fail("serial number");
    }
    // The start lies one day back, so a client whose clock is somewhat behind still accepts the
    // certificate.
    const long day = 24L * 60 * 60;
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 800 * day)) {
        fail("validity");
    }
    if (!X509_set_pubkey(cert.get(), key)) {
        fail("public key");
    }
    set_name(X509_get_subject_name(cert.get()), common_name);
    // When self-signed, the certificate is its own signer, so its subject name must be set before
    // it is copied as the issuer name. Pass issuer and key together: each falls back on its own.
    X509 *signer = issuer != nullptr ? issuer : cert.get();
    EVP_PKEY *signer_key = issuer_key != nullptr ? issuer_key : key;
    if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(signer))) {
        fail("issuer name");
    }

    // The subject key identifier goes first, because in a self-signed certificate the authority
    // key identifier is read from it.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    switch (kind) {
    case Kind::Authority:
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    case Kind::Server:
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        break;
    case Kind::SelfSignedServer:
        // Like `openssl req -x509`: a self-signed certificate that can also serve as its own
        // trust anchor when a client pins it.
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        break;
    }
    if (!alt_names.empty()) {
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
    }

    // Signing comes last because the signature covers all the fields and extensions set above. The
    // call returns the signature's size, and 0 on failure.
    if (X509_sign(cert.get(), signer_key, EVP_sha256()) == 0) {
        fail("sign");
    }
    return cert;
}

std::string bio_text(BIO *bio) {
    char *data = nullptr;
    // The data belongs to the BIO and has no terminating null, so it is copied by size before the
    // caller frees the BIO.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string cert_pem(X509 *cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) {
        fail("PEM certificate");
    }
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY *key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM holds the key unencrypted.
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        fail("PEM key");
    }
    return bio_text(bio.get());
}

Pem self_signed_server(const std::string &common_name, const std::string &alt_names) {
    Key key = make_key();
    Cert cert =
        make_cert(key.get(), common_name, alt_names, Kind::SelfSignedServer, nullptr, nullptr);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

// Everything made so far in this process.
struct Store {
    std::mutex mutex;
    bool ready = false;
    std::string ca;
    Pem service;
    Pem untrusted;
    std::map<std::string, Pem> nodes;

    // The caller must hold the mutex. The flag is set last, so if a step throws, the next call
    // makes the whole set again. The authority's key is local and is gone on return: nothing more
    // can be signed with it later.
    void ensure_ready() {
        if (ready) {
            return;
        }
        const std::string local_names = "IP:127.0.0.1,DNS:localhost";
        Key ca_key = make_key();
        Cert ca_cert = make_cert(ca_key.get(), "Vellicor Sandbox Test CA", "", Kind::Authority,
                                 nullptr, nullptr);
        Key service_key = make_key();
        Cert service_cert = make_cert(service_key.get(), "localhost", local_names, Kind::Server,
                                      ca_cert.get(), ca_key.get());
        ca = cert_pem(ca_cert.get());
        service = {cert_pem(service_cert.get()), key_pem(service_key.get())};
        // Has the same names as the service certificate but no link to the authority, so a client
        // that trusts only that authority refuses it for its issuer, not for its name.
        untrusted = self_signed_server("localhost", local_names);
        ready = true;
    }
};

Store &store() {
    // Built on first use; the language makes that safe when several threads arrive at once.
    static Store instance;
    return instance;
}

} // namespace

// Returns a copy made under the lock. It comes from the same set as the service certificate, so
// the two always match.
std::string ca_certificate() {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ensure_ready();
    return s.ca;
}

Pem service() {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ensure_ready();
    return s.service;
}

Pem untrusted_service() {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ensure_ready();
    return s.untrusted;
}

// The same address gets the same certificate until it is rotated. The lock is held while one is
// made, so two first callers cannot end up with different ones. The address must be an IP literal,
// or OpenSSL rejects the alternative name and this throws.
Pem node(const std::string &address) {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.nodes.find(address);
    if (found != s.nodes.end()) {
        return found->second;
    }
    Pem made = self_signed_server(address, "IP:" + address);
    s.nodes[address] = made;
    return made;
}

Pem rotate_node(const std::string &address) {
    // Made before the lock is taken, so other callers do not wait for it. An address not seen
    // before is simply added.
    Pem made = self_signed_server(address, "IP:" + address);
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nodes[address] = made;
    return made;
}

bool write_file_atomically(const std::string &path, const std::string &contents, bool private_file,
                           std::string *error) {
    // The process id and this counter keep temporary names apart between processes and threads:
    // ca.pem in process 42 first gives ca.pem.tmp-42-0. The file sits beside its target because
    // rename cannot cross file systems.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    auto report = [&](const char *what) {
        if (error != nullptr) {
            *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        }
        return false;
    };

    // O_EXCL refuses a name that already exists. The mode is set at creation and stays through the
    // rename, so a private file is at no moment open to other users.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC,
                    private_file ? 0600 : 0644);
    if (fd < 0) {
        return report("cannot create");
    }
    size_t done = 0;
    while (done < contents.size()) {
        // One write may take only part: after 4 of 10 bytes, the next starts at 4 with 6 left.
        // Empty contents skip the loop and give an empty file.
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close and unlink can change errno, which report reads for its text, so it is put
            // back first.
            int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            return report("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the target is left untouched in
    // that case too.
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return report("cannot write");
    }
    // Replaces the target in one step: a reader opening the path gets the old contents or the
    // complete new ones.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return report("cannot replace");
    }
    return true;
}

} // namespace sandbox::certs
