// SPDX-License-Identifier: Apache-2.0
// Selecting a node and showing its keys, against the sandbox's nodes over real HTTPS.
#include <QTreeView>
#include <QtTest>

#include <map>

#include "node_request.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::Endpoint;
using sandbox::Fault;

namespace {

int listing_requests(const sandbox::Sandbox &sb) {
    int count = 0;
    for (const sandbox::RecordedRequest &r : sb.requests())
        count += r.endpoint == Endpoint::Listing;
    return count;
}

} // namespace

class BrowseTest : public QObject {
    Q_OBJECT
  private slots:
    void selecting_a_node_shows_its_keys_data();
    void selecting_a_node_shows_its_keys();
    void empty_listing_shows_the_root_alone();
    void failed_listing_keeps_the_tree_and_still_selects_data();
    void failed_listing_keeps_the_tree_and_still_selects();
    void message_names_the_address_exactly();
    void second_double_click_lists_again();
    void address_that_is_not_a_host_sends_nothing_data();
    void address_that_is_not_a_host_sends_nothing();
    void node_whose_key_changes_fails_like_no_answer();
    void trickled_listing_ends_at_its_ceiling();
};

// Whichever way the node spells its JSON, the same tree and the same trace.
void BrowseTest::selecting_a_node_shows_its_keys_data() {
    QTest::addColumn<bool>("spaced");
    QTest::newRow("no white space") << false;
    QTest::newRow("spaced") << true;
}

void BrowseTest::selecting_a_node_shows_its_keys() {
    QFETCH(bool, spaced);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_spaced_listings(spaced);
    sb.seed_keys("127.0.0.3", {"readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    sb.clear_requests();
    program.select_node(1);
    QCOMPARE(gl_ipfs_url, std::string("127.0.0.3"));
    QCOMPARE(
        tree_text(program.main_ui.treeWidget),
        QString("local\n  readme.txt\n  docs\n    a.pdf\n    b.pdf\n  img\n    trip\n      p.png"));
    QCOMPARE(modals.messages.size(), size_t(1));
    QCOMPARE(modals.messages[0].title, QString("Info"));
    QCOMPARE(modals.messages[0].text, QString("Selected  vps 127.0.0.3to upload"));
    const std::vector<sandbox::RecordedRequest> requests = sb.requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(QString::fromStdString(requests[0].host), QString("127.0.0.3"));
    QCOMPARE(QString::fromStdString(requests[0].method), QString("GET"));
    QCOMPARE(QString::fromStdString(requests[0].target), QString("/nixls"));
    const auto auth = requests[0].headers.find("authorization");
    QVERIFY(auth != requests[0].headers.end());
    QCOMPARE(auth->second, "Bearer " + sb.issued_token());
    // The trace: URL, links, "clicked" + address, the keys, and "clicked" + address again.
    const auto url =
        std::find(console.lines.begin(), console.lines.end(), "https://127.0.0.3/nixls");
    QVERIFY(url != console.lines.end());
    QCOMPARE(int(console.lines.end() - url), 5);
    QCOMPARE(url[1], std::string(R"([{"key": "readme.txt", "size": 0}, {"key": "docs/a.pdf", )"
                                 R"("size": 0}, {"key": "docs/b.pdf", "size": 0}, )"
                                 R"({"key": "img/trip/p.png", "size": 0}])"));
    QCOMPARE(url[2], std::string("clicked127.0.0.3"));
    QCOMPARE(url[3],
             std::string(R"(["readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"])"));
    QCOMPARE(url[4], std::string("clicked127.0.0.3"));
    // The node did spell it so.
    HttpRequest request(time_limits().listing);
    const HttpResult listing = run_node_request("127.0.0.3", "", "/nixls", request);
    QVERIFY(listing.body.find(spaced ? R"({"key": "readme.txt", "size": 0}, {)"
                                     : R"({"key":"readme.txt","size":0},{)") != std::string::npos);
}

void BrowseTest::empty_listing_shows_the_root_alone() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local"));
}

void BrowseTest::failed_listing_keeps_the_tree_and_still_selects_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // empty: the HTTPS library's own words
    const auto reply = int(Fault::Reply);
    const FailureKind bad = FailureKind::BadAnswer, none = FailureKind::NoAnswer;
    QTest::newRow("status 500") << reply << 500 << QByteArray(R"({"links": []})")
                                << FailureKind::BadStatus << "the node answered status 500";
    QTest::newRow("not JSON") << reply << 200 << QByteArray("<html>") << bad
                              << "the listing is not JSON";
    QTest::newRow("links not an array") << reply << 200 << QByteArray(R"({"links": {"key": "x"}})")
                                        << bad << "the listing has no links array";
    QTest::newRow("element without key")
        << reply << 200 << QByteArray(R"({"links": [{"key": "x"}, {}]})") << bad
        << "an element of links has no key text";
    QTest::newRow("no answer") << int(Fault::Stall) << 0 << QByteArray() << FailureKind::TimeLimit
                               << "timed out: no byte moved for 1500 ms";
    QTest::newRow("connection dropped") << int(Fault::Drop) << 0 << QByteArray() << none << "";
    QTest::newRow("answer cut halfway")
        << int(Fault::DropHalfway) << 0 << QByteArray() << none << "";
    QTest::newRow("not UTF-8") << int(Fault::NotUtf8) << 0 << QByteArray() << bad
                               << "the listing is not JSON";
    QTest::newRow("node down") << -1 << 0 << QByteArray() << none << "";
}

void BrowseTest::failed_listing_keeps_the_tree_and_still_selects() {
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"kept/file.txt"});
    if (fault == -1)
        sb.set_listed_nodes({"127.0.0.2", "127.0.0.9"}); // nothing listens on 127.0.0.9
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    time_limits().listing.stall_ms = 1500;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    const QString before = tree_text(program.main_ui.treeWidget);
    QCOMPARE(before, QString("local\n  kept\n    file.txt"));
    if (fault == int(Fault::Reply))
        sb.set_reply(Endpoint::Listing, {status, body.toStdString()});
    else if (fault != -1)
        sb.set_fault(Endpoint::Listing, Fault(fault));
    modals.messages.clear();
    console.lines.clear();
    program.select_node(1);
    const std::string address = fault == -1 ? "127.0.0.9" : "127.0.0.3";
    QCOMPARE(tree_text(program.main_ui.treeWidget), before);
    QVERIFY(console.has("Failed"));
    QCOMPARE(console.lines.back(), "clicked" + address);
    QCOMPARE(modals.texts(),
             QStringList({"Selected  vps " + QString::fromStdString(address) + "to upload"}));
    QCOMPARE(gl_ipfs_url, address);
    const Failure &failure = program.main_ui.failure;
    QCOMPARE(failure.kind, kind);
    if (!why.isEmpty())
        QCOMPARE(QString::fromStdString(failure.description), why);
    QCOMPARE(modals.messages[0].detail,
             QString::fromStdString(
                 failure_details({failure.kind, "The listing failed: " + failure.description})));
    // The cause in sight, in plain words.
    const std::map<FailureKind, QString> plainly = {
        {FailureKind::BadStatus, "the server refused the request"},
        {FailureKind::BadAnswer, "the server's answer could not be understood"},
        {FailureKind::TimeLimit, "the connection was too slow, or stopped moving"},
        {FailureKind::NoAnswer, "the server could not be reached, or stopped answering"}};
    QCOMPARE(modals.messages[0].about, "The listing failed: " + plainly.at(kind) +
                                           ". The tree still shows the keys it showed before.");
    // A bad status is reported by "Failed" alone; every other failure by its description too.
    QCOMPARE(console.has("request exception: " + failure.description),
             kind != FailureKind::BadStatus);
}

void BrowseTest::message_names_the_address_exactly() {
    QCOMPARE(selected_node_message("10.0.0.5"), QString("Selected  vps 10.0.0.5to upload"));
    QCOMPARE(selected_node_message("fd00::1"), QString("Selected  vps fd00::1to upload"));
}

void BrowseTest::second_double_click_lists_again() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"one"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  one"));
    sb.seed_keys("127.0.0.2", {"two/three"});
    program.select_node(0);
    QCOMPARE(listing_requests(sb), 2);
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  one\n  two\n    three"));
    QCOMPARE(modals.messages.size(), size_t(2));
}

void BrowseTest::address_that_is_not_a_host_sends_nothing_data() {
    QTest::addColumn<QString>("address");
    for (const char *a : {"127.0.0.2/x", "user@127.0.0.2", "127.0.0.2:443", "127.0.0.2 x",
                          "127.0.0.2?x", "127.0.0.2#x", "", "[::1]", "127.0.0.2%2F"})
        QTest::newRow(a) << QString(a);
}

void BrowseTest::address_that_is_not_a_host_sends_nothing() {
    QFETCH(QString, address);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_listed_nodes({address.toStdString()});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    QCOMPARE(program.node_rows(), QStringList({address}));
    sb.clear_requests();
    program.select_node(0);
    QCOMPARE(sb.requests().size(), size_t(0));
    QVERIFY(console.has("Failed"));
    QCOMPARE(modals.texts(), QStringList({"Selected  vps " + address + "to upload"}));
    QCOMPARE(gl_ipfs_url, address.toStdString());
    QCOMPARE(program.main_ui.failure.kind, FailureKind::NotANode);
    QCOMPARE(program.main_ui.failure.description, "not a node address: " + address.toStdString());
}

void BrowseTest::node_whose_key_changes_fails_like_no_answer() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"a"});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  a"));
    sb.rotate_node_certificate("127.0.0.2");
    sb.seed_keys("127.0.0.2", {"b"});
    sb.clear_requests();
    console.lines.clear();
    program.select_node(0);
    QVERIFY(console.has("Failed"));
    QCOMPARE(program.main_ui.failure.kind, FailureKind::PinnedKeyChanged);
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  a"));
    QCOMPARE(listing_requests(sb), 0); // the token never reached the impostor
}

// A node that sends its listing at 8 KiB a second, twice the lowest speed that counts as
// moving, is given up on when the listing's ceiling comes, as any listing that fails.
void BrowseTest::trickled_listing_ends_at_its_ceiling() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i)
        keys.push_back("folder/file-" + std::to_string(i) + ".txt"); // about 150 KB of listing
    sb.seed_keys("127.0.0.2", keys);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    const QString before = tree_text(program.main_ui.treeWidget);
    sb.set_fault(Endpoint::Listing, Fault::Trickle);
    sb.set_trickle_rate(8192);
    time_limits().listing.ceiling_ms = 3000;
    modals.messages.clear();
    console.lines.clear();
    program.select_node(0);
    QCOMPARE(program.main_ui.failure.kind, FailureKind::TimeLimit);
    QCOMPARE(program.main_ui.failure.description,
             std::string("timed out: the request ran for its ceiling of 3000 ms"));
    QVERIFY(console.has("Failed"));
    QCOMPARE(tree_text(program.main_ui.treeWidget), before);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
}

QTEST_MAIN(BrowseTest)
#include "test_browse.moc"
