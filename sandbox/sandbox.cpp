#include "sandbox/sandbox.h"

#include "sandbox/certs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace sandbox {

const char *const registration_page_html = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Create a Vellicor account</title>
</head>
<body>
<h1>Create a Vellicor account</h1>
<p>This is the local sandbox. It does not create accounts: sign in with the demo account
that the sandbox printed when it started.</p>
<form method="post" action="/api/accounts/register">
<p><label>E-mail <input type="email" name="email" required></label></p>
<p><label>Password <input type="password" name="password" required></label></p>
<p><button type="submit">Create account</button></p>
</form>
</body>
</html>
)html";

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Each server keeps this many worker threads. A worker stays with its connection while the
// connection is kept alive, and stalled or held handlers occupy theirs, so be generous.
constexpr size_t worker_threads = 32;
constexpr size_t keep_alive_requests = 1000000;
constexpr time_t io_timeout_seconds = 10;
constexpr size_t huge_body_size = 104857600;
constexpr size_t huge_chunk_size = 64 * 1024;
constexpr auto trickle_interval = std::chrono::seconds(1);

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes; malformed escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

// One `key[=value]` item of a raw query, both still encoded. `has_value` tells `key=` from a
// bare `key`.
struct QueryItem {
    std::string key;
    std::string value;
    bool has_value = false;
};

std::vector<QueryItem> split_query(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty()) {
        return items;
    }
    size_t start = 0;
    for (;;) {
        size_t end = query.find('&', start);
        std::string_view item = query.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        QueryItem parsed;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            parsed.key = std::string(item);
        } else {
            parsed.key = std::string(item.substr(0, eq));
            parsed.value = std::string(item.substr(eq + 1));
            parsed.has_value = true;
        }
        items.push_back(std::move(parsed));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return items;
}

const QueryItem *find_item(const std::vector<QueryItem> &items, const std::string &key) {
    for (const QueryItem &item : items) {
        if (percent_decode(item.key, true) == key) {
            return &item;
        }
    }
    return nullptr;
}

// The request target split into its decoded /mp/ name and its raw query.
struct Target {
    std::string path;  // raw
    std::string query; // raw, after the first '?'
    std::string name;  // decoded, for /mp/<name>
};

Target parse_target(const std::string &target) {
    Target t;
    size_t q = target.find('?');
    t.path = target.substr(0, q);
    if (q != std::string::npos) {
        t.query = target.substr(q + 1);
    }
    const std::string prefix = "/mp/";
    if (t.path.compare(0, prefix.size(), prefix) == 0) {
        t.name = percent_decode(std::string_view(t.path).substr(prefix.size()), false);
    }
    return t;
}

int parse_positive(const std::string &text) {
    if (text.empty() || text.size() > 9) {
        return 0;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

int socket_of(const httplib::Request &req) {
    return req.ssl ? SSL_get_fd(req.ssl) : -1;
}

// Cuts the TCP connection under the request; the server's later writes just fail.
void drop_connection(const httplib::Request &req) {
    int fd = socket_of(req);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool peer_gone(int fd) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLRDHUP;
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string dump(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

Answer json_answer(int status, const json &value) {
    return {status, dump(value), "application/json"};
}

Answer refusal(int status, const std::string &message) {
    return json_answer(status, {{"result", false}, {"msg", message}});
}

// JSON-shaped answers whose strings are not valid UTF-8.
std::string not_utf8_body(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::Login:
        return std::string("{\"result\": true, \"data\": {\"refresh_token\": \"") + "\xff\xfe" +
               "\"}}";
    case Endpoint::NodeList:
        return std::string("{\"result\": true, \"data\": [{\"dedicatedip\": \"127.0.0.") + "\xff" +
               "\", \"name\": \"" + "\xfe" + "\"}]}";
    case Endpoint::Listing:
        return std::string("{\"links\": [{\"key\": \"") + "\xff\xfe" + "\", \"size\": 1}]}";
    case Endpoint::Open:
        return std::string("{\"upload_id\": \"") + "\xc3\x28" + "\"}";
    case Endpoint::Part:
        return std::string("{\"etag\": \"") + "\xff" + "\"}";
    case Endpoint::Complete:
        return std::string("{\"result\": true, \"msg\": \"") + "\xff" + "\"}";
    case Endpoint::Other:
        break;
    }
    return std::string("{\"result\": true, \"data\": {\"refresh_token\": \"") + "\xff\xfe" +
           "\"}, \"links\": [{\"key\": \"" + "\xff" + "\"}], \"upload_id\": \"" + "\xc3\x28" +
           "\", \"etag\": \"" + "\xff" + "\"}";
}

// Writes a part to disk as it streams in, hashing it on the way.
class PartWriter {
  public:
    PartWriter() = default;
    PartWriter(const PartWriter &) = delete;
    PartWriter &operator=(const PartWriter &) = delete;
    ~PartWriter() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
        }
        if (md5_ != nullptr) {
            EVP_MD_CTX_free(md5_);
        }
    }

    bool open(const std::string &temp_path) {
        temp_ = temp_path;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        md5_ = EVP_MD_CTX_new();
        ok_ = fd_ >= 0 && md5_ != nullptr && EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) == 1;
        buffer_.reserve(buffer_size);
        return ok_;
    }

    void write(const char *data, size_t size) {
        if (!ok_) {
            return;
        }
        EVP_DigestUpdate(md5_, data, size);
        if (buffer_.size() + size > buffer_size) {
            flush();
        }
        if (size >= buffer_size) {
            write_out(data, size);
        } else {
            buffer_.append(data, size);
        }
    }

    // Moves the finished file to `path` and returns the MD5 in hex; "" on failure.
    std::string finish(const std::string &path) {
        flush();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(md5_, digest, &length) != 1) {
            return "";
        }
        if (::close(fd_) != 0) {
            fd_ = -1;
            return "";
        }
        fd_ = -1;
        if (::rename(temp_.c_str(), path.c_str()) != 0) {
            return "";
        }
        temp_.clear();
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 15];
        }
        return hex;
    }

  private:
    static constexpr size_t buffer_size = 64 * 1024;

    void flush() {
        if (!buffer_.empty()) {
            write_out(buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

    void write_out(const char *data, size_t size) {
        while (ok_ && size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno != EINTR) {
                    ok_ = false;
                }
                continue;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::string temp_;
    std::string buffer_;
    EVP_MD_CTX *md5_ = nullptr;
};

struct FaultSetting {
    Fault fault = Fault::None;
    Reply reply;
};

struct PartFile {
    std::string path;
    std::string etag;
    std::uint64_t size = 0;
};

struct Upload {
    std::string node;
    std::string key;
    std::string dir;
    std::map<int, PartFile> parts;
};

struct Object {
    std::vector<std::string> files;
    std::uint64_t size = 0;
};

struct Entry {
    std::uint64_t size = 0;
    std::optional<Object> object;
};

struct NodeState {
    std::vector<std::string> order;
    std::map<std::string, Entry> entries;
};

enum class ServerKind { Account, Directory, Node };

// One listening server and the thread that runs it.
struct Slot {
    ServerKind kind = ServerKind::Node;
    std::string host;
    int port = 0;
    std::string cert_path;
    std::string key_path;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<bool> stopping{false}; // set under Impl::mutex, then Impl::wake is notified
    std::atomic<bool> finished{false};
    // Sockets of requests in progress (guarded by Impl::mutex); stopping cuts them so that no
    // handler waits out a read or write timeout.
    std::multiset<int> active;
    // Every connection that carried a request, by socket and port pair (guarded by
    // Impl::mutex). A kept-alive connection idles in the library's own wait, which stop()
    // cannot cut short; shutting the socket down can.
    struct Connection {
        int fd;
        int local_port;
        int remote_port;
    };
    std::vector<Connection> connections;
};

// The local and remote ports of a connected socket; false if it is not one.
bool socket_ports(int fd, int &local_port, int &remote_port) {
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remote_size) != 0)
        return false;
    const auto port = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    };
    local_port = port(local);
    remote_port = port(remote);
    return true;
}

enum class Woken { Stopped, PeerGone, TimedOut, Ready };

} // namespace

struct Sandbox::Impl {
    Options options;

    mutable std::mutex mutex; // guards everything below up to `lifecycle`
    std::condition_variable wake;
    std::map<Endpoint, std::map<int, FaultSetting>> faults;
    int hold_number = 0;
    std::map<Endpoint, int> delays_ms;
    std::uint64_t part_bytes_per_second = 0; // 0: as fast as the link goes
    int held = 0;
    std::vector<std::string> passwords;
    std::string token;
    std::vector<std::string> listed;
    std::map<std::string, NodeState> nodes;
    std::map<std::string, Upload> uploads;
    std::vector<RecordedRequest> recorded;

    std::string storage;
    bool own_storage = false;

    std::mutex lifecycle; // start, stop and certificate rotation
    std::vector<std::unique_ptr<Slot>> slots;
    bool running = false;

    // ---- helpers used by the handlers ----

    // Waits until the server stops, `deadline` passes, the peer hangs up (fd >= 0) or `ready`.
    template <class Ready>
    Woken wait(Slot &slot, std::optional<Clock::time_point> deadline, int fd, Ready ready) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (slot.stopping) {
                return Woken::Stopped;
            }
            if (ready()) {
                return Woken::Ready;
            }
            auto now = Clock::now();
            if (deadline && now >= *deadline) {
                return Woken::TimedOut;
            }
            auto until = now + std::chrono::milliseconds(100);
            if (deadline && *deadline < until) {
                until = *deadline;
            }
            wake.wait_until(lock, until);
            if (fd >= 0 && peer_gone(fd)) {
                return Woken::PeerGone;
            }
        }
    }

    // Keeps a request's socket in Slot::active while it lives.
    class ActiveSocket {
      public:
        ActiveSocket(Impl &impl, Slot &slot, int fd) : impl_(impl), slot_(slot), fd_(fd) {
            std::lock_guard<std::mutex> lock(impl_.mutex);
            if (slot_.stopping && fd_ >= 0) {
                ::shutdown(fd_, SHUT_RDWR);
            }
            slot_.active.insert(fd_);
        }
        ~ActiveSocket() {
            std::lock_guard<std::mutex> lock(impl_.mutex);
            auto found = slot_.active.find(fd_);
            if (found != slot_.active.end()) {
                slot_.active.erase(found);
            }
        }
        ActiveSocket(const ActiveSocket &) = delete;
        ActiveSocket &operator=(const ActiveSocket &) = delete;

      private:
        Impl &impl_;
        Slot &slot_;
        int fd_;
    };

    std::shared_ptr<ActiveSocket> track(Slot &slot, const httplib::Request &req) {
        return std::make_shared<ActiveSocket>(*this, slot, socket_of(req));
    }

    FaultSetting fault_for(Endpoint endpoint, int part_number) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = faults.find(endpoint);
        if (found == faults.end()) {
            return {};
        }
        if (endpoint == Endpoint::Part) {
            auto exact = found->second.find(part_number);
            if (exact != found->second.end()) {
                return exact->second;
            }
        }
        auto any = found->second.find(0);
        return any != found->second.end() ? any->second : FaultSetting{};
    }

    bool authorized(const httplib::Request &req) const {
        std::lock_guard<std::mutex> lock(mutex);
        return !token.empty() && req.get_header_value_count("Authorization") == 1 &&
               req.get_header_value("Authorization") == "Bearer " + token;
    }

    RecordedRequest base_record(const Slot &slot, Endpoint endpoint,
                                const httplib::Request &req) const {
        RecordedRequest r;
        r.endpoint = endpoint;
        r.host = slot.host;
        r.method = req.method;
        r.target = req.target;
        for (const auto &header : req.headers) {
            // The server library adds these itself; they did not come over the wire.
            if (header.first == "REMOTE_PORT") {
                r.client_port = parse_positive(header.second);
                continue;
            }
            if (header.first == "REMOTE_ADDR" || header.first == "LOCAL_ADDR" ||
                header.first == "LOCAL_PORT") {
                continue;
            }
            r.headers.emplace(lower(header.first), header.second);
        }
        return r;
    }

    void record(RecordedRequest r) {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(std::move(r));
    }

    void record_plain(const Slot &slot, Endpoint endpoint, const httplib::Request &req) {
        RecordedRequest r = base_record(slot, endpoint, req);
        r.body = req.body;
        record(std::move(r));
    }

    static void set_answer(httplib::Response &res, const Answer &answer) {
        res.status = answer.status;
        res.set_content(answer.body, answer.content_type);
    }

    // Answers the request as `fault` says; `process` does the real work and gives the normal
    // answer. Faults that fake their answer (Reply, Stall, Drop, Huge, Endless, NotUtf8) skip the
    // work; those that spoil the delivery of a real answer (DropHalfway, Trickle) do it.
    void deliver(Slot &slot, Endpoint endpoint, const FaultSetting &setting,
                 const httplib::Request &req, httplib::Response &res,
                 const std::function<Answer()> &process) {
        const int fd = socket_of(req);
        int delay_ms = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = delays_ms.find(endpoint);
            delay_ms = found == delays_ms.end() ? 0 : found->second;
        }
        if (delay_ms > 0 && wait(slot, Clock::now() + std::chrono::milliseconds(delay_ms), fd,
                                 [] { return false; }) != Woken::TimedOut) {
            drop_connection(req);
            return;
        }
        switch (setting.fault) {
        case Fault::None:
            set_answer(res, process());
            return;
        case Fault::Reply:
            set_answer(res, {setting.reply.status, setting.reply.body, setting.reply.content_type});
            return;
        case Fault::Stall:
            wait(slot, std::nullopt, fd, [] { return false; });
            drop_connection(req);
            return;
        case Fault::Drop:
            drop_connection(req);
            return;
        case Fault::DropHalfway: {
            Answer answer = process();
            auto body = std::make_shared<std::string>(std::move(answer.body));
            res.status = answer.status;
            res.set_content_provider(
                body->size(), answer.content_type,
                [body, guard = track(slot, req)](size_t offset, size_t, httplib::DataSink &sink) {
                    size_t half = body->size() / 2;
                    if (offset < half) {
                        sink.write(body->data() + offset, half - offset);
                    }
                    return false;
                });
            return;
        }
        case Fault::Trickle: {
            Answer answer = process();
            auto body = std::make_shared<std::string>(std::move(answer.body));
            res.status = answer.status;
            Slot *s = &slot;
            res.set_content_provider(body->size(), answer.content_type,
                                     [this, s, body, fd, guard = track(slot, req)](
                                         size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset > 0) {
                                             Woken woken = wait(*s, Clock::now() + trickle_interval,
                                                                fd, [] { return false; });
                                             if (woken != Woken::TimedOut) {
                                                 return false;
                                             }
                                         }
                                         return sink.write(body->data() + offset, 1);
                                     });
            return;
        }
        case Fault::Huge: {
            res.status = 200;
            Slot *s = &slot;
            res.set_content_provider(
                huge_body_size, "application/json",
                [s, guard = track(slot, req)](size_t offset, size_t length,
                                              httplib::DataSink &sink) {
                    static const std::string plain(huge_chunk_size, 'a');
                    static const std::string first =
                        std::string("{\"x\": \"") + std::string(huge_chunk_size - 7, 'a');
                    if (s->stopping) {
                        return false;
                    }
                    const std::string &chunk = offset == 0 ? first : plain;
                    return sink.write(chunk.data(), std::min(length, chunk.size()));
                });
            return;
        }
        case Fault::Endless: {
            res.status = 200;
            Slot *s = &slot;
            res.set_chunked_content_provider(
                "application/json",
                [s, guard = track(slot, req)](size_t offset, httplib::DataSink &sink) {
                    static const std::string first =
                        "{\"x\": \"" + std::string(huge_chunk_size, 'a');
                    static const std::string plain(huge_chunk_size, 'a');
                    if (s->stopping) {
                        return false;
                    }
                    const std::string &chunk = offset == 0 ? first : plain;
                    return sink.write(chunk.data(), chunk.size());
                });
            return;
        }
        case Fault::NotUtf8:
            set_answer(res, {200, not_utf8_body(endpoint), "application/json"});
            return;
        }
    }

    // ---- account service ----

    static std::map<std::string, std::string> parse_form(const std::string &body) {
        std::map<std::string, std::string> fields;
        for (const QueryItem &item : split_query(body)) {
            fields.emplace(percent_decode(item.key, true), percent_decode(item.value, true));
        }
        return fields;
    }

    static bool bcrypt_matches(const std::string &password, const std::string &posted) {
        // A 60-character bcrypt text: $2b$NN$ and 53 characters of salt and hash.
        if (posted.size() != 60 || posted[0] != '$' || posted[1] != '2' || posted[3] != '$' ||
            posted[6] != '$' || (posted[2] != 'a' && posted[2] != 'b' && posted[2] != 'y')) {
            return false;
        }
        int cost = parse_positive(posted.substr(4, 2));
        if (cost < 4 || cost > 14) {
            return false;
        }
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof(crypt_data));
        const char *out =
            crypt_rn(password.c_str(), posted.c_str(), data.get(), sizeof(crypt_data));
        return out != nullptr && out[0] != '*' && posted == out;
    }

    void handle_login(Slot &slot, const httplib::Request &req, httplib::Response &res) {
        auto guard = track(slot, req);
        record_plain(slot, Endpoint::Login, req);
        const bool form =
            req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
        auto fields = parse_form(req.body);
        auto password = fields.find("password");
        if (password != fields.end()) {
            std::lock_guard<std::mutex> lock(mutex);
            passwords.push_back(password->second);
        }
        deliver(slot, Endpoint::Login, fault_for(Endpoint::Login, 0), req, res, [&]() -> Answer {
            auto email = fields.find("email");
            if (!form || email == fields.end() || password == fields.end() ||
                email->second != options.demo_email ||
                !bcrypt_matches(options.demo_password, password->second)) {
                return json_answer(200, {{"result", false}, {"msg", "wrong e-mail or password"}});
            }
            std::string fresh = random_hex(32);
            {
                std::lock_guard<std::mutex> lock(mutex);
                token = fresh;
            }
            return json_answer(200, {{"result", true}, {"data", {{"refresh_token", fresh}}}});
        });
    }

    // ---- node directory ----

    void handle_node_list(Slot &slot, const httplib::Request &req, httplib::Response &res) {
        auto guard = track(slot, req);
        record_plain(slot, Endpoint::NodeList, req);
        deliver(slot, Endpoint::NodeList, fault_for(Endpoint::NodeList, 0), req, res,
                [&]() -> Answer {
                    if (!authorized(req)) {
                        return json_answer(401, {{"result", false}});
                    }
                    json data = json::array();
                    std::lock_guard<std::mutex> lock(mutex);
                    for (size_t i = 0; i < listed.size(); ++i) {
                        data.push_back({{"dedicatedip", listed[i]},
                                        {"name", "node-" + std::to_string(i + 1)}});
                    }
                    return json_answer(200, {{"result", true}, {"data", data}});
                });
    }

    // ---- storage nodes ----

    std::string node_dir(const std::string &node) const { return storage + "/" + node; }

    void handle_listing(Slot &slot, const httplib::Request &req, httplib::Response &res) {
        auto guard = track(slot, req);
        record_plain(slot, Endpoint::Listing, req);
        deliver(slot, Endpoint::Listing, fault_for(Endpoint::Listing, 0), req, res,
                [&]() -> Answer {
                    if (!authorized(req)) {
                        return json_answer(401, {{"result", false}});
                    }
                    json links = json::array();
                    std::lock_guard<std::mutex> lock(mutex);
                    NodeState &node = nodes[slot.host];
                    for (const std::string &key : node.order) {
                        links.push_back({{"key", key}, {"size", node.entries[key].size}});
                    }
                    return json_answer(200, {{"links", links}});
                });
    }

    // POST /mp/<name>: opens an upload, or completes one when the query carries upload_id=<id>.
    void handle_post_mp(Slot &slot, const httplib::Request &req, httplib::Response &res) {
        auto guard = track(slot, req);
        Target target = parse_target(req.target);
        std::vector<QueryItem> items = split_query(target.query);
        const QueryItem *id_item = find_item(items, "upload_id");
        if (id_item != nullptr && id_item->has_value && !id_item->value.empty()) {
            handle_complete(slot, req, res, target, percent_decode(id_item->value, true));
        } else {
            handle_open(slot, req, res, target, items);
        }
    }

    void handle_open(Slot &slot, const httplib::Request &req, httplib::Response &res,
                     const Target &target, const std::vector<QueryItem> &items) {
        record_plain(slot, Endpoint::Open, req);
        const auto open_upload = [&]() -> Answer {
            if (!authorized(req)) {
                return json_answer(401, {{"result", false}});
            }
            // Exactly file=<name>&content_type=NoneType&upload_id, the last one bare.
            bool well_formed = !target.name.empty() && items.size() == 3 &&
                               items[0].key == "file" && items[0].has_value &&
                               (percent_decode(items[0].value, false) == target.name ||
                                percent_decode(items[0].value, true) == target.name) &&
                               items[1].key == "content_type" && items[1].has_value &&
                               items[1].value == "NoneType" && items[2].key == "upload_id" &&
                               !items[2].has_value;
            if (!well_formed) {
                return refusal(400, "malformed upload request");
            }
            std::string id = random_hex(16);
            std::string dir = node_dir(slot.host) + "/uploads/" + id;
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec) {
                return refusal(500, "cannot create " + dir + ": " + ec.message());
            }
            std::lock_guard<std::mutex> lock(mutex);
            uploads[id] = Upload{slot.host, target.name, dir, {}};
            return json_answer(200, {{"upload_id", id}});
        };
        const FaultSetting setting = fault_for(Endpoint::Open, 0);
        const std::string placeholder = "@ID@";
        const size_t at = setting.reply.body.find(placeholder);
        if (setting.fault == Fault::Reply && at != std::string::npos) {
            // A canned answer that still opens a real upload: "@ID@" becomes its id.
            const Answer opened = open_upload();
            const json parsed = json::parse(opened.body, nullptr, false);
            std::string body = setting.reply.body;
            if (parsed.is_object() && parsed.contains("upload_id"))
                body.replace(at, placeholder.size(), parsed["upload_id"].get<std::string>());
            set_answer(res, {setting.reply.status, body, setting.reply.content_type});
            return;
        }
        deliver(slot, Endpoint::Open, setting, req, res, open_upload);
    }

    static bool etag_matches(std::string sent, const std::string &stored) {
        if (sent.size() >= 2 && sent.front() == '"' && sent.back() == '"') {
            sent = sent.substr(1, sent.size() - 2);
        }
        return lower(sent) == stored;
    }

    void handle_complete(Slot &slot, const httplib::Request &req, httplib::Response &res,
                         const Target &target, const std::string &id) {
        record_plain(slot, Endpoint::Complete, req);
        deliver(
            slot, Endpoint::Complete, fault_for(Endpoint::Complete, 0), req, res, [&]() -> Answer {
                if (!authorized(req)) {
                    return json_answer(401, {{"result", false}});
                }
                Upload upload;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    auto found = uploads.find(id);
                    if (found == uploads.end() || found->second.node != slot.host) {
                        return refusal(400, "unknown upload id");
                    }
                    upload = found->second;
                }
                json body = json::parse(req.body, nullptr, false);
                if (body.is_discarded() || !body.is_object() || !body.contains("parts") ||
                    !body["parts"].is_array()) {
                    return refusal(400, "expected {\"parts\": [...]}");
                }
                Object object;
                for (const json &part : body["parts"]) {
                    if (!part.is_object() || !part.contains("part_number") ||
                        !part["part_number"].is_number_integer() || !part.contains("etag") ||
                        !part["etag"].is_string()) {
                        return refusal(400, "malformed part entry");
                    }
                    int number = part["part_number"].get<int>();
                    auto stored = upload.parts.find(number);
                    if (stored == upload.parts.end()) {
                        return refusal(400, "part " + std::to_string(number) + " was not uploaded");
                    }
                    if (!etag_matches(part["etag"].get<std::string>(), stored->second.etag)) {
                        return refusal(400, "etag of part " + std::to_string(number) +
                                                " does not match");
                    }
                    object.files.push_back(stored->second.path);
                    object.size += stored->second.size;
                }
                if (object.files.empty()) {
                    return json_answer(200, {{"result", true}});
                }
                // Hard links keep the object's bytes even if a part is sent again later.
                std::string dir = node_dir(slot.host) + "/objects/" + random_hex(16);
                std::error_code ec;
                fs::create_directories(dir, ec);
                if (ec) {
                    return refusal(500, "cannot create " + dir + ": " + ec.message());
                }
                for (size_t i = 0; i < object.files.size(); ++i) {
                    std::string link = dir + "/" + std::to_string(i + 1);
                    fs::create_hard_link(object.files[i], link, ec);
                    if (ec) {
                        fs::copy_file(object.files[i], link, ec);
                    }
                    if (ec) {
                        return refusal(500, "cannot store part: " + ec.message());
                    }
                    object.files[i] = link;
                }
                std::lock_guard<std::mutex> lock(mutex);
                NodeState &node = nodes[slot.host];
                if (node.entries.find(target.name) == node.entries.end()) {
                    node.order.push_back(target.name);
                }
                Entry &entry = node.entries[target.name];
                entry.size = object.size;
                entry.object = std::move(object);
                return json_answer(200, {{"result", true}});
            });
    }

    // PUT /mp/<name>?upload_id=<id>&part_number=<n>, a multipart form streamed to disk.
    void handle_part(Slot &slot, const httplib::Request &req, httplib::Response &res,
                     const httplib::ContentReader &reader) {
        auto guard = track(slot, req);
        Target target = parse_target(req.target);
        std::vector<QueryItem> items = split_query(target.query);
        const QueryItem *id_item = find_item(items, "upload_id");
        const QueryItem *number_item = find_item(items, "part_number");
        const std::string id = id_item ? percent_decode(id_item->value, true) : "";
        const int number = number_item ? parse_positive(number_item->value) : 0;

        const FaultSetting setting = fault_for(Endpoint::Part, number);
        const bool is_authorized = authorized(req);
        std::string upload_dir;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = uploads.find(id);
            if (found != uploads.end() && found->second.node == slot.host) {
                upload_dir = found->second.dir;
            }
        }
        const bool keep = is_authorized && !upload_dir.empty() && number > 0 &&
                          (setting.fault == Fault::None || setting.fault == Fault::DropHalfway ||
                           setting.fault == Fault::Trickle);
        const bool drop = setting.fault == Fault::Drop;
        const std::uint64_t content_length = req.get_header_value<std::uint64_t>("Content-Length");

        RecordedRequest record_entry = base_record(slot, Endpoint::Part, req);
        PartWriter writer;
        bool writer_ok = true;
        if (keep) {
            writer_ok = writer.open(upload_dir + "/" + std::to_string(number) + ".partial-" +
                                    random_hex(8));
        }
        std::uint64_t received = 0;
        bool dropped = false;
        const std::uint64_t rate = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return part_bytes_per_second;
        }();
        const Clock::time_point began = Clock::now();
        auto take = [&](size_t size) {
            received += size;
            if (rate > 0) {
                // A slow link: the bytes so far may not have arrived before this.
                const auto due = began + std::chrono::microseconds(received * 1'000'000 / rate);
                if (wait(slot, due, -1, [] { return false; }) != Woken::TimedOut)
                    return false;
            }
            if (drop && received * 2 >= content_length) {
                drop_connection(req);
                dropped = true;
                return false;
            }
            return true;
        };

        bool read_ok;
        if (req.is_multipart_form_data()) {
            read_ok = reader(
                [&](const httplib::MultipartFormData &file) {
                    if (++record_entry.form_parts == 1) {
                        record_entry.form_name = file.name;
                        record_entry.form_filename = file.filename;
                        record_entry.form_content_type = file.content_type;
                    }
                    return true;
                },
                [&](const char *data, size_t size) {
                    if (record_entry.form_parts == 1) {
                        record_entry.form_size += size;
                        if (keep) {
                            writer.write(data, size);
                        }
                    }
                    return take(size);
                });
        } else {
            read_ok = reader([&](const char *, size_t size) { return take(size); });
        }
        if (drop && !dropped) {
            drop_connection(req);
            dropped = true;
        }
        const int form_parts = record_entry.form_parts;
        const std::uint64_t form_size = record_entry.form_size;
        record(std::move(record_entry));
        if (dropped) {
            return;
        }

        if (!hold_if_asked(slot, number)) {
            drop_connection(req);
            return;
        }

        deliver(slot, Endpoint::Part, setting, req, res, [&]() -> Answer {
            if (!is_authorized) {
                return json_answer(401, {{"result", false}});
            }
            if (!read_ok) {
                return refusal(400, "unreadable body");
            }
            if (upload_dir.empty()) {
                return refusal(400, "unknown upload id");
            }
            if (number <= 0) {
                return refusal(400, "bad part number");
            }
            if (!req.is_multipart_form_data() || form_parts != 1) {
                return refusal(400, "expected a multipart form with exactly one part");
            }
            if (!writer_ok) {
                return refusal(500, "cannot write the part");
            }
            std::string path = upload_dir + "/" + std::to_string(number);
            std::string etag = writer.finish(path);
            if (etag.empty()) {
                return refusal(500, "cannot write the part");
            }
            std::lock_guard<std::mutex> lock(mutex);
            auto found = uploads.find(id);
            if (found == uploads.end()) {
                return refusal(400, "unknown upload id");
            }
            found->second.parts[number] = PartFile{path, etag, form_size};
            return json_answer(200, {{"etag", etag}});
        });
    }

    // Waits while part `number` is held; false when the server stopped meanwhile.
    bool hold_if_asked(Slot &slot, int number) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (number <= 0 || hold_number != number) {
                return true;
            }
            ++held;
        }
        wake.notify_all();
        Woken woken = wait(slot, std::nullopt, -1, [&] { return hold_number != number; });
        {
            std::lock_guard<std::mutex> lock(mutex);
            --held;
        }
        wake.notify_all();
        return woken != Woken::Stopped;
    }

    // ---- anything else ----

    void handle_raw_put(Slot &slot, const httplib::Request &req, httplib::Response &res,
                        const httplib::ContentReader &reader) {
        auto guard = track(slot, req);
        if (!authorized(req)) {
            reader([](const char *, size_t) { return true; });
            set_answer(res, json_answer(401, {{"result", false}}));
            return;
        }
        const std::string dir = node_dir(slot.host) + "/raw";
        std::error_code ec;
        fs::create_directories(dir, ec);
        PartWriter writer;
        const bool opened = writer.open(dir + "/body.partial");
        std::uint64_t size = 0;
        reader([&](const char *data, size_t length) {
            writer.write(data, length);
            size += length;
            return true;
        });
        const std::string md5 = opened ? writer.finish(dir + "/body") : "";
        set_answer(res, md5.empty() ? refusal(500, "cannot store the body")
                                    : json_answer(200, {{"size", size}, {"etag", md5}}));
    }

    void note_connection(Slot &slot, const httplib::Request &req) {
        const int fd = socket_of(req);
        int local_port = 0, remote_port = 0;
        if (fd < 0 || !socket_ports(fd, local_port, remote_port))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        for (const Slot::Connection &c : slot.connections)
            if (c.fd == fd && c.local_port == local_port && c.remote_port == remote_port)
                return;
        slot.connections.push_back({fd, local_port, remote_port});
    }

    void handle_other(Slot &slot, const httplib::Request &req, httplib::Response &res) {
        record_plain(slot, Endpoint::Other, req);
        if (slot.kind == ServerKind::Account && req.method == "GET" && req.path == "/") {
            res.status = 200;
            res.set_content(registration_page_html, "text/html; charset=utf-8");
            return;
        }
        set_answer(res, refusal(404, "not found"));
    }

    // ---- servers ----

    void add_routes(Slot &slot) {
        httplib::SSLServer &server = *slot.server;
        Slot *s = &slot;
        switch (slot.kind) {
        case ServerKind::Account:
            server.Post("/api/accounts/login",
                        [this, s](const httplib::Request &req, httplib::Response &res) {
                            handle_login(*s, req, res);
                        });
            break;
        case ServerKind::Directory:
            server.Get("/api/vps/get_activation_yarm",
                       [this, s](const httplib::Request &req, httplib::Response &res) {
                           handle_node_list(*s, req, res);
                       });
            break;
        case ServerKind::Node:
            server.Get("/nixls", [this, s](const httplib::Request &req, httplib::Response &res) {
                handle_listing(*s, req, res);
            });
            // Names may hold any byte once decoded, so match line breaks too.
            server.Post(R"(/mp/[\s\S]+)",
                        [this, s](const httplib::Request &req, httplib::Response &res) {
                            handle_post_mp(*s, req, res);
                        });
            // One plain PUT of a whole body, streamed to disk: the node's own ceiling, for
            // the upload benchmark.
            server.Put(R"(/raw/[\s\S]+)",
                       [this, s](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) {
                           handle_raw_put(*s, req, res, reader);
                       });
            server.Put(R"(/mp/[\s\S]+)",
                       [this, s](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) {
                           handle_part(*s, req, res, reader);
                       });
            break;
        }
        server.set_pre_routing_handler([this, s](const httplib::Request &req, httplib::Response &) {
            note_connection(*s, req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto other = [this, s](const httplib::Request &req, httplib::Response &res) {
            handle_other(*s, req, res);
        };
        const std::string any = R"([\s\S]*)";
        server.Get(any, other);
        server.Post(any, other);
        server.Put(any, other);
        server.Patch(any, other);
        server.Delete(any, other);
        server.Options(any, other);
        server.set_exception_handler(
            [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
                std::string what = "internal error";
                try {
                    if (error) {
                        std::rethrow_exception(error);
                    }
                } catch (const std::exception &e) {
                    what = e.what();
                } catch (...) {
                }
                res.status = 500;
                res.set_content(dump({{"result", false}, {"msg", what}}), "application/json");
            });
    }

    bool launch(Slot &slot, std::string *error) {
        slot.server =
            std::make_unique<httplib::SSLServer>(slot.cert_path.c_str(), slot.key_path.c_str());
        if (!slot.server->is_valid()) {
            if (error) {
                *error = "cannot load the certificate " + slot.cert_path;
            }
            slot.server.reset();
            return false;
        }
        httplib::SSLServer &server = *slot.server;
        server.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
        server.set_keep_alive_max_count(keep_alive_requests);
        server.set_keep_alive_timeout(std::max(1, options.keep_alive_idle_seconds));
        server.set_read_timeout(io_timeout_seconds);
        server.set_write_timeout(io_timeout_seconds);
        server.set_tcp_nodelay(true);
        // The library's default adds SO_REUSEPORT, which lets a second server bind a busy
        // port without an error; SO_REUSEADDR alone only skips the TIME_WAIT delay.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        server.set_payload_max_length(std::numeric_limits<size_t>::max());
        add_routes(slot);

        errno = 0;
        if (!server.bind_to_port(slot.host, slot.port)) {
            if (error) {
                *error = "cannot listen on " + slot.host + ":" + std::to_string(slot.port);
                if (errno != 0) {
                    *error += std::string(": ") + std::strerror(errno);
                }
            }
            slot.server.reset();
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.stopping = false;
        }
        slot.finished = false;
        Slot *s = &slot;
        slot.thread = std::thread([s] {
            s->server->listen_after_bind();
            s->finished = true;
        });
        // stop() only acts on a server that is already running.
        while (!server.is_running() && !slot.finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void halt(Slot &slot) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.stopping = true;
            for (int fd : slot.active) {
                if (fd >= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                }
            }
            // Only a socket that is still the same connection: its number may have been
            // reused since, even by the client side of this very process.
            for (const Slot::Connection &c : slot.connections) {
                int local_port = 0, remote_port = 0;
                if (socket_ports(c.fd, local_port, remote_port) && local_port == c.local_port &&
                    remote_port == c.remote_port)
                    ::shutdown(c.fd, SHUT_RDWR);
            }
            slot.connections.clear();
        }
        wake.notify_all();
        if (slot.server) {
            slot.server->stop();
        }
    }

    void join(Slot &slot) {
        if (slot.thread.joinable()) {
            slot.thread.join();
        }
        slot.server.reset();
    }

    std::string node_cert_path(const std::string &address) const {
        return options.cert_dir + "/node-" + address + ".pem";
    }
    std::string node_key_path(const std::string &address) const {
        return options.cert_dir + "/node-" + address + "-key.pem";
    }

    bool write_pair(const std::string &cert_path, const std::string &key_path,
                    const certs::Pem &pem, std::string *error) {
        return certs::write_file_atomically(key_path, pem.key, true, error) &&
               certs::write_file_atomically(cert_path, pem.cert, false, error);
    }

    bool write_certificates(std::string *error) {
        std::error_code ec;
        fs::create_directories(options.cert_dir, ec);
        if (ec) {
            if (error) {
                *error = "cannot create " + options.cert_dir + ": " + ec.message();
            }
            return false;
        }
        const std::string &dir = options.cert_dir;
        if (!certs::write_file_atomically(dir + "/ca.pem", certs::ca_certificate(), false, error) ||
            !write_pair(dir + "/service.pem", dir + "/service-key.pem", certs::service(), error) ||
            !write_pair(dir + "/untrusted.pem", dir + "/untrusted-key.pem",
                        certs::untrusted_service(), error)) {
            return false;
        }
        for (const std::string &address : options.node_addresses) {
            if (!write_pair(node_cert_path(address), node_key_path(address), certs::node(address),
                            error)) {
                return false;
            }
        }
        return true;
    }
};

Sandbox::Sandbox(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    Impl &d = *impl_;
    if (d.options.storage_dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "vellicor-sandbox-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary storage directory: " +
                                     std::string(std::strerror(errno)));
        }
        d.storage = buffer.data();
        d.own_storage = true;
    } else {
        d.storage = d.options.storage_dir;
    }
    if (d.options.cert_dir.empty()) {
        d.options.cert_dir = d.storage + "/certs";
    }
    d.listed = d.options.node_addresses;
    for (const std::string &address : d.options.node_addresses) {
        d.nodes[address];
    }
}

Sandbox::~Sandbox() {
    stop();
    if (impl_->own_storage) {
        std::error_code ec;
        fs::remove_all(impl_->storage, ec);
    }
}

bool Sandbox::start(std::string *error) {
    Impl &d = *impl_;
    std::lock_guard<std::mutex> lifecycle(d.lifecycle);
    if (d.running) {
        return true;
    }
    // A client that hangs up mid-answer must not kill the process with SIGPIPE.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }

    try {
        if (!d.write_certificates(error)) {
            return false;
        }
    } catch (const std::exception &e) {
        if (error) {
            *error = e.what();
        }
        return false;
    }
    std::error_code ec;
    fs::create_directories(d.storage, ec);
    if (ec) {
        if (error) {
            *error = "cannot create " + d.storage + ": " + ec.message();
        }
        return false;
    }

    const Options &o = d.options;
    auto add = [&](ServerKind kind, const std::string &host, int port, std::string cert,
                   std::string key) {
        auto slot = std::make_unique<Slot>();
        slot->kind = kind;
        slot->host = host;
        slot->port = port;
        slot->cert_path = std::move(cert);
        slot->key_path = std::move(key);
        d.slots.push_back(std::move(slot));
    };
    if (o.start_account) {
        const std::string name = o.untrusted_account_cert ? "untrusted" : "service";
        add(ServerKind::Account, o.account_host, o.account_port, o.cert_dir + "/" + name + ".pem",
            o.cert_dir + "/" + name + "-key.pem");
    }
    if (o.start_directory) {
        add(ServerKind::Directory, o.directory_host, o.directory_port, o.cert_dir + "/service.pem",
            o.cert_dir + "/service-key.pem");
    }
    if (o.start_nodes) {
        for (const std::string &address : o.node_addresses) {
            add(ServerKind::Node, address, o.node_port, d.node_cert_path(address),
                d.node_key_path(address));
        }
    }

    for (auto &slot : d.slots) {
        if (!d.launch(*slot, error)) {
            for (auto &other : d.slots) {
                d.halt(*other);
            }
            for (auto &other : d.slots) {
                d.join(*other);
            }
            d.slots.clear();
            return false;
        }
    }
    d.running = true;
    return true;
}

void Sandbox::stop() {
    Impl &d = *impl_;
    std::lock_guard<std::mutex> lifecycle(d.lifecycle);
    for (auto &slot : d.slots) {
        d.halt(*slot);
    }
    for (auto &slot : d.slots) {
        d.join(*slot);
    }
    d.slots.clear();
    d.running = false;
}

const Options &Sandbox::options() const {
    return impl_->options;
}

void Sandbox::set_fault(Endpoint endpoint, Fault fault, int part_number) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    int key = endpoint == Endpoint::Part ? std::max(part_number, 0) : 0;
    impl_->faults[endpoint][key].fault = fault;
}

void Sandbox::set_reply(Endpoint endpoint, Reply reply, int part_number) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    int key = endpoint == Endpoint::Part ? std::max(part_number, 0) : 0;
    FaultSetting &setting = impl_->faults[endpoint][key];
    setting.fault = Fault::Reply;
    setting.reply = std::move(reply);
}

void Sandbox::clear_faults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

void Sandbox::set_delay(Endpoint endpoint, int milliseconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delays_ms[endpoint] = std::max(milliseconds, 0);
}

void Sandbox::set_part_rate(std::uint64_t bytes_per_second) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->part_bytes_per_second = bytes_per_second;
}

void Sandbox::hold_part(int part_number) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->hold_number = std::max(part_number, 0);
    }
    impl_->wake.notify_all();
}

void Sandbox::release_part() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->hold_number = 0;
    }
    impl_->wake.notify_all();
}

bool Sandbox::part_is_held() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->held > 0;
}

std::vector<std::string> Sandbox::posted_passwords() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->passwords;
}

std::string Sandbox::issued_token() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->token;
}

void Sandbox::set_listed_nodes(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->listed = std::move(addresses);
}

void Sandbox::seed_keys(const std::string &node, std::vector<std::string> keys) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    NodeState &state = impl_->nodes[node];
    for (std::string &key : keys) {
        if (state.entries.find(key) == state.entries.end()) {
            state.order.push_back(key);
            state.entries[key];
        }
    }
}

std::vector<std::string> Sandbox::keys(const std::string &node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->nodes.find(node);
    return found == impl_->nodes.end() ? std::vector<std::string>{} : found->second.order;
}

std::optional<std::string> Sandbox::object_bytes(const std::string &node,
                                                 const std::string &key) const {
    std::string bytes;
    bool found =
        read_object(node, key, [&](const char *data, size_t size) { bytes.append(data, size); });
    if (!found) {
        return std::nullopt;
    }
    return bytes;
}

bool Sandbox::read_object(const std::string &node, const std::string &key,
                          const std::function<void(const char *, size_t)> &sink) const {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto n = impl_->nodes.find(node);
        if (n == impl_->nodes.end()) {
            return false;
        }
        auto e = n->second.entries.find(key);
        if (e == n->second.entries.end() || !e->second.object) {
            return false;
        }
        files = e->second.object->files;
    }
    std::vector<char> buffer(1 << 16);
    for (const std::string &path : files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                ::close(fd);
                return false;
            }
            if (n == 0) {
                break;
            }
            sink(buffer.data(), static_cast<size_t>(n));
        }
        ::close(fd);
    }
    return true;
}

void Sandbox::rotate_node_certificate(const std::string &node) {
    Impl &d = *impl_;
    std::lock_guard<std::mutex> lifecycle(d.lifecycle);
    certs::Pem fresh = certs::rotate_node(node);
    std::string error;
    if (!d.write_pair(d.node_cert_path(node), d.node_key_path(node), fresh, &error)) {
        throw std::runtime_error(error);
    }
    for (auto &slot : d.slots) {
        if (slot->kind != ServerKind::Node || slot->host != node) {
            continue;
        }
        d.halt(*slot);
        d.join(*slot);
        // The old socket may linger for a moment; try again briefly before giving up.
        bool started = false;
        for (int attempt = 0; attempt < 50 && !started; ++attempt) {
            started = d.launch(*slot, &error);
            if (!started) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!started) {
            throw std::runtime_error(error);
        }
    }
}

std::vector<RecordedRequest> Sandbox::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

void Sandbox::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

} // namespace sandbox
