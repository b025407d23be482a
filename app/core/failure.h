// SPDX-License-Identifier: Apache-2.0
// What went wrong with a request or an answer: its kind, and a description of this case.
// The kind decides what the user reads first (a plain sentence in the message's details),
// and what the program does next (a batch stops at NoNode); the description, with the
// exact cause, goes to the console and under that sentence.
#pragma once

#include <string>
#include <utility>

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
    FileEmpty,        // the file to upload is empty: a node would keep nothing of it
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string description;
    // This case in a plain sentence, where it says more than the kind's ("The file cannot be
    // read: permission denied."); may be empty.
    std::string plain;

    Failure() = default;
    Failure(FailureKind kind_, std::string description_, std::string plain_ = {})
        : kind(kind_), description(std::move(description_)), plain(std::move(plain_)) {}

    explicit operator bool() const { return kind != FailureKind::None; }
};

// The plain sentence that leads a failure's details; empty where the description says it as
// plainly (no node selected, canceled) or there is no failure.
std::string failure_headline(FailureKind kind);
// What the message's details show: the kind's sentence, then the description of this case.
std::string failure_details(const Failure &failure);
// The plain sentence of the cause that a message shows in sight, under its text: the case's
// own, else the kind's.
std::string failure_sentence(const Failure &failure);
// The same as a clause, to follow "... failed: ": no capital at its start, no full stop.
std::string failure_clause(const Failure &failure);
