// SPDX-License-Identifier: Apache-2.0
#include "sandbox/sandbox_impl.h"

#include "sandbox/certs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace sandbox {

// Holds the public controls of the sandbox: building its state, running its servers, flipping its
// switches and reading back what happened. The constructor settles folders and known nodes without
// opening a socket; start() writes certificates, fills the slot list and launches one server for
// each slot, and stop() halts, joins and discards them. Start, stop and certificate rotation take
// turns on Impl::lifecycle. The switches and queries share Impl::mutex with the request handlers,
// so tests may call them while servers run; the atomic byte counter and options() take no lock.
Sandbox::Sandbox(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    Impl &d = *impl_;
    if (d.options.storage_dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "vellicor-sandbox-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
        // buffer rather than the string itself.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary storage directory: " +
                                     std::string(std::strerror(errno)));
        }
        d.storage = buffer.data();
        // Tells the destructor that this folder is ours to delete; a folder named by the caller is
        // left in place.
        d.own_storage = true;
    } else {
        d.storage = d.options.storage_dir;
    }
    // Comes after the storage folder is settled, because the default lies inside it and so
    // disappears with a temporary one.
    if (d.options.cert_dir.empty()) {
        d.options.cert_dir = d.storage + "/certs";
    }
    d.listed = d.options.node_addresses;
    for (const std::string &address : d.options.node_addresses) {
        // Indexing alone creates an empty NodeState for the address.
        d.nodes[address];
    }
}

Sandbox::~Sandbox() {
    // The servers must be gone before the folder is removed, or a handler could still be writing
    // into it.
    stop();
    if (impl_->own_storage) {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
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
    // Only the default action is replaced, so a SIGPIPE handler that the host program installed
    // stays in force.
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
    // A Slot holds atomics and can be neither copied nor moved. Keeping it behind a pointer lets
    // the vector grow while the address of each slot stays fixed.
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
            // One failed launch undoes the whole start. The loops cover every slot, including
            // those never launched, so halt() and join() must accept a slot without a running
            // server. Since running is still false, start() can be called again.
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
    d.start_idle_closer();
    return true;
}

void Sandbox::stop() {
    Impl &d = *impl_;
    std::lock_guard<std::mutex> lifecycle(d.lifecycle);
    // The idle lists live in the slots, so the thread that ends idle connections stops before the
    // slots are destroyed.
    d.stop_idle_closer();
    // Halting every slot before joining the first lets the servers wind down side by side instead
    // of one after another.
    for (auto &slot : d.slots) {
        d.halt(*slot);
    }
    for (auto &slot : d.slots) {
        d.join(*slot);
    }
    d.slots.clear();
    d.running = false;
    // No request runs now; an upload that nobody completed would only hold disk space.
    d.drop_open_uploads();
}

const Options &Sandbox::options() const {
    return impl_->options;
}

void Sandbox::set_fault(Endpoint endpoint, Fault fault, int part_number) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Key 0 means every part, and it is the one key used for other endpoints. For example, part 3
    // is stored under 3, while -1 becomes 0.
    int key = endpoint == Endpoint::Part ? std::max(part_number, 0) : 0;
    // Only the fault changes; a canned reply stored earlier under the same key stays there until
    // set_reply() or clear_faults().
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

std::uint64_t Sandbox::part_bytes_read() const {
    // Handlers add to this atomic counter without the mutex, so reading it needs no lock either.
    return impl_->part_bytes_read.load();
}

void Sandbox::set_trickle_rate(std::size_t bytes_per_second) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->trickle_bytes_per_second = std::max<std::size_t>(bytes_per_second, 1);
}

void Sandbox::set_spaced_listings(bool spaced) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->spaced_listings = spaced;
}

void Sandbox::hold_part(int part_number) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->hold_number = std::max(part_number, 0);
    }
    // Notifying after the lock is released lets a woken thread take the mutex at once. Impl::wait
    // rechecks its condition at least every 100 ms; the notification saves that delay.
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
        // A key already present keeps its place, size and object, and a duplicate in the list is
        // added once. This keeps order and entries holding the same names.
        if (state.entries.find(key) == state.entries.end()) {
            state.order.push_back(key);
            state.entries[key];
        }
    }
}

std::vector<std::string> Sandbox::keys(const std::string &node) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Uses find because indexing would create the node, which a query must not do.
    auto found = impl_->nodes.find(node);
    return found == impl_->nodes.end() ? std::vector<std::string>{} : found->second.order;
}

// A read error part-way also gives nullopt, and the bytes gathered so far are discarded. An object
// of zero length gives an empty string instead.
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

// When this returns false, the sink may already have received data from earlier files or reads, so
// callers must check the result before using it.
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
        // The paths are copied so that the disk reads and the sink run without the mutex; a slow
        // sink then holds up no handler.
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
            // A signal interrupted the read before any data came; this is not a failure, so it is
            // tried again.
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
    // The new pair is on disk before any server restarts, since launch() works from the paths kept
    // in the slot. With no servers running, only the files change.
    if (!d.write_pair(d.node_cert_path(node), d.node_key_path(node), fresh, &error)) {
        throw std::runtime_error(error);
    }
    for (auto &slot : d.slots) {
        if (slot->kind != ServerKind::Node || slot->host != node) {
            continue;
        }
        // The old server has to give up its address and port before the new one can bind them.
        d.halt(*slot);
        d.join(*slot);
        // The old socket may linger for a moment; try again briefly before giving up.
        bool started = false;
        // Up to 50 attempts with 20 ms pauses allow about one second of waiting; error then holds
        // the message of the last attempt.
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

std::vector<std::string> demo_keys() {
    return {"readme.txt", "docs/manual.pdf", "docs/letters/2026-01.txt", "photos/trip/beach.jpg"};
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
