// SPDX-License-Identifier: Apache-2.0
// The sandbox's shared internals: the state behind Sandbox, its servers, and what the
// handlers in the other sandbox/ files share. Private to sandbox/.
#pragma once

#include "sandbox/certs.h"
#include "sandbox/sandbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace sandbox {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- requests (requests.cpp) ----

std::string random_hex(size_t bytes);
std::string percent_decode(std::string_view text, bool plus_is_space);

// One `key[=value]` item of a raw query, both still encoded. `has_value` tells `key=` from a
// bare `key`.
struct QueryItem {
    std::string key;
    std::string value;
    bool has_value = false;
};

std::vector<QueryItem> split_query(std::string_view query);
const QueryItem *find_item(const std::vector<QueryItem> &items, const std::string &key);

// The request target split into its decoded /mp/ name and its raw query.
struct Target {
    std::string path;  // raw
    std::string query; // raw, after the first '?'
    std::string name;  // decoded, for /mp/<name>
};

Target parse_target(const std::string &target);
int parse_positive(const std::string &text);
std::string lower(std::string text);

// ---- connections (listeners.cpp) ----

int socket_of(const httplib::Request &req);
void drop_connection(const httplib::Request &req);
bool peer_gone(int fd);

// ---- answers (faults.cpp) ----

std::string dump(const json &value);
// With a space after every ":" and ",", as many servers write JSON.
std::string spaced_dump(const json &value);

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

Answer json_answer(int status, const json &value);
Answer refusal(int status, const std::string &message);

// Writes a part to disk as it streams in, hashing it on the way (part_writer.cpp).
class PartWriter {
  public:
    PartWriter() = default;
    PartWriter(const PartWriter &) = delete;
    PartWriter &operator=(const PartWriter &) = delete;
    ~PartWriter();

    bool open(const std::string &temp_path);
    void write(const char *data, size_t size);
    std::string finish(const std::string &path);

  private:
    static constexpr size_t buffer_size = 64 * 1024;

    void flush();
    void write_out(const char *data, size_t size);

    int fd_ = -1;
    bool ok_ = false;
    std::string temp_;
    std::string buffer_;
    EVP_MD_CTX *md5_ = nullptr;
};

// ---- state ----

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
    std::string dir; // holds `files`, and nothing else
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
    // Connections that sit idle after an answer, and when each is to be ended
    // (Options::keep_alive_idle_ms; guarded by Impl::mutex).
    struct Idle {
        Connection connection;
        Clock::time_point end_at;
    };
    std::vector<Idle> idle;
};

enum class Woken { Stopped, PeerGone, TimedOut, Ready };

struct Sandbox::Impl {
    Options options;

    mutable std::mutex mutex; // guards everything below up to `lifecycle`
    std::condition_variable wake;
    std::map<Endpoint, std::map<int, FaultSetting>> faults;
    int hold_number = 0;
    std::map<Endpoint, int> delays_ms;
    std::uint64_t part_bytes_per_second = 0; // 0: as fast as the link goes
    std::atomic<std::uint64_t> part_bytes_read{0};
    std::size_t trickle_bytes_per_second = 1; // Fault::Trickle's pace
    bool spaced_listings = false;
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
    // Ends idle connections at their time (Options::keep_alive_idle_ms), while it runs.
    std::thread idle_closer;
    std::atomic<bool> idle_closer_stop{false};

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

    // ---- faults (faults.cpp) ----

    FaultSetting fault_for(Endpoint endpoint, int part_number) const;
    static void set_answer(httplib::Response &res, const Answer &answer);
    void deliver(Slot &slot, Endpoint endpoint, const FaultSetting &setting,
                 const httplib::Request &req, httplib::Response &res,
                 const std::function<Answer()> &process);
    bool hold_if_asked(Slot &slot, int number);

    // ---- requests (requests.cpp) ----

    RecordedRequest base_record(const Slot &slot, Endpoint endpoint,
                                const httplib::Request &req) const;
    void record(RecordedRequest r);
    void record_plain(const Slot &slot, Endpoint endpoint, const httplib::Request &req);

    // ---- account service and node directory (account.cpp) ----

    bool authorized(const httplib::Request &req) const;
    static std::map<std::string, std::string> parse_form(const std::string &body);
    static bool bcrypt_matches(const std::string &password, const std::string &posted);
    void handle_login(Slot &slot, const httplib::Request &req, httplib::Response &res);
    void handle_node_list(Slot &slot, const httplib::Request &req, httplib::Response &res);

    // ---- storage nodes (storage.cpp) ----

    std::string node_dir(const std::string &node) const;
    // Forgets upload `id` and removes its parts from disk.
    void end_upload(const std::string &id);
    // Forgets every open upload and removes the nodes' uploads folders.
    void drop_open_uploads();
    void handle_listing(Slot &slot, const httplib::Request &req, httplib::Response &res);
    void handle_post_mp(Slot &slot, const httplib::Request &req, httplib::Response &res);
    void handle_open(Slot &slot, const httplib::Request &req, httplib::Response &res,
                     const Target &target, const std::vector<QueryItem> &items);
    static bool etag_matches(std::string sent, const std::string &stored);
    void handle_complete(Slot &slot, const httplib::Request &req, httplib::Response &res,
                         const Target &target, const std::string &id);
    void handle_part(Slot &slot, const httplib::Request &req, httplib::Response &res,
                     const httplib::ContentReader &reader);
    void handle_raw_put(Slot &slot, const httplib::Request &req, httplib::Response &res,
                        const httplib::ContentReader &reader);

    // ---- servers (listeners.cpp) ----

    void note_connection(Slot &slot, const httplib::Request &req);
    // An answer went out on the request's connection: it idles from now.
    void note_answered(Slot &slot, const httplib::Request &req);
    void start_idle_closer();
    void stop_idle_closer();
    void handle_other(Slot &slot, const httplib::Request &req, httplib::Response &res);
    void add_routes(Slot &slot);
    bool launch(Slot &slot, std::string *error);
    void halt(Slot &slot);
    void join(Slot &slot);
    std::string node_cert_path(const std::string &address) const;
    std::string node_key_path(const std::string &address) const;
    bool write_pair(const std::string &cert_path, const std::string &key_path,
                    const certs::Pem &pem, std::string *error);
    bool write_certificates(std::string *error);
};

} // namespace sandbox
