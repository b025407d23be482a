#pragma once

#include <QString>

// The one way the program shows a message: a modal information box with no parent and
// the default OK button; returns when the user dismisses it.
void show_message(const QString &title, const QString &text);
