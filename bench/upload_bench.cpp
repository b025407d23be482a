// SPDX-License-Identifier: Apache-2.0
// Uploads one large file to a sandbox node on loopback three ways and prints the figures:
// the client itself (offscreen, its dialogs answered by the harness); the same open, part
// and complete requests sent by a few lines of plain libcurl on one kept-alive connection;
// and one plain PUT of the whole file, the node's own ceiling. Asserts nothing.
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/encoding.h"
#include "app/state.h"
#include "bench/harness.h"
#include "tests/support.h"

namespace {

constexpr long long part_size = 4194304;

struct Source {
    int fd;
    long long offset, length, sent = 0;
};

size_t read_source(char *buffer, size_t size, size_t count, void *user) {
    auto *s = static_cast<Source *>(user);
    const long long want = std::min<long long>(size * count, s->length - s->sent);
    const ssize_t got = pread(s->fd, buffer, size_t(want), s->offset + s->sent);
    if (got < 0)
        return CURL_READFUNC_ABORT;
    s->sent += got;
    return size_t(got);
}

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
    if (code != CURLE_OK) {
        std::fprintf(stderr, "%s: %s\n", url.c_str(), curl_easy_strerror(code));
        return {};
    }
    return body;
}

// The same three kinds of request as the client, written plainly.
bool plain_libcurl_upload(const std::string &node, const std::string &path, long long size) {
    CURL *h = curl_easy_init();
    const std::string auth = "Authorization: Bearer " + gl_access_token;
    curl_slist *headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_slist *part_headers = curl_slist_append(nullptr, auth.c_str());
    part_headers = curl_slist_append(part_headers, "Expect:");
    headers = curl_slist_append(headers, "Content-Type:"); // the open and complete requests
    const std::string base = "https://" + node + ":443/mp/plain.bin";

    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    const std::optional<Json> opened =
        parse_json(send(h, base + "?file=plain.bin&content_type=NoneType&upload_id", headers));
    if (!opened || !opened->is_object() || !(*opened)["upload_id"].is_string()) {
        std::fprintf(stderr, "plain libcurl: the open request failed\n");
        return false;
    }
    const std::string id = (*opened)["upload_id"];
    curl_easy_reset(h);

    const int fd = open(path.c_str(), O_RDONLY);
    std::string parts;
    const long long count = (size + part_size - 1) / part_size;
    for (long long k = 1; k <= count; ++k) {
        Source source{fd, (k - 1) * part_size, std::min(part_size, size - (k - 1) * part_size)};
        curl_mime *mime = curl_mime_init(h);
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, "");
        curl_mime_filename(part, ("c_" + std::to_string(k) + "plain.bin").c_str());
        curl_mime_type(part, "application/octet-stream");
        curl_mime_data_cb(part, source.length, &read_source, nullptr, nullptr, &source);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        const std::optional<Json> answer = parse_json(
            send(h, base + "?upload_id=" + id + "&part_number=" + std::to_string(k), part_headers));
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
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    send(h, base + "?file=plain.bin&content_type=NoneType&upload_id=" + id, headers);
    curl_slist_free_all(headers);
    curl_slist_free_all(part_headers);
    curl_easy_cleanup(h);
    return true;
}

// One PUT of the whole file as the body.
bool plain_put(const std::string &node, const std::string &path, long long size) {
    CURL *h = curl_easy_init();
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
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    close(fd);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status == 200;
}

struct Figures {
    double wall, cpu;
};

// The median of each figure on its own.
Figures median(std::vector<Figures> runs) {
    const auto middle = [&](double Figures::*field) {
        std::vector<double> values;
        for (const Figures &f : runs)
            values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Figures::wall), middle(&Figures::cpu)};
}

template <class F> Figures measure(F &&run) {
    const double wall = wall_seconds(), cpu = thread_cpu_seconds();
    run();
    return {wall_seconds() - wall, thread_cpu_seconds() - cpu};
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const long long size = mib << 20;
    const double gib = double(size) / double(1 << 30);
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> running =
        start_sandbox(dir.filePath("storage").toStdString());
    if (!running)
        return 1;
    sandbox::Sandbox &sb = *running;
    const sandbox::Options &options = sb.options();
    const std::string path = dir.filePath("big.bin").toStdString();
    if (!make_file(path, size))
        return 1;

    ModalWatcher modals;
    Program program;
    program.sign_in_demo(options);
    program.select_node(0);
    modals.messages.clear();
    const std::string node = gl_ipfs_url;

    // Rounds alternate the client and plain libcurl, so that both meet the same machine;
    // the medians are printed.
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    auto trace = std::make_unique<QuietTrace>();
    const long idle = resident_kib();
    reset_peak_resident();
    std::vector<Figures> client_runs, plain_runs;
    bool client_ok = true, plain_ok = true;
    for (int round = 0; round < rounds; ++round) {
        modals.messages.clear();
        client_runs.push_back(
            measure([&] { program.upload(modals, QString::fromStdString(path)); }));
        client_ok = client_ok && modals.texts() == QStringList({"Upload success"}) &&
                    same_as_file(path, [&](const auto &sink) {
                        return sb.read_object(node, "big.bin", sink);
                    });
        plain_runs.push_back(
            measure([&] { plain_ok = plain_libcurl_upload(node, path, size) && plain_ok; }));
        plain_ok = plain_ok && same_as_file(path, [&](const auto &sink) {
                       return sb.read_object(node, "plain.bin", sink);
                   });
    }
    const long peak = peak_resident_kib();
    bool put_ok = false;
    const Figures put = measure([&] { put_ok = plain_put(node, path, size); });
    const Figures client = median(client_runs), plain = median(plain_runs);

    trace.reset();
    std::printf("upload of %lld MiB to %s over TLS on loopback, parts of 4 MiB, median of %d\n",
                mib, node.c_str(), rounds);
    std::printf("client:        %7.1f MiB/s, CPU %.2f s per GiB%s\n", double(mib) / client.wall,
                client.cpu / gib, client_ok ? "" : "  (OBJECT WRONG)");
    std::printf("plain libcurl: %7.1f MiB/s, CPU %.2f s per GiB%s\n", double(mib) / plain.wall,
                plain.cpu / gib, plain_ok ? "" : "  (OBJECT WRONG)");
    std::printf("ratios: throughput %.2f (target >= 0.9), CPU %.2f (target <= 1.2)\n",
                plain.wall / client.wall, client.cpu / plain.cpu);
    std::printf(
        "client resident memory: idle %ld MiB, peak %ld MiB, growth %ld MiB (target <= 64)\n",
        idle / 1024, peak / 1024, (peak - idle) / 1024);
    std::printf("one plain PUT of the whole file: %7.1f MiB/s%s\n", double(mib) / put.wall,
                put_ok ? "" : "  (FAILED)");
    return client_ok && plain_ok && put_ok ? 0 : 1;
}
