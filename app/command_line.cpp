#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

std::optional<QString> console_answer(int argc, const char *const *argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Single-dash words are whole options, as Qt's own are (-reverse, -platform): -version
    // and -help work too, and no word is read as a bundle of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption version(QStringList{"v", "version"});
    const QCommandLineOption help(QStringList{"h", "help"});
    parser.addOption(version);
    parser.addOption(help);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty())
        return std::nullopt;

    const QString version_line = QStringLiteral("vellicor " VELLICOR_VERSION "\n");
    if (parser.isSet(version))
        return version_line;
    if (parser.isSet(help))
        return version_line +
               QStringLiteral(
                   "Usage: vellicor [Qt options]\n"
                   "Desktop client for storage nodes: sign in, browse a node, upload files.\n"
                   "\n"
                   "  -h, --help     Displays this help.\n"
                   "  -v, --version  Displays version information.\n"
                   "\n"
                   "Without these, the login window opens; Qt's own options apply.\n");
    return std::nullopt;
}
