// SPDX-License-Identifier: Apache-2.0
// Uploads to a sandbox node over real HTTPS, checked byte for byte on the node.
#include <csignal>

#include <QCryptographicHash>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "file_ipfs.h"
#include "network.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"
#include "upload_job.h"
#include "upload_progress.h"

using sandbox::Endpoint;
using sandbox::Fault;
using sandbox::RecordedRequest;

namespace {

// Drives uploads through the program's own window against a local sandbox node, then checks them
// from the outside: the requests the node recorded, the bytes on its disk, the message boxes, the
// console lines and the object tree. A test builds a Session, seeds keys if it needs them, calls
// start(), sets up replies, faults or holds, and then uploads, a call that comes back once the
// outcome box has been recorded. Whatever must happen in mid-upload is done from
// modals.on_progress, usually while hold_part() keeps a part in flight until release_part(). An
// upload is one Open, one Part per 4 MiB begun, and one Complete. When it stops after Open, the
// Complete still goes out with an empty parts list, and the node then drops what it had stored.
constexpr qint64 MiB = 1 << 20;

// Looks the name up exactly as given. Callers pass it in lower case, as the direct lookups of
// "authorization" and "content-type" below do.
bool has_header(const RecordedRequest &r, const std::string &name) {
    return r.headers.find(name) != r.headers.end();
}

} // namespace

// Takes the common sandbox options and changes only the disk folder and the receive buffer. It
// runs inside Session's initializer list, so the folder it is given has to be constructed already.
sandbox::Options storing_in(const QTemporaryDir &storage, int node_receive_buffer = 0) {
    sandbox::Options options = sandbox_options();
    options.storage_dir = QFile::encodeName(storage.path()).toStdString();
    options.node_receive_buffer = node_receive_buffer;
    return options;
}

// A signed-in program with node 127.0.0.2 selected, a folder for source files, and the
// nodes' disk in a folder of its own.
struct Session {
    // `node_receive_buffer`: how much a node connection holds unread (0: the system's).
    explicit Session(int node_receive_buffer = 0) : sb(storing_in(storage, node_receive_buffer)) {}
    // Must stay declared before sb: members are constructed in declaration order, and sb's
    // initializer reads this folder's path. Destruction runs the other way, so the sandbox is gone
    // before its folder is deleted.
    QTemporaryDir storage;
    sandbox::Sandbox sb;
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    QTemporaryDir dir;

    // Starts the sandbox, signs in and, unless told otherwise, selects the first node. Seeded keys
    // must be in place before this call, because the selection lists the node and fills the tree.
    // Any false result means the test cannot go on, hence the QVERIFY around each call.
    bool start(bool select = true) {
        std::string error;
        if (!sb.start(&error)) {
            qWarning("%s", error.c_str());
            return false;
        }
        program.sign_in_demo(sb.options());
        if (select)
            program.select_node(0);
        // The logs are emptied last, so traffic and boxes from signing in and listing are not
        // counted. That is what lets a test expect exact totals, such as four requests for a 5 MiB
        // file or no Listing request after an upload.
        sb.clear_requests();
        modals.messages.clear();
        console.lines.clear();
        return program.main_window.isVisible() && dir.isValid();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Counts everything under the nodes' folder, so the parts of an unfinished upload weigh in as
    // well as finished objects. Zero therefore means that neither is left.
    qint64 stored_bytes() const { return bytes_on_disk(storage.path()); }
    void upload(const QString &file) { program.upload(modals, file); }
};

class UploadTest : public QObject {
    Q_OBJECT
  private slots:
    void object_on_node_is_byte_exact_data();
    void object_on_node_is_byte_exact();
    void name_with_space_and_non_ascii_letter();
    void requests_are_exact();
    void upload_id_cannot_change_the_url();
    void console_holds_no_control_byte_from_outside();
    void no_node_selected_sends_nothing();
    void cancel_during_part_3_of_5();
    void cancel_during_last_part_is_honoured();
    void cancel_is_not_offered_while_the_node_completes_data();
    void cancel_is_not_offered_while_the_node_completes();
    void figures_follow_what_the_node_has_read();
    void empty_file_is_refused_before_any_request();
    void empty_file_in_a_batch_counts_as_not_uploaded();
    void failures_data();
    void failures();
    void open_answered_404_with_an_id_goes_on();
    void complete_answered_500_is_success();
    void stalled_part_fails_after_its_limit();
    void slow_part_is_not_given_up_on_while_the_node_reads_it();
    void complete_answered_after_the_stall_limit_counts();
    void file_that_cannot_be_opened_data();
    void file_that_cannot_be_opened();
    void stopped_upload_leaves_no_parts_on_disk_data();
    void stopped_upload_leaves_no_parts_on_disk();
    void upload_never_completed_is_dropped_when_the_sandbox_stops();
    void object_sent_again_is_stored_once();
    void file_that_changes_while_it_uploads_data();
    void file_that_changes_while_it_uploads();
    void file_replaced_while_it_uploads_is_sent_as_chosen();
    void content_type_value_cannot_change_the_url();
    void upload_goes_to_the_node_it_was_made_for();
    void stage_decides_what_cancel_and_quit_do_data();
    void stage_decides_what_cancel_and_quit_do();
    void nothing_is_written_to_the_working_directory();
    void address_that_is_not_a_host_sends_nothing();
    void uploaded_object_shows_in_the_tree_as_a_listing_would_data();
    void uploaded_object_shows_in_the_tree_as_a_listing_would();
    void tree_of_another_node_is_left_alone();
    void outcome_names_the_file_its_size_and_the_node_data();
    void outcome_names_the_file_its_size_and_the_node();
    void several_files_go_one_after_another();
    void cancel_stops_the_file_in_flight_and_skips_the_rest();
    void several_files_with_no_node_selected_give_the_hint_once();
    void same_name_twice_in_a_batch_keeps_the_later();
    void dropped_files_go_and_the_rest_is_refused();
};

// The sizes sit on both sides of the part limit of 4194304 bytes: exactly one full part must not
// be followed by an empty second one, and one byte more must give a second part.
void UploadTest::object_on_node_is_byte_exact_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("parts");
    QTest::newRow("1 byte") << qint64(1) << 1;
    QTest::newRow("4 MiB") << qint64(4194304) << 1;
    QTest::newRow("4 MiB + 1") << qint64(4194305) << 2;
    QTest::newRow("10 MiB") << qint64(10 * MiB) << 3;
}

void UploadTest::object_on_node_is_byte_exact() {
    QFETCH(qint64, size);
    QFETCH(int, parts);
    Session s;
    QVERIFY(s.start());
    const QByteArray bytes = write_file(s.path("a.bin"), size);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QVERIFY(!progress_dialog_visible());
    const std::vector<RecordedRequest> sent = requests_of(s.sb, Endpoint::Part);
    QCOMPARE(int(sent.size()), parts);
    for (int k = 0; k < parts; ++k) {
        QCOMPARE(sent[k].form_parts, 1);
        // Part numbers start at 1 while k starts at 0, and number and name are joined without a
        // separator: k = 0 gives "c_1a.bin".
        QCOMPARE(sent[k].form_filename, "c_" + std::to_string(k + 1) + "a.bin");
        // Every part but the last is full. For 10 MiB and k = 2, 10485760 - 8388608 leaves
        // 2097152, so the last part is 2 MiB; for 4 MiB + 1 and k = 1 it is a single byte.
        QCOMPARE(qint64(sent[k].form_size), std::min<qint64>(4194304, size - k * 4194304));
    }
    const std::optional<std::string> stored = s.sb.object_bytes("127.0.0.2", "a.bin");
    QVERIFY(stored);
    QVERIFY(QByteArray::fromStdString(*stored) == bytes);
    QVERIFY(s.console.has("finish"));
}

void UploadTest::name_with_space_and_non_ascii_letter() {
    Session s;
    QVERIFY(s.start());
    const QString name = QString::fromUtf8("my report ü.pdf");
    const QByteArray bytes = write_file(s.path(name), 5000);
    s.upload(s.path(name));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    const RecordedRequest open = requests_of(s.sb, Endpoint::Open).at(0);
    // The name appears twice, as path and as query value, and is percent-encoded from its UTF-8
    // bytes: the space becomes %20 and ü the two bytes %C3%BC. The trailing upload_id has no value
    // yet, because the node hands out the id in its answer to this request.
    QCOMPARE(open.target, std::string("/mp/my%20report%20%C3%BC.pdf?file=my%20report%20%C3%BC.pdf"
                                      "&content_type=NoneType&upload_id"));
    // Inside the multipart form the name goes as plain UTF-8, without percent-encoding, which
    // belongs to URLs only.
    QCOMPARE(requests_of(s.sb, Endpoint::Part).at(0).form_filename,
             std::string("c_1my report ü.pdf"));
    const std::optional<std::string> stored = s.sb.object_bytes("127.0.0.2", "my report ü.pdf");
    QVERIFY(stored && QByteArray::fromStdString(*stored) == bytes);
}

void UploadTest::requests_are_exact() {
    Session s;
    QVERIFY(s.start());
    const QByteArray bytes = write_file(s.path("a.bin"), 5 * MiB);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    const std::vector<RecordedRequest> all = s.sb.requests();
    // 5 MiB is one full part and one of 1 MiB, so the requests are Open, Part 1, Part 2 and
    // Complete, in that order. The indexes 0 to 3 used below rest on this count.
    QCOMPARE(all.size(), size_t(4));
    const std::string bearer = "Bearer " + s.sb.issued_token();
    for (const RecordedRequest &r : all) {
        QCOMPARE(r.host, std::string("127.0.0.2"));
        QCOMPARE(r.headers.find("authorization")->second, bearer);
        // With an Expect header, an HTTP client may wait for a go-ahead from the server before it
        // sends the body. No request may carry one.
        QVERIFY(!has_header(r, "expect"));
    }
    const RecordedRequest &open = all[0];
    QCOMPARE(open.endpoint, Endpoint::Open);
    QCOMPARE(open.method, std::string("POST"));
    QCOMPARE(open.target, std::string("/mp/a.bin?file=a.bin&content_type=NoneType&upload_id"));
    QVERIFY(open.body.empty());
    const std::string id = s.console.lines.at(3); // path, URL, status, then the id
    QVERIFY(!id.empty());
    std::vector<std::string> etags;
    for (int k = 1; k <= 2; ++k) {
        const RecordedRequest &part = all[size_t(k)];
        QCOMPARE(part.endpoint, Endpoint::Part);
        QCOMPARE(part.method, std::string("PUT"));
        QCOMPARE(part.target, "/mp/a.bin?upload_id=" + id + "&part_number=" + std::to_string(k));
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The boundary after the prefix is chosen by the sender and is left unchecked.
        QVERIFY(
            part.headers.find("content-type")->second.rfind("multipart/form-data; boundary=", 0) ==
            0);
        QCOMPARE(part.form_name, std::string(""));
        QCOMPARE(part.form_content_type, std::string("application/octet-stream"));
    }
    const RecordedRequest &complete = all[3];
    QCOMPARE(complete.endpoint, Endpoint::Complete);
    QCOMPARE(complete.method, std::string("POST"));
    QCOMPARE(complete.target, "/mp/a.bin?file=a.bin&content_type=NoneType&upload_id=" + id);
    QVERIFY(!has_header(complete, "content-type"));
    const std::optional<std::string> stored = s.sb.object_bytes("127.0.0.2", "a.bin");
    QVERIFY(stored);
    // The node's etags (the MD5s of the parts), echoed as received.
    const auto md5 = [&](int from, int length) {
        // Recomputes the etag of a range from the source bytes: the first part is 4194304 bytes
        // from 0, the second the remaining 1048576 from 4194304. A part sent from a wrong offset
        // would give another MD5 and the comparison would fail.
        return QCryptographicHash::hash(bytes.mid(from, length), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    };
    // The body is compared as text, spaces and key order included, so a change in how the JSON is
    // written fails here even if its meaning stays the same.
    QCOMPARE(complete.body, R"({"parts": [{"part_number": 1, "etag": ")" + md5(0, 4194304) +
                                R"("}, {"part_number": 2, "etag": ")" + md5(4194304, int(MiB)) +
                                R"("}]})");
    // The trace, in order.
    const std::vector<std::string> &t = s.console.lines;
    // Lines are checked by position: 0 to 3 belong to Open (path, URL, status, id), and 4 to 7 to
    // the first part (start, end, length, URL). The end is exclusive, as from 0 to 4194304 with a
    // length of 4194304 shows.
    QCOMPARE(t.at(0), s.path("a.bin").toStdString());
    QCOMPARE(t.at(1), "https://127.0.0.2:443" + open.target);
    QCOMPARE(t.at(2), std::string("200"));
    QCOMPARE(t.at(4), std::string("from : 0"));
    QCOMPARE(t.at(5), std::string("to : 4194304"));
    QCOMPARE(t.at(6), std::string("4194304"));
    QCOMPARE(t.at(7), "https://127.0.0.2:443" + all[1].target);
    QCOMPARE(t.back(), std::string("finish"));
    // The Complete body is third from the end, with one line between it and the closing "finish".
    // Counting from the back keeps this independent of how many lines the parts write.
    QCOMPARE(t.at(t.size() - 3), complete.body);
}

void UploadTest::upload_id_cannot_change_the_url() {
    Session s;
    QVERIFY(s.start());
    // The id holds characters that have a meaning in a URL. Put in raw, "&part_number=9" would add
    // a parameter of its own and "#" would cut the rest off as a fragment.
    s.sb.set_reply(Endpoint::Open, {200, R"({"upload_id": "a b&part_number=9#x%"})"});
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    // Encoded, the whole id stays one value: space is %20, & is %26, = is %3D, # is %23 and % is
    // %25. The only real part_number is the program's own 1.
    QCOMPARE(requests_of(s.sb, Endpoint::Part).at(0).target,
             std::string("/mp/a.bin?upload_id=a%20b%26part_number%3D9%23x%25&part_number=1"));
    QCOMPARE(
        requests_of(s.sb, Endpoint::Complete).at(0).target,
        std::string(
            "/mp/a.bin?file=a.bin&content_type=NoneType&upload_id=a%20b%26part_number%3D9%23x%25"));
}

// A node's upload id and a chosen file's name reach the terminal the program was started
// from: their control characters are written escaped, and cannot steer it.
void UploadTest::console_holds_no_control_byte_from_outside() {
    Session s;
    QVERIFY(s.start());
    s.sb.set_reply(Endpoint::Open, {200, R"({"upload_id": "\u001b]0;owned\u0007\u001b[2J"})"});
    const QString name = QString::fromUtf8("a\x1b[2Jb\xc2\x9b"
                                           "1m\tc.bin");
    const QString path = s.path(name);
    write_file(path, 10);
    QTemporaryFile out;
    QVERIFY(out.open());
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(out.handle(), STDOUT_FILENO);
    s.upload(path);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    out.seek(0);
    const QByteArray console = out.readAll();
    // The node was only told to answer so: it knows no upload of that id, and the part fails.
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    for (const char c : console)
        QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f),
                 console.toPercentEncoding(" /:.\n").constData());
    QVERIFY(!console.contains("\xc2\x9b"));
    const QStringList lines = QString::fromUtf8(console).split('\n');
    QVERIFY2(lines.contains("\\u001b]0;owned\\u0007\\u001b[2J"), console.constData());
    QVERIFY2(lines.contains(s.path("a\\u001b[2Jb\\u009b1m\\tc.bin")), console.constData());
}

void UploadTest::no_node_selected_sends_nothing() {
    Session s;
    QVERIFY(s.start(/*select=*/false));
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    // Two boxes come in order: the hint on how to select a node, then the failure that ends every
    // unsuccessful upload. The empty request count shows that the check is made before anything is
    // sent.
    QCOMPARE(s.modals.texts(),
             QStringList({"Please double-click the IP on the left to select VPS to upload",
                          "Upload Failed"}));
    QCOMPARE(s.modals.messages[0].title, QString("Info"));
    QCOMPARE(s.modals.messages[1].detail, QString("no node is selected"));
    QCOMPARE(s.sb.requests().size(), size_t(0));
}

void UploadTest::cancel_during_part_3_of_5() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 5 * 4194304);
    // Part 3 stays in flight until release_part(), so Cancel is pressed at a known point instead
    // of depending on timing.
    s.sb.hold_part(3);
    bool pressed = false;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        // The callback runs again and again while the dialog is up; "pressed" makes sure the
        // button is clicked once, and only after the node has the part in hand.
        if (!pressed && s.sb.part_is_held()) {
            // The dialog's value counts finished parts. Parts 1 and 2 are done and part 3 is held,
            // so it stands at 2.
            QCOMPARE(dialog->value(), 2);
            cancel_button(dialog)->click();
            pressed = true;
            // Released only after the click, so the cancel is already pending when the part can
            // move on. The other way round, part 3 might finish and part 4 start first.
            s.sb.release_part();
        }
    };
    // By the time the box shows, the node holds nothing of the upload: a user who walks away
    // from it leaves no parts behind.
    qint64 stored_at_canceled = -1;
    s.modals.on_message = [&](const ShownMessage &message) {
        if (message.text == "Upload Canceled")
            stored_at_canceled = s.stored_bytes();
    };
    s.upload(s.path("a.bin"));
    QVERIFY(pressed);
    QCOMPARE(s.modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}));
    QCOMPARE(stored_at_canceled, qint64(0));
    QCOMPARE(s.modals.messages[1].detail, QString("the upload was canceled"));
    // Parts 4 and 5 were never sent. The upload is then closed with an empty parts list, which is
    // how the node learns to drop parts 1 to 3.
    QCOMPARE(requests_of(s.sb, Endpoint::Part).size(), size_t(3));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).body, std::string(R"({"parts": []})"));
    QVERIFY(!s.sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(!progress_dialog_visible());
}

void UploadTest::cancel_during_last_part_is_honoured() {
    Session s;
    QVERIFY(s.start());
    // One byte over the limit gives two parts, so the held part 2 is the last one. A cancel during
    // it must still count, even though no further part would follow at which to notice it.
    write_file(s.path("a.bin"), 4194305);
    s.sb.hold_part(2);
    bool pressed = false;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        if (!pressed && s.sb.part_is_held()) {
            cancel_button(dialog)->click();
            pressed = true;
            s.sb.release_part();
        }
    };
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).body, std::string(R"({"parts": []})"));
}

// Cancel is not offered while the node completes a file, with its parts or with none, nor
// while the next file of a batch opens: its Cancel is disabled, and neither a click nor
// closing the dialog cancels. The outcome is the requests' alone. Once every part went, the
// dialog says the node is finishing.
void UploadTest::cancel_is_not_offered_while_the_node_completes_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("outcome");
    QTest::addColumn<bool>("stored");
    QTest::newRow("every part went") << "every part went" << QString("Finishing on 127.0.0.2\u2026")
                                     << QStringList({"Upload success"}) << true;
    QTest::newRow("a part failed")
        << "a part failed" << QString() << QStringList({"Upload Failed"}) << false;
    QTest::newRow("the next file opens")
        << "the next file opens" << QString("Opening the upload on 127.0.0.2\u2026")
        << QStringList({"Upload success"}) << true;
    // The dialog comes with the open request, on a node slow to answer it.
    QTest::newRow("the file opens")
        << "the file opens" << QString("Opening the upload on 127.0.0.2\u2026")
        << QStringList({"Upload success"}) << true;
}

void UploadTest::cancel_is_not_offered_while_the_node_completes() {
    QFETCH(QString, row);
    QFETCH(QString, said);
    QFETCH(QStringList, outcome);
    QFETCH(bool, stored);
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 5 * MiB);
    write_file(s.path("b.bin"), 1 * MiB);
    const bool batch = row == "the next file opens";
    const bool opens = batch || row == "the file opens";
    const Endpoint slow = opens ? Endpoint::Open : Endpoint::Complete;
    const size_t slow_count = batch ? 2 : 1;
    s.sb.set_delay(slow, 1500);
    if (row == "a part failed")
        s.sb.set_reply(Endpoint::Part, {500, "{}"}, 1);
    QString figures;
    bool cancel_enabled = true;
    bool up_after_esc = false;
    bool tried = false;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        if (tried || requests_of(s.sb, slow).size() < slow_count || !activate(dialog))
            return;
        tried = true;
        figures = dialog->labelText().section('\n', 2, 2);
        QPushButton *cancel = cancel_button(dialog);
        cancel_enabled = cancel->isEnabled();
        // Esc, the button, closing the dialog: none of them hides it while the node works.
        QTest::keyClick(dialog, Qt::Key_Escape);
        up_after_esc = dialog->isVisible();
        cancel->click();
        dialog->close();
        dialog->reject();
    };
    if (batch)
        s.program.upload(s.modals, QStringList{s.path("a.bin"), s.path("b.bin")});
    else
        s.upload(s.path("a.bin"));
    QVERIFY(tried);
    if (!said.isEmpty())
        QCOMPARE(figures, said);
    QVERIFY(!cancel_enabled);
    QVERIFY(up_after_esc);
    QCOMPARE(s.modals.texts(), outcome);
    QCOMPARE(bool(s.sb.object_bytes("127.0.0.2", "a.bin")), stored);
    if (batch)
        QVERIFY(s.sb.object_bytes("127.0.0.2", "b.bin"));
    QVERIFY(!progress_dialog_visible());
}

// Over a link that takes 256 KiB/s into a node that holds little unread (as a real link holds
// little in flight), the dialog shows what the node has read, not what went into the socket:
// at every sample the amount is within 512 KiB of it, and from 5 s on, across the two parts,
// the rate is within 25 % of the link's and the time left within 25 % of what remains.
void UploadTest::figures_follow_what_the_node_has_read() {
    Session s(32 << 10); // the kernel doubles it: 64 KiB
    QVERIFY(s.start());
    constexpr double link = 256 << 10;
    const qint64 size = 5 * MiB;
    write_file(s.path("a.bin"), size);
    // At 262144 bytes a second, the 5 MiB take about 20 s, which leaves some 15 s of samples after
    // the first 5.
    s.sb.set_part_rate(std::uint64_t(link));
    // Captures the amount and its unit (1, 2), the rate and its unit (3, 4) and the seconds left
    // (5). Rate and time are optional, so their captures may be empty. "1.5 MiB of 5.0 MiB · 256.0
    // KiB/s · about 14 s left" matches, and its time is right: 3.5 MiB at 256 KiB/s is 14 s.
    static const QRegularExpression figures(QString::fromUtf8(
        "^([0-9.]+) (B|KiB|MiB) of [^\u00b7]+"
        "(?: \u00b7 ([0-9.]+) (B|KiB|MiB)/s)?(?: \u00b7 about ([0-9]+) s left)?$"));
    const auto bytes = [](const QString &number, const QString &unit) {
        return number.toDouble() * (unit == "MiB" ? MiB : unit == "KiB" ? 1024 : 1);
    };
    QElapsedTimer clock;
    int samples = 0, late_samples = 0;
    QStringList wrong;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        // Read before the label is parsed, so the two figures are taken as close together as
        // possible. The count runs on across both parts, which is why it can be compared with the
        // size of the whole file.
        const double read = double(s.sb.part_bytes_read());
        const QString line = dialog->labelText().section('\n', 2, 2);
        const QRegularExpressionMatch m = figures.match(line);
        if (!m.hasMatch())
            return; // the dialog's last words ("Finishing on ...")
        // The clock starts with the first label that carries figures, so the 5 s of settling do
        // not include the time spent opening the upload.
        if (!clock.isValid())
            clock.start();
        ++samples;
        const double shown = bytes(m.captured(1), m.captured(2));
        // 512 KiB is two seconds' worth at this rate. Without the small receive buffer, megabytes
        // could lie unread in the kernel, and a figure based on what was written to the socket
        // would go past this bound.
        if (std::abs(shown - read) > 512 * 1024)
            wrong << QString("%1 shown, %2 read: %3").arg(shown).arg(read).arg(line);
        // Rate and time left are judged only once they have had 5 s to settle, and no longer once
        // the node has read everything, when nothing remains to estimate.
        if (clock.elapsed() < 5000 || read >= double(size))
            return;
        ++late_samples;
        const double rate = m.captured(3).isEmpty() ? 0 : bytes(m.captured(3), m.captured(4));
        // A rate missing from the label counts as 0 and so is reported as wrong. The accepted band
        // runs from 192 to 320 KiB/s.
        if (std::abs(rate - link) > 0.25 * link)
            wrong << QString("at %1 ms: %2").arg(clock.elapsed()).arg(line);
        const double remains = (double(size) - read) / link;
        // The last 4 s are left out, and the extra 0.5 allows for the label showing whole seconds.
        // With 8 s remaining the tolerance is 2.5, so anything from 5.5 to 10.5 passes.
        if (remains >= 4 && (m.captured(5).isEmpty() ||
                             std::abs(m.captured(5).toDouble() - remains) > 0.25 * remains + 0.5))
            wrong
                << QString("at %1 ms, %2 s remain: %3").arg(clock.elapsed()).arg(remains).arg(line);
    };
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    // The checks above only run on samples that arrive, so without a minimum number a dialog that
    // hardly ever updated would pass. Mismatches are gathered and at most ten are printed, instead
    // of stopping at the first.
    QVERIFY2(late_samples > 100, qPrintable(QString::number(late_samples)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join("\n")));
}

// A node keeps nothing for an upload without parts, so an empty file is refused before any
// request, and the tree does not show it.
void UploadTest::empty_file_is_refused_before_any_request() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("empty.txt"), 0);
    const QString tree = tree_text(s.program.main_ui.treeWidget);
    s.upload(s.path("empty.txt"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    const QString why = "empty.txt is empty: there is nothing to upload";
    QCOMPARE(s.program.main_ui.failure.kind, FailureKind::FileEmpty);
    QCOMPARE(s.modals.messages[0].detail, why);
    QVERIFY(s.console.has("request exception: " + why.toStdString()));
    QCOMPARE(s.sb.requests().size(), size_t(0));
    QCOMPARE(tree_text(s.program.main_ui.treeWidget), tree);
}

void UploadTest::empty_file_in_a_batch_counts_as_not_uploaded() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 10);
    write_file(s.path("empty.txt"), 0);
    s.program.upload(s.modals, {s.path("empty.txt"), s.path("a.bin")});
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    QCOMPARE(s.modals.messages[0].about,
             QString("1 of 2 files uploaded to 127.0.0.2\nempty.txt is empty: there is nothing "
                     "to upload."));
    QCOMPARE(s.modals.messages[0].detail,
             s.path("empty.txt") + ": empty.txt is empty: there is nothing to upload");
    QCOMPARE(requests_of(s.sb, Endpoint::Open).size(), size_t(1));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(!s.sb.object_bytes("127.0.0.2", "empty.txt"));
}

void UploadTest::failures_data() {
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("parts_sent");
    QTest::addColumn<bool>("completed"); // a complete request (with no parts) went out
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // empty: the HTTPS library's own words
    const int reply = int(Fault::Reply);
    const auto row = [&](const char *name, Endpoint endpoint, int fault, int part, int status,
                         const char *body, int parts_sent, bool completed, FailureKind kind,
                         const char *why) {
        QTest::newRow(name) << int(endpoint) << fault << part << status << QByteArray(body)
                            << parts_sent << completed << kind << QString(why);
    };
    row("part 2 answered 500", Endpoint::Part, reply, 2, 500, "{}", 2, true, FailureKind::BadStatus,
        "the node answered status 500");
    row("part 1 without etag", Endpoint::Part, reply, 1, 200, R"({"md5": "x"})", 1, true,
        FailureKind::BadAnswer, "the part answer has no etag");
    // Dropped halfway through its body, on the kept connection: when the whole body had gone
    // out before the drop came, libcurl sees a request lost before any answer and sends part
    // 2 again, once, on a new connection, where it is dropped again; when the drop came while
    // it was still sending, it does not. Either way the upload fails once, and is completed.
    row("part 2 dropped", Endpoint::Part, int(Fault::Drop), 2, 0, "", 3, true,
        FailureKind::NoAnswer, "");
    row("part 2 cut halfway", Endpoint::Part, int(Fault::DropHalfway), 2, 0, "", 2, true,
        FailureKind::NoAnswer, "");
    row("open null id", Endpoint::Open, reply, 0, 200, R"({"upload_id": null})", 0, false,
        FailureKind::BadAnswer, "the upload_id is null");
    row("open id not text", Endpoint::Open, reply, 0, 200, R"({"upload_id": 42})", 0, false,
        FailureKind::BadAnswer, "the upload_id is not text");
    row("open not JSON", Endpoint::Open, reply, 0, 500, "oops", 0, false, FailureKind::BadAnswer,
        "the open answer is not a JSON object");
    row("open dropped", Endpoint::Open, int(Fault::Drop), 0, 0, "", 0, false, FailureKind::NoAnswer,
        "");
    row("complete dropped", Endpoint::Complete, int(Fault::Drop), 0, 0, "", 3, true,
        FailureKind::NoAnswer, "");
}

void UploadTest::failures() {
    QFETCH(int, endpoint);
    QFETCH(int, fault);
    QFETCH(int, part);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, parts_sent);
    QFETCH(bool, completed);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 10 * MiB);
    if (fault == int(Fault::Reply))
        s.sb.set_reply(Endpoint(endpoint), {status, body.toStdString()}, part);
    else
        s.sb.set_fault(Endpoint(endpoint), Fault(fault), part);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    const Failure &failure = s.program.main_ui.failure;
    QCOMPARE(failure.kind, kind);
    const std::map<FailureKind, QString> plainly = {
        {FailureKind::BadStatus, "The server refused the request."},
        {FailureKind::BadAnswer, "The server's answer could not be understood."},
        {FailureKind::NoAnswer, "The server could not be reached, or stopped answering."}};
    QCOMPARE(s.modals.messages[0].about, "a.bin (10.0 MiB) to 127.0.0.2\n" + plainly.at(kind));
    if (!why.isEmpty())
        QCOMPARE(QString::fromStdString(failure.description), why);
    else // the connection's failure, in libcurl's words, as the console got it
        QVERIFY2(s.console.has("request exception: " + failure.description),
                 failure.description.c_str());
    const std::vector<RecordedRequest> parts = requests_of(s.sb, Endpoint::Part);
    if (fault == int(Fault::Drop) && endpoint == int(Endpoint::Part) &&
        int(parts.size()) < parts_sent)
        QCOMPARE(int(parts.size()), parts_sent - 1); // not sent again: see the row
    else
        QCOMPARE(int(parts.size()), parts_sent);
    const std::vector<RecordedRequest> complete = requests_of(s.sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(completed ? 1 : 0));
    if (completed && endpoint == int(Endpoint::Part))
        QCOMPARE(complete[0].body, std::string(R"({"parts": []})"));
    QVERIFY(!progress_dialog_visible());
    // The window is still usable: the next upload goes through.
    s.sb.clear_faults();
    s.modals.messages.clear();
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
}

void UploadTest::open_answered_404_with_an_id_goes_on() {
    Session s;
    QVERIFY(s.start());
    s.sb.set_reply(Endpoint::Open, {404, R"({"upload_id": "@ID@", "error": "not found"})"});
    const QByteArray bytes = write_file(s.path("a.bin"), 4194305);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    // The status is written to the console but does not stop the upload: an answer to Open with a
    // usable id is enough, and both parts and the Complete follow.
    QVERIFY(s.console.has("404"));
    const std::optional<std::string> stored = s.sb.object_bytes("127.0.0.2", "a.bin");
    QVERIFY(stored && QByteArray::fromStdString(*stored) == bytes);
}

void UploadTest::complete_answered_500_is_success() {
    Session s;
    QVERIFY(s.start());
    // Any answer to Complete ends in success, whatever its status. Only a missing one fails, as
    // the "complete dropped" row in failures_data() shows.
    s.sb.set_reply(Endpoint::Complete, {500, "Internal Server Error", "text/plain"});
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
}

void UploadTest::stalled_part_fails_after_its_limit() {
    Session s;
    QVERIFY(s.start());
    network().limits.part.stall_ms = 1500;
    s.sb.set_fault(Endpoint::Part, Fault::Stall, 2);
    write_file(s.path("a.bin"), 10 * MiB);
    const auto started = std::chrono::steady_clock::now();
    s.upload(s.path("a.bin"));
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    QVERIFY(took < std::chrono::seconds(20));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).body, std::string(R"({"parts": []})"));
}

// The kernel takes most of a part into the socket at once, and then no callback runs while a
// slow link carries it; the node reading it all along keeps the part alive.
void UploadTest::slow_part_is_not_given_up_on_while_the_node_reads_it() {
    Session s(32 << 10); // the kernel doubles it: 64 KiB
    QVERIFY(s.start());
    network().limits.part.stall_ms = 2000;
    s.sb.set_part_rate(512 << 10); // 8 s for the part
    const QByteArray bytes = write_file(s.path("a.bin"), 4 * MiB);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "a.bin") == bytes.toStdString());
}

// A node that takes longer than the stall limit to answer the complete request, as one
// assembling a large object does: the answer still counts.
void UploadTest::complete_answered_after_the_stall_limit_counts() {
    Session s;
    QVERIFY(s.start());
    network().limits.complete.stall_ms = 1000;
    s.sb.set_delay(Endpoint::Complete, 2500);
    write_file(s.path("a.bin"), 5 * MiB);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "a.bin"));
}

namespace {

// Runs one file's upload to its end, from the event loop: whether it was stored.
bool run_to_end(FileIPfs &upload) {
    std::optional<bool> stored;
    upload.start([&](bool went) { stored = went; });
    if (!wait_until([&] { return stored.has_value(); }, 120000))
        qFatal("the upload did not end");
    return *stored;
}

// Runs a job's queue to its end: its one result.
UploadResult run_to_end(UploadJob &job, const QStringList &paths) {
    std::optional<UploadResult> result;
    job.start(paths, [&](UploadResult r) { result = std::move(r); });
    if (!wait_until([&] { return result.has_value(); }, 120000))
        qFatal("the upload did not end");
    return std::move(*result);
}

} // namespace

void UploadTest::file_that_cannot_be_opened_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why"); // %1: the path
    QTest::newRow("missing") << "missing"
                             << "cannot open %1: No such file or directory";
    QTest::newRow("unreadable") << "unreadable"
                                << "cannot open %1: Permission denied";
    QTest::newRow("a folder") << "folder"
                              << "%1 is not a regular file";
    QTest::newRow("a FIFO") << "fifo"
                            << "%1 is not a regular file"; // opening one could hang
}

// Nothing is opened on the node for a file that cannot be read.
void UploadTest::file_that_cannot_be_opened() {
    QFETCH(QString, what);
    QFETCH(QString, why);
    Session s;
    QVERIFY(s.start());
    const QString path = s.path("x");
    if (what == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (what == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == "unreadable") {
        write_file(path, 10);
        QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
    }
    const WithoutReadingEverything as_a_user;
    QVERIFY(as_a_user.ok);
    // Given to the upload directly: the file dialog takes neither a missing file nor a folder.
    UploadProgress progress(&s.program.main_window);
    UploadJob job(progress, {0}, gl_ipfs_url);
    FileIPfs upload(path, job);
    QVERIFY(!run_to_end(upload));
    QCOMPARE(upload.failure().kind, FailureKind::FileUnreadable);
    QCOMPARE(QString::fromStdString(upload.failure().description), why.arg(path));
    QVERIFY(s.console.has("request exception: " + why.arg(path).toStdString()));
    QCOMPARE(s.sb.requests().size(), size_t(0));
}

void UploadTest::stopped_upload_leaves_no_parts_on_disk_data() {
    QTest::addColumn<QString>("stop");
    QTest::newRow("cancelled during part 3") << "cancel";
    QTest::newRow("part 4 answered 500") << "500";
    QTest::newRow("part 4 stored, its answer cut off") << "cut";
}

// Five parts, part 3 held: parts 1 and 2 are on the node's disk and part 3 is being written.
// Once the upload is completed with no parts, none of them is left.
void UploadTest::stopped_upload_leaves_no_parts_on_disk() {
    QFETCH(QString, stop);
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 5 * 4194304);
    if (stop == "500")
        s.sb.set_reply(Endpoint::Part, {500, "{}"}, 4);
    else if (stop == "cut")
        s.sb.set_fault(Endpoint::Part, Fault::DropHalfway, 4);
    s.sb.hold_part(3);
    // -1 means "not measured yet". Zero could be a real reading, so it would not do as the marker.
    qint64 while_held = -1;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        if (while_held >= 0 || !s.sb.part_is_held())
            return;
        // Measured before the cancel and the release, while the node still has the parts. In the
        // other two rows part 3 completes normally and the fault set for part 4 stops the upload.
        while_held = s.stored_bytes();
        if (stop == "cancel")
            cancel_button(dialog)->click();
        s.sb.release_part();
    };
    s.upload(s.path("a.bin"));
    // Only the last box is compared, because a cancelled upload shows "Upload Canceled" before it
    // and the other rows do not.
    QCOMPARE(s.modals.texts().last(), QString("Upload Failed"));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).body, std::string(R"({"parts": []})"));
    // Parts 1 and 2 alone are 8388608 bytes. Without this lower bound, the zero at the end could
    // also come from a node that never wrote a part to disk.
    QVERIFY2(while_held >= 2 * 4194304, qPrintable(QString::number(while_held)));
    QCOMPARE(s.stored_bytes(), qint64(0));
}

// The complete request is lost on the way: the node keeps the parts until it stops.
void UploadTest::upload_never_completed_is_dropped_when_the_sandbox_stops() {
    Session s;
    QVERIFY(s.start());
    s.sb.set_fault(Endpoint::Complete, Fault::Drop);
    write_file(s.path("a.bin"), 5 * MiB);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    // Both parts, 5242880 bytes, are still there, since the node was never told that the upload
    // was over. Stopping the sandbox is what clears them.
    QCOMPARE(s.stored_bytes(), 5 * MiB);
    s.sb.stop();
    QCOMPARE(s.stored_bytes(), qint64(0));
}

void UploadTest::object_sent_again_is_stored_once() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 5 * MiB, 1);
    s.upload(s.path("a.bin"));
    // The two writes pass different last arguments (1 and 2): the comparison at the end can tell
    // which upload won only if their bytes differ. Size alone would not, as both are 5 MiB.
    const QByteArray second = write_file(s.path("a.bin"), 5 * MiB, 2);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success", "Upload success"}));
    // 5 MiB and not 10: the second object took the place of the first on disk, not just in the
    // list of keys.
    QCOMPARE(s.stored_bytes(), 5 * MiB);
    const std::optional<std::string> stored = s.sb.object_bytes("127.0.0.2", "a.bin");
    QVERIFY(stored && QByteArray::fromStdString(*stored) == second);
    QCOMPARE(s.sb.keys("127.0.0.2"), std::vector<std::string>({"a.bin"}));
}

void UploadTest::file_that_changes_while_it_uploads_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("grows") << "append";
    QTest::newRow("shrinks") << "truncate";
    QTest::newRow("rewritten in place, same size") << "rewrite";
}

// Changed while part 1 of 3 is in flight: the parts would mix two versions of the file.
void UploadTest::file_that_changes_while_it_uploads() {
    QFETCH(QString, change);
    Session s;
    QVERIFY(s.start());
    const QString path = s.path("a.bin");
    write_file(path, 9 * MiB);
    // Holding part 1 leaves parts 2 and 3 (4 MiB and 1 MiB) unsent, so the change falls between
    // the first part and the rest.
    s.sb.hold_part(1);
    bool changed = false;
    s.modals.on_progress = [&](QProgressDialog *) {
        if (changed || !s.sb.part_is_held())
            return;
        changed = true;
        if (change == "append") {
            QFile f(path);
            // QFile buffers writes. The block ends before release_part(), so f is closed and its
            // bytes are in the file by the time the upload moves on; the rewrite below relies on
            // the same thing.
            QVERIFY(f.open(QIODevice::Append) && f.write("more") == 4);
        } else if (change == "truncate") {
            // Cuts the file inside part 2, which spans 4194304 to 8388608: 5 MiB is 5242880.
            QVERIFY(::truncate(QFile::encodeName(path).constData(), 5 * MiB) == 0);
        } else {
            QFile f(path);
            // ReadWrite keeps the contents, whereas WriteOnly alone would empty the file on
            // opening. One byte inside part 2 changes and the size stays at 9 MiB, so comparing
            // sizes would not notice it.
            QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(5 * MiB) && f.write("x") == 1);
        }
        s.sb.release_part();
    };
    s.upload(path);
    QVERIFY(changed);
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    const std::string why =
        QFile::encodeName(path).toStdString() + " changed while it was being uploaded";
    QCOMPARE(s.modals.messages.back().detail,
             "The file changed while it was being uploaded.\n" + QString::fromStdString(why));
    // Only the part that was already in flight was sent. The change is noticed before part 2 goes
    // out, and the upload is closed with no parts.
    QCOMPARE(requests_of(s.sb, Endpoint::Part).size(), size_t(1));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).body, std::string(R"({"parts": []})"));
    QVERIFY(!s.sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY2(s.console.has("request exception: " + why), s.console.all().c_str());
}

// Another file put in its place while part 1 of 3 is in flight: the file that was chosen is
// read to its end, so the node gets that one, whole.
void UploadTest::file_replaced_while_it_uploads_is_sent_as_chosen() {
    Session s;
    QVERIFY(s.start());
    const QString path = s.path("a.bin");
    const QByteArray chosen = write_file(path, 9 * MiB);
    s.sb.hold_part(1);
    bool replaced = false;
    s.modals.on_progress = [&](QProgressDialog *) {
        if (replaced || !s.sb.part_is_held())
            return;
        replaced = true;
        // Same size but another last argument, so only the contents can show which of the two
        // files reached the node.
        write_file(s.path("new.bin"), 9 * MiB, 2);
        // rename() gives the path to the new file, while the old one lives on for whoever has it
        // open. An upload that opened the path again for each part would send parts of both.
        // Source and target share a folder, as rename() needs them on one file system.
        QVERIFY(::rename(QFile::encodeName(s.path("new.bin")).constData(),
                         QFile::encodeName(path).constData()) == 0);
        s.sb.release_part();
    };
    s.upload(path);
    QVERIFY(replaced);
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QCOMPARE(s.sb.object_bytes("127.0.0.2", "a.bin"),
             std::optional<std::string>(chosen.toStdString()));
}

// The content type value goes into the URLs encoded, as the name does. (The node knows
// only NoneType, so its answers are canned ones.)
void UploadTest::content_type_value_cannot_change_the_url() {
    Session s;
    QVERIFY(s.start());
    s.sb.set_reply(Endpoint::Open, {200, R"({"upload_id": "u-1"})"});
    s.sb.set_reply(Endpoint::Part, {200, R"({"etag": "e-1"})"});
    s.sb.set_reply(Endpoint::Complete, {200, "{}"});
    write_file(s.path("a.bin"), 1);
    UploadProgress progress(&s.program.main_window);
    UploadJob job(progress, {1}, gl_ipfs_url);
    FileIPfs upload(s.path("a.bin"), job);
    upload.ext = "x&upload_id=y #/";
    QVERIFY2(run_to_end(upload), upload.failure().description.c_str());
    const std::string encoded = "content_type=x%26upload_id%3Dy%20%23%2F";
    QCOMPARE(requests_of(s.sb, Endpoint::Open).at(0).target,
             "/mp/a.bin?file=a.bin&" + encoded + "&upload_id");
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).at(0).target,
             "/mp/a.bin?file=a.bin&" + encoded + "&upload_id=u-1");
}

// An upload goes to the node it was made for, whatever is selected once it runs.
void UploadTest::upload_goes_to_the_node_it_was_made_for() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 1);
    UploadProgress progress(&s.program.main_window);
    UploadJob job(progress, {1}, "127.0.0.3");
    FileIPfs upload(s.path("a.bin"), job);
    gl_ipfs_url = "127.0.0.2";
    QVERIFY2(run_to_end(upload), upload.failure().description.c_str());
    QCOMPARE(QString::fromStdString(upload.node()), QString("127.0.0.3"));
    QVERIFY(s.sb.object_bytes("127.0.0.3", "a.bin"));
    QVERIFY(!s.sb.object_bytes("127.0.0.2", "a.bin"));
    for (const sandbox::RecordedRequest &request : s.sb.requests())
        QCOMPARE(QString::fromStdString(request.host), QString("127.0.0.3"));
}

namespace {

// An upload's view with no widgets: what the job told it, and the user's or the program's
// act the first time the job tells it anything in one stage.
class ActingView : public UploadJobView {
  public:
    // Acts the first time it hears from the job in `stage`, once it has been told `after`
    // (if given).
    ActingView(UploadJob::Stage stage, QString act, QString after = {})
        : stage_(stage), act_(std::move(act)), after_(std::move(after)) {}
    QStringList told;

    void show_progress(int) override {
        told << "progress";
        act_now();
    }
    void offer_cancel(bool offered) override {
        told << (offered ? "Cancel offered" : "Cancel refused");
        act_now();
    }
    void set_steps_total(int) override {}
    void show_steps_done(int) override { act_now(); }
    void show_figures(const QString &, std::uint64_t, std::uint64_t, const QString &) override {
        act_now();
    }
    void close_progress() override { told << "progress gone"; }
    void report_canceled() override { told << "Upload Canceled"; }
    void report_no_node() override { told << "no node"; }

  private:
    void act_now() {
        if (acted_ || job()->stage() != stage_ || (!after_.isEmpty() && !told.contains(after_)))
            return;
        acted_ = true;
        told << act_;
        if (act_ == "cancel")
            job()->cancel();
        else
            job()->quit(128 + SIGTERM, "the program is ending (SIGTERM)");
    }

    const UploadJob::Stage stage_;
    const QString act_;
    const QString after_;
    bool acted_ = false;
};

// The requests the node saw, in order: "open", "part", "complete with none" or "complete".
QStringList requests_seen(const sandbox::Sandbox &sb) {
    QStringList seen;
    for (const RecordedRequest &request : sb.requests()) {
        if (request.endpoint == Endpoint::Open)
            seen << "open";
        else if (request.endpoint == Endpoint::Part)
            seen << "part";
        else if (request.endpoint == Endpoint::Complete)
            seen << (request.body == R"({"parts": []})" ? "complete with none" : "complete");
    }
    return seen;
}

} // namespace

void UploadTest::stage_decides_what_cancel_and_quit_do_data() {
    QTest::addColumn<int>("files"); // of 4 MiB and a byte each
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("act");
    QTest::addColumn<int>("failing_part"); // answered 500; 0: none
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<FailureKind>("result");
    QTest::addColumn<bool>("canceled");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QString>("second"); // what became of file 2: "stored", "stopped", "skipped"
    const auto row = [](const char *name, UploadJob::Stage stage, const char *act, int failing,
                        QStringList requests, FailureKind result, bool canceled, QStringList told,
                        int files = 1, const char *second = "skipped") {
        QTest::newRow(name) << files << int(stage) << QString(act) << failing << requests << result
                            << canceled << told << QString(second);
    };
    using Stage = UploadJob::Stage;
    const QStringList every_part{"open", "part", "part", "complete"};
    // The progress shows as the file opens, Cancel not offered yet.
    row("cancel as the parts begin", Stage::Sending, "cancel", 0, {"open", "complete with none"},
        FailureKind::Canceled, true,
        {"progress", "Cancel refused", "Cancel offered", "cancel", "progress gone",
         "Upload Canceled"});
    // Refused: the node is assembling the file, and the upload goes on to its end.
    row("cancel while the node finishes", Stage::Finishing, "cancel", 0, every_part,
        FailureKind::None, false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "cancel",
         "progress gone"});
    row("cancel while the node completes after a failed part", Stage::Completing, "cancel", 1,
        {"open", "part", "complete with none"}, FailureKind::BadStatus, false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "cancel",
         "progress gone"});
    // The last file went whole: nothing is left to cancel, not even for the turn before the
    // result goes.
    row("cancel once the last file is stored", Stage::Reporting, "cancel", 0, every_part,
        FailureKind::None, false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "cancel",
         "progress gone"});
    // In a batch, the file after it does not go.
    row("cancel between files of a batch", Stage::BetweenFiles, "cancel", 0, every_part,
        FailureKind::None, true,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "Cancel offered",
         "cancel", "progress gone", "Upload Canceled"},
        2);
    row("quit as the parts begin", Stage::Sending, "quit", 0, {"open", "complete with none"},
        FailureKind::Canceled, false,
        {"progress", "Cancel refused", "Cancel offered", "quit", "progress gone"});
    row("quit while the node finishes", Stage::Finishing, "quit", 0, every_part, FailureKind::None,
        false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "quit",
         "progress gone"});
    // File 2 of a batch opens: Cancel is refused, and both go; a quit lets the open request
    // end, then completes file 2 with no parts.
    row("cancel while file 2 opens", Stage::Opening, "cancel", 0, every_part + every_part,
        FailureKind::None, false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "Cancel offered",
         "Cancel refused", "cancel", "Cancel offered", "Cancel refused", "progress gone"},
        2, "stored");
    row("quit while file 2 opens", Stage::Opening, "quit", 0,
        every_part + QStringList{"open", "complete with none"}, FailureKind::None, false,
        {"progress", "Cancel refused", "Cancel offered", "Cancel refused", "Cancel offered",
         "Cancel refused", "quit", "progress gone"},
        2, "stopped");
}

// The real job, driven headless against the sandbox: its stage alone decides what a Cancel
// and a quit do, and it ends with one result. The view acts the first time it hears from
// the job in the row's stage, and hears of Cancel only when that changes.
void UploadTest::stage_decides_what_cancel_and_quit_do() {
    QFETCH(int, files);
    QFETCH(int, stage);
    QFETCH(QString, act);
    QFETCH(int, failing_part);
    QFETCH(QStringList, requests);
    QFETCH(FailureKind, result);
    QFETCH(bool, canceled);
    QFETCH(QStringList, told);
    QFETCH(QString, second);
    Session s;
    QVERIFY(s.start());
    if (failing_part)
        s.sb.set_reply(Endpoint::Part, {500, "{}"}, failing_part);
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths << s.path(QStringLiteral("%1.bin").arg(i));
    for (const QString &path : paths)
        write_file(path, 4194304 + 1);
    // File 2 opens once the parts of file 1 have gone.
    const bool file_2 = UploadJob::Stage(stage) == UploadJob::Stage::Opening;
    ActingView view(UploadJob::Stage(stage), act, file_2 ? "Cancel offered" : QString());
    UploadJob job(view, std::vector<std::uint64_t>(size_t(files), 4194304 + 1), gl_ipfs_url);
    const UploadResult outcome = run_to_end(job, paths);
    job.end();
    QCOMPARE(int(outcome.files.size()), files);
    const FileOutcome &first = outcome.files.front();
    QVERIFY(first.tried);
    QCOMPARE(first.stored, result == FailureKind::None);
    QCOMPARE(first.failure.kind, result);
    if (files > 1) {
        const FileOutcome &file_2 = outcome.files[1];
        QCOMPARE(file_2.tried, second != "skipped");
        QCOMPARE(file_2.stored, second == "stored");
        QCOMPARE(file_2.failure.kind,
                 second == "stored" ? FailureKind::None : FailureKind::Canceled);
    }
    QCOMPARE(requests_seen(s.sb), requests);
    if (view.told != told)
        qWarning() << "told" << view.told;
    QCOMPARE(view.told, told);
    QCOMPARE(outcome.canceled, canceled);
    QCOMPARE(outcome.quitting, act == "quit");
}

void UploadTest::nothing_is_written_to_the_working_directory() {
    Session s;
    QVERIFY(s.start());
    QTemporaryDir work;
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // The file carries the name that part 1 of a.bin has in its form, "c_1a.bin". An upload that
    // put its parts into the working directory under those names would overwrite it.
    const QByteArray before = write_file(work.filePath("c_1a.bin"), 100, 7);
    write_file(s.path("a.bin"), 4194305);
    s.upload(s.path("a.bin"));
    // Put back before the checks, since a failing check returns from the function at once and
    // would leave later tests in a folder that is being deleted.
    QDir::setCurrent(old);
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QFile kept(work.filePath("c_1a.bin"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll() == before);
    QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"c_1a.bin"}));
}

void UploadTest::address_that_is_not_a_host_sends_nothing() {
    Session s;
    QVERIFY(s.start(/*select=*/false));
    // In a URL, text before an @ is user information and the host is what follows, so this value
    // would lead to another host than its beginning suggests. It is set directly because no node
    // in the list has such an address.
    gl_ipfs_url = "127.0.0.2@evil.example";
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    QCOMPARE(s.sb.requests().size(), size_t(0));
}

void UploadTest::uploaded_object_shows_in_the_tree_as_a_listing_would_data() {
    QTest::addColumn<QStringList>("keys"); // on the node before the upload of a.bin
    QTest::addColumn<QString>("tree");     // after it
    QTest::newRow("a new name") << QStringList({"readme.txt", "docs/b.pdf"})
                                << "local\n  readme.txt\n  docs\n    b.pdf\n  a.bin";
    QTest::newRow("replaced in place")
        << QStringList({"a.bin", "docs/b.pdf"}) << "local\n  a.bin\n  docs\n    b.pdf";
    // A folder and an object may have the same name. The upload adds a second entry beside the
    // folder and does not replace it.
    QTest::newRow("a folder of that name")
        << QStringList({"a.bin/x"}) << "local\n  a.bin\n    x\n  a.bin";
    QTest::newRow("an empty node") << QStringList() << "local\n  a.bin";
    // Listed in the order stored, not sorted: a.bin comes last, as the next listing has it.
    QTest::newRow("a name that sorts first")
        << QStringList({"b.txt", "c.txt"}) << "local\n  b.txt\n  c.txt\n  a.bin";
}

// Right after "Upload success" the tree shows what a new listing of the node shows.
void UploadTest::uploaded_object_shows_in_the_tree_as_a_listing_would() {
    QFETCH(QStringList, keys);
    QFETCH(QString, tree);
    Session s;
    std::vector<std::string> seeded;
    for (const QString &key : keys)
        seeded.push_back(key.toStdString());
    // Done before start(), because selecting the node there fetches the listing from which the
    // tree is first filled.
    s.sb.seed_keys("127.0.0.2", seeded);
    QVERIFY(s.start());
    // Expanding everything leaves a mark: a tree built anew would come back collapsed, and the
    // isExpanded() check below would fail.
    s.program.main_ui.treeWidget->expandAll();
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QCOMPARE(tree_text(s.program.main_ui.treeWidget), tree);
    QCOMPARE(requests_of(s.sb, Endpoint::Listing).size(), size_t(0)); // at no cost
    QVERIFY(s.program.main_ui.treeWidget->isExpanded(
        s.program.main_ui.treeWidget->model()->index(0, 0))); // not built anew
    // Selecting the node again fetches a real listing. The tree must read the same as before,
    // which shows that the entry added locally matches what the node itself reports.
    s.program.select_node(0);
    QCOMPARE(tree_text(s.program.main_ui.treeWidget), tree);
}

// A listing that failed leaves the tree with the previous node's keys: an upload to the new
// node does not go into them.
void UploadTest::tree_of_another_node_is_left_alone() {
    Session s;
    s.sb.seed_keys("127.0.0.2", {"on-the-first.txt"});
    QVERIFY(s.start()); // 127.0.0.2 selected and listed
    s.sb.set_fault(Endpoint::Listing, Fault::Drop);
    s.program.select_node(1);
    // The fault is cleared before the upload, so from here on only the mismatch between tree and
    // node is being tested.
    s.sb.clear_faults();
    write_file(s.path("a.bin"), 10);
    s.upload(s.path("a.bin"));
    QVERIFY(s.sb.object_bytes("127.0.0.3", "a.bin"));
    QCOMPARE(tree_text(s.program.main_ui.treeWidget), QString("local\n  on-the-first.txt"));
}

void UploadTest::outcome_names_the_file_its_size_and_the_node_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("texts");
    // The last box's informative text: what it is about, and a failure's cause in plain words.
    QTest::addColumn<QString>("about");
    QTest::newRow("success") << "success" << QStringList({"Upload success"})
                             << "a.bin (5.0 MiB) to 127.0.0.2";
    QTest::newRow("a part answered 500")
        << "500" << QStringList({"Upload Failed"})
        << "a.bin (5.0 MiB) to 127.0.0.2\nThe server refused the request.";
    QTest::newRow("no node selected")
        << "no node"
        << QStringList(
               {"Please double-click the IP on the left to select VPS to upload", "Upload Failed"})
        << "a.bin (5.0 MiB)\nNo node is selected.";
    QTest::newRow("a file that cannot be read")
        << "fifo" << QStringList({"Upload Failed"}) // no size to tell
        << "fifo to 127.0.0.2\nThe file cannot be read: it is not a regular file.";
}

void UploadTest::outcome_names_the_file_its_size_and_the_node() {
    QFETCH(QString, what);
    QFETCH(QStringList, texts);
    QFETCH(QString, about);
    Session s;
    QVERIFY(s.start(/*select=*/what != "no node"));
    write_file(s.path("a.bin"), 5 * MiB);
    if (what == "500")
        s.sb.set_reply(Endpoint::Part, {500, "{}"}, 2);
    if (what == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(s.path("fifo")).constData(), 0600), 0);
    // The file dialog does take a FIFO, unlike the missing file and the folder in
    // file_that_cannot_be_opened(), so this row can go the usual way.
    s.upload(s.path(what == "fifo" ? "fifo" : "a.bin"));
    QCOMPARE(s.modals.texts(), texts);
    QCOMPARE(s.modals.messages.back().about, about);
}

// Three files, the second of which cannot be read, chosen in the one dialog: each goes
// through the whole protocol in turn, under one progress dialog, and one box ends it all.
void UploadTest::several_files_go_one_after_another() {
    Session s;
    s.sb.seed_keys("127.0.0.2", {"old.txt"});
    QVERIFY(s.start());
    const QByteArray a = write_file(s.path("a.bin"), 5 * MiB, 1);
    write_file(s.path("b.bin"), 10, 2);
    QVERIFY(QFile::setPermissions(s.path("b.bin"), QFile::Permissions()));
    const WithoutReadingEverything as_a_user;
    QVERIFY(as_a_user.ok);
    const QByteArray c = write_file(s.path("c.bin"), 10, 3);
    std::vector<QString> labels;
    std::set<QProgressDialog *> dialogs;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        dialogs.insert(dialog);
        const QString line = dialog->labelText().section('\n', 1, 1);
        // The callback sees the same label many times, so a line is kept only when it differs from
        // the last one. What remains is the sequence of headings as the files went by.
        if (labels.empty() || labels.back() != line)
            labels.push_back(line);
    };
    s.program.upload(s.modals, {s.path("a.bin"), s.path("b.bin"), s.path("c.bin")});
    QCOMPARE(s.modals.texts(), QStringList({"Upload Failed"}));
    QCOMPARE(s.modals.messages[0].about,
             QString("2 of 3 files uploaded to 127.0.0.2\n"
                     "b.bin: The file cannot be read: permission denied."));
    const QString why = "cannot open " + s.path("b.bin") + ": Permission denied";
    QCOMPARE(s.modals.messages[0].detail, s.path("b.bin") + ": " + why);
    QCOMPARE(s.sb.object_bytes("127.0.0.2", "a.bin"), std::optional<std::string>(a.toStdString()));
    QCOMPARE(s.sb.object_bytes("127.0.0.2", "c.bin"), std::optional<std::string>(c.toStdString()));
    // b.bin never reached the node: a file that cannot be read is refused before its Open request,
    // and c.bin still gets its turn.
    QCOMPARE(requests_of(s.sb, Endpoint::Open).size(), size_t(2));
    QCOMPARE(tree_text(s.program.main_ui.treeWidget),
             QString("local\n  old.txt\n  a.bin\n  c.bin"));
    // The dialogs are gathered by address, so one entry means the same dialog stayed up for the
    // whole batch.
    QCOMPARE(dialogs.size(), size_t(1));
    QVERIFY2(!labels.empty() && labels.front() == "File 1 of 3: a.bin to 127.0.0.2",
             qPrintable(labels.empty() ? QString() : labels.front()));
    // Each file's console lines as a single upload writes them, its path first.
    const std::vector<std::string> &t = s.console.lines;
    QCOMPARE(t.front(), s.path("a.bin").toStdString());
    QVERIFY(s.console.has(s.path("b.bin").toStdString()));
    QVERIFY(s.console.has("request exception: " + why.toStdString()));
    QCOMPARE(std::count(t.begin(), t.end(), std::string("finish")), 2L);
}

// Cancel while file 2 of 3 is in flight: file 2 is completed with no parts, file 3 is never
// opened, and the boxes are "Upload Canceled" and one "Upload Failed".
void UploadTest::cancel_stops_the_file_in_flight_and_skips_the_rest() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 10, 1);
    write_file(s.path("b.bin"), 9 * MiB, 2);
    write_file(s.path("c.bin"), 10, 3);
    // The hold goes by part number. a.bin has 10 bytes and so only a part 1; the first part 2 to
    // arrive is that of b.bin, whose 9 MiB make three parts.
    s.sb.hold_part(2);
    bool pressed = false;
    s.modals.on_progress = [&](QProgressDialog *dialog) {
        if (pressed || !s.sb.part_is_held())
            return;
        cancel_button(dialog)->click();
        pressed = true;
        s.sb.release_part();
    };
    s.program.upload(s.modals, {s.path("a.bin"), s.path("b.bin"), s.path("c.bin")});
    QVERIFY(pressed);
    QCOMPARE(s.modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}));
    QCOMPARE(s.modals.messages[1].about,
             QString("1 of 3 files uploaded to 127.0.0.2\nb.bin: The upload was canceled.\n"
                     "c.bin: Not sent, the upload was canceled."));
    QVERIFY2(s.modals.messages[1].detail.contains(s.path("c.bin") +
                                                  ": not sent, the upload was canceled"),
             qPrintable(s.modals.messages[1].detail));
    QCOMPARE(requests_of(s.sb, Endpoint::Open).size(), size_t(2));
    const std::vector<RecordedRequest> complete = requests_of(s.sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(2));
    // The first Complete is a.bin's and lists its part; the second closes b.bin with none. a.bin
    // finished before the cancel and stays on the node.
    QCOMPARE(complete[1].body, std::string(R"({"parts": []})"));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(!s.sb.object_bytes("127.0.0.2", "b.bin"));
    // The console shows a file's path as the first line of its upload, so its absence shows that
    // c.bin was never started.
    QVERIFY(!s.console.has(s.path("c.bin").toStdString()));
    QVERIFY(!progress_dialog_visible());
}

void UploadTest::several_files_with_no_node_selected_give_the_hint_once() {
    Session s;
    QVERIFY(s.start(/*select=*/false));
    write_file(s.path("a.bin"), 10);
    write_file(s.path("b.bin"), 10);
    s.program.upload(s.modals, {s.path("a.bin"), s.path("b.bin")});
    QCOMPARE(s.modals.texts(),
             QStringList({"Please double-click the IP on the left to select VPS to upload",
                          "Upload Failed"}));
    // The first file carries the actual failure, while those after it are listed as not sent, for
    // the same reason. Without a selected node the heading names no address.
    QCOMPARE(s.modals.messages[1].about,
             QString("0 of 2 files uploaded\na.bin: No node is selected.\n"
                     "b.bin: Not sent, no node is selected."));
    QCOMPARE(s.sb.requests().size(), size_t(0));
}

// The same name twice: both go, in order, and the node keeps the later file, listed once.
void UploadTest::same_name_twice_in_a_batch_keeps_the_later() {
    Session s;
    QVERIFY(s.start());
    QDir(s.dir.path()).mkdir("first");
    QDir(s.dir.path()).mkdir("second");
    write_file(s.path("first/a.bin"), 5 * MiB, 1);
    const QByteArray later = write_file(s.path("second/a.bin"), 5 * MiB, 2);
    // Files of two folders go in one batch by a drop; the dialog picks in one folder.
    s.program.main_ui.drop_files(
        {QUrl::fromLocalFile(s.path("first/a.bin")), QUrl::fromLocalFile(s.path("second/a.bin"))});
    wait_for_the_action();
    QCOMPARE(s.modals.texts(), QStringList({"Upload success"}));
    QCOMPARE(requests_of(s.sb, Endpoint::Complete).size(), size_t(2));
    QCOMPARE(s.sb.object_bytes("127.0.0.2", "a.bin"),
             std::optional<std::string>(later.toStdString()));
    QCOMPARE(s.sb.keys("127.0.0.2"), std::vector<std::string>({"a.bin"}));
    QCOMPARE(tree_text(s.program.main_ui.treeWidget), QString("local\n  a.bin"));
}

// A folder and an address that is not a local file are refused, named with the reason; the
// files of the same drop go.
void UploadTest::dropped_files_go_and_the_rest_is_refused() {
    Session s;
    QVERIFY(s.start());
    write_file(s.path("a.bin"), 10, 1);
    write_file(s.path("b.bin"), 10, 2);
    QDir(s.dir.path()).mkdir("photos");
    s.program.main_ui.drop_files(
        {QUrl::fromLocalFile(s.path("a.bin")), QUrl::fromLocalFile(s.path("photos")),
         QUrl("https://example.com/c.bin"), QUrl::fromLocalFile(s.path("b.bin"))});
    wait_for_the_action();
    QCOMPARE(s.modals.texts(), QStringList({"Not uploaded", "Upload success"}));
    const QString refused = s.modals.messages[0].about;
    QVERIFY2(refused.contains(s.path("photos") + ": a folder") &&
                 refused.contains("https://example.com/c.bin: not a local file"),
             qPrintable(refused));
    QCOMPARE(s.modals.messages[1].about, QString("2 of 2 files uploaded to 127.0.0.2"));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(s.sb.object_bytes("127.0.0.2", "b.bin"));
    QCOMPARE(requests_of(s.sb, Endpoint::Open).size(), size_t(2));
}

// Supplies main() with the application object that the windows need. The .moc include has to come
// after the class, since Q_OBJECT is used in a source file and the generated code needs the full
// definition.
QTEST_MAIN(UploadTest)
#include "test_upload.moc"
