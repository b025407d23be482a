// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QUrl>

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
    return QStringLiteral(
        "Usage: vellicor [Qt options]\n"
        "Desktop client for storage nodes: sign in, browse a node, upload files.\n"
        "\n"
        "  -h, --help     Displays this help.\n"
        "  -v, --version  Displays version information.\n"
        "\n"
        "Without these, the login window opens; Qt's own options apply.\n");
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

QStringList arguments_of(int argc, const char *const *argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

CommandLine read_command_line(const QStringList &arguments, bool qt_options_taken) {
    QCommandLineParser parser;
    // Single-dash words are whole options, as Qt's own are (-reverse, -platform): -version
    // and -help work too, and no word is read as a bundle of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption version(QStringList{"v", "version"});
    const QCommandLineOption help(QStringList{"h", "help"});
    parser.addOption(version);
    parser.addOption(help);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        if (!qt_options_taken)
            return {CommandLine::OpenWindow, {}};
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
