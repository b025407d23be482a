// SPDX-License-Identifier: Apache-2.0
// What went wrong with a request or an answer: a kind that code and tests act on, next to
// the description that the console and the message's details show.
#pragma once

#include <string>

enum class FailureKind {
    None,
    NoAnswer,         // no connection, or it ended before a whole answer came
    Proxy,            // the proxy could not be reached, or refused the tunnel
    TimeLimit,        // nothing moved for too long, too little moved, or the ceiling came
    TooLarge,         // the answer outgrew its cap, or the memory for it
    Certificate,      // the service's certificate or host name did not verify
    PinnedKeyChanged, // a node presented another key than the one it first showed
    NotANode,         // the node address cannot stand in a URL; nothing was sent
    ClientSetup,      // the HTTPS library refused a setting; nothing was sent
    FileUnreadable,   // the file to upload cannot be opened or read
    FileChanged,      // the file to upload changed while it was being sent
    BadStatus,        // an answer with a status other than the one wanted
    BadAnswer,        // an answer whose body cannot be used
    NoNode,           // no node is selected
    Canceled,         // the user pressed Cancel
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string description;

    explicit operator bool() const { return kind != FailureKind::None; }
};
