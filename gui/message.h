// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <string>

// One message of the program: its title and text, what it is about (the file, the node),
// and a failure's cause.
struct Message {
    QString title;
    QString text;
    QString about; // the box's informative text, under the text; may be empty
    // The detailed text ("Show Details..."): the description the console gets, for a user
    // who has no console to read; may be empty.
    std::string cause;
    bool selectable = false; // the text can be selected and copied (an address to visit)
};

// The one way the program shows a message: a modal information box with no parent and the
// default OK button; returns when the user dismisses it.
void show_message(const Message &message);
void show_message(const QString &title, const QString &text, const std::string &cause = {});
