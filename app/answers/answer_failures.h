// SPDX-License-Identifier: Apache-2.0
// The failures the answer readers give, made one way for all of them.
#pragma once

#include <string>

#include "failure.h"
#include "trace.h"

inline Failure bad_status(const char *who, long status) {
    return {FailureKind::BadStatus,
            std::string(who) + " answered status " + std::to_string(status)};
}

inline Failure bad_answer(std::string description) {
    return {FailureKind::BadAnswer, std::move(description)};
}

// A failure the console reports as "request exception: " and its description.
template <class Answer> void fail_traced(Answer &answer, std::string description) {
    answer.failure = bad_answer(std::move(description));
    answer.trace.push_back(exception_line(answer.failure.description));
}
