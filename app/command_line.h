// SPDX-License-Identifier: Apache-2.0
// The program's own command-line options: --version and --help. Everything else on the
// command line is Qt's to take (-platform, -style, -reverse, ...); what Qt leaves over is
// refused.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action {
        OpenWindow, // start the program
        Answer,     // print `text` on standard output and end, status 0
        Refuse,     // print `text` on standard error and end, status 2
    } action = OpenWindow;
    QString text;
};

// Reads `arguments` (the program's name first). Before Qt has taken its own options
// (`qt_options_taken` false), anything unknown may be one of them: the window is wanted,
// and the arguments are read again once Qt is done. Needs no application object, so that
// --version and --help work without a display.
CommandLine read_command_line(const QStringList &arguments, bool qt_options_taken);

QStringList arguments_of(int argc, const char *const *argv);

// The one line the program ends with when Qt cannot start its platform: Qt has said `said`
// (its warnings, in order) and then `fatal`. A display that cannot be reached is told as
// such, with the DISPLAY and WAYLAND_DISPLAY it tried; any other failure names the platform
// and gives Qt's own reasons, and the platforms there are.
QString platform_failure_line(const QStringList &said, const QString &fatal, const QString &display,
                              const QString &wayland_display);
