// SPDX-License-Identifier: Apache-2.0
#include "refusing_curl.h"

#include <cstdarg>
#include <dlfcn.h>

#include <curl/curl.h>

// Puts itself between the program and libcurl by defining functions under libcurl's own names.
// Each one consults one of the two switches here and then either reports a failure or passes the
// call to the next definition, looked up on first need and kept in a function-local static. The
// switches are read on every call, so a test can turn a failure on or off between calls. Their
// initial values let everything through.
int vellicor_refused_option = -1;
int vellicor_failing_call = int(Failing::None);

namespace {

bool failing(Failing call) {
    return vellicor_failing_call == int(call);
}

// RTLD_NEXT searches the libraries after this one; calling the function by its name would come
// straight back here.
template <class Function> Function next_definition(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    if (failing(Failing::AddHandle))
        return CURLM_OUT_OF_MEMORY;
    static const auto library =
        next_definition<CURLMcode (*)(CURLM *, CURL *)>("curl_multi_add_handle");
    return library(multi, easy);
}

extern "C" CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int events,
                                              int *running) {
    static const auto library = next_definition<CURLMcode (*)(CURLM *, curl_socket_t, int, int *)>(
        "curl_multi_socket_action");
    // The real call comes first, so the transfer does progress. The failure replaces only a
    // successful result with at least one transfer still running.
    const CURLMcode code = library(multi, socket, events, running);
    if (failing(Failing::SocketAction) && code == CURLM_OK && *running > 0)
        return CURLM_INTERNAL_ERROR; // once the request is under way
    return code;
}

extern "C" CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...) {
    static_assert(sizeof(long) == sizeof(void *) && sizeof(curl_off_t) == sizeof(void *));
    va_list arguments;
    va_start(arguments, option);
    // The argument is carried as one machine word, whatever its type, which the assertion above
    // makes sure is wide enough.
    void *value = va_arg(arguments, void *);
    va_end(arguments);
    if (failing(Failing::MultiOption))
        return CURLM_UNKNOWN_OPTION;
    static const auto library =
        next_definition<CURLMcode (*)(CURLM *, CURLMoption, void *)>("curl_multi_setopt");
    return library(multi, option, value);
}

extern "C" CURLMsg *curl_multi_info_read(CURLM *multi, int *queued) {
    static const auto library =
        next_definition<CURLMsg *(*)(CURLM *, int *)>("curl_multi_info_read");
    CURLMsg *message = library(multi, queued);
    if (failing(Failing::NoResult)) { // the transfer's end, said to no one
        // Empties the queue, so the loop ends with a null message and that is what the caller
        // gets.
        while (message)
            message = library(multi, queued);
    }
    return message;
}

#undef curl_easy_setopt // curl.h's type-checking wrapper
extern "C" CURLcode curl_easy_setopt(CURL *easy, CURLoption option, ...) {
    // Every option takes one long, pointer or curl_off_t, each one machine word here.
    static_assert(sizeof(long) == sizeof(void *) && sizeof(curl_off_t) == sizeof(void *));
    va_list arguments;
    va_start(arguments, option);
    void *value = va_arg(arguments, void *);
    va_end(arguments);
    // Only the one chosen option is refused, and libcurl does not hear of it; the others pass
    // through.
    if (int(option) == vellicor_refused_option)
        return CURLE_NOT_BUILT_IN;
    using Setopt = CURLcode (*)(CURL *, CURLoption, ...);
    static const auto library = reinterpret_cast<Setopt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    return library(easy, option, value);
}
