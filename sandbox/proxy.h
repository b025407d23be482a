// SPDX-License-Identifier: Apache-2.0
// An office's HTTP proxy on loopback: it opens CONNECT tunnels to the sandbox's servers and
// logs each, and can be told to refuse them or to intercept the TLS inside them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sandbox {

class ConnectProxy {
  public:
    enum class Mode {
        Tunnel,    // "200 Connection established", then the bytes both ways
        Refuse407, // "407 Proxy Authentication Required"
        Refuse502, // "502 Bad Gateway"
        Intercept, // "200", then TLS with a certificate of its own, as inspecting proxies do
    };

    // Listens on 127.0.0.1:`port`.
    explicit ConnectProxy(int port);
    ~ConnectProxy(); // closes every tunnel
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    // False with a description when the port cannot be bound.
    bool start(std::string *error = nullptr);
    void set_mode(Mode mode);
    // The target ("host:port") of each CONNECT it was asked for, in order.
    std::vector<std::string> tunnels() const;
    // The Proxy-Authorization of each CONNECT, in the same order ("Basic ..."; empty: none).
    std::vector<std::string> authorizations() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sandbox
