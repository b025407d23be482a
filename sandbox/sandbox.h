// SPDX-License-Identifier: Apache-2.0
// The local stand-in for the account service, the node directory and the storage nodes.
// Every server is real HTTPS on loopback. Tests run one Sandbox per test and flip its
// switches; the vellicor-sandbox executable runs one for the demo.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// Which request a fault or a canned reply applies to.
// `Other` only labels recorded requests that match none of the others (the registration page,
// unknown paths); faults cannot be set on it.
enum class Endpoint { Login, NodeList, Listing, Open, Part, Complete, Other };

// How an endpoint misbehaves. `Reply` answers with the canned status and body; the others
// ignore it. DropHalfway and Trickle spoil the delivery of the real answer, so the request
// takes effect (a token is issued, a part or an object is stored); the other faults answer
// without doing the work. Logins record their password field whatever the fault.
enum class Fault {
    None,        // normal behaviour
    Reply,       // answer with the canned Reply of the endpoint
    Stall,       // read the request, then send nothing until the sandbox stops
    Drop,        // close the connection without answering (during the body, for a part)
    DropHalfway, // send the status line, headers and half the body, then close
    Trickle,     // send a valid answer's body one byte a second (set_trickle_rate)
    Huge,        // answer 200 with a 100 MiB body (a JSON string that never ends in time)
    Endless,     // answer 200 with a body that never ends, as fast as it can
    NotUtf8,     // answer 200 with a JSON body whose strings hold bytes that are not UTF-8
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// One request as a server saw it, for tests that check the exact wire form.
struct RecordedRequest {
    Endpoint endpoint;
    std::string host;   // the server's own address, e.g. "127.0.0.2"
    std::string method; // "GET", "POST", "PUT"
    std::string
        target; // path and query exactly as sent, e.g. "/mp/a.bin?upload_id=x&part_number=1"
    std::multimap<std::string, std::string> headers; // header names in lower case
    int client_port = 0; // requests that came over one connection share it
    std::string body;    // whole body, except for part requests (see below)
    // Part requests only: the multipart form as parsed while it streamed.
    int form_parts = 0;
    std::string form_name;         // the name="" value of the first form part
    std::string form_filename;     // its filename="" value
    std::string form_content_type; // its Content-Type
    std::uint64_t form_size = 0;   // bytes of its content
};

struct Options {
    std::string cert_dir; // ca.pem (the test CA) is written here; created if missing
    std::string account_host = "127.0.0.1";
    int account_port = 8443;
    std::string directory_host = "127.0.0.1"; // also answers under the name localhost
    int directory_port = 8444;
    std::vector<std::string> node_addresses = {"127.0.0.2", "127.0.0.3"};
    int node_port = 443;
    std::string demo_email = "demo@vellicor.example";
    std::string demo_password = "vellicor-demo";
    bool start_account = true;
    bool start_directory = true;
    bool start_nodes = true;
    bool untrusted_account_cert = false; // serve a certificate the test CA did not sign
    // Where nodes keep parts and objects; a temporary folder, removed with the sandbox, if
    // empty. An upload is forgotten, parts and all, when it is completed (with parts or with
    // none) or when the sandbox stops; an object sent again under its name replaces the old.
    std::string storage_dir;
    // A kept-alive connection idle this long is ended as TLS servers end it: close_notify,
    // then FIN. Common servers wait 5 s (Apache, this server library) to 75 s (nginx).
    int keep_alive_idle_seconds = 5;
    // When above 0, a kept-alive connection is ended so once it has sat idle this many
    // milliseconds after an answer, in place of the whole seconds above: a server that closes
    // idle connections early, as some proxies and load balancers do.
    int keep_alive_idle_ms = 0;
    // Each node connection's receive buffer in bytes (SO_RCVBUF, which the kernel doubles), as
    // a real link holds little in flight; 0: the system's, which on loopback grows to
    // megabytes.
    int node_receive_buffer = 0;
    // Gets one line for each request served, once it is answered: the server's address, the
    // method, the target with an upload id's value left out, and the status, as in
    // "127.0.0.2 POST /mp/a.bin?upload_id=<id> 200". Called from the servers' threads.
    std::function<void(const std::string &line)> request_log;
};

class Sandbox {
  public:
    explicit Sandbox(Options options);
    ~Sandbox(); // stops every server and wakes stalled handlers
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // Starts the servers; false with a description when a port cannot be bound.
    bool start(std::string *error = nullptr);
    void stop();

    const Options &options() const;

    // Faults. For Endpoint::Part, `part_number` picks the part that misbehaves (0: every part).
    void set_fault(Endpoint endpoint, Fault fault, int part_number = 0);
    // Also sets Fault::Reply (for that part).
    void set_reply(Endpoint endpoint, Reply reply, int part_number = 0);
    void clear_faults();

    // Answers `endpoint` only after this long (0: at once), for acting while it is in flight.
    void set_delay(Endpoint endpoint, int milliseconds);
    // Takes in part bodies no faster than this, as over a slow link (0: no limit).
    void set_part_rate(std::uint64_t bytes_per_second);
    // The bytes of part bodies the nodes have read so far, all parts together.
    std::uint64_t part_bytes_read() const;
    // How many bytes a second Fault::Trickle sends (1 unless set).
    void set_trickle_rate(std::size_t bytes_per_second);
    // Nodes write their listings with a space after every ":" and "," (as many servers write
    // JSON), or with no white space at all (the default).
    void set_spaced_listings(bool spaced);

    // Holds the handler of part `part_number` until release_part() (or stop), after its body
    // was read, so a test can act while that part is in flight. 0 holds none.
    void hold_part(int part_number);
    void release_part();
    bool part_is_held() const; // true once the held part has arrived and waits

    // Account service.
    std::vector<std::string> posted_passwords() const; // `password` fields in order
    std::string issued_token() const;                  // last token handed out ("" if none)

    // Node directory: the addresses it lists (default: node_addresses).
    void set_listed_nodes(std::vector<std::string> addresses);

    // Storage nodes.
    void seed_keys(const std::string &node, std::vector<std::string> keys); // listed, no bytes
    std::vector<std::string> keys(const std::string &node) const;
    // The bytes of an object assembled by a complete request; nullopt if none.
    std::optional<std::string> object_bytes(const std::string &node, const std::string &key) const;
    // Streams the object through `sink` without holding it; false if none.
    bool read_object(const std::string &node, const std::string &key,
                     const std::function<void(const char *, size_t)> &sink) const;
    // Gives the node a new key pair and certificate (the server restarts on the same address).
    void rotate_node_certificate(const std::string &node);

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The registration page that the demo build opens.
extern const char *const registration_page_html;

// What every node of the demo lists from the start: keys without bytes.
std::vector<std::string> demo_keys();

} // namespace sandbox
