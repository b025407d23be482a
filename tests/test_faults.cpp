// SPDX-License-Identifier: Apache-2.0
// Every request of the program against a service that misbehaves: no answer, an answer cut
// halfway, a byte a second (never a pause long enough to count as a stall), a 100 MiB body,
// a body that never ends, a body that is not UTF-8.
// Each ends in the message its behaviour names, within its time limit, and the window
// works again once the service behaves.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <chrono>

#include "network.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::Endpoint;
using sandbox::Fault;

Q_DECLARE_METATYPE(Endpoint)
Q_DECLARE_METATYPE(Fault)

namespace {

constexpr int limit_ms = 1500;
// The complete request waits for its answer up to here.
constexpr int complete_ceiling_ms = 4000;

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
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // empty: the HTTPS library's own words
    const QStringList login_failed{"Login failed"}, upload_failed{"Upload Failed"},
        upload_success{"Upload success"}, selected{"Selected  vps 127.0.0.2to upload"};
    const QString stalled = "timed out: no byte moved for 1500 ms";
    const auto longer_than = [](int mib) {
        return QString("the answer is longer than %1 bytes").arg(qint64(mib) << 20);
    };
    const std::pair<Fault, const char *> faults[] = {
        {Fault::Stall, "no answer"},      {Fault::DropHalfway, "cut halfway"},
        {Fault::Trickle, "trickle"},      {Fault::Huge, "100 MiB body"},
        {Fault::Endless, "endless body"}, {Fault::NotUtf8, "not UTF-8"}};
    for (const auto &[fault, name] : faults) {
        const auto row = [&, name = name](Endpoint endpoint, const char *request,
                                          QStringList messages, FailureKind kind, QString why) {
            QTest::addRow("%s, %s", request, name) << endpoint << fault << messages << kind << why;
        };
        // What every request does with the faults that stop the answer: no answer at all is
        // given up on after its limit; one cut short is no answer; a trickle is too slow.
        const auto stopped = [&](Endpoint endpoint, const char *request, QStringList messages) {
            if (fault == Fault::Stall)
                row(endpoint, request, messages, FailureKind::TimeLimit, stalled);
            else if (fault == Fault::DropHalfway)
                row(endpoint, request, messages, FailureKind::NoAnswer, "");
            else
                row(endpoint, request, messages, FailureKind::TimeLimit, "");
        };
        if (fault == Fault::Stall || fault == Fault::DropHalfway || fault == Fault::Trickle) {
            stopped(Endpoint::Login, "sign-in", login_failed);
            stopped(Endpoint::NodeList, "node list", login_failed);
            stopped(Endpoint::Listing, "listing", selected);
            stopped(Endpoint::Open, "open", upload_failed);
            stopped(Endpoint::Part, "part 2", upload_failed);
            // The node may take long to answer the complete request: it is waited for up
            // to the ceiling.
            if (fault == Fault::Stall)
                row(Endpoint::Complete, "complete", upload_failed, FailureKind::TimeLimit,
                    QString("timed out: the request ran for its ceiling of %1 ms")
                        .arg(complete_ceiling_ms));
            else
                stopped(Endpoint::Complete, "complete", upload_failed);
            continue;
        }
        const bool huge = fault == Fault::Huge, endless = fault == Fault::Endless;
        const FailureKind too_large = FailureKind::TooLarge, bad = FailureKind::BadAnswer;
        if (huge || endless) {
            row(Endpoint::Login, "sign-in", login_failed, too_large, longer_than(1));
            row(Endpoint::NodeList, "node list", login_failed, too_large, longer_than(16));
            // 100 MiB is within a listing's cap: it arrives whole, and is no JSON.
            if (huge)
                row(Endpoint::Listing, "listing", selected, bad, "the listing is not JSON");
            else
                row(Endpoint::Listing, "listing", selected, too_large, longer_than(512));
            row(Endpoint::Open, "open", upload_failed, too_large, longer_than(1));
            row(Endpoint::Part, "part 2", upload_failed, too_large, longer_than(1));
        } else {
            row(Endpoint::Login, "sign-in", login_failed, bad,
                "the sign-in answer is not a JSON object");
            // A node list that is not JSON is read as no nodes.
            row(Endpoint::NodeList, "node list", {}, FailureKind::None, "");
            row(Endpoint::Listing, "listing", selected, bad, "the listing is not JSON");
            row(Endpoint::Open, "open", upload_failed, bad, "the open answer is not a JSON object");
            row(Endpoint::Part, "part 2", upload_failed, bad,
                "the part answer is not a JSON object");
        }
        // Any whole answer completes an upload, whatever its body, and so does one whose
        // body never ends.
        row(Endpoint::Complete, "complete", upload_success, FailureKind::None, "");
    }
}

void FaultsTest::every_request_survives_every_fault() {
    QFETCH(Endpoint, endpoint);
    QFETCH(Fault, fault);
    QFETCH(QStringList, messages);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"kept/file.txt"});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    TimeLimits &limits = network().limits;
    for (RequestLimits *row : {&limits.sign_in, &limits.node_list, &limits.listing, &limits.open,
                               &limits.part, &limits.complete})
        row->stall_ms = limit_ms;
    limits.complete.ceiling_ms = complete_ceiling_ms;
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
    // The failure's kind, and its description: in the console and in the message's details.
    const Failure &failure = at_sign_in ? program.login_ui.failure : program.main_ui.failure;
    QCOMPARE(failure.kind, kind);
    if (!why.isEmpty())
        QCOMPARE(QString::fromStdString(failure.description), why);
    if (failure) {
        const std::string line = "request exception: " + failure.description;
        QVERIFY2(console.has(line), console.all().c_str());
        const Failure shown =
            endpoint == Endpoint::Listing
                ? Failure{failure.kind, "The listing failed: " + failure.description}
                : failure;
        QCOMPARE(modals.messages.back().detail, QString::fromStdString(failure_details(shown)));
    }
    // A silent or trickling peer is given up on once its limit runs out; the others end
    // when their bytes do.
    if (fault == Fault::Stall || fault == Fault::Trickle)
        QVERIFY2(took < std::chrono::milliseconds(
                            endpoint == Endpoint::Complete ? complete_ceiling_ms : limit_ms) +
                            std::chrono::seconds(8),
                 "waited well past the time limit");
    if (endpoint == Endpoint::Listing) {
        QVERIFY(console.has("Failed"));
        QCOMPARE(program.main_ui.treeWidget->model()->rowCount(), 0);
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
        QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("kept"));
    } else {
        upload();
        QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    }
}

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
