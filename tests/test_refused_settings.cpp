// SPDX-License-Identifier: Apache-2.0
// An HTTPS library that refuses a setting the client's safety rests on (one built without
// it, say): the request fails before anything is sent, and says which setting it was. And
// one whose multi interface fails a call: the request never counts as answered.
// The library's curl_easy_setopt and multi calls are stood in for (tests/refusing_curl), to
// fail on demand.
#include <QtTest>

#include <curl/curl.h>

#include "state.h"
#include "tests/failure_kind.h"
#include "tests/refusing_curl.h"
#include "tests/support.h"

using sandbox::Endpoint;

Q_DECLARE_METATYPE(CURLoption)

class RefusedSettingsTest : public QObject {
    Q_OBJECT
  private slots:
    void refused_setting_sends_nothing_data();
    void refused_setting_sends_nothing();
    void failed_library_call_is_no_answer_data();
    void failed_library_call_is_no_answer();
};

void RefusedSettingsTest::refused_setting_sends_nothing_data() {
    QTest::addColumn<CURLoption>("option");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("at_sign_in"); // else on a node's second listing, once its key is known
    QTest::newRow("https only") << CURLOPT_PROTOCOLS_STR << "CURLOPT_PROTOCOLS_STR" << true;
    QTest::newRow("the proxy") << CURLOPT_PROXY << "CURLOPT_PROXY" << true;
    QTest::newRow("peer verified") << CURLOPT_SSL_VERIFYPEER << "CURLOPT_SSL_VERIFYPEER" << true;
    QTest::newRow("host verified") << CURLOPT_SSL_VERIFYHOST << "CURLOPT_SSL_VERIFYHOST" << true;
    QTest::newRow("roots") << CURLOPT_CAINFO << "CURLOPT_CAINFO" << true;
    QTest::newRow("the proxy's rules alone") << CURLOPT_NOPROXY << "CURLOPT_NOPROXY" << true;
    QTest::newRow("pinned node key")
        << CURLOPT_PINNEDPUBLICKEY << "CURLOPT_PINNEDPUBLICKEY" << false;
}

void RefusedSettingsTest::refused_setting_sends_nothing() {
    QFETCH(CURLoption, option);
    QFETCH(QString, name);
    QFETCH(bool, at_sign_in);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    if (!at_sign_in) {
        program.sign_in_demo(sb.options());
        program.select_node(0);
        modals.messages.clear();
        sb.clear_requests();
    }
    vellicor_refused_option = int(option);
    if (at_sign_in)
        program.sign_in_demo(sb.options());
    else
        program.select_node(0);
    vellicor_refused_option = -1;

    const std::string why = "the HTTPS library refused " + name.toStdString() + ": " +
                            curl_easy_strerror(CURLE_NOT_BUILT_IN);
    const Failure &failure = at_sign_in ? program.login_ui.failure : program.main_ui.failure;
    QCOMPARE(failure.kind, FailureKind::ClientSetup);
    QCOMPARE(failure.description, why);
    QVERIFY2(console.has("request exception: " + why), console.all().c_str());
    QCOMPARE(modals.texts(), at_sign_in ? QStringList({"Login failed"})
                                        : QStringList({"Selected  vps 127.0.0.2to upload"}));
    QCOMPARE(sb.requests().size(), size_t(0));

    // The next request, with the library whole again, goes out as usual.
    if (at_sign_in)
        program.sign_in_demo(sb.options());
    else
        program.select_node(0);
    QCOMPARE(sb.requests().size(), size_t(at_sign_in ? 2 : 1)); // sign-in and node list
}

Q_DECLARE_METATYPE(Failing)

void RefusedSettingsTest::failed_library_call_is_no_answer_data() {
    QTest::addColumn<Failing>("call");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("sent"); // whether the request reached the account service
    QTest::newRow("the request not taken")
        << Failing::AddHandle << FailureKind::ClientSetup
        << "the HTTPS library refused the request: Out of memory" << false;
    QTest::newRow("the transfer failing")
        << Failing::SocketAction << FailureKind::NoAnswer
        << "the HTTPS library failed the request: Internal error" << false;
    QTest::newRow("the event loop's callbacks refused")
        << Failing::MultiOption << FailureKind::ClientSetup
        << "the HTTPS library refused CURLMOPT_SOCKETFUNCTION: Unknown option" << false;
    QTest::newRow("the end without a result")
        << Failing::NoResult << FailureKind::NoAnswer
        << "the HTTPS library failed the request: it ended the request without a result" << true;
}

// A sign-in whose request a multi call failed: "Login failed", with the cause; never a token,
// never the main window.
void RefusedSettingsTest::failed_library_call_is_no_answer() {
    QFETCH(Failing, call);
    QFETCH(FailureKind, kind);
    QFETCH(QString, why);
    QFETCH(bool, sent);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    vellicor_failing_call = int(call);
    program.sign_in_demo(sb.options());
    vellicor_failing_call = int(Failing::None);
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, kind);
    QCOMPARE(QString::fromStdString(program.login_ui.failure.description), why);
    QVERIFY(!program.main_window.isVisible());
    QVERIFY(gl_access_token.empty());
    if (!sent)
        QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(0));
    // The library whole again: the next sign-in goes through.
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
}

QTEST_MAIN(RefusedSettingsTest)
#include "test_refused_settings.moc"
