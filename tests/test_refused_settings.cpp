// SPDX-License-Identifier: Apache-2.0
// An HTTPS library that refuses a setting the client's safety rests on (one built without
// it, say): the request fails before anything is sent, and says which setting it was.
// The library's curl_easy_setopt is stood in for here, so that it refuses one option.
#include <QtTest>

#include <cstdarg>
#include <dlfcn.h>

#include <curl/curl.h>

#include "app/state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

int refused_option = -1; // a CURLoption, or none

} // namespace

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
};

void RefusedSettingsTest::refused_setting_sends_nothing_data() {
    QTest::addColumn<CURLoption>("option");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("at_sign_in"); // else on a node's second listing, once its key is known
    QTest::newRow("https only") << CURLOPT_PROTOCOLS_STR << "CURLOPT_PROTOCOLS_STR" << true;
    QTest::newRow("no proxy") << CURLOPT_PROXY << "CURLOPT_PROXY" << true;
    QTest::newRow("peer verified") << CURLOPT_SSL_VERIFYPEER << "CURLOPT_SSL_VERIFYPEER" << true;
    QTest::newRow("host verified") << CURLOPT_SSL_VERIFYHOST << "CURLOPT_SSL_VERIFYHOST" << true;
    QTest::newRow("roots") << CURLOPT_CAINFO << "CURLOPT_CAINFO" << true;
    QTest::newRow("lowest speed") << CURLOPT_LOW_SPEED_LIMIT << "CURLOPT_LOW_SPEED_LIMIT" << true;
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

QTEST_MAIN(RefusedSettingsTest)
#include "test_refused_settings.moc"
