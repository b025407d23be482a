// SPDX-License-Identifier: Apache-2.0
// libcurl and libcrypto, loaded at the first request rather than at start-up. Linked as
// usual, libcurl brings some thirty libraries with it (TLS, LDAP, Kerberos, SSH, IDN, ...)
// that the dynamic loader maps and relocates before main() runs: on startup_bench, some 6 ms
// more to the login window's first image (of some 32) and 5.6 MB more memory, for a window
// that sends nothing until Login is pressed. The program calls them as declared in their
// headers; each function here loads the library once and forwards to it. Should a library
// not load, the calls fail as the library's own do when it cannot start (no handle,
// CURLE_FAILED_INIT), and the request reports that. The build checks that every function the
// core calls is here (cmake/check_on_demand.cmake).
//
// The functions are this program's own (hidden): a program that also links the libraries
// themselves, as the tests do, never hands them to the libraries in place of their own.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#pragma GCC visibility pop

#include <cstdarg>

#include <dlfcn.h>

namespace {

// Each library's functions, found by name, or null where the library did not load. A function
// the program calls gets a name here and a line below; the build names any that lacks them.
// clang-format off
#define VELLICOR_CURL_FUNCTIONS(X) \
    X(curl_global_init) \
    X(curl_global_cleanup) \
    X(curl_easy_init) \
    X(curl_easy_cleanup) \
    X(curl_easy_reset) \
    X(curl_easy_setopt) \
    X(curl_easy_getinfo) \
    X(curl_easy_strerror) \
    X(curl_multi_init) \
    X(curl_multi_cleanup) \
    X(curl_multi_add_handle) \
    X(curl_multi_remove_handle) \
    X(curl_multi_socket_action) \
    X(curl_multi_setopt) \
    X(curl_multi_info_read) \
    X(curl_multi_strerror) \
    X(curl_slist_append) \
    X(curl_slist_free_all) \
    X(curl_url) \
    X(curl_url_cleanup) \
    X(curl_url_set) \
    X(curl_url_get) \
    X(curl_free) \
    X(curl_mime_init) \
    X(curl_mime_free) \
    X(curl_mime_addpart) \
    X(curl_mime_name) \
    X(curl_mime_filename) \
    X(curl_mime_type) \
    X(curl_mime_data_cb)
#define VELLICOR_CRYPTO_FUNCTIONS(X) \
    X(BIO_new_mem_buf) \
    X(BIO_free) \
    X(PEM_read_bio_X509) \
    X(X509_free) \
    X(X509_get_X509_PUBKEY) \
    X(i2d_X509_PUBKEY) \
    X(EVP_Digest) \
    X(EVP_sha256) \
    X(EVP_EncodeBlock) \
    X(CRYPTO_free)
// clang-format on

#define VELLICOR_MEMBER(name) decltype(&::name) name = nullptr;
// Looked up in the program's global scope, where the library joins the libraries loaded
// before it: the first definition of each name there is the one the program would have
// been linked to (a library that stands in for some of libcurl's functions, loaded before
// it, keeps doing so). These functions are hidden, so never found themselves.
#define VELLICOR_FIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_DEFAULT, #name));

struct Curl {
    VELLICOR_CURL_FUNCTIONS(VELLICOR_MEMBER)
    explicit Curl(bool loaded) {
        if (loaded) {
            VELLICOR_CURL_FUNCTIONS(VELLICOR_FIND)
        }
    }
};

struct Crypto {
    VELLICOR_CRYPTO_FUNCTIONS(VELLICOR_MEMBER)
    explicit Crypto(bool loaded) {
        if (loaded) {
            VELLICOR_CRYPTO_FUNCTIONS(VELLICOR_FIND)
        }
    }
};

// The sonames the program was built against: what its package depends on.
const Curl &curl() {
    static const Curl loaded(dlopen("libcurl.so.4", RTLD_NOW | RTLD_GLOBAL) != nullptr);
    return loaded;
}

const Crypto &crypto() {
    static const Crypto loaded(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL) != nullptr);
    return loaded;
}

} // namespace

// The body of a forwarding function: the call goes to the loaded function with `arguments`,
// or yields `failed` where the library did not load.
#define VELLICOR_FORWARD(library, name, failed, ...)                                               \
    const auto function = library().name;                                                          \
    return function ? function(__VA_ARGS__) : failed

namespace {

// The variadic setters take one argument, whose type the option's number tells (the multi
// handle's options are numbered as the easy handle's are).
template <class Function, class Handle, class Option>
auto set_option(Function function, Handle *handle, Option option, std::va_list arguments) {
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return function(handle, option, va_arg(arguments, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT)
        return function(handle, option, va_arg(arguments, void *));
    if (option < CURLOPTTYPE_OFF_T)
        return function(handle, option, va_arg(arguments, void (*)()));
    if (option < CURLOPTTYPE_BLOB)
        return function(handle, option, va_arg(arguments, curl_off_t));
    return function(handle, option, va_arg(arguments, void *));
}

} // namespace

extern "C" {

// One line a function: its declaration as its header has it, then where it goes. The
// variadic ones are written out below.
// clang-format off
CURLcode curl_global_init(long flags) { VELLICOR_FORWARD(curl, curl_global_init, CURLE_FAILED_INIT, flags); }
void curl_global_cleanup(void) { VELLICOR_FORWARD(curl, curl_global_cleanup, void()); }
CURL *curl_easy_init(void) { VELLICOR_FORWARD(curl, curl_easy_init, nullptr); }
void curl_easy_cleanup(CURL *easy) { VELLICOR_FORWARD(curl, curl_easy_cleanup, void(), easy); }
void curl_easy_reset(CURL *easy) { VELLICOR_FORWARD(curl, curl_easy_reset, void(), easy); }
const char *curl_easy_strerror(CURLcode code) { VELLICOR_FORWARD(curl, curl_easy_strerror, "libcurl could not be loaded", code); }
CURLM *curl_multi_init(void) { VELLICOR_FORWARD(curl, curl_multi_init, nullptr); }
CURLMcode curl_multi_cleanup(CURLM *multi) { VELLICOR_FORWARD(curl, curl_multi_cleanup, CURLM_INTERNAL_ERROR, multi); }
CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) { VELLICOR_FORWARD(curl, curl_multi_add_handle, CURLM_INTERNAL_ERROR, multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy) { VELLICOR_FORWARD(curl, curl_multi_remove_handle, CURLM_INTERNAL_ERROR, multi, easy); }
CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int events, int *running) { VELLICOR_FORWARD(curl, curl_multi_socket_action, CURLM_INTERNAL_ERROR, multi, socket, events, running); }
CURLMsg *curl_multi_info_read(CURLM *multi, int *left) { VELLICOR_FORWARD(curl, curl_multi_info_read, nullptr, multi, left); }
const char *curl_multi_strerror(CURLMcode code) { VELLICOR_FORWARD(curl, curl_multi_strerror, "libcurl could not be loaded", code); }
struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) { VELLICOR_FORWARD(curl, curl_slist_append, nullptr, list, text); }
void curl_slist_free_all(struct curl_slist *list) { VELLICOR_FORWARD(curl, curl_slist_free_all, void(), list); }
CURLU *curl_url(void) { VELLICOR_FORWARD(curl, curl_url, nullptr); }
void curl_url_cleanup(CURLU *url) { VELLICOR_FORWARD(curl, curl_url_cleanup, void(), url); }
CURLUcode curl_url_set(CURLU *url, CURLUPart part, const char *text, unsigned int flags) { VELLICOR_FORWARD(curl, curl_url_set, CURLUE_OUT_OF_MEMORY, url, part, text, flags); }
CURLUcode curl_url_get(CURLU *url, CURLUPart part, char **text, unsigned int flags) { VELLICOR_FORWARD(curl, curl_url_get, CURLUE_OUT_OF_MEMORY, url, part, text, flags); }
void curl_free(void *text) { VELLICOR_FORWARD(curl, curl_free, void(), text); }
curl_mime *curl_mime_init(CURL *easy) { VELLICOR_FORWARD(curl, curl_mime_init, nullptr, easy); }
void curl_mime_free(curl_mime *mime) { VELLICOR_FORWARD(curl, curl_mime_free, void(), mime); }
curl_mimepart *curl_mime_addpart(curl_mime *mime) { VELLICOR_FORWARD(curl, curl_mime_addpart, nullptr, mime); }
CURLcode curl_mime_name(curl_mimepart *part, const char *name) { VELLICOR_FORWARD(curl, curl_mime_name, CURLE_FAILED_INIT, part, name); }
CURLcode curl_mime_filename(curl_mimepart *part, const char *name) { VELLICOR_FORWARD(curl, curl_mime_filename, CURLE_FAILED_INIT, part, name); }
CURLcode curl_mime_type(curl_mimepart *part, const char *type) { VELLICOR_FORWARD(curl, curl_mime_type, CURLE_FAILED_INIT, part, type); }
CURLcode curl_mime_data_cb(curl_mimepart *part, curl_off_t size, curl_read_callback read, curl_seek_callback seek, curl_free_callback free_it, void *user) { VELLICOR_FORWARD(curl, curl_mime_data_cb, CURLE_FAILED_INIT, part, size, read, seek, free_it, user); }

BIO *BIO_new_mem_buf(const void *data, int size) { VELLICOR_FORWARD(crypto, BIO_new_mem_buf, nullptr, data, size); }
int BIO_free(BIO *bio) { VELLICOR_FORWARD(crypto, BIO_free, 0, bio); }
X509 *PEM_read_bio_X509(BIO *bio, X509 **into, pem_password_cb *password, void *user) { VELLICOR_FORWARD(crypto, PEM_read_bio_X509, nullptr, bio, into, password, user); }
void X509_free(X509 *cert) { VELLICOR_FORWARD(crypto, X509_free, void(), cert); }
X509_PUBKEY *X509_get_X509_PUBKEY(const X509 *cert) { VELLICOR_FORWARD(crypto, X509_get_X509_PUBKEY, nullptr, cert); }
int i2d_X509_PUBKEY(const X509_PUBKEY *key, unsigned char **der) { VELLICOR_FORWARD(crypto, i2d_X509_PUBKEY, -1, key, der); }
int EVP_Digest(const void *data, size_t size, unsigned char *digest, unsigned int *digest_size, const EVP_MD *type, ENGINE *engine) { VELLICOR_FORWARD(crypto, EVP_Digest, 0, data, size, digest, digest_size, type, engine); }
const EVP_MD *EVP_sha256(void) { VELLICOR_FORWARD(crypto, EVP_sha256, nullptr); }
int EVP_EncodeBlock(unsigned char *text, const unsigned char *data, int size) { VELLICOR_FORWARD(crypto, EVP_EncodeBlock, 0, text, data, size); }
void CRYPTO_free(void *memory, const char *file, int line) { VELLICOR_FORWARD(crypto, CRYPTO_free, void(), memory, file, line); }
// clang-format on

CURLcode curl_easy_setopt(CURL *easy, CURLoption option, ...) {
    const auto function = curl().curl_easy_setopt;
    if (!function)
        return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, option);
    const CURLcode code = set_option(function, easy, option, arguments);
    va_end(arguments);
    return code;
}

CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...) {
    const auto function = curl().curl_multi_setopt;
    if (!function)
        return CURLM_INTERNAL_ERROR;
    std::va_list arguments;
    va_start(arguments, option);
    const CURLMcode code = set_option(function, multi, option, arguments);
    va_end(arguments);
    return code;
}

CURLcode curl_easy_getinfo(CURL *easy, CURLINFO info, ...) {
    const auto function = curl().curl_easy_getinfo;
    if (!function)
        return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, info);
    const CURLcode code = function(easy, info, va_arg(arguments, void *)); // where to put it
    va_end(arguments);
    return code;
}

} // extern "C"
