// SPDX-License-Identifier: Apache-2.0
// What a blind user hears: the program, driven by the keyboard alone (XTest), with Debian's
// Orca reading it (tests/with-screen-reader), and the words Orca speaks read from its debug
// log. One sitting, in order: a wrong password, the sign-in, the node list, the tree, the
// find field, a failed upload with its details, one that fails after the close question, a
// successful one.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "sandbox/sandbox.h"
#include "tests/real_input.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr int speech_wait_ms = 20000;

// The words Orca speaks, from its debug log, a line for each utterance.
class Speech {
  public:
    explicit Speech(QString path) : path_(std::move(path)) {}
    // Only what is spoken after this counts.
    void mark() {
        read();
        seen_ = lines_.size();
    }
    QStringList since_mark() {
        read();
        return lines_.mid(seen_);
    }
    // Waits until an utterance since the mark holds `words`.
    bool heard(const QString &words, int timeout_ms = speech_wait_ms) {
        return wait_until([&] { return !matching(words).isEmpty(); }, timeout_ms);
    }
    QStringList matching(const QString &words) { return since_mark().filter(words); }
    QString said() { return since_mark().join(QStringLiteral(" | ")); }

  private:
    void read() {
        QFile log(path_);
        if (!log.open(QIODevice::ReadOnly) || !log.seek(offset_))
            return;
        const QByteArray more = log.readAll();
        const int whole = more.lastIndexOf('\n') + 1; // the rest of a line is still to come
        offset_ += whole;
        pending_ += QString::fromUtf8(more.left(whole));
        // "SPEECH OUTPUT: 'Login frame.'{'established': False}", or with a space before "{";
        // the words may run over several lines.
        static const QRegularExpression spoken(QStringLiteral("SPEECH OUTPUT: '(.*?)' ?\\{'"),
                                               QRegularExpression::DotMatchesEverythingOption);
        int consumed = 0;
        for (QRegularExpressionMatchIterator it = spoken.globalMatch(pending_); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            lines_ << m.captured(1);
            consumed = m.capturedEnd();
        }
        const int unfinished = pending_.indexOf(QStringLiteral("SPEECH OUTPUT: '"), consumed);
        pending_ = unfinished < 0 ? QString() : pending_.mid(unfinished);
    }
    QString path_;
    qint64 offset_ = 0;
    QString pending_; // read, not yet matched
    QStringList lines_;
    int seen_ = 0;
};

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void first_tab_into_password_names_it();
    void wrong_password_box_is_read_and_its_id_not_taken_over();
    void selected_node_says_uploads_go_to_it();
    void tree_row_and_its_opening_are_spoken();
    void find_field_is_named_and_its_count_said_once_typing_pauses();
    void failed_upload_box_and_its_details_are_read();
    void failed_upload_box_after_the_close_question_is_read_with_its_headline();
    void successful_upload_box_is_read();

  private:
    // Keys typed, then what Orca says to them.
    void key(const char *name) {
        speech_->mark();
        real_input::press_key(name);
    }
    void choose_file(const QString &path);

    std::unique_ptr<sandbox::Sandbox> sandbox_;
    std::unique_ptr<Speech> speech_;
    QProcess program_;
    QTemporaryDir files_{QDir::tempPath() + QStringLiteral("/vr-XXXXXX")}; // short to type
};

void ScreenReaderTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("VELLICOR_SPEECH_LOG"),
             "run under tests/with-screen-reader");
    QVERIFY(real_input::available());
    sandbox_ = std::make_unique<sandbox::Sandbox>(sandbox_options());
    std::string error;
    QVERIFY2(sandbox_->start(&error), error.c_str());
    sandbox_->seed_keys("127.0.0.2", {"docs/readme.txt", "docs/notes.txt", "photo.jpg"});
    speech_ = std::make_unique<Speech>(qEnvironmentVariable("VELLICOR_SPEECH_LOG"));
    speech_->mark();
    program_.setStandardOutputFile(QProcess::nullDevice()); // the console trace
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program_.start(QStringLiteral(VELLICOR_PROGRAM), QStringList());
    QVERIFY(program_.waitForStarted());
    QVERIFY2(speech_->heard(QStringLiteral("Mail text")), qPrintable(speech_->said()));
}

void ScreenReaderTest::cleanupTestCase() {
    if (program_.state() != QProcess::NotRunning) {
        program_.terminate();
        if (!program_.waitForFinished(10000))
            program_.kill();
    }
}

void ScreenReaderTest::first_tab_into_password_names_it() {
    real_input::type_text(QStringLiteral("demo@vellicor.example"));
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("PassWord password text")), qPrintable(speech_->said()));
}

void ScreenReaderTest::wrong_password_box_is_read_and_its_id_not_taken_over() {
    real_input::type_text(QStringLiteral("wrong"));
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("Login push button")), qPrintable(speech_->said()));
    key("space");
    QVERIFY2(speech_->heard(QStringLiteral("Authentication wrong")), qPrintable(speech_->said()));
    QVERIFY2(speech_->heard(QStringLiteral("OK push button")), qPrintable(speech_->said()));
    key("Return");
    QVERIFY2(speech_->heard(QStringLiteral("Login push button")), qPrintable(speech_->said()));
    key("ISO_Left_Tab"); // Shift+Tab: back into the password, its text selected
    QVERIFY2(speech_->heard(QStringLiteral("PassWord password text")), qPrintable(speech_->said()));
    real_input::type_text(QStringLiteral("vellicor-demo"));
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("Login push button")), qPrintable(speech_->said()));
    key("space");
    // The node list is a list, not the box that stood before it.
    QVERIFY2(speech_->heard(QStringLiteral("List with 2 items")), qPrintable(speech_->said()));
    QVERIFY2(speech_->matching(QStringLiteral("Nodes.")).contains(QStringLiteral("Nodes.")),
             qPrintable(speech_->said()));
    QVERIFY2(speech_->matching(QStringLiteral("alert")).isEmpty(), qPrintable(speech_->said()));
}

void ScreenReaderTest::selected_node_says_uploads_go_to_it() {
    key("Return"); // selects 127.0.0.2
    QVERIFY2(speech_->heard(QStringLiteral("Selected  vps 127.0.0.2to upload")),
             qPrintable(speech_->said()));
    key("Return");
    QVERIFY2(speech_->heard(QStringLiteral("127.0.0.2, selected for uploads")),
             qPrintable(speech_->said()));
}

void ScreenReaderTest::tree_row_and_its_opening_are_spoken() {
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("local collapsed")), qPrintable(speech_->said()));
    key("Right");
    QVERIFY2(speech_->heard(QStringLiteral("expanded")), qPrintable(speech_->said()));
    key("Down");
    QVERIFY2(speech_->heard(QStringLiteral("docs")), qPrintable(speech_->said()));
    key("Left"); // docs is closed: to its folder
    QVERIFY2(speech_->heard(QStringLiteral("local")), qPrintable(speech_->said()));
    key("Left");
    QVERIFY2(speech_->heard(QStringLiteral("collapsed")), qPrintable(speech_->said()));
}

void ScreenReaderTest::find_field_is_named_and_its_count_said_once_typing_pauses() {
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("Find in this node's keys text")),
             qPrintable(speech_->said()));
    speech_->mark();
    real_input::type_text(QStringLiteral("txt")); // "t" matches 3 of 3, "tx" and "txt" 2 of 3
    QVERIFY2(speech_->heard(QStringLiteral("2 of 3 keys")), qPrintable(speech_->said()));
    QTest::qWait(1500);
    QCOMPARE(speech_->matching(QStringLiteral(" of 3 keys")).size(), 1);
    key("Escape"); // the find ends; back to the tree
}

void ScreenReaderTest::choose_file(const QString &path) {
    key("space"); // on UPLOAD
    QVERIFY2(speech_->heard(QStringLiteral("ChooseFile")), qPrintable(speech_->said()));
    // At a person's pace: Orca follows the name field's completer, which shows and hides at
    // each key.
    for (const QChar c : path) {
        real_input::type_text(QString(c));
        QTest::qWait(150);
    }
    key("Return");
}

void ScreenReaderTest::failed_upload_box_and_its_details_are_read() {
    const QString path = files_.filePath(QStringLiteral("one.bin"));
    write_file(path, 1 << 20);
    sandbox_->set_reply(Endpoint::Part, {403, R"({"error":"quota exceeded"})"});
    key("Tab"); // from the tree, past the find field, to UPLOAD
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("Upload push button")), qPrintable(speech_->said()));
    choose_file(path);
    QVERIFY2(speech_->heard(QStringLiteral("Upload Failed")), qPrintable(speech_->said()));
    QVERIFY2(speech_->heard(QStringLiteral("OK push button")), qPrintable(speech_->said()));
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("Show Details")), qPrintable(speech_->said()));
    key("space");
    QVERIFY2(speech_->heard(QStringLiteral("The server refused the request")),
             qPrintable(speech_->said()));
    QVERIFY2(speech_->heard(QStringLiteral("403")), qPrintable(speech_->said()));
    key("Escape");
    QVERIFY2(speech_->heard(QStringLiteral("Upload push button")), qPrintable(speech_->said()));
}

// The boxes of a question and of an outcome, one closed just before the other opens.
void ScreenReaderTest::failed_upload_box_after_the_close_question_is_read_with_its_headline() {
    const QString path = files_.filePath(QStringLiteral("twelve.bin"));
    write_file(path, 12 << 20);
    sandbox_->clear_faults();
    sandbox_->set_reply(Endpoint::Part, {403, R"({"error":"quota exceeded"})"}, 3);
    sandbox_->hold_part(2);
    choose_file(path); // UPLOAD has the focus again
    QVERIFY(wait_until([&] { return sandbox_->part_is_held(); }, speech_wait_ms));
    speech_->mark();
    // The window manager's close of the main window (as Alt+F4 once the user is in it).
    const unsigned long main_window = real_input::window_titled("Vellicor");
    QVERIFY(main_window);
    real_input::close_as_window_manager(main_window);
    QVERIFY2(speech_->heard(QStringLiteral("Stop it and quit?")), qPrintable(speech_->said()));
    key("Tab");
    QVERIFY2(speech_->heard(QStringLiteral("push button")), qPrintable(speech_->said()));
    key("ISO_Left_Tab");
    QVERIFY2(speech_->heard(QStringLiteral("push button")), qPrintable(speech_->said()));
    key("Escape"); // Keep Uploading
    QTest::qWait(1000);
    speech_->mark();
    sandbox_->release_part();
    QVERIFY2(speech_->heard(QStringLiteral("Upload Failed")), qPrintable(speech_->said()));
    QVERIFY2(speech_->heard(QStringLiteral("twelve.bin (12.0 MiB) to 127.0.0.2")),
             qPrintable(speech_->said()));
    key("Escape");
    QVERIFY2(speech_->heard(QStringLiteral("Upload push button")), qPrintable(speech_->said()));
}

void ScreenReaderTest::successful_upload_box_is_read() {
    sandbox_->clear_faults();
    const QString path = files_.filePath(QStringLiteral("two.bin"));
    write_file(path, 1 << 20);
    choose_file(path); // UPLOAD has the focus again
    QVERIFY2(speech_->heard(QStringLiteral("Upload success")), qPrintable(speech_->said()));
}

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "test_screen_reader.moc"
