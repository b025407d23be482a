// SPDX-License-Identifier: Apache-2.0
// An HTTPS library that refuses a setting the client's safety rests on (one built without
// it, say): the request fails before anything is sent, and says which setting it was. And
// one whose multi interface fails a call: the request never counts as answered.
// The library's curl_easy_setopt and multi calls are stood in for here, to fail on demand.
#include <QtTest>

#include <cstdarg>
#include <dlfcn.h>

#include <curl/curl.h>

#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

int refused_option = -1; // a CURLoption, or none

// Which multi call fails, and how.
enum class Failing { None, AddHandle, Perform, Poll, NoResult };
Failing failing = Failing::None;

template <class Function> Function next_definition(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    if (failing == Failing::AddHandle)
        return CURLM_OUT_OF_MEMORY;
    static const auto library =
        next_definition<CURLMcode (*)(CURLM *, CURL *)>("curl_multi_add_handle");
    return library(multi, easy);
}

extern "C" CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    static const auto library =
        next_definition<CURLMcode (*)(CURLM *, int *)>("curl_multi_perform");
    const CURLMcode code = library(multi, running);
    if (failing == Failing::Perform && code == CURLM_OK && *running > 0)
        return CURLM_INTERNAL_ERROR; // once the request is under way
    return code;
}

extern "C" CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extra_count,
                                     int timeout_ms, int *ready) {
    if (failing == Failing::Poll)
        return CURLM_INTERNAL_ERROR;
    static const auto library =
        next_definition<CURLMcode (*)(CURLM *, curl_waitfd[], unsigned, int, int *)>(
            "curl_multi_poll");
    return library(multi, extra, extra_count, timeout_ms, ready);
}

extern "C" CURLMsg *curl_multi_info_read(CURLM *multi, int *queued) {
    static const auto library =
        next_definition<CURLMsg *(*)(CURLM *, int *)>("curl_multi_info_read");
    CURLMsg *message = library(multi, queued);
    if (failing == Failing::NoResult) { // the transfer's end, said to no one
        while (message)
            message = library(multi, queued);
    }
    return message;
}

#undef curl_easy_setopt // curl.h's type-checking wrapper
extern "C" CURLcode curl_easy_setopt(CURL *easy, CURLoption option, ...) {
    // Every option takes one long, pointer or curl_off_t, each one machine word here.
    static_assert(sizeof(long) == sizeof(void *) && sizeof(curl_off_t) == sizeof(void *));
    va_list arguments;
    va_start(arguments, option);
    void *value = va_arg(arguments, void *);
    va_end(arguments);
    if (int(option) == refused_option)
        return CURLE_NOT_BUILT_IN;
    using Setopt = CURLcode (*)(CURL *, CURLoption, ...);
    static const auto library = reinterpret_cast<Setopt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    return library(easy, option, value);
}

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
    refused_option = int(option);
    if (at_sign_in)
        program.sign_in_demo(sb.options());
    else
        program.select_node(0);
    refused_option = -1;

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
        << Failing::Perform << FailureKind::NoAnswer
        << "the HTTPS library failed the request: Internal error" << false;
    QTest::newRow("the wait failing")
        << Failing::Poll << FailureKind::NoAnswer
        << "the HTTPS library failed the request: Internal error" << false;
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
    failing = call;
    program.sign_in_demo(sb.options());
    failing = Failing::None;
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
