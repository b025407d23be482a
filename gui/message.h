// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

// How many files a message about several names in sight; its details list them all.
constexpr int plain_files_shown = 3;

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
// default OK button, over the program's window in sight; returns when the user dismisses it.
// While the user is in another program, it comes without taking the keyboard from there, asks
// for attention, and takes the keyboard once the user comes back.
void show_message(const Message &message);
void show_message(const QString &title, const QString &text, const std::string &cause = {});

// A question with buttons of its own, in the same box: the first button is the one that
// acts, the one at `default_button` is also Esc's answer and closing the box's.
struct Question {
    QString title;
    QString text;
    QStringList buttons;
    int default_button = 0;
    QString about;   // the informative text, under the text; may be empty
    QString details; // the detailed text ("Show Details..."); may be empty
};

class QWidget;

// Asks, as a modal box, and waits: the index of the button the user pressed (the default one
// for Esc and for closing the box). The box stands over `over` when given (a dialog that
// stays on top), else it has no parent. No index when nobody answered: the program ended the
// question (end_open_questions), and what follows is the end's, not the default button's.
std::optional<int> ask(const Question &question, QWidget *over = nullptr);

// Asks over `parent` without waiting: what runs behind it (an upload) goes on meanwhile.
// `answered` gets the index of the button the user pressed, once. Returns the box; the asker
// deletes it when the question no longer stands, and is then not answered.
QWidget *ask_without_waiting(const Question &question, QWidget *parent,
                             std::function<void(int)> answered);

// The program is ending: every question still up goes, unanswered.
void end_open_questions();
