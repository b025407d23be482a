// Which command lines are answered on the console and which open the login window.
#include <QtTest>

#include <vector>

#include "app/command_line.h"

class CommandLineTest : public QObject {
    Q_OBJECT
  private slots:
    void answers_only_its_own_options_alone_data();
    void answers_only_its_own_options_alone();
};

void CommandLineTest::answers_only_its_own_options_alone_data() {
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QString>("answer"); // "window", "version" or "help"
    const auto row = [](const char *name, QByteArrayList arguments, const char *answer) {
        QTest::newRow(name) << arguments << QString(answer);
    };
    row("no arguments", {}, "window");
    row("--version", {"--version"}, "version");
    row("-v", {"-v"}, "version");
    row("-version", {"-version"}, "version");
    row("--help", {"--help"}, "help");
    row("-h", {"-h"}, "help");
    row("both", {"--help", "--version"}, "version");
    // Qt's own options, even with ours, are left to the toolkit.
    row("-reverse", {"-reverse"}, "window");
    row("-stylesheet", {"-stylesheet", "a.qss"}, "window");
    row("-platform", {"-platform", "offscreen"}, "window");
    row("-platform and --version", {"-platform", "offscreen", "--version"}, "window");
    row("unknown option", {"--verbose"}, "window");
    row("unknown option and --help", {"--help", "--bogus"}, "window");
    row("value given to --version", {"--version=2"}, "window");
    row("a file name", {"notes.txt"}, "window");
    row("--version after --", {"--", "--version"}, "window");
}

void CommandLineTest::answers_only_its_own_options_alone() {
    QFETCH(QByteArrayList, arguments);
    QFETCH(QString, answer);
    arguments.prepend("vellicor");
    std::vector<const char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(argument.constData());

    const auto text = console_answer(int(argv.size()), argv.data());
    if (answer == "window") {
        QVERIFY2(!text, qPrintable("answered: " + text.value_or("")));
        return;
    }
    QVERIFY(text);
    const QString version_line = "vellicor " VELLICOR_VERSION "\n";
    if (answer == "version") {
        QCOMPARE(*text, version_line);
    } else {
        QVERIFY2(text->startsWith(version_line + "Usage: vellicor "), qPrintable(*text));
        QVERIFY2(text->contains("--version") && text->contains("--help"), qPrintable(*text));
    }
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
