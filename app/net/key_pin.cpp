// SPDX-License-Identifier: Apache-2.0
#include "key_pin.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// "sha256//<base64>" of the SubjectPublicKeyInfo in a PEM certificate, the form that
// CURLOPT_PINNEDPUBLICKEY takes.
std::string public_key_pin(const std::string &pem) {
    // The buffer BIO reads the bytes of `pem` where they lie rather than copying them, so `pem`
    // has to outlive it. Declared before `cert`, it is freed after it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert)
        return {};
    // Null on entry makes i2d_X509_PUBKEY allocate the buffer itself, which this function then has
    // to free.
    unsigned char *der = nullptr;
    const int der_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (der_len <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const bool hashed =
        EVP_Digest(der, size_t(der_len), digest, &digest_len, EVP_sha256(), nullptr) == 1;
    // Freed before `hashed` is looked at, so a failed digest releases it too.
    OPENSSL_free(der);
    if (!hashed)
        return {};
    // Base64 turns each 3 bytes, rounded up, into 4 characters, plus a closing NUL: a 32-byte
    // SHA-256 digest takes 44 characters.
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int b64_len = EVP_EncodeBlock(b64, digest, int(digest_len));
    return "sha256//" + std::string(reinterpret_cast<char *>(b64), size_t(b64_len));
}

} // namespace

std::string leaf_public_key(CURL *easy) {
    curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
        info->num_of_certs < 1)
        return {};
    // Chain entry 0 is the peer's own certificate; its fields are "name:value" strings.
    for (curl_slist *item = info->certinfo[0]; item; item = item->next) {
        const std::string entry = item->data;
        if (entry.rfind("Cert:", 0) == 0)
            return public_key_pin(entry.substr(5));
    }
    return {};
}
