// The program's own command-line options. Only a command line made of them alone is
// answered on standard output; anything else (Qt's options, unknown ones) is left to the
// toolkit and the login window opens.
#pragma once

#include <QString>

#include <optional>

// The text to print for --version or --help, or nothing when the window is wanted.
// Needs no application object, so that it works without a display.
std::optional<QString> console_answer(int argc, const char *const *argv);
