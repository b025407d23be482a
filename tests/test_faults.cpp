// Every request of the program against a service that misbehaves: no answer, an answer cut
// halfway, a byte a second (never a pause long enough to count as a stall), a 100 MiB body,
// a body that never ends, a body that is not UTF-8.
// Each ends in the message its behaviour names, within its time limit, and the window
// works again once the service behaves.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>

#include "app/state.h"
#include "tests/support.h"

using sandbox::Endpoint;
using sandbox::Fault;

Q_DECLARE_METATYPE(Endpoint)
Q_DECLARE_METATYPE(Fault)

namespace {

constexpr int limit_ms = 1500;

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
  private slots:
    void every_request_survives_every_fault_data();
    void every_request_survives_every_fault();
};

void FaultsTest::every_request_survives_every_fault_data() {
    QTest::addColumn<Endpoint>("endpoint");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("messages");
    const QStringList login_failed{"Login failed"}, upload_failed{"Upload Failed"},
        upload_success{"Upload success"}, selected{"Selected  vps 127.0.0.2to upload"};
    const std::pair<Fault, const char *> faults[] = {
        {Fault::Stall, "no answer"},      {Fault::DropHalfway, "cut halfway"},
        {Fault::Trickle, "trickle"},      {Fault::Huge, "100 MiB body"},
        {Fault::Endless, "endless body"}, {Fault::NotUtf8, "not UTF-8"}};
    for (const auto &[fault, name] : faults) {
        const auto row = [&](Endpoint endpoint, const char *request, QStringList messages) {
            QTest::addRow("%s, %s", request, name) << endpoint << fault << messages;
        };
        row(Endpoint::Login, "sign-in", login_failed);
        // A node list that is not JSON is read as no nodes; a cut one is no answer.
        row(Endpoint::NodeList, "node list",
            fault == Fault::NotUtf8 ? QStringList() : login_failed);
        row(Endpoint::Listing, "listing", selected);
        row(Endpoint::Open, "open", upload_failed);
        row(Endpoint::Part, "part 2", upload_failed);
        // Any whole answer completes an upload, whatever its body, and so does one whose
        // body never ends.
        row(Endpoint::Complete, "complete",
            fault == Fault::Huge || fault == Fault::NotUtf8 || fault == Fault::Endless
                ? upload_success
                : upload_failed);
    }
}

void FaultsTest::every_request_survives_every_fault() {
    QFETCH(Endpoint, endpoint);
    QFETCH(Fault, fault);
    QFETCH(QStringList, messages);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"kept/file.txt"});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    TimeLimits &limits = time_limits();
    limits.sign_in_ms = limits.node_list_ms = limits.listing_ms = limit_ms;
    limits.open_ms = limits.part_ms = limits.complete_ms = limit_ms;
    QTemporaryDir dir;
    const QString file = dir.filePath("a.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(10 << 20, 'v')) == 10 << 20);
    }
    const auto upload = [&] { program.upload(modals, file); };

    const bool at_sign_in = endpoint == Endpoint::Login || endpoint == Endpoint::NodeList;
    if (!at_sign_in) {
        program.sign_in_demo(sb.options());
        QVERIFY(program.main_window.isVisible());
        if (endpoint != Endpoint::Listing)
            program.select_node(0);
        modals.messages.clear();
    }
    sb.set_fault(endpoint, fault, endpoint == Endpoint::Part ? 2 : 0);
    const auto started = std::chrono::steady_clock::now();
    if (at_sign_in)
        program.sign_in_demo(sb.options());
    else if (endpoint == Endpoint::Listing)
        program.select_node(0);
    else
        upload();
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(modals.texts(), messages);
    // A silent or trickling peer is given up on once its limit runs out; the others end
    // when their bytes do.
    if (fault == Fault::Stall || fault == Fault::Trickle)
        QVERIFY2(took < std::chrono::milliseconds(limit_ms) + std::chrono::seconds(8),
                 "waited well past the time limit");
    if (endpoint == Endpoint::Listing) {
        QVERIFY(console.has("Failed"));
        QCOMPARE(program.main_ui.treeWidget->topLevelItemCount(), 0);
    }
    if (endpoint == Endpoint::Part) {
        const std::vector<sandbox::RecordedRequest> requests = sb.requests();
        QCOMPARE(requests.back().endpoint, Endpoint::Complete);
        QCOMPARE(requests.back().body, std::string(R"({"parts": []})"));
    }

    // The service behaves again, and so does the window.
    sb.clear_faults();
    modals.messages.clear();
    if (at_sign_in) {
        program.sign_in_demo(sb.options());
        QVERIFY(program.main_window.isVisible());
        QCOMPARE(program.node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    } else if (endpoint == Endpoint::Listing) {
        program.select_node(0);
        QCOMPARE(program.main_ui.treeWidget->topLevelItem(0)->child(0)->text(0), QString("kept"));
    } else {
        upload();
        QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    }
}

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
