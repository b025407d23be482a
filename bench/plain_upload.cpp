// SPDX-License-Identifier: Apache-2.0
#include "bench/plain_upload.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "encoding.h"
#include "state.h"

// Sends a file to a node over one libcurl handle, either as an open request, numbered parts and a
// closing request, or as a single PUT. Both paths build their URLs and bearer header, then go
// through send, which gathers the answer with keep while read_source feeds file bytes from a
// Source. The handle is reset between differing requests: that clears the options but keeps live
// connections, so each request has to set what it needs again.
PlainCurl::PlainCurl() : handle_(curl_easy_init()) {}

PlainCurl::~PlainCurl() {
    curl_easy_cleanup(handle_);
}

namespace {

constexpr long long part_size = 4194304;

struct Source {
    int fd;
    long long offset, length, sent = 0;
};

// Once the range is used up, want is 0 and so is the result, which libcurl takes as the end of the
// data. pread leaves the descriptor's own position alone, so sent alone tracks progress.
size_t read_source(char *buffer, size_t size, size_t count, void *user) {
    auto *s = static_cast<Source *>(user);
    const long long want = std::min<long long>(size * count, s->length - s->sent);
    const ssize_t got = pread(s->fd, buffer, size_t(want), s->offset + s->sent);
    if (got < 0)
        return CURL_READFUNC_ABORT;
    s->sent += got;
    return size_t(got);
}

// Called once per chunk received, so it appends; returning less than it was given would make
// libcurl fail the transfer.
size_t keep(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// One request on the shared handle; the answer's body.
std::string send(CURL *h, const std::string &url, curl_slist *headers) {
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    const CURLcode code = curl_easy_perform(h);
    // Covers the transfer only: an HTTP error status still returns its body, so callers must judge
    // the answer themselves.
    if (code != CURLE_OK) {
        std::fprintf(stderr, "%s: %s\n", url.c_str(), curl_easy_strerror(code));
        return {};
    }
    return body;
}

} // namespace

bool plain_libcurl_upload(const PlainCurl &curl, const std::string &node, const std::string &path,
                          const std::string &name, long long size) {
    CURL *h = curl.handle();
    curl_easy_reset(h);
    const std::string auth = "Authorization: Bearer " + gl_access_token;
    curl_slist *headers = curl_slist_append(nullptr, auth.c_str());
    // A header name with no value stops libcurl from adding that header, so no upload pauses for a
    // 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    curl_slist *part_headers = curl_slist_append(nullptr, auth.c_str());
    part_headers = curl_slist_append(part_headers, "Expect:");
    headers = curl_slist_append(headers, "Content-Type:"); // the open and complete requests
    const std::string encoded = percent_encode(name);
    const std::string base = "https://" + node + ":443/mp/" + encoded;

    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    const std::optional<Json> opened = parse_json(
        send(h, base + "?file=" + encoded + "&content_type=NoneType&upload_id", headers));
    if (!opened || !opened->is_object() || !(*opened)["upload_id"].is_string()) {
        std::fprintf(stderr, "plain libcurl: the open request failed\n");
        return false;
    }
    const std::string id = (*opened)["upload_id"];
    curl_easy_reset(h);

    const int fd = open(path.c_str(), O_RDONLY);
    std::string parts;
    // Rounds up: 10 MiB gives 3 parts, of 4, 4 and 2 MiB; a size of 0 gives none and skips the
    // loop.
    const long long count = (size + part_size - 1) / part_size;
    for (long long k = 1; k <= count; ++k) {
        Source source{fd, (k - 1) * part_size, std::min(part_size, size - (k - 1) * part_size)};
        curl_mime *mime = curl_mime_init(h);
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, "");
        curl_mime_filename(part, ("c_" + std::to_string(k) + name).c_str());
        curl_mime_type(part, "application/octet-stream");
        // libcurl reads through this pointer during send, so source must outlive the transfer.
        curl_mime_data_cb(part, source.length, &read_source, nullptr, nullptr, &source);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
        // MIMEPOST implies POST; this changes only the method word and leaves the form body as it
        // is.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        const std::optional<Json> answer = parse_json(
            send(h, base + "?upload_id=" + id + "&part_number=" + std::to_string(k), part_headers));
        // The handle refers to the form until the transfer ends, so it is freed after send, and
        // the reset then drops the stale pointer.
        curl_mime_free(mime);
        curl_easy_reset(h);
        if (!answer || !answer->is_object() || !answer->contains("etag")) {
            std::fprintf(stderr, "plain libcurl: part %lld failed\n", k);
            return false;
        }
        parts += std::string(k > 1 ? ", " : "") + "{\"part_number\": " + std::to_string(k) +
                 ", \"etag\": " + json_text((*answer)["etag"]) + "}";
    }
    close(fd);
    const std::string body = "{\"parts\": [" + parts + "]}";
    // libcurl does not copy this text, so body has to live until send returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    send(h, base + "?file=" + encoded + "&content_type=NoneType&upload_id=" + id, headers);
    curl_slist_free_all(headers);
    curl_slist_free_all(part_headers);
    curl_easy_reset(h);
    return true;
}

long long plain_fetch(const PlainCurl &curl, const std::string &url) {
    CURL *h = curl.handle();
    curl_easy_reset(h);
    const std::string auth = "Authorization: Bearer " + gl_access_token;
    curl_slist *headers = curl_slist_append(nullptr, auth.c_str());
    long long received = 0;
    const auto count = [](char *, size_t size, size_t n, void *user) {
        *static_cast<long long *>(user) += (long long)(size * n);
        return size * n;
    };
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +count);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_reset(h);
    if (code != CURLE_OK || status != 200) {
        std::fprintf(stderr, "%s: %s, status %ld\n", url.c_str(), curl_easy_strerror(code), status);
        return -1;
    }
    return received;
}

bool plain_put(const PlainCurl &curl, const std::string &node, const std::string &path,
               long long size) {
    CURL *h = curl.handle();
    curl_easy_reset(h);
    const std::string auth = "Authorization: Bearer " + gl_access_token;
    curl_slist *headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");
    const int fd = open(path.c_str(), O_RDONLY);
    Source source{fd, 0, size};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_source);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    std::string body = send(h, "https://" + node + ":443/raw/whole.bin", headers);
    long status = 0;
    // Stays 0 when no response arrived, so a failed transfer also returns false.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    close(fd);
    curl_slist_free_all(headers);
    curl_easy_reset(h);
    return status == 200;
}
