// SPDX-License-Identifier: Apache-2.0
// Selecting a node and showing its keys, against the sandbox's nodes over real HTTPS.
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "encoding.h"
#include "file_tree.h"
#include "for_tests.h"
#include "key_finder.h"
#include "network.h"
#include "node_request.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"
#include "trace.h"

using sandbox::Endpoint;
using sandbox::Fault;

namespace {

// These tests drive the program's window against a local sandbox of HTTPS nodes and check what
// selecting a node leaves behind: the tree, the message box, the trace, gl_ipfs_url and the
// recorded failure. A typical test starts the sandbox, sets the keys or faults it will serve, puts
// watchers on messages and trace lines, then builds the program, signs in and selects a node by
// its row. That order of declaration also means the program is destroyed before the watchers and
// the sandbox it talks to. Tests that need a failure usually let one listing succeed first, so
// that there is a tree to compare with afterwards. Limits and the console's output are shared by
// the whole process, so a change to either reaches beyond the object that made it.
int listing_requests(const sandbox::Sandbox &sb) {
    int count = 0;
    for (const sandbox::RecordedRequest &r : sb.requests())
        count += r.endpoint == Endpoint::Listing;
    return count;
}

// The console a pipe whose other end a SlowReader reads (2 MB/s, a slow terminal's pace)
// until it is told to hurry; what it read, once the console is done.
class SlowConsole {
  public:
    SlowConsole() {
        // Lines still queued from earlier go to the old output first. In the pipe they would spoil
        // the comparison of its text with this test's own lines.
        drain_console(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        int ends[2];
        // O_CLOEXEC keeps the write end out of programs started by exec; a copy held open there
        // would stop the reader from ever seeing the end of the pipe. If this check fails, writer_
        // stays -1 and the destructor has nothing to finish.
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        writer_ = ends[1];
        set_console_output(writer_);
        reader_ = std::make_unique<SlowReader>([from = ends[0]] { return from; });
    }
    // Covers a test that returns early from a failed check: without it the console would go on
    // writing to the pipe after the reader is gone.
    ~SlowConsole() {
        if (writer_ >= 0)
            finish();
    }
    std::size_t read_so_far() const { return reader_->read_so_far(); }
    // Reads the rest at once, once the console has written everything.
    std::string finish() {
        // The pace goes up before the wait: at 2 MB/s, 15 MB of trace would need over seven
        // seconds, and the drain below has a deadline.
        reader_->set_pace(SlowReader::Full);
        drain_console(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        // The console is pointed back at standard output before the pipe is closed, so it never
        // holds a closed descriptor.
        set_console_output(STDOUT_FILENO);
        close(writer_); // the reader ends
        // Marks the pipe as finished, so that the destructor does not drain and close it a second
        // time.
        writer_ = -1;
        return reader_->text();
    }

  private:
    int writer_ = -1;
    std::unique_ptr<SlowReader> reader_;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without the suffix, which then runs once for each row.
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
    void window_works_while_a_slow_console_takes_the_trace();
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
    // Drops what sign-in sent, so that the count of exactly one below speaks for the selection
    // alone.
    sb.clear_requests();
    program.select_node(1);
    QCOMPARE(gl_ipfs_url, std::string("127.0.0.3"));
    // Keys are split at each slash, and keys with the same leading part share a folder: docs/a.pdf
    // and docs/b.pdf give one docs with two children. Each level is indented by two spaces under
    // the root, local.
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
    // The distance includes the URL line itself, so 5 means four lines follow it and the trace
    // ends there.
    QCOMPARE(int(console.lines.end() - url), 5);
    // The expected text has spaces in both rows: the trace holds the program's own spelling of the
    // links, not the bytes the node sent.
    QCOMPARE(url[1], std::string(R"([{"key": "readme.txt", "size": 0}, {"key": "docs/a.pdf", )"
                                 R"("size": 0}, {"key": "docs/b.pdf", "size": 0}, )"
                                 R"({"key": "img/trip/p.png", "size": 0}])"));
    QCOMPARE(url[2], std::string("clicked127.0.0.3"));
    QCOMPARE(url[3],
             std::string(R"(["readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"])"));
    QCOMPARE(url[4], std::string("clicked127.0.0.3"));
    // The node did spell it so.
    HttpRequest request(network().limits.listing);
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

// A fault of -1 is no Fault value but marks the row whose node is not running. Status and body are
// used only with Fault::Reply; the other rows carry 0 and an empty body as fillers.
void BrowseTest::failed_listing_keeps_the_tree_and_still_selects_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // empty: the HTTPS library's own words
    const auto reply = int(Fault::Reply);
    const FailureKind bad = FailureKind::BadAnswer, none = FailureKind::NoAnswer;
    // The body is a valid empty listing, so only the status can make this row fail.
    QTest::newRow("status 500") << reply << 500 << QByteArray(R"({"links": []})")
                                << FailureKind::BadStatus << "the node answered status 500";
    QTest::newRow("not JSON") << reply << 200 << QByteArray("<html>") << bad
                              << "the listing is not JSON";
    QTest::newRow("links not an array") << reply << 200 << QByteArray(R"({"links": {"key": "x"}})")
                                        << bad << "the listing has no links array";
    // The first element is good: one bad element fails the whole listing, and x is not shown
    // either.
    QTest::newRow("element without key")
        << reply << 200 << QByteArray(R"({"links": [{"key": "x"}, {}]})") << bad
        << "an element of links has no key text";
    // The 1500 in this text is the stall_ms set in the test itself; the two must change together.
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
    network().limits.listing.stall_ms = 1500;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    const QString before = tree_text(program.main_ui.treeWidget);
    QCOMPARE(before, QString("local\n  kept\n    file.txt"));
    // The fault is set only now because the first selection has to succeed: it fills the tree that
    // the failed one must leave alone.
    if (fault == int(Fault::Reply))
        sb.set_reply(Endpoint::Listing, {status, body.toStdString()});
    else if (fault != -1)
        sb.set_fault(Endpoint::Listing, Fault(fault));
    // From here on, messages[0] and the last trace line belong to the failed selection.
    modals.messages.clear();
    console.lines.clear();
    program.select_node(1);
    const std::string address = fault == -1 ? "127.0.0.9" : "127.0.0.3";
    QCOMPARE(tree_text(program.main_ui.treeWidget), before);
    QVERIFY(console.has("Failed"));
    // The failure does not stop the selection: the trace still ends with the click, the message
    // still shows, and gl_ipfs_url moves to the new address while the tree keeps the other node's
    // keys.
    QCOMPARE(console.lines.back(), "clicked" + address);
    QCOMPARE(modals.texts(),
             QStringList({"Selected  vps " + QString::fromStdString(address) + "to upload"}));
    QCOMPARE(gl_ipfs_url, address);
    const Failure &failure = program.main_ui.failure;
    QCOMPARE(failure.kind, kind);
    // Rows that leave this empty are checked by kind alone, since the library's wording is not
    // fixed here.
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
    // at() throws for a kind that is not in the map, so a new row with another kind needs its
    // plain words added above.
    QCOMPARE(modals.messages[0].about, "The listing failed: " + plainly.at(kind) +
                                           ". The tree still shows the keys it showed before.");
    // A bad status is reported by "Failed" alone; every other failure by its description too.
    QCOMPARE(console.has("request exception: " + failure.description),
             kind != FailureKind::BadStatus);
}

// Checks the text character for character, without a window or a sandbox; an IPv6 address appears
// without brackets.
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
    // The requests were not cleared in between, so 2 counts both selections; a repeat answered
    // from memory would leave it at 1.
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
    // The row shows the address unchanged, so the refusal tested below happens on selection, not
    // while the node list is read.
    QCOMPARE(program.node_rows(), QStringList({address}));
    sb.clear_requests();
    program.select_node(0);
    // Counts requests to every endpoint, not just listings.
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
    // The first selection went through with the old key, so the next one meets a node with the
    // same address and another key. The new key b, seeded below, would show in the tree if its
    // listing were accepted.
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
    // At 8192 bytes a second these 150 KB would take about 18 seconds, so a ceiling of 3 seconds
    // falls well before the end, after roughly 24 KB.
    sb.seed_keys("127.0.0.2", keys);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    const QString before = tree_text(program.main_ui.treeWidget);
    sb.set_fault(Endpoint::Listing, Fault::Trickle);
    sb.set_trickle_rate(8192);
    // Lowered only after the first listing, which ran under the usual ceiling and filled the tree.
    network().limits.listing.ceiling_ms = 3000;
    modals.messages.clear();
    console.lines.clear();
    program.select_node(0);
    QCOMPARE(program.main_ui.failure.kind, FailureKind::TimeLimit);
    // A stall is also reported as TimeLimit; only the description shows that the ceiling ended
    // this request.
    QCOMPARE(program.main_ui.failure.description,
             std::string("timed out: the request ran for its ceiling of 3000 ms"));
    QVERIFY(console.has("Failed"));
    QCOMPARE(tree_text(program.main_ui.treeWidget), before);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
}

// A large listing's trace (about 15 MB) goes to a console that reads 2 MB a second: the tree
// and the confirmation show, and the find field filters the tree, while most of it has yet
// to go out; then it comes out whole, every line in the order written.
void BrowseTest::window_works_while_a_slow_console_takes_the_trace() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    // The node's answer made here once: the sandbox would make it for the request, which
    // under the sanitizers takes longer than a listing may wait for its first byte.
    std::vector<std::string> keys;
    std::string listing = "{\"links\": [";
    for (int i = 0; i < 200000; ++i) {
        // The number i makes every key unique, and i % 89 spreads the keys over 89 folders. The
        // last key, 199999, is 89 * 2247 + 16 and so lands in folder16, where the find below
        // expects it.
        keys.push_back("folder" + std::to_string(i % 89) + "/file " + std::to_string(i));
        listing += (i ? ", {\"key\": \"" : "{\"key\": \"") + keys.back() + "\", \"size\": 0}";
    }
    sb.set_reply(Endpoint::Listing, {200, listing + "]}"});
    ModalWatcher modals;
    std::size_t read_at_the_message = 0;
    SlowConsole slow;
    // Notes how far the slow reader had got at the moment the message appeared. The hook refers to
    // local variables, which outlive the program because it is declared after them.
    modals.on_message = [&](const ShownMessage &) { read_at_the_message = slow.read_so_far(); };
    // Nothing may be traced between the creation of slow and of this copy, because the two are
    // compared whole at the end.
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
    QVERIFY2(!program.main_ui.failure, program.main_ui.failure.description.c_str());
    QCOMPARE(program.main_ui.tree_model->key_count(), keys.size());
    QTest::keyClicks(program.main_ui.finder->field, "file 199999");
    // The count is polled, with events processed in between, because the filter need not be done
    // when the typing returns.
    QTRY_COMPARE(program.main_ui.finder->count->text(), QString("1 of 200,000 keys"));
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  folder16\n    file 199999"));
    // Taken before finish() speeds up the reader, or it would say nothing about the slow pace.
    const std::size_t read_after_the_find = slow.read_so_far();

    ::console("after");
    const std::string written = slow.finish();
    // A floor of 10 MiB, without which the quarter and the half below would prove little. With
    // about 15 MB, a quarter is some 3.75 MB, or nearly two seconds of reading at 2 MB/s.
    QVERIFY(written.size() > (10u << 20));
    QVERIFY2(read_at_the_message < written.size() / 4, std::to_string(read_at_the_message).c_str());
    QVERIFY2(read_after_the_find < written.size() / 2, std::to_string(read_after_the_find).c_str());
    QCOMPARE(console.lines.back(), std::string("after"));
    QVERIFY(written == console.all()); // each line in the order written, whole
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < 5; ++i)
        listed.push_back(console.lines[console.lines.size() - 6 + i]);
    QCOMPARE(listed[0], std::string("https://127.0.0.2/nixls"));
    QCOMPARE(listed[2], std::string("clicked127.0.0.2"));
    QCOMPARE(listed[4], std::string("clicked127.0.0.2"));
    const std::optional<Json> links_value = parse_json(listed[1]);
    QVERIFY(links_value && links_value->is_array());
    std::vector<std::string> listed_keys;
    for (const Json &element : *links_value)
        listed_keys.push_back(element.at("key").get<std::string>());
    // Compared before the sort below, since the key line must follow the order of the links line.
    QVERIFY(listed[3] == json_text(Json(listed_keys)));
    // Both sides are sorted, so this checks that no key is lost, added or doubled, whatever order
    // the links came in.
    std::sort(listed_keys.begin(), listed_keys.end());
    std::sort(keys.begin(), keys.end());
    QVERIFY(listed_keys == keys);
}

// Supplies main(), which runs the test class. The moc file included after it is needed because a
// class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(BrowseTest)
#include "test_browse.moc"
