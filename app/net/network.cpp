// SPDX-License-Identifier: Apache-2.0
#include "network.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include "request_runner.h"

namespace {

void no_op() {}

} // namespace

Network::Network() : pump_{&no_op, &no_op, &no_op} {}

// libcurl is cleaned up after its last handle is gone: the runner goes with the application
// object, before the program's exit.
Network::~Network() {
    drop_runner();
    if (library_set_up_)
        curl_global_cleanup();
}

RequestRunner *Network::kept_runner() const {
    return runner_.data();
}

RequestRunner &Network::runner() {
    if (!runner_) {
        // Set up at the first request, not when the windows install their pump: libcurl and
        // libcrypto are loaded when first called (on_demand.cpp), and a start-up that
        // loaded them would take longer.
        if (!library_set_up_)
            library_set_up_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        runner_ = new RequestRunner;
        runner_->setParent(QCoreApplication::instance());
    }
    return *runner_;
}

void Network::drop_runner() {
    delete runner_.data();
}

void Network::forget_connections() {
    if (!runner_ || !runner_->busy())
        drop_runner();
}

const std::string *Network::pinned_key(const std::string &endpoint) const {
    const auto pin = pinned_keys_.find(endpoint);
    return pin == pinned_keys_.end() ? nullptr : &pin->second;
}

void Network::pin_key(const std::string &endpoint, const std::string &key) {
    pinned_keys_.emplace(endpoint, key);
}

Network &network() {
    static Network instance;
    return instance;
}
