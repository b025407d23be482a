// SPDX-License-Identifier: Apache-2.0
// The program's own command-line options: --version and --help. Everything else on the
// command line is Qt's to take (-platform, -style, -reverse, ...); what Qt leaves over is
// refused.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct CommandLine {
    enum Action {
        OpenWindow, // start the program
        Answer,     // print `text` on standard output and end, status 0
        Refuse,     // print `text` on standard error and end, status 2
    } action = OpenWindow;
    QString text;
};

// Reads `arguments` (the program's name first). Before Qt has taken its own options
// (`qt_options_taken` false), Qt's known options and their values are passed over, and the
// rest is read as it will be once Qt is done, so that --version, --help and a refusal
// answer alike with a display and without one. Needs no application object.
CommandLine read_command_line(const QStringList &arguments, bool qt_options_taken);

// Every status the program ends with, and when: the usage text and the manual list them.
struct ExitStatus {
    QString status;
    QString meaning;
};
const std::vector<ExitStatus> &exit_statuses();

QStringList arguments_of(int argc, const char *const *argv);

// The one line the program ends with when Qt cannot start its platform: Qt has said `said`
// (its warnings, in order) and then `fatal`. A display that cannot be reached is told as
// such, with the DISPLAY and WAYLAND_DISPLAY it tried; any other failure names the platform
// and gives Qt's own reasons, and the platforms there are.
QString platform_failure_line(const QStringList &said, const QString &fatal, const QString &display,
                              const QString &wayland_display);
