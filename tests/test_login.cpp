// SPDX-License-Identifier: Apache-2.0
// Sign-in and the node list, against the sandbox over real HTTPS.
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <crypt.h>

#include "network.h"
#include "settings.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::Endpoint;
using sandbox::Fault;

Q_DECLARE_METATYPE(QRect)

class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Holds the addresses in the order they were opened, so comparing the whole list shows a
    // second opening as well as a wrong address.
    QList<QUrl> opened;
  public slots:
    // QDesktopServices calls this by name with the URL as its one argument, so it has to remain a
    // slot, and the name has to match the string handed to setUrlHandler().
    void open(const QUrl &url) { opened << url; }
};

// QtTest runs the private slots in the order declared here, and a slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once per row. The tests that talk
// to a service start their own sandbox before building a Program, so no service state is carried
// over, whereas globals such as gl_access_token live as long as the process.
class LoginTest : public QObject {
    Q_OBJECT
  private slots:
    void login_window_layout_data();
    void login_window_layout();
    void form_labels_are_drawn_in_one_size();
    void focus_goes_mail_passwd_login_register();
    void accepted_sign_in_shows_main_window_with_nodes();
    void typed_password_leaves_the_field_for_good();
    void sign_in_failures_data();
    void sign_in_failures();
    void wrong_password_is_authentication_wrong();
    void no_service_is_login_failed_data();
    void no_service_is_login_failed();
    void unverified_service_certificate_is_refused();
    void unreachable_directory_keeps_token_and_retry_rebuilds();
    void every_attempt_hashes_with_a_fresh_salt();
    void trace_and_details_never_hold_password_hash_or_token();
    void node_list_answers_data();
    void node_list_answers();
    void register_opens_registration_page();
    void register_without_a_browser_shows_the_address();
};

// One row for each widget of the form. The text column is compared for labels and buttons only, so
// the empty text given for mail and passwd is just a filler.
void LoginTest::login_window_layout_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("points"); // 0: the default font
    QTest::addColumn<QString>("text");
    QTest::newRow("label") << "label" << QRect(270, 30, 100, 50) << 25 << "Login";
    QTest::newRow("mail") << "mail" << QRect(310, 110, 200, 21) << 0 << "";
    QTest::newRow("passwd") << "passwd" << QRect(310, 150, 200, 21) << 0 << "";
    QTest::newRow("label_2") << "label_2" << QRect(200, 110, 60, 16) << 15 << "Mail";
    QTest::newRow("label_3") << "label_3" << QRect(200, 150, 81, 20) << 15 << "PassWord";
    QTest::newRow("pushButton") << "pushButton" << QRect(190, 220, 113, 32) << 15 << "Login";
    QTest::newRow("pushButton_2") << "pushButton_2" << QRect(310, 220, 113, 32) << 15 << "Register";
}

// "Mail" and "PassWord" stand one above the other: drawn in one size, the size at which both
// fit, whatever font the desktop has in YouYuan's place.
void LoginTest::form_labels_are_drawn_in_one_size() {
    Program program;
    const QLabel *mail = program.login_ui.label_2;
    const QLabel *password = program.login_ui.label_3;
    QCOMPARE(mail->font().pointSize(), password->font().pointSize());
    // Since both labels share one size, the tighter of the two decides it: "PassWord" has 81
    // pixels less any margins, "Mail" has 60. Measuring with the label's own font makes the check
    // hold for whatever fallback is in use.
    for (const QLabel *label : {mail, password})
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <=
                     label->contentsRect().width(),
                 qPrintable(label->text()));
}

// Runs once per widget row with a fresh Program each time, so the checks on the window itself are
// repeated along with those on the row's widget.
void LoginTest::login_window_layout() {
    QFETCH(QString, object);
    QFETCH(QRect, geometry);
    QFETCH(int, points);
    QFETCH(QString, text);
    Program program;
    QCOMPARE(program.login_window.objectName(), QString("Vellicor"));
    QCOMPARE(program.login_window.windowTitle(), QString("Login"));
    QCOMPARE(program.login_window.size(), QSize(640, 480));
    // Equal minimum and maximum sizes mean that the user can't resize the window, which the
    // absolute geometries in the table rely on.
    QCOMPARE(program.login_window.minimumSize(), program.login_window.maximumSize());
    QVERIFY(program.login_window.autoFillBackground());
    QWidget *central = program.login_window.centralWidget();
    QCOMPARE(central->objectName(), QString("centralwidget"));
    // findChild() searches the whole tree below the central widget. The parent check that follows
    // rules out a nested match, whose geometry would be relative to some other widget.
    auto *widget = central->findChild<QWidget *>(object);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), central);
    QCOMPARE(widget->geometry(), geometry);
    // The rows with 0 points are the two line edits, which set no font of their own to compare.
    if (points) {
        // font() gives the family that was asked for, installed or not; QFontInfo below tells
        // which family is really drawn. That is why the name can be compared on every machine but
        // the exact size cannot.
        QCOMPARE(widget->font().family(), QString("YouYuan"));
        // Where YouYuan is missing, a wider fallback may need a smaller size to fit.
        if (QFontInfo(widget->font()).family() == "YouYuan")
            QCOMPARE(widget->font().pointSize(), points);
        else
            QVERIFY(widget->font().pointSize() <= points && widget->font().pointSize() > 6);
        QVERIFY(widget->font().kerning());
        QVERIFY(!widget->font().strikeOut());
    }
    // The cast gives null for a widget of another class, so each row goes through at most one of
    // these two text checks and a line edit through neither.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    QCOMPARE(program.login_ui.passwd->echoMode(), QLineEdit::Password);
    // Tests the one flag rather than the whole value, because the alignment also carries a
    // vertical part.
    QVERIFY(program.login_ui.label->alignment() & Qt::AlignHCenter);
}

// Walks the focus chain from the mail field and notes the widgets that Tab would stop at, which
// must come in the order a user fills in the form.
void LoginTest::focus_goes_mail_passwd_login_register() {
    Program program;
    QStringList order;
    QWidget *w = program.login_ui.mail;
    // The chain is a ring that also holds labels and containers, hence the filter on the focus
    // policy. The walk ends at four names or after 20 steps, so a missing stop gives a short list
    // and a failed comparison, not an endless loop.
    for (int i = 0; i < 20 && order.size() < 4; ++i, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
    QCOMPARE(order, QStringList({"mail", "passwd", "pushButton", "pushButton_2"}));
}

// What undo() would give back is the typed password, one character at a time.
void LoginTest::typed_password_leaves_the_field_for_good() {
    // The sandbox has to accept this sign-in: a refused one keeps the password in the field for
    // another try, as sign_in_failures() checks.
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QLineEdit *field = program.login_ui.passwd;
    program.login_ui.mail->setText(QString::fromStdString(sb.options().demo_email));
    // Typed key by key because setText() would reset the undo history, and there would be nothing
    // for the test to find.
    QTest::keyClicks(field, QString::fromStdString(sb.options().demo_password));
    // Shows that the history held something before the sign-in; without this the later checks
    // could pass on a field that never recorded any typing.
    QVERIFY(field->isUndoAvailable());
    program.login_ui.pushButton->click();
    wait_for_the_action();
    QVERIFY(program.main_window.isVisible());
    QVERIFY(!field->isUndoAvailable());
    QStringList seen;
    // Takes far more undo steps than the history should need and records the text after every one.
    // The joined string is empty only if each step gave empty text, so a fragment that shows up
    // midway is caught even if a later step removes it.
    for (int i = 0; i < 64; ++i) {
        field->undo();
        seen << field->text();
    }
    // In password mode displayText() returns mask characters, so the echo mode is switched to let
    // the comparison see the real content.
    field->setEchoMode(QLineEdit::Normal);
    QCOMPARE(seen.join(QString()), QString());
    QCOMPARE(field->displayText(), QString());
}

// The plain successful path: the account service issues a token, the directory lists the nodes,
// and the main window takes the login window's place with no message shown.
void LoginTest::accepted_sign_in_shows_main_window_with_nodes() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QCOMPARE(modals.texts(), QStringList());
    QVERIFY(program.main_window.isVisible());
    QVERIFY(!program.login_window.isVisible());
    QCOMPARE(program.node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    QCOMPARE(program.login_ui.passwd->text(), QString()); // no more use for it
    // Checked first so that the next comparison can't pass with two empty strings.
    QVERIFY(!sb.issued_token().empty());
    QCOMPARE(gl_access_token, sb.issued_token());
    // Signing in alone leaves this empty; no node has been selected yet.
    QVERIFY(gl_ipfs_url.empty());
    QCOMPARE(program.main_window.windowTitle(), QString("Vellicor"));
    QCOMPARE(program.main_window.size(), QSize(800, 600));
    QCOMPARE(program.main_ui.pushButton_2->text(), QString("UPLOAD"));
}

// Rows fall into three groups: a status other than 200 is refused without regard to the body, a
// result that counts as false means wrong credentials and is no failure kind, and a body that
// lacks what is needed is a bad answer with its own description.
void LoginTest::sign_in_failures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // the message's details and, but for a status, the console
    // A body that would sign the user in. Used with 500 and 302, it leaves the status as the only
    // possible reason for the refusal.
    const QByteArray ok = R"({"result": true, "data": {"refresh_token": "t0k3n"}})";
    const auto row = [](const char *name, int status, const QByteArray &body, const char *message,
                        FailureKind kind, const char *why) {
        // The value streamed in must have the column's type: body is already a QByteArray, while
        // QtTest stores a const char * as the QString that the message and why columns expect.
        QTest::newRow(name) << status << body << message << kind << why;
    };
    const FailureKind bad = FailureKind::BadAnswer, none = FailureKind::None;
    row("500 with an accepting body", 500, ok, "Login failed", FailureKind::BadStatus,
        "the account service answered status 500");
    row("403", 403, R"({"result": false})", "Login failed", FailureKind::BadStatus,
        "the account service answered status 403");
    row("302", 302, ok, "Login failed", FailureKind::BadStatus,
        "the account service answered status 302");
    // From here to the empty object, the result is present but false, null, zero or empty. All
    // five are read as a refusal by the service, unlike the row further down where the key is
    // absent, which is a bad answer.
    row("result false", 200, R"({"result": false})", "Authentication wrong", none, "");
    row("result null", 200, R"({"result": null, "data": {}})", "Authentication wrong", none, "");
    row("result 0", 200, R"({"result": 0})", "Authentication wrong", none, "");
    row("result empty text", 200, R"({"result": ""})", "Authentication wrong", none, "");
    row("result empty object", 200, R"({"result": {}})", "Authentication wrong", none, "");
    row("not JSON", 200, "<html>oops</html>", "Login failed", bad,
        "the sign-in answer is not a JSON object");
    row("empty body", 200, "", "Login failed", bad, "the sign-in answer is not a JSON object");
    row("JSON array", 200, "[1, 2]", "Login failed", bad,
        "the sign-in answer is not a JSON object");
    // This row and the ones after it each get one step further through the answer before failing:
    // no result, no data, no refresh_token, a token of the wrong type, and lastly a token with
    // unusable content.
    row("no result", 200, R"({"data": {"refresh_token": "t"}})", "Login failed", bad,
        "the sign-in answer has no result");
    row("no data", 200, R"({"result": true})", "Login failed", bad,
        "the sign-in answer has no data object");
    row("no refresh_token", 200, R"({"result": true, "data": {}})", "Login failed", bad,
        "the sign-in answer has no refresh_token text");
    row("refresh_token a number", 200, R"({"result": true, "data": {"refresh_token": 7}})",
        "Login failed", bad, "the sign-in answer has no refresh_token text");
    // In the raw string \r\n is a JSON escape, which turns into a real line break only when the
    // answer is parsed. The check therefore has to look at the decoded token, not at the body as
    // received.
    row("refresh_token with a line break", 200,
        R"({"result": true, "data": {"refresh_token": "a\r\nX-Evil: 1"}})", "Login failed", bad,
        "the refresh_token holds control characters");
}

// Signs in once against the row's answer and checks each place where the outcome shows: the
// message, the stored failure, the console, the windows, the token and the two fields.
void LoginTest::sign_in_failures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_reply(Endpoint::Login, {status, body.toStdString()});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    // Exactly one message: a second one, or none, would fail here before messages[0] is read.
    QCOMPARE(modals.messages.size(), size_t(1));
    QCOMPARE(modals.messages[0].title, QString("Login"));
    QCOMPARE(modals.messages[0].text, message);
    // The details lead with the kind's plain sentence, then the case.
    const QString lead = kind == FailureKind::BadStatus ? "The server refused the request.\n"
                         : kind == FailureKind::BadAnswer
                             ? "The server's answer could not be understood.\n"
                             : "";
    // For the 403 row this is "The server refused the request.\nthe account service answered
    // status 403". When the result is false both parts are empty, so the message must carry no
    // details at all.
    QCOMPARE(modals.messages[0].detail, lead + why);
    // A failure's plain sentence is in sight too, under the text.
    if (!lead.isEmpty())
        QCOMPARE(modals.messages[0].about, lead.trimmed());
    // "Authentication wrong" leaves the kind at None, because the service did answer properly.
    QCOMPARE(program.login_ui.failure.kind, kind);
    // A bad status is reported with no console line; a bad body with its description.
    std::vector<std::string> trace;
    // Comparing the full list of lines means that the other two kinds must leave the console
    // silent, not merely lack this line.
    if (kind == FailureKind::BadAnswer)
        trace.push_back("request exception: " + why.toStdString());
    QCOMPARE(console.lines, trace);
    QVERIFY(program.login_window.isVisible());
    QVERIFY(!program.main_window.isVisible());
    // The token is global and accepted_sign_in_shows_main_window_with_nodes() fills it earlier in
    // a full run, so this also requires that a token from a previous sign-in is gone after a
    // refused one.
    QVERIFY(gl_access_token.empty());
    QCOMPARE(program.login_ui.mail->text(), QString::fromStdString(sb.options().demo_email));
    // Kept for another try.
    QCOMPARE(program.login_ui.passwd->text(), QString::fromStdString(sb.options().demo_password));
}

// Unlike the rows with a prepared answer, the sandbox itself judges the posted password here.
void LoginTest::wrong_password_is_authentication_wrong() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in(QString::fromStdString(sb.options().demo_email), "not the password");
    QCOMPARE(modals.texts(), QStringList({"Authentication wrong"}));
    QVERIFY(program.login_window.isVisible());
    // The login window is still usable: the right password now gets in.
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
}

// The column is an int and not a Fault so that -1 can stand for a service that was never started.
void LoginTest::no_service_is_login_failed_data() {
    QTest::addColumn<int>("fault"); // -1: nothing listens at all
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why"); // empty: the HTTPS library's own words
    // The 1500 in the expected text comes from the stall_ms set in the test below; the two have to
    // change together.
    QTest::newRow("no answer") << int(Fault::Stall) << FailureKind::TimeLimit
                               << "timed out: no byte moved for 1500 ms";
    QTest::newRow("closed at once") << int(Fault::Drop) << FailureKind::NoAnswer << "";
    QTest::newRow("cut halfway") << int(Fault::DropHalfway) << FailureKind::NoAnswer << "";
    QTest::newRow("nothing listens") << -1 << FailureKind::NoAnswer << "";
}

void LoginTest::no_service_is_login_failed() {
    QFETCH(int, fault);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    sandbox::Options options = sandbox_options();
    // Only the -1 row leaves the account service down. The same value is kept away from
    // set_fault(), since it names no Fault.
    options.start_account = fault != -1;
    sandbox::Sandbox sb(options);
    START_SANDBOX(sb);
    if (fault != -1)
        sb.set_fault(Endpoint::Login, Fault(fault));
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    // Has to be set before the sign-in starts, and shortens the wait in the row where no answer
    // comes.
    network().limits.sign_in.stall_ms = 1500;
    program.sign_in_demo(sb.options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QVERIFY(program.login_window.isVisible());
    const Failure &failure = program.login_ui.failure;
    QCOMPARE(failure.kind, kind);
    if (!why.isEmpty())
        QCOMPARE(QString::fromStdString(failure.description), why);
    // The expected line is built from the failure itself, so it also holds for rows whose wording
    // comes from the library. It must be the only line.
    QCOMPARE(console.lines, std::vector<std::string>{"request exception: " + failure.description});
    QCOMPARE(modals.messages[0].detail, QString::fromStdString(failure_details(failure)));
}

// The account service runs but shows a certificate the program has no reason to trust; the sign-in
// must end before the password hash leaves the program.
void LoginTest::unverified_service_certificate_is_refused() {
    sandbox::Options options = sandbox_options();
    options.untrusted_account_cert = true;
    sandbox::Sandbox sb(options);
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::Certificate);
    QVERIFY(sb.posted_passwords().empty()); // nothing was sent to it
    const QString lead = "The server's certificate could not be verified, so nothing was sent "
                         "to it.\n";
    // The second part is read back from the failure instead of being written out, so the test
    // fixes the leading sentence but not the description.
    QCOMPARE(modals.messages[0].detail,
             lead + QString::fromStdString(program.login_ui.failure.description));
}

// Fails the second half of a sign-in in two ways, first with no directory running and then with a
// directory that answers 500, and then checks that a retry in the same window builds the main
// window just once.
void LoginTest::unreachable_directory_keeps_token_and_retry_rebuilds() {
    sandbox::Options options = sandbox_options();
    options.start_directory = false;
    {
        // The inner scope ends this sandbox and its Program before the second pair is created.
        sandbox::Sandbox sb(options);
        START_SANDBOX(sb);
        ModalWatcher modals;
        Program program;
        program.sign_in_demo(sb.options());
        QCOMPARE(modals.texts(), QStringList({"Login failed"}));
        // The account service had already accepted the sign-in, so its token is kept although no
        // window could be opened.
        QVERIFY(!gl_access_token.empty());
        QCOMPARE(gl_access_token, sb.issued_token());
        QVERIFY(program.login_window.isVisible());
        QVERIFY(!program.main_window.isVisible());
    }
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    // The directory is reachable this time, so the failure comes from its status and not from the
    // connection.
    sb.set_reply(Endpoint::NodeList, {500, "{}"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::BadStatus);
    QCOMPARE(modals.messages[0].detail,
             QString("The server refused the request.\nthe node directory answered status 500"));
    QVERIFY(!program.main_window.centralWidget()); // nothing of the failed build is left
    // Also drops the prepared 500 answer, so the directory lists its own two nodes again.
    sb.clear_faults();
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
    QCOMPARE(program.node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    // A list view left from the failed attempt would make this two, even if the visible rows were
    // right.
    QCOMPARE(program.main_window.findChildren<QListView *>().size(), 1);
    // The token of this sandbox, not the one kept from the sandbox in the block above.
    QCOMPARE(gl_access_token, sb.issued_token());
}

// The same password is sent twice, so the two hashes can differ only through their salts.
void LoginTest::every_attempt_hashes_with_a_fresh_salt() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_reply(Endpoint::NodeList, {500, "{}"}); // keeps the login window up
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.sign_in_demo(sb.options());
    const std::vector<std::string> posted = sb.posted_passwords();
    QCOMPARE(posted.size(), size_t(2));
    QVERIFY(posted[0] != posted[1]);
    for (const std::string &hash : posted) {
        // The length of a bcrypt hash: 7 characters for "$2b$10$", 22 of salt and 31 of digest.
        // The prefix fixes the variant and a cost of 10, that is 2^10 rounds.
        QCOMPARE(hash.size(), size_t(60));
        QCOMPARE(QString::fromStdString(hash.substr(0, 7)), QString("$2b$10$"));
        // crypt_rn() works in memory supplied by the caller, which has to start zeroed.
        crypt_data data{};
        // Given a full hash as its setting, crypt_rn() takes the method, cost and salt from its
        // front and hashes the password again. An equal result proves that the posted text is a
        // hash of the demo password and not just some string of the right shape.
        const char *again =
            crypt_rn(sb.options().demo_password.c_str(), hash.c_str(), &data, sizeof data);
        // crypt_rn() returns null on failure, so the pointer is tested before the comparison.
        QVERIFY(again && hash == again);
    }
}

// Makes three attempts, one refused, one with an unusable token and one accepted, so that the text
// searched at the end covers failures as well as a success.
void LoginTest::trace_and_details_never_hold_password_hash_or_token() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    // A distinctive wrong password, so that it can be searched for separately from the demo one.
    program.sign_in(QString::fromStdString(sb.options().demo_email), "wrong-secret");
    // A number in place of the token text is a bad answer, which writes a description to the
    // console and to the details; this gives the search something to look through.
    sb.set_reply(Endpoint::Login, {200, R"({"result": true, "data": {"refresh_token": 5}})"});
    program.sign_in_demo(sb.options());
    sb.clear_faults();
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
    // What the user can read without a console goes along: the messages' details.
    std::string trace = console.all();
    for (const ShownMessage &message : modals.messages)
        trace += message.detail.toStdString() + "\n" + message.about.toStdString() + "\n";
    // Without any text the searches below would all pass and prove nothing.
    QVERIFY(!trace.empty());
    QVERIFY(trace.find("wrong-secret") == std::string::npos);
    QVERIFY(trace.find(sb.options().demo_password) == std::string::npos);
    QVERIFY(trace.find(sb.issued_token()) == std::string::npos);
    // The first 7 characters, "$2b$10$", are the same for every hash and give nothing away. The
    // search is for the remaining 53, the salt and digest.
    for (const std::string &hash : sb.posted_passwords())
        QVERIFY(trace.find(hash.substr(7)) == std::string::npos);
}

// Three outcomes are possible: the window opens quietly, it opens with the nodes read so far and a
// console line, or the sign-in fails. The last two columns tell them apart.
void LoginTest::node_list_answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("exception"); // a "request exception:" line is written
    QTest::addColumn<bool>("built");     // false: "Login failed"
    const auto row = [](const char *name, int status, const char *body, QStringList rows,
                        bool exception, bool built) {
        // The body is converted because a const char * would be stored as a QString, which doesn't
        // match the QByteArray column.
        QTest::newRow(name) << status << QByteArray(body) << rows << exception << built;
    };
    row("three nodes in order", 200,
        R"({"data": [{"dedicatedip": "10.0.0.7"}, {"dedicatedip": "10.0.0.5"}, {"dedicatedip": "10.0.0.9"}]})",
        {"10.0.0.7", "10.0.0.5", "10.0.0.9"}, false, true);
    row("duplicates kept", 200,
        R"({"data": [{"dedicatedip": "10.0.0.5"}, {"dedicatedip": "10.0.0.5"}]})",
        {"10.0.0.5", "10.0.0.5"}, false, true);
    // This row and the next five hold a data value that is empty, null, false or zero. Each counts
    // as a list without nodes, so nothing is written to the console.
    row("data empty array", 200, R"({"data": []})", {}, false, true);
    row("data null", 200, R"({"data": null})", {}, false, true);
    row("data false", 200, R"({"data": false})", {}, false, true);
    row("data zero", 200, R"({"data": 0})", {}, false, true);
    row("data empty text", 200, R"({"data": ""})", {}, false, true);
    row("data empty object", 200, R"({"data": {}})", {}, false, true);
    // An unreadable or wrongly shaped list still opens the main window, with no rows and a console
    // line. The same goes for the five rows below.
    row("not JSON", 200, "Service Unavailable", {}, true, true);
    row("JSON array", 200, R"([{"dedicatedip": "10.0.0.5"}])", {}, true, true);
    row("no data", 200, R"({"result": true})", {}, true, true);
    row("data a number", 200, R"({"data": 3})", {}, true, true);
    row("data text", 200, R"({"data": "10.0.0.5"})", {}, true, true);
    row("data an object", 200, R"({"data": {"dedicatedip": "10.0.0.5"}})", {}, true, true);
    row("third element without dedicatedip", 200,
        R"({"data": [{"dedicatedip": "10.0.0.1"}, {"dedicatedip": "10.0.0.2"}, {"ip": "10.0.0.3"}, {"dedicatedip": "10.0.0.4"}]})",
        {"10.0.0.1", "10.0.0.2"}, true, true);
    row("element not an object", 200, R"({"data": [{"dedicatedip": "10.0.0.1"}, "10.0.0.2"]})",
        {"10.0.0.1"}, true, true);
    row("dedicatedip not text", 200,
        R"({"data": [{"dedicatedip": "10.0.0.1"}, {"dedicatedip": 10}]})", {}, false, false);
    row("dedicatedip null", 200, R"({"data": [{"dedicatedip": null}]})", {}, false, false);
    // The body is a valid list, so only the status can be what turns it down.
    row("status 500", 500, R"({"data": [{"dedicatedip": "10.0.0.1"}]})", {}, false, false);
    row("status 401", 401, R"({"result": false})", {}, false, false);
}

// The prepared answer replaces only the node list, so the account service accepts the sign-in in
// every row and what differs comes from the directory.
void LoginTest::node_list_answers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, rows);
    QFETCH(bool, exception);
    QFETCH(bool, built);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_reply(Endpoint::NodeList, {status, body.toStdString()});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    bool exception_line = false;
    // rfind() with position 0 can match only at the start of the line, so the text appearing
    // further inside a line doesn't count.
    for (const std::string &line : console.lines)
        exception_line = exception_line || line.rfind("request exception: ", 0) == 0;
    QCOMPARE(program.main_window.isVisible(), built);
    // The console expectation is compared only when the window was built; for the other rows the
    // exception column has no effect.
    if (built) {
        QCOMPARE(modals.texts(), QStringList());
        QCOMPARE(program.node_rows(), rows);
        QCOMPARE(exception_line, exception);
        QVERIFY(!program.login_window.isVisible());
    } else {
        QCOMPARE(modals.texts(), QStringList({"Login failed"}));
        QVERIFY(program.login_window.isVisible());
        // The sign-in itself went through before the list was refused, so the token stays.
        QVERIFY(!gl_access_token.empty());
    }
}

void LoginTest::register_opens_registration_page() {
    UrlCatcher catcher;
    // From here on https addresses go to the catcher and no browser is started. The setting is
    // global to the process, so it also has to be taken back.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    Program program;
    program.login_ui.pushButton_2->click();
    // Done before the comparison, because a failing QCOMPARE returns from the function at once and
    // would leave the handler pointing at a destroyed catcher.
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.opened, QList<QUrl>({QUrl(QString::fromUtf8(settings::tarvel_url))}));
}

// Offscreen, no browser can be opened: the address is shown, to be selected and copied.
void LoginTest::register_without_a_browser_shows_the_address() {
    ModalWatcher modals;
    // The watcher would otherwise answer the box itself, perhaps before its text and flags could
    // be read.
    modals.answer_message_boxes = false;
    Program program;
    QString text;
    Qt::TextInteractionFlags flags;
    // click() doesn't return while the message box is open, so the box has to be read from inside
    // its own event loop, where this timer keeps firing. Declared after text and flags, the timer
    // is destroyed before the variables its lambda refers to.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                text = box->text();
                flags = box->textInteractionFlags();
                // Closing the box is what lets click() return; without it the test would hang.
                box->accept();
            }
    });
    // Started before the click, since no line after click() runs until the box is closed. Ticks
    // that find no visible box do nothing.
    reader.start(10);
    program.login_ui.pushButton_2->click();
    QCOMPARE(text, "No web browser could be opened. Register at:\n" +
                       QString::fromUtf8(settings::tarvel_url));
    // Both ways of selecting are needed to copy the address, by dragging the mouse or from the
    // keyboard alone.
    QVERIFY(flags & Qt::TextSelectableByMouse);
    QVERIFY(flags & Qt::TextSelectableByKeyboard);
}

// Supplies main() with the QApplication that the widgets need. The .moc include after it brings in
// the meta-object code for the Q_OBJECT classes defined in this source file, without which it
// wouldn't link.
QTEST_MAIN(LoginTest)
#include "test_login.moc"
