// SPDX-License-Identifier: Apache-2.0
// Failure kinds in test output by name.
#pragma once

#include <QtTest>

#include "failure.h"

// Makes FailureKind storable in a QVariant and lets QtTest print it by name in a failed
// comparison.
Q_DECLARE_METATYPE(FailureKind)

inline char *toString(FailureKind kind) {
    static const char *const names[] = {
        "None",        "NoAnswer",         "Proxy",     "TimeLimit",   "TooLarge",
        "Certificate", "PinnedKeyChanged", "NotANode",  "ClientSetup", "FileUnreadable",
        "FileChanged", "BadStatus",        "BadAnswer", "NoNode",      "Canceled",
        "FileEmpty"};
    const auto i = static_cast<size_t>(kind);
    // QtTest frees the text with delete[], hence the qstrdup copy.
    return qstrdup(i < sizeof names / sizeof *names ? names[i] : "?");
}
