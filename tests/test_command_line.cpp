// SPDX-License-Identifier: Apache-2.0
// The command line: which arguments are answered on the console, which are left to Qt, and
// which are refused; and the program itself, started with no display or a bad option.
#include <QProcess>
#include <QtTest>

#include "command_line.h"
#include "settings.h"

namespace {

// What --version prints: the version, and the services the build talks to.
QString version_answer() {
    const auto service = [](const char *url) {
        const QString text = QString::fromUtf8(url);
        return text.left(text.indexOf('/', int(sizeof "https://") - 1));
    };
    return "vellicor " VELLICOR_VERSION "\naccount service: " + service(settings::login_url) +
           "\nnode directory: " + service(settings::node_list_url) + "\n";
}

// The lines of the usage text, as --help gives them after the version line.
qsizetype usage_lines() {
    // Blank lines are dropped here because the test that uses this count drops them from standard
    // error too. The one taken off is the version line, which heads the help answer but not a
    // refusal.
    return read_command_line({"vellicor", "--help"}, true)
               .text.split('\n', Qt::SkipEmptyParts)
               .size() -
           1;
}

} // namespace

// Two ways of testing meet here: the answers are checked by calling the functions directly, and
// exit status and output by starting the built program as a child process. Qt Test runs a slot
// whose name ends in _data first, then the slot of the same name once for each row.
class CommandLineTest : public QObject {
    Q_OBJECT
  private slots:
    void reads_its_own_options_and_leaves_the_rest_to_qt_data();
    void reads_its_own_options_and_leaves_the_rest_to_qt();
    void man_page_tells_what_the_program_takes();
    void platform_failure_says_which_data();
    void platform_failure_says_which();
    void program_started_badly_says_why_data();
    void program_started_badly_says_why();
};

// Rows with false hold the command line as typed, Qt's own options included; rows with true hold
// what remains after Qt has removed its own. The program's name is left out of the rows and put in
// front by the test.
void CommandLineTest::reads_its_own_options_and_leaves_the_rest_to_qt_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("qt_options_taken");
    QTest::addColumn<QString>("action"); // "window", "version", "help" or a refusal's first line
    const auto row = [](const char *name, QStringList arguments, bool taken, const char *action) {
        QTest::newRow(name) << arguments << taken << QString(action);
    };
    row("no arguments", {}, false, "window");
    row("--version", {"--version"}, false, "version");
    row("-v", {"-v"}, false, "version");
    row("-version", {"-version"}, false, "version");
    row("--help", {"--help"}, false, "help");
    row("-h", {"-h"}, false, "help");
    // The version wins even though --help stands first, so the order of the two does not decide.
    row("both", {"--help", "--version"}, false, "version");
    // Before Qt has taken its options, they and their values are passed over, and the rest
    // is read as it will be once Qt is done.
    row("-reverse", {"-reverse"}, false, "window");
    row("Qt's option with two dashes", {"--reverse"}, false, "window");
    // Were the value not passed over along with its option, "Fusion" would be refused as an
    // unexpected argument.
    row("Qt's option and its value", {"-style", "Fusion"}, false, "window");
    row("Qt's option with its value after =", {"-style=Fusion"}, false, "window");
    row("the X11 platform's option", {"-display", ":1"}, false, "window");
    row("-platform and --version", {"-platform", "offscreen", "--version"}, false, "version");
    row("--help after Qt's own", {"-qwindowtitle", "x", "--help"}, false, "help");
    // The word after -style is its value whatever it looks like, so no version is printed and the
    // window opens.
    row("a value of Qt's that looks like ours", {"-style", "--version"}, false, "window");
    row("unknown option", {"--verbose"}, false, "vellicor: unknown option: --verbose");
    row("unknown option after Qt's own", {"-style", "Fusion", "--verbose"}, false,
        "vellicor: unknown option: --verbose");
    // The refusal names the option without its value: "-platform=xcb" is reported as "-platform".
    row("a value after = that Qt takes only apart", {"-platform=xcb"}, false,
        "vellicor: unknown option: -platform");
    row("a file name", {"notes.txt"}, false, "vellicor: unexpected argument: notes.txt");
    // What Qt leaves over.
    row("nothing left", {}, true, "window");
    row("--version left", {"--version"}, true, "version");
    row("unknown option left", {"--bogus"}, true, "vellicor: unknown option: --bogus");
    // A single dash does not start a bundle of one-letter options: the word is reported whole, not
    // as an unknown "b".
    row("single-dash unknown option", {"-bogus"}, true, "vellicor: unknown option: -bogus");
    row("unknown option with a value", {"--bogus=3"}, true, "vellicor: unknown option: --bogus");
    // A refusal outranks an answer: --help comes first here, and yet the unknown option decides.
    row("unknown option and --help", {"--help", "--bogus"}, true,
        "vellicor: unknown option: --bogus");
    row("value given to --version", {"--version=2"}, true,
        "vellicor: Unexpected value after '--version'.");
    row("a file name left", {"notes.txt"}, true, "vellicor: unexpected argument: notes.txt");
    // After a bare "--" words are no longer options, so even --version is taken as a plain
    // argument and refused as one.
    row("--version after --", {"--", "--version"}, true,
        "vellicor: unexpected argument: --version");
}

void CommandLineTest::reads_its_own_options_and_leaves_the_rest_to_qt() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, qt_options_taken);
    QFETCH(QString, action);
    arguments.prepend("vellicor");
    const CommandLine command = read_command_line(arguments, qt_options_taken);
    const QString version_line = "vellicor " VELLICOR_VERSION "\n";
    // The three known words choose a branch; whatever else the column holds is taken as the first
    // line of a refusal. A mistyped "window" in a row would therefore be compared as refusal text.
    if (action == "window") {
        QCOMPARE(command.action, CommandLine::OpenWindow);
    } else if (action == "version") {
        // Version and help give the same action, so only the text tells them apart.
        QCOMPARE(command.action, CommandLine::Answer);
        QCOMPARE(command.text, version_answer());
    } else if (action == "help") {
        QCOMPARE(command.action, CommandLine::Answer);
        QVERIFY2(command.text.startsWith(version_line + "Usage: vellicor "),
                 qPrintable(command.text));
        QVERIFY(command.text.contains("--version") && command.text.contains("--help"));
    } else {
        QCOMPARE(command.action, CommandLine::Refuse);
        QCOMPARE(command.text.section('\n', 0, 0), action);
        // The usage text must start on the line right after the message, with no blank line and no
        // version line between them.
        QVERIFY2(command.text.section('\n', 1).startsWith("Usage: vellicor "),
                 qPrintable(command.text));
    }
}

void CommandLineTest::program_started_badly_says_why_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: none, and no display
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("first_line"); // of standard error
    QTest::addColumn<int>("lines");          // of standard error
    // With the platform empty the test sets neither QT_QPA_PLATFORM nor DISPLAY, which is why both
    // values are quoted as empty in the expected line.
    QTest::newRow("no display") << QStringList() << "" << 1
                                << R"(vellicor: no display to open a window on (DISPLAY "", )"
                                   R"(WAYLAND_DISPLAY ""))"
                                << 1;
    QTest::newRow("a platform that does not exist, with a display named")
        << QStringList() << "nosuch" << 1
        << R"(vellicor: the window system's platform could not be loaded: Could not find the )"
           R"(Qt platform plugin "nosuch" in ""; available: )"
        << 1;
    // Qt takes -style and its value; what is left is refused, with the usage text, or
    // answered: alike with a display and without one.
    const int refusal_lines = 1 + int(usage_lines());
    // The empty string stands for no display; the first character, which is then the null, picks
    // the ending that keeps the row names distinct.
    for (const char *platform : {"offscreen", ""}) {
        const QByteArray display = *platform ? " with a display" : " without a display";
        QTest::newRow("unknown option after Qt's own" + display)
            << QStringList{"-style", "Fusion", "--bogus"} << platform << 2
            << "vellicor: unknown option: --bogus" << refusal_lines;
        // An answer leaves standard error empty: no lines, and an empty first line. Status 0 also
        // makes the test compare standard output with the version text.
        QTest::newRow("--version after Qt's own" + display)
            << QStringList{"-style", "Fusion", "--version"} << platform << 0 << "" << 0;
    }
}

void CommandLineTest::program_started_badly_says_why() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, status);
    QFETCH(QString, first_line);
    QFETCH(int, lines);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variables of the session the tests run in are taken out first, or the rows without a
    // display would find the developer's own.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    if (!platform.isEmpty()) {
        environment.insert("QT_QPA_PLATFORM", platform);
        environment.insert("DISPLAY", ":0");
    }
    // A leak checker's table of what it was told to pass over is not the program's to print.
    if (environment.contains("LSAN_OPTIONS"))
        environment.insert("LSAN_OPTIONS",
                           environment.value("LSAN_OPTIONS") + ":print_suppressions=0");
    const QTemporaryDir runtime; // a desktop session's own, so Qt has nothing to warn about
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VELLICOR_PROGRAM, arguments);
    // False comes back both when the program could not be started and when it is still running
    // after a minute.
    QVERIFY(program.waitForFinished(60'000));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    const QStringList said_lines = said.split('\n', Qt::SkipEmptyParts);
    // A row whose first line ends in ": " is compared as a prefix only, because the plugins listed
    // after it depend on the Qt installation.
    if (first_line.endsWith(": ")) // what follows is Qt's own list
        QVERIFY2(said_lines.value(0).startsWith(first_line), qPrintable(said));
    else
        QCOMPARE(said_lines.value(0), first_line);
    // The count catches what the first line cannot: a stray warning after the message, or a usage
    // text cut short.
    QCOMPARE(said_lines.size(), lines);
    if (status == 0)
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), version_answer());
}

// The manual page's options are those the program answers, every option its usage text
// gives is in the manual, and the manual's exit statuses are those the program ends with.
void CommandLineTest::man_page_tells_what_the_program_takes() {
    QFile file(VELLICOR_MAN_PAGE);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    const auto section = [&](const QString &name) {
        // The search for the next heading starts four characters on, past this heading's own ".SH
        // ", or it would find itself and give an empty section. The last section has no heading
        // after it and runs to the end of the page.
        const int start = page.indexOf(".SH " + name);
        const int end = page.indexOf(".SH ", start + 4);
        return page.mid(start, end < 0 ? -1 : end - start);
    };
    // Options: the ".BR \-v ", " \-\-version" line that heads each entry, unescaped.
    QStringList options;
    static const QRegularExpression option_line("^\\.TP\n\\.BR (.*)$",
                                                QRegularExpression::MultilineOption);
    // The separator takes in the quoted comma with the spaces around it, so `\-v ", " \-\-version`
    // splits into `\-v` and `\-\-version`, which become "-v" and "--version" without their
    // backslashes. Words that do not start with an escaped dash are skipped.
    for (auto m = option_line.globalMatch(section("OPTIONS")); m.hasNext();)
        for (QString word : m.next().captured(1).split(
                 QRegularExpression("\\s*\"?,?\\s*\"\\s*|\\s+"), Qt::SkipEmptyParts))
            if (word.startsWith("\\-"))
                options << word.remove('\\');
    // Without this, a change in the page's markup that made the pattern match nothing would leave
    // the next loop with nothing to check, and it would pass.
    QVERIFY2(options.size() >= 2, qPrintable(options.join(' ')));
    for (const QString &option : options)
        QVERIFY2(read_command_line({"vellicor", option}, false).action == CommandLine::Answer,
                 qPrintable(option + " is in the manual but not answered"));
    const QString usage = read_command_line({"vellicor", "--help"}, false).text;
    static const QRegularExpression usage_option("(--?[a-z]+)");
    // Only the second block of the usage text, between its first and second blank lines, is
    // searched. The pattern takes a dash anywhere followed by small letters, so a hyphenated word
    // there, such as "built-in", would be read as an option "-in" and fail the test.
    for (auto m = usage_option.globalMatch(usage.section("\n\n", 1, 1)); m.hasNext();) {
        const QString option = m.next().captured(1);
        QVERIFY2(options.contains(option), qPrintable(option + " is not in the manual"));
    }
    QStringList statuses;
    static const QRegularExpression status_line("^\\.B ([0-9]+)$",
                                                QRegularExpression::MultilineOption);
    for (auto m = status_line.globalMatch(section("EXIT STATUS")); m.hasNext();)
        statuses << m.next().captured(1);
    // The program's own list, which the usage text gives too.
    QStringList program_statuses;
    for (const ExitStatus &status : exit_statuses()) {
        program_statuses << status.status;
        // The status must stand at the start of a line after exactly two spaces, with at least one
        // space before its meaning. The meaning is escaped so that brackets or full stops in it
        // match as themselves.
        QVERIFY2(usage.contains(QRegularExpression("\n  " + status.status + " +" +
                                                   QRegularExpression::escape(status.meaning))),
                 qPrintable(status.status + " is not in the usage text"));
    }
    // The lists are compared item by item, so the manual must also keep the program's order.
    QCOMPARE(statuses, program_statuses);
    // As program_started_badly_says_why, and the ends by signal in test_quit, show.
    QCOMPARE(statuses, QStringList({"0", "1", "2", "129", "130", "143"}));
}

void CommandLineTest::platform_failure_says_which_data() {
    QTest::addColumn<QStringList>("said"); // what Qt said before its fatal message
    QTest::addColumn<QString>("line");
    const QString fatal_tail = "Available platform plugins are: offscreen, wayland, xcb.";
    // The failed connection decides the line, and the plugin message that follows it is dropped.
    // Both variables are quoted whichever window system failed, with the values the test passes
    // in.
    QTest::newRow("X11 server not there")
        << QStringList{"could not connect to display :77",
                       R"(Could not load the Qt platform plugin "xcb" in "" even though it was )"
                       "found."}
        << R"(vellicor: no display to open a window on (DISPLAY ":77", WAYLAND_DISPLAY "w"))";
    QTest::newRow("Wayland compositor not there")
        << QStringList{"Failed to create wl_display (No such file or directory)"}
        << R"(vellicor: no display to open a window on (DISPLAY ":77", WAYLAND_DISPLAY "w"))";
    // Qt's own message becomes the reason, and the list of plugins is added without the full stop
    // that ends it in the fatal message.
    QTest::newRow("no such platform")
        << QStringList{R"(Could not find the Qt platform plugin "nosuch" in "")"}
        << R"(vellicor: the window system's platform could not be loaded: Could not find the Qt )"
           R"(platform plugin "nosuch" in ""; available: offscreen, wayland, xcb)";
    // When no message tells of a missing display, all of them are kept in order and joined with ";
    // ". Their own punctuation stays, hence "found.; available".
    QTest::newRow("a platform that fails for another reason")
        << QStringList{"xcb-cursor0 is needed to load the Qt xcb platform plugin",
                       R"(Could not load the Qt platform plugin "xcb" in "" even though it was )"
                       "found."}
        << "vellicor: the window system's platform could not be loaded: xcb-cursor0 is needed "
           R"(to load the Qt xcb platform plugin; Could not load the Qt platform plugin "xcb" in )"
           R"("" even though it was found.; available: offscreen, wayland, xcb)";
}

void CommandLineTest::platform_failure_says_which() {
    QFETCH(QStringList, said);
    QFETCH(QString, line);
    const QString fatal = "This application failed to start because no Qt platform plugin could "
                          "be initialized.\n\nAvailable platform plugins are: offscreen, "
                          "wayland, xcb.\n";
    // The fatal message is the same for each row, so the differences between the expected lines
    // come from the earlier messages alone. The line returned ends with a newline, which the rows
    // leave out.
    QCOMPARE(platform_failure_line(said, fatal, ":77", "w"), line + "\n");
}

// The guiless main creates only a QCoreApplication, so these tests themselves need no display; a
// platform plugin is loaded, if at all, in the child process.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
