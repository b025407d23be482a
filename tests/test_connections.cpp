// SPDX-License-Identifier: Apache-2.0
// Kept-alive connections against servers that end them when idle, as real servers do
// (close_notify, then FIN): no request fails or goes out twice because of it, and parts
// sent back to back still share one connection.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <new>
#include <thread>
#include <unistd.h>

#include "https.h"
#include "multipart.h"
#include "network.h"
#include "state.h"
#include "tests/support.h"
#include "user_action.h"

using sandbox::Endpoint;
using sandbox::RecordedRequest;

namespace {

constexpr int server_idle_seconds = 2;
// Longer than the servers wait, so every connection they kept is gone.
void pause_past_idle() {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(server_idle_seconds * 1000 + 1200);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

class ConnectionsTest : public QObject {
    Q_OBJECT
  private slots:
    void every_request_after_an_idle_pause_goes_out_once();
    void server_that_ends_idle_connections_early_fails_no_request_data();
    void server_that_ends_idle_connections_early_fails_no_request();
    void request_ended_by_its_observers_exception_leaves_the_next_one_working();
};

void ConnectionsTest::every_request_after_an_idle_pause_goes_out_once() {
    sandbox::Options options = sandbox_options();
    options.keep_alive_idle_seconds = server_idle_seconds;
    sandbox::Sandbox sb(options);
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"kept/file.txt"});
    ModalWatcher modals;
    Program program;

    // Sign-in: rejected, a pause, accepted while the node list fails, a pause, accepted.
    program.sign_in(QString::fromStdString(options.demo_email), "wrong password");
    QCOMPARE(modals.texts(), QStringList({"Authentication wrong"}));
    pause_past_idle();
    sb.set_reply(Endpoint::NodeList, {500, "{}"});
    program.sign_in_demo(options);
    QCOMPARE(modals.texts(), QStringList({"Authentication wrong", "Login failed"}));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(2));
    QCOMPARE(requests_of(sb, Endpoint::NodeList).size(), size_t(1));
    pause_past_idle();
    sb.clear_faults();
    modals.messages.clear();
    program.sign_in_demo(options);
    QVERIFY(modals.texts().isEmpty());
    QVERIFY(program.main_window.isVisible());
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(3));
    QCOMPARE(requests_of(sb, Endpoint::NodeList).size(), size_t(2));

    // The listing, twice with a pause between.
    program.select_node(0);
    pause_past_idle();
    program.main_ui.tree_gen({}); // so that the second listing shows anew
    program.select_node(0);
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(2));
    QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("kept"));

    // An upload after a pause: the open goes out once, and the parts and the complete
    // request follow on its connection.
    QTemporaryDir dir;
    const QString file = dir.filePath("a.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(9 << 20, 'k')) == 9 << 20);
    }
    pause_past_idle();
    modals.messages.clear();
    program.upload(modals, file);
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    const std::vector<RecordedRequest> open = requests_of(sb, Endpoint::Open);
    const std::vector<RecordedRequest> parts = requests_of(sb, Endpoint::Part);
    const std::vector<RecordedRequest> complete = requests_of(sb, Endpoint::Complete);
    QCOMPARE(open.size(), size_t(1));
    QCOMPARE(parts.size(), size_t(3));
    QCOMPARE(complete.size(), size_t(1));
    for (const RecordedRequest &r : parts)
        QCOMPARE(r.client_port, open[0].client_port);
    QCOMPARE(complete[0].client_port, open[0].client_port);
}

void ConnectionsTest::server_that_ends_idle_connections_early_fails_no_request_data() {
    QTest::addColumn<int>("idle_ms"); // the servers end a connection idle this long
    QTest::addColumn<int>("gap_ms");  // before each request
    for (const int idle_ms : {300, 2000})
        for (const int gap_ms : {100, 600, 1200})
            QTest::addRow("idle close after %d ms, requests %d ms apart", idle_ms, gap_ms)
                << idle_ms << gap_ms;
}

// Servers that end idle connections after a fraction of a second, as some proxies and load
// balancers do: a request sent on a connection the server has just ended is lost before any
// answer. Each kind of request, after a pause, goes out and is answered, and the node sees
// one open and one complete request per upload. (VELLICOR_IDLE_ROUNDS sets the rounds; 5
// unless set.)
void ConnectionsTest::server_that_ends_idle_connections_early_fails_no_request() {
    QFETCH(int, idle_ms);
    QFETCH(int, gap_ms);
    const int rounds = qEnvironmentVariableIsSet("VELLICOR_IDLE_ROUNDS")
                           ? qEnvironmentVariableIntValue("VELLICOR_IDLE_ROUNDS")
                           : 5;
    sandbox::Options options = sandbox_options();
    options.keep_alive_idle_ms = idle_ms;
    sandbox::Sandbox sb(options);
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(1 << 20, 'k')) == 1 << 20);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    std::map<QString, QStringList> failed; // by request, what failed
    const auto pause = [&] { QTest::qWait(gap_ms); };
    const std::string node = "127.0.0.2";
    for (int round = 0; round < rounds; ++round) {
        // The sign-in, and right after it the node list on the directory's connection,
        // which has sat idle since the round before.
        pause();
        modals.messages.clear();
        program.sign_in_demo(options);
        if (!modals.texts().isEmpty())
            failed["sign-in and node list"] << modals.texts().join(", ");
        pause();
        program.select_node(0);
        if (program.main_ui.failure)
            failed["listing"] << QString::fromStdString(program.main_ui.failure.description);
        pause();
        std::optional<OpenResult> opened;
        request_open(node, "a.bin", "NoneType", [&](OpenResult r) { opened = std::move(r); });
        QVERIFY(wait_until([&] { return opened.has_value(); }, 60000));
        if (!opened->upload_id) {
            failed["open"] << QString::fromStdString(opened->failure.description);
            continue;
        }
        pause();
        FormFile content;
        content.fd = fd;
        content.path = path.toStdString();
        content.length = 1 << 20;
        content.file_name = "c_1a.bin";
        content.content_type = "application/octet-stream";
        std::optional<PartResult> sent;
        request_part(node, "a.bin", *opened->upload_id, 1, content, nullptr,
                     [&](PartResult r) { sent = std::move(r); });
        QVERIFY(wait_until([&] { return sent.has_value(); }, 60000));
        if (!sent->record)
            failed["part"] << QString::fromStdString(sent->failure.description);
        pause();
        std::optional<Failure> completed;
        std::vector<PartRecord> parts;
        if (sent->record)
            parts.push_back(*sent->record);
        request_complete(node, "a.bin", "NoneType", *opened->upload_id, parts,
                         [&](Failure f) { completed = std::move(f); });
        QVERIFY(wait_until([&] { return completed.has_value(); }, 60000));
        if (*completed)
            failed["complete"] << QString::fromStdString(completed->description);
    }
    ::close(fd);
    QString report;
    for (const auto &[request, why] : failed)
        report += request + ": " + QString::number(why.size()) + " of " + QString::number(rounds) +
                  " failed (" + why.first() + ")\n";
    QVERIFY2(failed.empty(), qPrintable(report));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(rounds));
    QCOMPARE(requests_of(sb, Endpoint::NodeList).size(), size_t(rounds));
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(rounds));
    QCOMPARE(requests_of(sb, Endpoint::Open).size(), size_t(rounds));
    QCOMPARE(requests_of(sb, Endpoint::Part).size(), size_t(rounds));
    QCOMPARE(requests_of(sb, Endpoint::Complete).size(), size_t(rounds));
}

namespace {

// Fails as a request's observer can: with an exception (a failed allocation) while it runs.
class ThrowingObserver : public RequestObserver {
  public:
    void body_sent(std::uint64_t) override { throw std::bad_alloc(); }
    bool stop_requested() const override { return false; }
};

HttpRequest sign_in_request(RequestObserver *observer) {
    HttpRequest request(network().limits.sign_in);
    request.method = "POST";
    request.url = settings::login_url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = "email=a%40b.example&password=x";
    request.ca_file = settings::ca_file;
    request.observer = observer;
    return request;
}

} // namespace

// An exception out of a running request's observer ends that request alone, as failed:
// input to the windows is taken again, and the next request goes out and is answered.
void ConnectionsTest::request_ended_by_its_observers_exception_leaves_the_next_one_working() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    Program program;                    // the windows' rules for input during requests
    sb.set_delay(Endpoint::Login, 500); // long enough for the observer to be asked
    ThrowingObserver throwing;
    const HttpResult ended = run_request(sign_in_request(&throwing));
    QVERIFY(!ended.answered);
    QCOMPARE(ended.failure.kind, FailureKind::ClientSetup);
    QCOMPARE(QString::fromStdString(ended.failure.description),
             QString("the request failed in the program: std::bad_alloc"));
    QVERIFY(!input_blocked());
    sb.set_delay(Endpoint::Login, 0);
    // The first may or may not have reached the server before it ended.
    const size_t before = requests_of(sb, Endpoint::Login).size();
    const HttpResult next = run_request(sign_in_request(nullptr));
    QVERIFY2(next.answered, next.failure.description.c_str());
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), before + 1);
}

QTEST_MAIN(ConnectionsTest)
#include "test_connections.moc"
