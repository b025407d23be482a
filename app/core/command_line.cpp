// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QUrl>

#include <algorithm>
#include <iterator>

#include "settings.h"

namespace {

QString version_line() {
    return QStringLiteral("vellicor " VELLICOR_VERSION "\n");
}

// The service a URL names: its scheme, host and port.
QString service(const char *url) {
    return QUrl(QString::fromUtf8(url))
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

// The version, and the services this build talks to: a build's settings are fixed into it.
QString version_answer() {
    return version_line() + "account service: " + service(settings::login_url) + "\n" +
           "node directory: " + service(settings::node_list_url) + "\n";
}

QString usage() {
    QString text =
        QStringLiteral("Usage: vellicor [Qt options]\n"
                       "Desktop client for storage nodes: sign in, browse a node, upload files.\n"
                       "\n"
                       "  -h, --help     Displays this help.\n"
                       "  -v, --version  Displays version information.\n"
                       "\n"
                       "Without these, the login window opens; Qt's own options apply.\n"
                       "\n"
                       "Exit status:\n");
    for (const ExitStatus &status : exit_statuses())
        text += QStringLiteral("  %1  %2\n").arg(status.status, -3).arg(status.meaning);
    return text;
}

// Qt's own options, as QGuiApplication, QApplication and the X11 platform take them out of
// the command line (with one dash or two), and whether each takes the next argument as its
// value; the last three also take it after "=".
struct QtOption {
    const char *name;
    bool takes_value;
};
constexpr QtOption qt_options[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"reverse", false},
    {"widgetcount", false},
    {"testability", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", false},
};

// The arguments without the options Qt would take out of them, and their values.
QStringList without_qt_options(const QStringList &arguments) {
    QStringList left = arguments.mid(0, 1);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--")) { // the rest is not options, to Qt either
            left += arguments.mid(i);
            break;
        }
        QString name = argument;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 1);
        const bool with_equals = name.contains('=');
        name = name.section('=', 0, 0);
        const auto qt =
            std::find_if(std::begin(qt_options), std::end(qt_options),
                         [&](const QtOption &o) { return name == '-' + QLatin1String(o.name); });
        if (!name.startsWith('-') || qt == std::end(qt_options)) {
            left << argument;
        } else if (with_equals) {
            if (name != QLatin1String("-style") && name != QLatin1String("-stylesheet") &&
                name != QLatin1String("-qmljsdebugger"))
                left << argument;
        } else if (qt->takes_value) {
            ++i; // and its value
        }
    }
    return left;
}

// An unknown option as it was typed, dashes and all.
QString as_typed(const QStringList &arguments, const QString &name) {
    for (const QString &argument : arguments.mid(1)) {
        const QString option = argument.section('=', 0, 0);
        QString bare = option;
        while (bare.startsWith('-'))
            bare.remove(0, 1);
        if (option.startsWith('-') && bare == name)
            return option;
    }
    return name;
}

} // namespace

const std::vector<ExitStatus> &exit_statuses() {
    static const std::vector<ExitStatus> statuses = {
        {QStringLiteral("0"),
         QStringLiteral("--version or --help answered; the last window closed; Stop and "
                        "Quit, or Stop and Log Out")},
        {QStringLiteral("1"),
         QStringLiteral("no display to open a window on, or no window system platform")},
        {QStringLiteral("2"), QStringLiteral("an option or argument refused")},
        {QStringLiteral("129"), QStringLiteral("ended by SIGHUP (128 + 1): its terminal closed")},
        {QStringLiteral("130"), QStringLiteral("ended by SIGINT (128 + 2): Ctrl+C")},
        {QStringLiteral("143"),
         QStringLiteral("ended by SIGTERM (128 + 15): a logout, a shutdown, kill")},
    };
    return statuses;
}

QStringList arguments_of(int argc, const char *const *argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

CommandLine read_command_line(const QStringList &given, bool qt_options_taken) {
    const QStringList arguments = qt_options_taken ? given : without_qt_options(given);
    QCommandLineParser parser;
    // Single-dash words are whole options, as Qt's own are (-reverse, -platform): -version
    // and -help work too, and no word is read as a bundle of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption version(QStringList{"v", "version"});
    const QCommandLineOption help(QStringList{"h", "help"});
    parser.addOption(version);
    parser.addOption(help);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString why =
            !parser.unknownOptionNames().isEmpty()
                ? "unknown option: " + as_typed(arguments, parser.unknownOptionNames().first())
            : !parser.positionalArguments().isEmpty()
                ? "unexpected argument: " + parser.positionalArguments().first()
                : parser.errorText();
        return {CommandLine::Refuse, "vellicor: " + why + "\n" + usage()};
    }
    if (parser.isSet(version))
        return {CommandLine::Answer, version_answer()};
    if (parser.isSet(help))
        return {CommandLine::Answer, version_line() + usage()};
    return {CommandLine::OpenWindow, {}};
}

QString platform_failure_line(const QStringList &said, const QString &fatal, const QString &display,
                              const QString &wayland_display) {
    // What Qt's X11 and Wayland platforms say when there is no server to talk to.
    for (const QString &line : said)
        if (line.contains(QLatin1String("could not connect to display")) ||
            line.contains(QLatin1String("Failed to create wl_display")))
            return QStringLiteral("vellicor: no display to open a window on (DISPLAY \"%1\", "
                                  "WAYLAND_DISPLAY \"%2\")\n")
                .arg(display, wayland_display);
    QString line = QStringLiteral("vellicor: the window system's platform could not be loaded");
    if (!said.isEmpty())
        line += QStringLiteral(": ") + said.join(QStringLiteral("; "));
    // Qt's last paragraph lists the platforms it has.
    const int available = fatal.indexOf(QLatin1String("Available platform plugins are:"));
    if (available >= 0)
        line += QStringLiteral("; available: ") +
                fatal.mid(available + int(qstrlen("Available platform plugins are:")))
                    .trimmed()
                    .chopped(fatal.trimmed().endsWith('.') ? 1 : 0);
    return line + QLatin1Char('\n');
}
