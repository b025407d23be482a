// SPDX-License-Identifier: Apache-2.0
#include "sandbox/proxy.h"

#include "sandbox/certs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sandbox {

// One acceptor thread takes connections and gives each its own thread, which runs serve and then
// closes the client. Each open socket is listed in `sockets`, so the destructor can wake threads
// blocked on them.
struct ConnectProxy::Impl {
    int port;
    // Stays -1 until start succeeds, which tells the destructor whether there is anything to
    // close.
    int listener = -1;
    // Atomic because set_mode may be called while connections are being served.
    std::atomic<Mode> mode{Mode::Tunnel};
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex; // guards the members below
    std::vector<std::string> tunnels;
    std::vector<std::string> authorizations;
    std::vector<int> sockets; // of open connections, cut at stop
    // A finished thread stays here until the destructor joins it.
    std::vector<std::thread> threads;
    std::thread acceptor;

    // The destructor sets `stopping` before it takes this mutex to go through the list. A socket
    // added before that is cut there, and one added after it is cut here, so none is left open
    // with a thread waiting on it.
    void track(int fd) {
        std::lock_guard<std::mutex> lock(mutex);
        sockets.push_back(fd);
        if (stopping)
            ::shutdown(fd, SHUT_RDWR);
    }
    void close_socket(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taken off the list before the close. The other way round, the number could already
            // belong to a new connection, whose entry would then be removed.
            sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
        }
        ::close(fd);
    }

    void accept_loop() {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            // The 100 ms limit lets the loop look at `stopping` again even when no client comes.
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Must come before the lock below: track takes the same mutex, which is not recursive.
            track(client);
            std::lock_guard<std::mutex> lock(mutex);
            threads.emplace_back([this, client] {
                serve(client);
                close_socket(client);
            });
        }
    }

    // The request head, up to and with its blank line; empty if the client went first.
    static std::string read_head(int fd) {
        std::string head;
        char c;
        // Reads one byte at a time so that nothing after the blank line is consumed; those bytes
        // belong to the tunnel, such as the client's first TLS message. At 8192 bytes it gives up
        // and returns what it has.
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
            if (::recv(fd, &c, 1, 0) != 1)
                return {};
            head += c;
        }
        return head;
    }

    // Repeats because send may take only part of the text. An error ends it silently, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    static void send_all(int fd, const std::string &text) {
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }

    // Tries the addresses found for the host in turn and returns the first that connects, or -1.
    // The caller owns the descriptor.
    static int connect_to(const std::string &host, const std::string &port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
            return -1;
        int fd = -1;
        for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }

    // The value of the header `name` (in lower case) in a request head; empty if none.
    static std::string header(const std::string &head, const std::string &name) {
        // Starts at the first line break, so the request line itself is not searched. Each round
        // takes the text between two breaks, and the last takes the rest.
        for (size_t at = head.find("\r\n"); at != std::string::npos;) {
            const size_t next = head.find("\r\n", at + 2);
            const std::string line =
                head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            const size_t colon = line.find(':');
            std::string key = line.substr(0, colon);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // A line without a colon leaves its whole text in `key`, so the colon is checked too.
            if (colon != std::string::npos && key == name) {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
            at = next;
        }
        return {};
    }

    // Handles one CONNECT from its head to the end of the tunnel. It closes only the upstream
    // socket it opens; the client's is closed by the thread that called it. An empty head also
    // ends in the 405.
    void serve(int client) {
        const std::string head = read_head(client);
        // "CONNECT host:port HTTP/1.1"
        if (head.rfind("CONNECT ", 0) != 0) {
            send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // 8 is the length of "CONNECT ". In "CONNECT localhost:8444 HTTP/1.1" the next space is at
        // 22, so the target is the 14 characters "localhost:8444". Without a second space it is
        // empty.
        const size_t end = head.find(' ', 8);
        const std::string target = head.substr(8, end == std::string::npos ? 0 : end - 8);
        {
            // Both lists grow under one lock, so equal positions belong to the same request. This
            // comes before the mode is looked at, so refused requests are logged as well.
            std::lock_guard<std::mutex> lock(mutex);
            tunnels.push_back(target);
            authorizations.push_back(header(head, "proxy-authorization"));
        }
        switch (mode.load()) {
        case Mode::Refuse407:
            send_all(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                             "Content-Length: 0\r\n\r\n");
            return;
        case Mode::Refuse502:
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        case Mode::Intercept:
            send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            intercept(client);
            return;
        case Mode::Tunnel:
            break;
        }
        // The last colon separates the port, because an IPv6 host has colons of its own:
        // "[::1]:443" gives "[::1]" and "443", and the brackets are then removed for the lookup.
        const size_t colon = target.rfind(':');
        std::string host = target.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        const int upstream =
            colon == std::string::npos ? -1 : connect_to(host, target.substr(colon + 1));
        if (upstream < 0) {
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Listed before the relay starts, so the destructor can cut this side too. The 200 is sent
        // only now that the upstream is connected, since a 502 could not follow it.
        track(upstream);
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(client, upstream);
        close_socket(upstream);
    }

    // The bytes both ways, until either side ends.
    void relay(int a, int b) {
        char buffer[64 * 1024];
        for (;;) {
            pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            // After 200 ms without traffic poll returns 0, both entries are skipped, and the loop
            // comes back to check `stopping`.
            if (::poll(both, 2, 200) < 0 || stopping)
                return;
            for (int i = 0; i < 2; ++i) {
                // A hang-up or error is read as well: recv first returns what is still buffered,
                // then 0 or -1, which ends the relay.
                if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(both[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                send_all(both[1 - i].fd, std::string(buffer, size_t(n)));
            }
        }
    }

    // Answers the client's TLS with a certificate that no one issued for the host.
    void intercept(int client) {
        // Must outlive the two BIOs below, which read from these strings without copying them.
        const certs::Pem pem = certs::untrusted_service();
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        BIO *cert_bio = BIO_new_mem_buf(pem.cert.data(), int(pem.cert.size()));
        BIO *key_bio = BIO_new_mem_buf(pem.key.data(), int(pem.key.size()));
        X509 *cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        SSL *tls = nullptr;
        if (context && cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
            SSL_CTX_use_PrivateKey(context, key) == 1) {
            tls = SSL_new(context);
            // The session does not take ownership of the descriptor, so SSL_free leaves it open
            // for the calling thread to close.
            SSL_set_fd(tls, client);
            // A client that checks the certificate normally breaks off here, and the reading is
            // skipped. One that accepts it is read until it closes or the destructor cuts the
            // socket.
            if (SSL_accept(tls) == 1) {
                char buffer[4096];
                while (SSL_read(tls, buffer, sizeof buffer) > 0) {
                    // an inspecting proxy would read the request here
                }
            }
        }
        ERR_clear_error();
        // These functions accept null, so one clean-up serves every outcome above. The context
        // holds its own references to the certificate and key.
        SSL_free(tls);
        EVP_PKEY_free(key);
        X509_free(cert);
        BIO_free(key_bio);
        BIO_free(cert_bio);
        SSL_CTX_free(context);
    }
};

ConnectProxy::ConnectProxy(int port) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
}

// The order matters. `stopping` is set first, then the sockets are cut to wake blocked threads.
// The acceptor is joined before `threads` is walked, since it alone adds to it. The lock is
// released before the joins because ending threads need it in close_socket.
ConnectProxy::~ConnectProxy() {
    impl_->stopping = true;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const int fd : impl_->sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
    for (std::thread &t : impl_->threads)
        t.join();
    // Closed last, as the acceptor polls it until it is joined.
    if (impl_->listener >= 0)
        ::close(impl_->listener);
}

// Binds on the caller's thread so that failure can be returned. In that case no acceptor is
// started and `listener` stays -1.
bool ConnectProxy::start(std::string *error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(impl_->port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        if (error)
            *error = "proxy: cannot listen on 127.0.0.1:" + std::to_string(impl_->port) + ": " +
                     std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Stored before the acceptor starts, because accept_loop reads it without a lock.
    impl_->listener = fd;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return true;
}

// Affects connections that have not yet reached the switch in serve; tunnels already open carry
// on.
void ConnectProxy::set_mode(Mode mode) {
    impl_->mode = mode;
}

// Returns a copy made under the lock, since connection threads may be adding entries meanwhile.
std::vector<std::string> ConnectProxy::authorizations() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->authorizations;
}

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->tunnels;
}

} // namespace sandbox
