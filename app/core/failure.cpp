// SPDX-License-Identifier: Apache-2.0
#include "failure.h"

#include <cctype>

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added; the return after it covers a value outside the enumeration. The four empty
// kinds at the top are the ones failure_sentence words itself.
std::string failure_headline(FailureKind kind) {
    switch (kind) {
    case FailureKind::None:
    case FailureKind::NoNode:
    case FailureKind::Canceled:
    case FailureKind::FileEmpty:
        return {};
    case FailureKind::NoAnswer:
        return "The server could not be reached, or stopped answering.";
    case FailureKind::Proxy:
        return "The proxy could not be reached, or refused the connection.";
    case FailureKind::TimeLimit:
        return "The connection was too slow, or stopped moving.";
    case FailureKind::TooLarge:
        return "The server's answer was larger than this program accepts.";
    case FailureKind::Certificate:
        // The handshake ends before the request goes: nothing, the password included, left.
        return "The server's certificate could not be verified, so nothing was sent to it.";
    case FailureKind::PinnedKeyChanged:
        return "The node's key is not the one it showed before, so nothing was sent to it.";
    case FailureKind::NotANode:
        return "The node's address cannot be used, so nothing was sent.";
    case FailureKind::ClientSetup:
        return "This program could not set up the request, so nothing was sent.";
    case FailureKind::FileUnreadable:
        return "The file cannot be read.";
    case FailureKind::FileChanged:
        return "The file changed while it was being uploaded.";
    case FailureKind::BadStatus:
        return "The server refused the request.";
    case FailureKind::BadAnswer:
        return "The server's answer could not be understood.";
    }
    return {};
}

std::string failure_details(const Failure &failure) {
    std::string headline = failure_headline(failure.kind);
    // Without a headline the description stands alone, with no blank first line above it.
    if (headline.empty())
        return failure.description;
    return headline.append("\n").append(failure.description);
}

std::string failure_sentence(const Failure &failure) {
    // The case's own sentence wins before the kind is looked at, even for None.
    if (!failure.plain.empty())
        return failure.plain;
    switch (failure.kind) {
    case FailureKind::None:
        return {};
    case FailureKind::NoNode:
        return "No node is selected.";
    case FailureKind::Canceled:
        return "The upload was canceled.";
    case FailureKind::FileEmpty:
        // The description supplies the whole sentence here and must come without a full stop,
        // since one is added.
        return failure.description + ".";
    // Reached only by kinds that have a headline; a new kind with an empty one needs its own case
    // above, or its message is empty.
    default:
        return failure_headline(failure.kind);
    }
}

std::string failure_clause(const Failure &failure) {
    std::string clause = failure_sentence(failure);
    // Takes off one full stop at most; the empty check comes first because back() on an empty
    // string is undefined.
    if (!clause.empty() && clause.back() == '.')
        clause.pop_back();
    // "The ..." and "Cannot ..." read on after a colon in lower case; a name (a file's) stays.
    const bool leads_a_sentence = clause.rfind("The ", 0) == 0 || clause.rfind("Cannot ", 0) == 0 ||
                                  clause.rfind("This ", 0) == 0 || clause.rfind("No ", 0) == 0;
    // A matched prefix also proves that clause[0] exists. "No node is selected." becomes "no node
    // is selected".
    if (leads_a_sentence)
        clause[0] = char(std::tolower(static_cast<unsigned char>(clause[0])));
    return clause;
}
