// SPDX-License-Identifier: Apache-2.0
// The listeners' lifecycle: routes, launch, halt and join, their certificates, and the
// connections under the requests.
#include "sandbox/sandbox_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include "sandbox/certs.h"

namespace sandbox {

namespace {

// Each server keeps this many worker threads. A worker stays with its connection while the
// connection is kept alive, and stalled or held handlers occupy theirs, so be generous.
constexpr size_t worker_threads = 32;
// Set so high that the request count in practice never ends a kept-alive connection; the idle
// limits decide that instead.
constexpr size_t keep_alive_requests = 1000000;
constexpr time_t io_timeout_seconds = 10;

// The local and remote ports of a connected socket; false if it is not one.
bool socket_ports(int fd, int &local_port, int &remote_port) {
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    // Both calls must succeed. A closed descriptor fails the first, and a listening or unconnected
    // socket fails the second, so a stored number that now names something else is told apart from
    // a live connection.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remote_size) != 0)
        return false;
    // Ports are stored in network byte order and at a place that depends on the family, so the
    // family picks the cast and ntohs makes the number comparable.
    const auto port = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    };
    local_port = port(local);
    remote_port = port(remote);
    return true;
}

} // namespace

// Gives -1 when the request carries no TLS session, which callers take as "no socket".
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

// Asks without waiting, since the timeout is 0. POLLRDHUP has to be requested, while the other
// three conditions are reported unasked. A negative descriptor is ignored by poll and so gives
// false, as does a failed poll.
bool peer_gone(int fd) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLRDHUP;
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Runs before routing for each request, through the hook set in add_routes. It remembers the
// connection so that halt can cut it later, and takes it off the idle list so that the idle closer
// does not end it in the middle of a request.
void Sandbox::Impl::note_connection(Slot &slot, const httplib::Request &req) {
    const int fd = socket_of(req);
    int local_port = 0, remote_port = 0;
    if (fd < 0 || !socket_ports(fd, local_port, remote_port))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // A request came: the connection no longer idles.
    slot.idle.erase(std::remove_if(slot.idle.begin(), slot.idle.end(),
                                   [fd](const Slot::Idle &i) { return i.connection.fd == fd; }),
                    slot.idle.end());
    // A kept-alive connection comes here once per request but is listed once. The ports are part
    // of the match because descriptors are reused: 9 with remote port 50000 and later 9 with
    // remote port 50002 are two entries.
    for (const Slot::Connection &c : slot.connections)
        if (c.fd == fd && c.local_port == local_port && c.remote_port == remote_port)
            return;
    slot.connections.push_back({fd, local_port, remote_port});
}

// Called from the logger that launch installs, once a request has been answered. It starts the
// idle period that the next note_connection on the same descriptor cancels. A limit of 0 or less
// turns this off.
void Sandbox::Impl::note_answered(Slot &slot, const httplib::Request &req) {
    const int fd = socket_of(req);
    int local_port = 0, remote_port = 0;
    if (options.keep_alive_idle_ms <= 0 || fd < 0 || !socket_ports(fd, local_port, remote_port))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // The deadline is fixed here: with a limit of 200 ms, the closer leaves the entry alone until
    // 200 ms after this moment.
    slot.idle.push_back({{fd, local_port, remote_port},
                         Clock::now() + std::chrono::milliseconds(options.keep_alive_idle_ms)});
}

// Starts the thread that ends connections whose idle deadline has passed. With no positive limit
// there is no thread, and stop_idle_closer then finds nothing to join.
void Sandbox::Impl::start_idle_closer() {
    if (options.keep_alive_idle_ms <= 0)
        return;
    // Cleared before the thread exists; a flag left set by an earlier stop would end the new loop
    // at once.
    idle_closer_stop = false;
    idle_closer = std::thread([this] {
        while (!idle_closer_stop) {
            // Sleeps before taking the mutex, so requests can update the lists between passes. A
            // deadline may therefore be noticed a couple of milliseconds late.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Held for the whole pass, so a request's note_connection either removes its entry
            // before the pass or waits until the pass is over.
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            for (auto &slot : slots) {
                auto &idle = slot->idle;
                for (auto i = idle.begin(); i != idle.end();) {
                    if (i->end_at > now) {
                        ++i;
                        continue;
                    }
                    // The library's wait for the next request sees the end of the stream and
                    // closes the connection as it does when idle: close_notify, then FIN. The
                    // socket is checked to be the same connection still.
                    const Slot::Connection &c = i->connection;
                    int local_port = 0, remote_port = 0;
                    // Only the reading side is shut down, which leaves the writing side open for
                    // the close_notify.
                    if (socket_ports(c.fd, local_port, remote_port) && local_port == c.local_port &&
                        remote_port == c.remote_port)
                        ::shutdown(c.fd, SHUT_RD);
                    // Dropped whether or not the socket still matched, since a stale entry has no
                    // further use. This must stay the last step, because `c` refers into the
                    // erased element; erase returns the next one to look at.
                    i = idle.erase(i);
                }
            }
        }
    });
}

// The flag is set before the join, or the loop would not end. Do not call this with the mutex
// held: the thread takes it on each pass and the join would deadlock.
void Sandbox::Impl::stop_idle_closer() {
    idle_closer_stop = true;
    if (idle_closer.joinable())
        idle_closer.join();
}

// Answers whatever no specific route took. The request is recorded first, so unknown paths leave a
// trace too. Only a GET of "/" on the account server gets a page; the rest get a 404.
void Sandbox::Impl::handle_other(Slot &slot, const httplib::Request &req, httplib::Response &res) {
    record_plain(slot, Endpoint::Other, req);
    if (slot.kind == ServerKind::Account && req.method == "GET" && req.path == "/") {
        res.status = 200;
        res.set_content(registration_page_html, "text/html; charset=utf-8");
        return;
    }
    set_answer(res, refusal(404, "not found"));
}

// Fills the server with the routes of its kind. The library tries patterns in the order they were
// added, so the specific ones must come before the catch-alls at the end.
void Sandbox::Impl::add_routes(Slot &slot) {
    httplib::SSLServer &server = *slot.server;
    // The handlers keep this pointer, so the slot must stay at its address for as long as its
    // server lives.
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
        server.Put(R"(/raw/[\s\S]+)", [this, s](const httplib::Request &req, httplib::Response &res,
                                                const httplib::ContentReader &reader) {
            handle_raw_put(*s, req, res, reader);
        });
        // Taking a ContentReader makes the library hand over the body as it arrives instead of
        // collecting it in the request first.
        server.Put(R"(/mp/[\s\S]+)", [this, s](const httplib::Request &req, httplib::Response &res,
                                               const httplib::ContentReader &reader) {
            handle_part(*s, req, res, reader);
        });
        break;
    }
    // Unhandled tells the library to go on to the normal routes; this hook only observes.
    server.set_pre_routing_handler([this, s](const httplib::Request &req, httplib::Response &) {
        note_connection(*s, req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto other = [this, s](const httplib::Request &req, httplib::Response &res) {
        handle_other(*s, req, res);
    };
    // Also catches known paths used with the wrong method, such as a GET of "/mp/x" on a node.
    const std::string any = R"([\s\S]*)";
    server.Get(any, other);
    server.Post(any, other);
    server.Put(any, other);
    server.Patch(any, other);
    server.Delete(any, other);
    server.Options(any, other);
    // Turns an exception that escapes a handler into a JSON 500. Rethrowing is the way to look
    // inside an exception_ptr; something not derived from std::exception keeps the general text.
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

// Builds, configures, binds and starts one server, and returns true only after the wait for its
// thread. On failure slot.server is null again and no thread was started, a state that halt and
// join both accept.
bool Sandbox::Impl::launch(Slot &slot, std::string *error) {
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
    // The library takes ownership of the pool it gets from this factory and deletes it when
    // listening ends.
    server.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
    server.set_keep_alive_max_count(keep_alive_requests);
    // The library counts whole seconds, so a setting of 0 or less is raised to 1. The idle closer
    // can end a connection sooner, as it works in milliseconds.
    server.set_keep_alive_timeout(std::max(1, options.keep_alive_idle_seconds));
    server.set_read_timeout(io_timeout_seconds);
    server.set_write_timeout(io_timeout_seconds);
    server.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, which lets a second server bind a busy
    // port without an error; SO_REUSEADDR alone only skips the TIME_WAIT delay.
    const bool is_node = std::find(options.node_addresses.begin(), options.node_addresses.end(),
                                   slot.host) != options.node_addresses.end();
    // Chosen by the slot's address, not its kind. 0 leaves the system's default buffer size.
    const int receive_buffer = is_node ? options.node_receive_buffer : 0;
    server.set_socket_options([receive_buffer](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // Set on the listener, before any connection, so that accepted ones take it.
        if (receive_buffer > 0)
            ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    });
    // Lifts the library's limit on body size, so large uploads reach the handlers.
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
    // The logger serves two purposes, so either one is enough to install it: the idle closer
    // depends on note_answered even when nothing is logged.
    if (options.request_log || options.keep_alive_idle_ms > 0) {
        server.set_logger([this, s = &slot, log = options.request_log, host = slot.host](
                              const httplib::Request &req, const httplib::Response &res) {
            note_answered(*s, req);
            if (!log)
                return;
            std::string target = req.target;
            // An upload id is a credential of sorts, and differs run to run.
            const std::string key = "upload_id=";
            if (const size_t at = target.find(key); at != std::string::npos) {
                // The value runs to the next '&' or to the end. In "/mp/f?upload_id=abc&x=1" the
                // key is at 6 and the '&' at 19, so 19 - 6 - 10 = 3 characters are replaced,
                // giving "/mp/f?upload_id=<id>&x=1".
                const size_t end = target.find('&', at);
                target.replace(at + key.size(),
                               (end == std::string::npos ? target.size() : end) - at - key.size(),
                               "<id>");
            }
            log(host + " " + req.method + " " + target + " " + std::to_string(res.status));
        });
    }
    add_routes(slot);

    // Cleared so that a value found after a failed bind comes from that attempt and not from some
    // earlier call.
    errno = 0;
    // Binding happens on the caller's thread, so a busy port is reported by the return value; only
    // the listening moves to the new thread.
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
    // Reset before the thread starts, because the thread sets it when listening ends and the wait
    // below reads it. Without that second condition, a listener that ended at once would keep the
    // wait going forever.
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

// Begins the shutdown without waiting for it; join does the waiting. Connections are cut first, so
// that handlers blocked on a socket return and the workers can finish.
void Sandbox::Impl::halt(Slot &slot) {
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
    // Done after the lock is released, so that a woken thread can take the mutex straight away and
    // see `stopping`.
    wake.notify_all();
    if (slot.server) {
        // Makes listen_after_bind return, which ends the slot's thread.
        slot.server->stop();
    }
}

// Call after halt, or this waits for a server that nobody has told to stop. The server is
// destroyed only after its thread has ended, since the thread uses it to the last. The mutex must
// not be held, because running handlers may need it to finish.
void Sandbox::Impl::join(Slot &slot) {
    if (slot.thread.joinable()) {
        slot.thread.join();
    }
    slot.server.reset();
}

std::string Sandbox::Impl::node_cert_path(const std::string &address) const {
    return options.cert_dir + "/node-" + address + ".pem";
}

std::string Sandbox::Impl::node_key_path(const std::string &address) const {
    return options.cert_dir + "/node-" + address + "-key.pem";
}

bool Sandbox::Impl::write_pair(const std::string &cert_path, const std::string &key_path,
                               const certs::Pem &pem, std::string *error) {
    // The key goes first, and a failure there skips the certificate, so a new certificate is not
    // put in place before its key.
    return certs::write_file_atomically(key_path, pem.key, true, error) &&
           certs::write_file_atomically(cert_path, pem.cert, false, error);
}

// Writes the CA, the two service pairs and one pair per node address. It stops at the first
// failure and leaves the files already written.
bool Sandbox::Impl::write_certificates(std::string *error) {
    std::error_code ec;
    // A directory that already exists is not an error, so repeated runs can share one. The
    // error_code form reports failure without throwing.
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
        !write_pair(dir + "/untrusted.pem", dir + "/untrusted-key.pem", certs::untrusted_service(),
                    error)) {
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

} // namespace sandbox
