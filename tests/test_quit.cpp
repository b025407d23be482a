// SPDX-License-Identifier: Apache-2.0
// The program's end during an upload, as it comes: a signal (a logout, Ctrl+C, a closed
// terminal) or the main window's close button. The client runs as a process of its own
// (upload_client) against this test's sandbox; the test looks at what the nodes saw and
// kept, and at how the process ended.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/session_manager.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr qint64 MiB = 1 << 20;

// The client, started on the file (none: it waits once signed in).
struct Client {
    QProcess process;
    // `settings`: more of the client's switches (upload_client.cpp), as "NAME=value".
    explicit Client(const QString &file, const QString &close_answer = {},
                    const QString &session_manager = {}, const QString &logout_answer = {},
                    const QStringList &settings = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &setting : settings)
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        environment.insert(QStringLiteral("VELLICOR_TEST_FILE"), file);
        environment.insert(QStringLiteral("VELLICOR_TEST_CLOSE"), close_answer);
        environment.insert(QStringLiteral("VELLICOR_TEST_LOGOUT"), logout_answer);
        if (session_manager.isEmpty())
            environment.remove(QStringLiteral("SESSION_MANAGER"));
        else
            environment.insert(QStringLiteral("SESSION_MANAGER"), session_manager);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VELLICOR_UPLOAD_CLIENT), QStringList());
    }
    ~Client() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // What the client said of what it saw, beside the console: "signed in" and each box.
    QString said() {
        output += process.readAllStandardOutput();
        QString lines;
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("| "))
                lines += QString::fromLocal8Bit(line.mid(2)) + QLatin1Char('\n');
        return lines;
    }
    QByteArray output;
    void send(int signal) {
        if (process.processId() > 0) // never 0: that would signal the test's own group
            ::kill(pid_t(process.processId()), signal);
    }
    // What a user or the desktop does meanwhile: "close main", "close login", "quit".
    void tell(const char *command) {
        process.write(QByteArray(command) + '\n');
        process.waitForBytesWritten(1000);
    }
};

// What the services saw, in order: the endpoints by name, a run of parts as one "Part", and a
// complete request with no parts as "Complete []".
QString requests_seen(const sandbox::Sandbox &sb) {
    QStringList seen;
    for (const sandbox::RecordedRequest &r : sb.requests()) {
        QString name;
        switch (r.endpoint) {
        case Endpoint::Login:
            name = "Login";
            break;
        case Endpoint::NodeList:
            name = "NodeList";
            break;
        case Endpoint::Listing:
            name = "Listing";
            break;
        case Endpoint::Open:
            name = "Open";
            break;
        case Endpoint::Part:
            name = "Part";
            break;
        case Endpoint::Complete:
            name = r.body == R"({"parts": []})" ? "Complete []" : "Complete";
            break;
        case Endpoint::Other:
            continue;
        }
        if (name != "Part" || seen.isEmpty() || seen.back() != "Part")
            seen << name;
    }
    return seen.join(' ');
}

} // namespace

class QuitTest : public QObject {
    Q_OBJECT

  private slots:
    void signal_during_a_part_ends_the_upload_on_the_node_data();
    void signal_during_a_part_ends_the_upload_on_the_node();
    void signal_outside_an_upload_ends_the_program_at_once();
    void trace_goes_out_at_the_end_within_the_bound_data();
    void trace_goes_out_at_the_end_within_the_bound();
    void node_gets_five_seconds_and_a_second_signal_ends_at_once_data();
    void node_gets_five_seconds_and_a_second_signal_ends_at_once();
    void closing_the_main_window_during_an_upload_asks_data();
    void closing_the_main_window_during_an_upload_asks();
    void session_manager_during_an_upload_data();
    void session_manager_during_an_upload();
    void program_end_by_cause_and_stage_data();
    void program_end_by_cause_and_stage();

  private:
    struct Run {
        std::mutex log_mutex;
        QStringList log;
        QTemporaryDir storage, files;
        QString path;
        sandbox::Sandbox sb; // after what its options use
        Run() : sb(options(this)) {
            path = files.filePath(QStringLiteral("big.bin"));
            write_file(path, 16 * MiB);
            sb.set_part_rate(1 * MiB); // part 2 goes out about 4 s in
        }
        static sandbox::Options options(Run *run) {
            sandbox::Options o = sandbox_options();
            o.storage_dir = run->storage.path().toStdString();
            o.node_receive_buffer = 64 << 10;
            o.request_log = [run](const std::string &line) {
                const std::lock_guard<std::mutex> lock(run->log_mutex);
                run->log << QString::fromStdString(line);
            };
            return o;
        }
        QStringList lines() {
            const std::lock_guard<std::mutex> lock(log_mutex);
            return log;
        }
        // Part 2 is under way.
        bool in_part_2() const { return sb.part_bytes_read() > 4 * MiB + 256 * 1024; }
    };
};

void QuitTest::signal_during_a_part_ends_the_upload_on_the_node_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void QuitTest::signal_during_a_part_ends_the_upload_on_the_node() {
    QFETCH(int, signal);
    Run run;
    START_SANDBOX(run.sb);
    Client client(run.path);
    QTRY_VERIFY_WITH_TIMEOUT(run.in_part_2(), 60000);
    QVERIFY2(!open_uploads(run.sb).isEmpty(), "part 1 is kept while the upload runs");
    QElapsedTimer took;
    took.start();
    client.send(signal);
    QVERIFY(client.process.waitForFinished(10000));
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.process.exitCode(), 128 + signal);
    const std::vector<sandbox::RecordedRequest> complete = requests_of(run.sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(1));
    QCOMPARE(complete[0].body, std::string(R"({"parts": []})"));
    QCOMPARE(open_uploads(run.sb), QStringList());
    QVERIFY(!run.sb.object_bytes("127.0.0.2", "big.bin"));
    QCOMPARE(client.said(), QString("signed in\nSelected  vps 127.0.0.2to upload\n")); // no box
    // The console names what ended the part, which the user did not cancel.
    const QByteArray stopped = "request exception: stopped: the program is ending (" +
                               QByteArray(QTest::currentDataTag()) + ")";
    QVERIFY2(client.output.contains(stopped), client.output.constData());
    QVERIFY(!client.output.contains("canceled by the user"));
    QVERIFY2(
        run.lines().contains(
            "127.0.0.2 POST /mp/big.bin?file=big.bin&content_type=NoneType&upload_id=<id> 200"),
        qPrintable(run.lines().join('\n')));
}

void QuitTest::signal_outside_an_upload_ends_the_program_at_once() {
    Run run;
    START_SANDBOX(run.sb);
    Client client(QString{});
    QTRY_COMPARE_WITH_TIMEOUT(client.said(), QString("signed in\n"), 30000);
    client.send(SIGTERM);
    QVERIFY(client.process.waitForFinished(2000));
    QCOMPARE(client.process.exitStatus(), QProcess::CrashExit); // by the signal, as before
    QVERIFY(requests_of(run.sb, Endpoint::Open).empty());
}

// A large listing's trace still on its way to a slow console when SIGTERM comes: the program
// writes it out before it ends as the signal would end it, as long as the console takes it,
// for the quit's bound at most; a second signal ends it at once.
void QuitTest::trace_goes_out_at_the_end_within_the_bound_data() {
    QTest::addColumn<int>("pace"); // the console's after the signal
    QTest::addColumn<bool>("second_signal");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("least_ms");
    QTest::addColumn<int>("most_ms");
    QTest::newRow("the console takes it") << int(SlowReader::Full) << false << true << 0 << 3000;
    QTest::newRow("the console stalls")
        << int(SlowReader::Stalled) << false << false << 4500 << 7000;
    QTest::newRow("the console stalls, a second signal")
        << int(SlowReader::Stalled) << true << false << 0 << 2500;
}

void QuitTest::trace_goes_out_at_the_end_within_the_bound() {
    QFETCH(int, pace);
    QFETCH(bool, second_signal);
    QFETCH(bool, whole);
    QFETCH(int, least_ms);
    QFETCH(int, most_ms);
    Run run;
    START_SANDBOX(run.sb);
    // The node's answer made here once: the sandbox would make it for the request, which
    // under the sanitizers takes longer than a listing may wait for its first byte.
    std::vector<std::string> keys;
    std::string listing = "{\"links\": [";
    for (int i = 0; i < 200000; ++i) {
        keys.push_back("folder" + std::to_string(i % 89) + "/file " + std::to_string(i));
        listing += (i ? ", {\"key\": \"" : "{\"key\": \"") + keys.back() + "\", \"size\": 0}";
    }
    run.sb.set_reply(Endpoint::Listing, {200, listing + "]}"});
    const QString fifo_path = run.files.filePath(QStringLiteral("console"));
    QVERIFY(mkfifo(fifo_path.toLocal8Bit().constData(), 0600) == 0);
    // Its other end, read as a slow terminal reads, then as the row says.
    SlowReader console([path = fifo_path.toLocal8Bit()] {
        return ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    });
    Client client(QString{}, {}, {}, {},
                  {"VELLICOR_TEST_SELECT=1", "VELLICOR_TEST_CONSOLE=" + fifo_path});
    QTRY_COMPARE_WITH_TIMEOUT(client.said(),
                              QString("signed in\nSelected  vps 127.0.0.2to upload\n"), 30000);
    QTRY_VERIFY(console.read_so_far() > (1u << 20)); // the trace is under way
    console.set_pace(SlowReader::Pace(pace));
    QElapsedTimer since_signal;
    since_signal.start();
    client.send(SIGTERM);
    if (second_signal) {
        QTest::qWait(1000);
        client.send(SIGTERM);
    }
    QVERIFY(client.process.waitForFinished(10000));
    const qint64 took = since_signal.elapsed();
    QVERIFY2(took >= least_ms && took <= most_ms, std::to_string(took).c_str());
    if (second_signal) {
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 128 + SIGTERM);
    } else {
        QCOMPARE(client.process.exitStatus(), QProcess::CrashExit); // by the signal, as before
    }
    const std::string text = console.text();
    const std::string end = "\nclicked127.0.0.2\n";
    const bool ends_whole =
        text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    QCOMPARE(ends_whole, whole);
    if (whole) { // the listing's lines, whole: URL, links, "clicked", keys, "clicked"
        const std::size_t url = text.find("https://127.0.0.2/nixls\n");
        QVERIFY(url != std::string::npos);
        QStringList lines =
            QString::fromStdString(text.substr(url)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[2], QString("clicked127.0.0.2"));
        QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).array().size(), int(keys.size()));
        QCOMPARE(QJsonDocument::fromJson(lines[3].toUtf8()).array().size(), int(keys.size()));
    }
}

void QuitTest::node_gets_five_seconds_and_a_second_signal_ends_at_once_data() {
    QTest::addColumn<bool>("second_signal");
    QTest::addColumn<bool>("together"); // the second signal with the first
    QTest::newRow("the bound") << false << false;
    QTest::newRow("a second signal") << true << false;
    QTest::newRow("two signals together") << true << true;
}

// A node that takes 20 s to complete: the client does not wait for it past 5 s.
void QuitTest::node_gets_five_seconds_and_a_second_signal_ends_at_once() {
    QFETCH(bool, second_signal);
    QFETCH(bool, together);
    Run run;
    run.sb.set_delay(Endpoint::Complete, 20000);
    START_SANDBOX(run.sb);
    Client client(run.path);
    QTRY_VERIFY_WITH_TIMEOUT(run.in_part_2(), 60000);
    QElapsedTimer took;
    took.start();
    client.send(SIGTERM);
    if (together) {
        client.send(SIGINT);
        QVERIFY(client.process.waitForFinished(1000));
        // Pending together, the kernel hands them over in its own order (the lower number
        // first): the one taken second ends the program.
        const int status = client.process.exitCode();
        QVERIFY2(status == 128 + SIGINT || status == 128 + SIGTERM,
                 qPrintable(QString::number(status)));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(requests_of(run.sb, Endpoint::Complete).size(), size_t(1), 4000);
    if (second_signal) {
        client.send(SIGINT);
        QVERIFY(client.process.waitForFinished(1000));
        QCOMPARE(client.process.exitCode(), 128 + SIGINT);
        return;
    }
    QVERIFY(client.process.waitForFinished(10000));
    QVERIFY2(took.elapsed() >= 4900 && took.elapsed() < 7000,
             qPrintable(QString::number(took.elapsed())));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.process.exitCode(), 128 + SIGTERM);
}

void QuitTest::closing_the_main_window_during_an_upload_asks_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    // Under a window manager, the question must be where a person can answer it.
    const QString asked = "An upload to 127.0.0.2 is running. Stop it and quit?\n" +
                          QString(qEnvironmentVariableIsEmpty("VELLICOR_TEST_WINDOW_MANAGER")
                                      ? ""
                                      : "the question stands above the progress dialog\n");
    const QString selected = "signed in\nSelected  vps 127.0.0.2to upload\n";
    QTest::newRow("Stop and Quit") << "Stop and Quit" << 0 << selected + asked;
    QTest::newRow("Keep Uploading")
        << "Keep Uploading" << 3 << selected + asked + "Upload success\n";
}

void QuitTest::closing_the_main_window_during_an_upload_asks() {
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(QString, said);
    Run run;
    START_SANDBOX(run.sb);
    Client client(run.path, answer);
    QVERIFY(client.process.waitForFinished(90000));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.said(), said);
    QCOMPARE(client.process.exitCode(), status);
    const std::vector<sandbox::RecordedRequest> complete = requests_of(run.sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(1));
    QCOMPARE(complete[0].body == R"({"parts": []})", answer == "Stop and Quit");
    QCOMPARE(open_uploads(run.sb), QStringList());
    QCOMPARE(run.sb.object_bytes("127.0.0.2", "big.bin").has_value(), answer == "Keep Uploading");
    QCOMPARE(client.output.contains("request exception: stopped: Stop and Quit"),
             answer == "Stop and Quit");
}

void QuitTest::session_manager_during_an_upload_data() {
    QTest::addColumn<bool>("shutdown");    // a logout's save, else a checkpoint's
    QTest::addColumn<bool>("interaction"); // the manager lets the program ask the user
    QTest::addColumn<QString>("answer");   // to the question, if asked ("none": left up)
    QTest::addColumn<bool>("sigterm");     // while the question is up, or once saved
    QTest::addColumn<bool>("canceled");    // the client called the logout off
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("stopped"); // what stopped the part, in the console
    const QString selected = "signed in\nSelected  vps 127.0.0.2to upload\n";
    const QString asked = "An upload to 127.0.0.2 is running. Stop it and log out?\n";
    QTest::newRow("logout, Keep Uploading: the logout is canceled")
        << true << true << "Keep Uploading" << false << true << 3
        << selected + asked + "Upload success\n"
        << "";
    QTest::newRow("logout, Stop and Log Out: the logout goes on")
        << true << true << "Stop and Log Out" << false << false << 0 << selected + asked
        << "stopped: Stop and Log Out";
    QTest::newRow("logout, SIGTERM while asked: the logout goes on")
        << true << true << "none" << true << false << 128 + SIGTERM << selected + asked
        << "stopped: the program is ending (SIGTERM)";
    QTest::newRow("checkpoint without interaction: the upload goes on")
        << false << false << "" << false << false << 3 << selected + "Upload success\n"
        << "";
    QTest::newRow("logout without interaction: its Die ends the upload")
        << true << false << "" << false << false << 0 << selected
        << "stopped: the program is ending";
}

// The session manager asks before a logout, which the user may still cancel, and at
// checkpoints that end nothing: the upload stops only when the user says so, or when the
// session really ends (its Die, a signal).
void QuitTest::session_manager_during_an_upload() {
    QFETCH(bool, shutdown);
    QFETCH(bool, interaction);
    QFETCH(QString, answer);
    QFETCH(bool, sigterm);
    QFETCH(bool, canceled);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, stopped);
    SessionManager manager;
    QString error;
    QVERIFY2(manager.start(&error), qPrintable(error));
    Run run;
    START_SANDBOX(run.sb);
    Client client(run.path, {}, manager.address(), answer);
    QTRY_VERIFY_WITH_TIMEOUT(manager.client_registered(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(run.in_part_2(), 60000);
    manager.save_yourself(shutdown, interaction);
    if (sigterm) {
        QTRY_VERIFY_WITH_TIMEOUT(client.said().contains("log out?"), 30000);
        client.send(SIGTERM);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(manager.save_over(),
                              qPrintable(QStringLiteral("asked %1; the client said:\n%2")
                                             .arg(manager.interaction_asked)
                                             .arg(client.said())),
                              30000);
    QCOMPARE(manager.interaction_asked, interaction);
    if (interaction)
        QCOMPARE(manager.shutdown_canceled, std::optional<bool>(canceled));
    // The logout goes on to the client's end, unless the client called it off.
    QCOMPARE(manager.die_sent, shutdown && !canceled);
    // The upload may have ended while the manager's answer was waited for.
    QVERIFY(client.process.state() == QProcess::NotRunning ||
            client.process.waitForFinished(90000));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.said(), said);
    QCOMPARE(client.process.exitCode(), status);
    const std::vector<sandbox::RecordedRequest> complete = requests_of(run.sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(1));
    const bool stored = stopped.isEmpty();
    QCOMPARE(complete[0].body == R"({"parts": []})", !stored);
    QCOMPARE(open_uploads(run.sb), QStringList());
    QCOMPARE(run.sb.object_bytes("127.0.0.2", "big.bin").has_value(), stored);
    if (!stored)
        QVERIFY2(client.output.contains("request exception: " + stopped.toUtf8() + "\n"),
                 client.output.constData());
}

namespace {

// How the program ended: by the signal itself (as before any of this, with nothing to wait
// for), or not at all (it runs on).
constexpr int by_the_signal = -1;
constexpr int runs_on = -2;

} // namespace

void QuitTest::program_end_by_cause_and_stage_data() {
    // "SIGTERM"; "quit", the application's quit as Qt sends it on the session's Die; "close",
    // the window manager's close request to the window shown, answered Stop and Quit if asked.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("node_silent"); // the request in flight gets no answer for 20 s
    QTest::addColumn<QString>("requests"); // what the services saw, in order
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("within_ms"); // from the cause to the end
    const QString signed_in = "Login NodeList";
    const QString selected = signed_in + " Listing";
    const auto row = [](const QString &cause, const QString &stage, bool silent,
                        const QString &requests, int status, int within_ms) {
        QTest::addRow("%s, %s%s", qPrintable(cause), qPrintable(stage),
                      silent ? ", the node silent" : "")
            << cause << stage << silent << requests << status << within_ms;
    };
    const int at_once = 1500;
    const int bound = 6500; // the node's 5 s, and the program's end
    for (const QString cause : {"SIGTERM", "quit", "close"}) {
        const int stopped = cause == "SIGTERM" ? 128 + SIGTERM : 0;
        const int unasked = cause == "SIGTERM" ? by_the_signal : 0;
        // A close is asked about during an upload: the answer comes from the client's watch.
        const int asked_within = cause == "close" ? 2500 : 0;
        row(cause, "idle", false, signed_in, unasked, at_once);
        row(cause, "signing in", false, "Login", unasked, at_once);
        row(cause, "listing", false, selected, unasked, at_once);
        row(cause, "opening", false, selected + " Open Complete []", stopped,
            2000 + at_once + asked_within);
        row(cause, "sending", false, selected + " Open Part Complete []", stopped,
            at_once + asked_within);
        row(cause, "completing", false, selected + " Open Part Complete", stopped,
            2000 + at_once + asked_within);
        row(cause, "reporting", false, selected + " Open Part Complete",
            cause == "close" ? runs_on : unasked, at_once);
    }
    row("SIGTERM", "opening", true, selected + " Open", 128 + SIGTERM, bound);
    row("SIGTERM", "completing", true, selected + " Open Part Complete", 128 + SIGTERM, bound);
    row("quit", "completing", true, selected + " Open Part Complete", 0, bound);
    row("quit", "between files", false, selected + " Open Part Complete", 0, 0);
}

// The real program's end, whatever ends it and wherever the user is: what the services saw,
// the exit status, and how long it took.
void QuitTest::program_end_by_cause_and_stage() {
    QFETCH(QString, cause);
    QFETCH(QString, stage);
    QFETCH(bool, node_silent);
    QFETCH(QString, requests);
    QFETCH(int, status);
    QFETCH(int, within_ms);
    Run run;
    const int late_ms = node_silent ? 20000 : 2000;
    QStringList files{run.path};
    if (stage == "completing" || stage == "between files" || stage == "reporting") {
        files = QStringList{run.files.filePath("a.bin")};
        write_file(files[0], MiB); // one part
    }
    if (stage == "between files") {
        files << run.files.filePath("b.bin");
        write_file(files[1], MiB);
    }
    if (stage == "idle" || stage == "signing in")
        files.clear();
    const std::map<QString, Endpoint> late{{"signing in", Endpoint::Login},
                                           {"listing", Endpoint::Listing},
                                           {"opening", Endpoint::Open},
                                           {"completing", Endpoint::Complete}};
    if (const auto found = late.find(stage); found != late.end())
        run.sb.set_delay(found->second, late_ms);
    START_SANDBOX(run.sb);
    QStringList settings{"VELLICOR_TEST_CLOSE_BY_COMMAND=1", "VELLICOR_TEST_LEAVE_OUTCOME=1"};
    if (stage == "between files")
        settings << "VELLICOR_TEST_QUIT_BETWEEN_FILES=1";
    Client client(files.join('|'), "Stop and Quit", {}, {}, settings);
    const std::map<QString, std::function<bool()>> reached{
        {"idle", [&] { return client.said() == "signed in\n"; }},
        {"signing in", [&] { return requests_of(run.sb, Endpoint::Login).size() == 1; }},
        {"listing", [&] { return requests_of(run.sb, Endpoint::Listing).size() == 1; }},
        {"opening", [&] { return requests_of(run.sb, Endpoint::Open).size() == 1; }},
        {"sending", [&] { return run.in_part_2(); }},
        {"completing", [&] { return requests_of(run.sb, Endpoint::Complete).size() == 1; }},
        {"between files", [] { return true; }}, // the client's own quit, as file 1 is done
        {"reporting", [&] { return client.said().endsWith("Upload success\n"); }},
    };
    QTRY_VERIFY_WITH_TIMEOUT(reached.at(stage)(), 60000);
    QElapsedTimer took;
    took.start();
    if (stage != "between files") {
        if (cause == "SIGTERM")
            client.send(SIGTERM);
        else if (cause == "quit")
            client.tell("quit");
        else
            client.tell(stage == "signing in" ? "close login" : "close main");
    }
    if (status == runs_on) {
        QTest::qWait(2000);
        QCOMPARE(client.process.state(), QProcess::Running);
        QCOMPARE(requests_seen(run.sb), requests);
        return;
    }
    QVERIFY(client.process.waitForFinished(within_ms + 60000));
    if (stage != "between files")
        QVERIFY2(took.elapsed() <= within_ms,
                 qPrintable(QStringLiteral("%1 ms; the client said:\n%2")
                                .arg(took.elapsed())
                                .arg(client.said())));
    if (status == by_the_signal) {
        QCOMPARE(client.process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), status);
    }
    QCOMPARE(requests_seen(run.sb), requests);
    if (!node_silent)
        QCOMPARE(open_uploads(run.sb), QStringList());
}

QTEST_GUILESS_MAIN(QuitTest)
#include "test_quit.moc"
