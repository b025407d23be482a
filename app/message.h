// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <string>

// The one way the program shows a message: a modal information box with no parent and
// the default OK button; returns when the user dismisses it. A failure's cause, when
// given, is its detailed text: the description the console gets, for a user who has no
// console to read.
void show_message(const QString &title, const QString &text, const std::string &cause = {});
