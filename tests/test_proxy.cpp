// SPDX-License-Identifier: Apache-2.0
// Requests through an office's HTTP proxy, as the environment names it: the rules that pick
// the proxy, and a CONNECT proxy on loopback that carries, refuses or intercepts the
// requests to the sandbox.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "https.h"
#include "network.h"
#include "proxy.h"
#include "sandbox/proxy.h"
#include "settings.h"
#include "state.h"
#include "tests/failure_kind.h"
#include "tests/support.h"

using sandbox::ConnectProxy;
using sandbox::Endpoint;

namespace {

constexpr int proxy_port = 3128;
const QString proxy_url = QStringLiteral("http://127.0.0.1:3128");

const char *const proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                       "no_proxy",    "NO_PROXY",    "http_proxy"};

// Sets the proxy variables for as long as it lives, and clears every other one. (A Program
// clears them all when it starts, whatever the environment of the tests holds.)
class ProxyEnvironment {
  public:
    using Values = std::map<QByteArray, QByteArray>;
    explicit ProxyEnvironment(const Values &values) {
        for (const char *name : proxy_variables)
            qunsetenv(name);
        for (const auto &[name, value] : values)
            qputenv(name.constData(), value);
    }
    ~ProxyEnvironment() {
        for (const char *name : proxy_variables)
            qunsetenv(name);
    }
};

// A SOCKS5 proxy that takes every connection and answers each request "connection refused",
// as one that cannot reach the server does.
class RefusingSocksProxy {
  public:
    enum class Refuses {
        Server,      // signed in with no authentication, it cannot reach the server
        User,        // it asks for a user name and password, and refuses any
        EveryMethod, // it takes none of the ways of signing in offered
    };
    explicit RefusingSocksProxy(int port, Refuses refuses = Refuses::Server) : refuses_(refuses) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ =
            ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }
    ~RefusingSocksProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    bool listening() const { return listening_; }

  private:
    static bool read_exactly(int fd, unsigned char *into, size_t length) {
        for (size_t got = 0; got < length;) {
            const ssize_t n = ::read(fd, into + got, length - got);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }
    void answer(int fd) const {
        unsigned char bytes[600];
        // Greeting: version, method count, methods; "no authentication" chosen, or the user
        // name and password (2) if offered, or none of them (255).
        if (!read_exactly(fd, bytes, 2) || !read_exactly(fd, bytes + 2, bytes[1]))
            return;
        const bool offers_password =
            std::find(bytes + 2, bytes + 2 + bytes[1], 2) != bytes + 2 + bytes[1];
        unsigned char chosen[] = {5, 0};
        if (refuses_ == Refuses::EveryMethod || (refuses_ == Refuses::User && !offers_password))
            chosen[1] = 255;
        else if (refuses_ == Refuses::User)
            chosen[1] = 2;
        if (::write(fd, chosen, sizeof chosen) != sizeof chosen || chosen[1] == 255)
            return;
        if (chosen[1] == 2) {
            // Version 1, the user name and the password, each after its length: refused.
            if (!read_exactly(fd, bytes, 2) || !read_exactly(fd, bytes + 2, bytes[1] + 1u) ||
                !read_exactly(fd, bytes + 3 + bytes[1], bytes[2 + bytes[1]]))
                return;
            const unsigned char refused[] = {1, 1};
            [[maybe_unused]] const ssize_t written = ::write(fd, refused, sizeof refused);
            return;
        }
        // Request: version, command, reserved, address type, address, port.
        if (!read_exactly(fd, bytes, 4))
            return;
        size_t length = bytes[3] == 1 ? 4 : bytes[3] == 4 ? 16 : 0;
        if (bytes[3] == 3 && read_exactly(fd, bytes + 4, 1))
            length = bytes[4];
        if (!read_exactly(fd, bytes + 5, length + 2))
            return;
        const unsigned char refused[] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
        [[maybe_unused]] const ssize_t written = ::write(fd, refused, sizeof refused);
    }
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            answer(fd);
            ::close(fd);
        }
    }
    const Refuses refuses_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

Environment table(std::map<std::string, std::string> values) {
    return [values](const char *name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

} // namespace

class ProxyTest : public QObject {
    Q_OBJECT
  private slots:
    void the_proxy_a_host_goes_through_data();
    void the_proxy_a_host_goes_through();
    void proxy_value_is_read_as_libcurl_reads_it_data();
    void proxy_value_is_read_as_libcurl_reads_it();
    void proxy_carries_every_request_data();
    void proxy_carries_every_request();
    void no_proxy_sends_the_node_direct();
    void complete_through_the_proxy_waits_for_the_node();
    void intercepting_proxy_is_refused();
    void refusing_proxy_fails_with_its_cause_data();
    void refusing_proxy_fails_with_its_cause();
    void socks_proxy_that_cannot_reach_the_server_says_so();
    void socks_proxy_that_refuses_to_sign_in_says_so_data();
    void socks_proxy_that_refuses_to_sign_in_says_so();
    void proxy_secrets_show_in_no_text_data();
    void proxy_secrets_show_in_no_text();
    void proxy_credentials_reach_the_proxy_alone_data();
    void proxy_credentials_reach_the_proxy_alone();
    void failure_texts_do_not_depend_on_the_secrets();
};

void ProxyTest::the_proxy_a_host_goes_through_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("https_proxy");
    QTest::addColumn<QString>("all_proxy");
    QTest::addColumn<QString>("no_proxy");
    QTest::addColumn<QString>("proxy"); // "variable=url", or empty for none
    const auto row = [](const char *name, const char *host, const char *https, const char *all,
                        const char *no, const char *proxy) {
        QTest::newRow(name) << host << https << all << no << proxy;
    };
    const char *p = "http://p:3128";
    row("none set", "nodes.example", "", "", "", "");
    row("https_proxy", "nodes.example", p, "", "", "https_proxy=http://p:3128");
    row("all_proxy alone", "nodes.example", "", "socks5://s:1080", "", "all_proxy=socks5://s:1080");
    row("https_proxy before all_proxy", "a.example", p, "socks5://s:1080", "",
        "https_proxy=http://p:3128");
    row("no_proxy names the host", "nodes.example", p, "", "nodes.example", "");
    row("no_proxy names its domain", "a.nodes.example", p, "", "nodes.example", "");
    row("leading dot", "a.nodes.example", p, "", ".nodes.example", "");
    row("a look-alike is not in the domain", "evilnodes.example", p, "", "nodes.example",
        "https_proxy=http://p:3128");
    row("among others, case and spaces", "A.Nodes.Example.", p, "", "x.example, NODES.example ",
        "");
    row("separated by spaces alone", "nodes.example", p, "", "x.example nodes.example", "");
    row("separated by a tab", "127.0.0.2", p, "", "10.0.0.0/8\t127.0.0.2", "");
    row("star", "anything.example", p, "", "*", "");
    row("an address", "127.0.0.2", p, "", "127.0.0.2", "");
    row("another address", "127.0.0.3", p, "", "127.0.0.2", "https_proxy=http://p:3128");
    row("a range", "10.1.2.3", p, "", "10.0.0.0/8", "");
    row("outside the range", "11.1.2.3", p, "", "10.0.0.0/8", "https_proxy=http://p:3128");
    row("an IPv6 address in brackets", "[::1]", p, "", "::1", "");
    row("an IPv6 range", "fd00::5", p, "", "fd00::/8", "");
    row("a name does not cover an address", "127.0.0.2", p, "", "localhost",
        "https_proxy=http://p:3128");
}

void ProxyTest::the_proxy_a_host_goes_through() {
    QFETCH(QString, host);
    QFETCH(QString, https_proxy);
    QFETCH(QString, all_proxy);
    QFETCH(QString, no_proxy);
    QFETCH(QString, proxy);
    std::map<std::string, std::string> values;
    if (!https_proxy.isEmpty())
        values["https_proxy"] = https_proxy.toStdString();
    if (!all_proxy.isEmpty())
        values["all_proxy"] = all_proxy.toStdString();
    if (!no_proxy.isEmpty())
        values["no_proxy"] = no_proxy.toStdString();
    const std::optional<Proxy> chosen = proxy_for(host.toStdString(), table(values));
    QCOMPARE(chosen ? QString::fromStdString(chosen->variable + "=" + chosen->address())
                    : QString(),
             proxy);
}

void ProxyTest::proxy_value_is_read_as_libcurl_reads_it_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("read"); // "address user:password", "address" alone, or "invalid"
    const auto row = [](const char *name, const char *value, const char *read) {
        QTest::newRow(name) << QByteArray(value) << QString(read);
    };
    row("address and port", "http://proxy.example:3128", "http://proxy.example:3128");
    row("no scheme: http", "proxy.example:3128", "http://proxy.example:3128");
    row("no port: libcurl's 1080", "http://proxy.example", "http://proxy.example:1080");
    row("https: 443", "https://proxy.example", "https://proxy.example:443");
    row("scheme in capitals", "SOCKS5H://s:1080", "socks5h://s:1080");
    row("a slash after the port", "http://proxy.example:3128/", "http://proxy.example:3128");
    row("IPv6", "http://[::1]:3128", "http://[::1]:3128");
    row("credentials", "http://alice:s3cret@p:3128", "http://p:3128 alice:s3cret");
    row("credentials decoded", "http://al%40ce:s3%2Fc%3Fr%23t@p:3128",
        "http://p:3128 al@ce:s3/c?r#t");
    row("one-letter user", "http://a@p:3128", "http://p:3128 a:");
    row("empty user", "http://:pw@p:3128", "http://p:3128 :pw");
    row("control character in the user, encoded", "http://a%15b:pw@127.0.0.1:3128", "invalid");
    row("control character in the password, encoded", "http://ab:p%0Aw@127.0.0.1:3128", "invalid");
    row("control character in the password, raw", "http://ab:p\tw@127.0.0.1:3128", "invalid");
    row("NUL in the user, encoded", "http://a%00b:pw@127.0.0.1:3128", "invalid");
    row("control character in the host, encoded", "http://pro%0Dxy:3128", "invalid");
    row("control character in the host, raw", "http://pro\x7fxy:3128", "invalid");
    row("'?' in the user", "http://pa55word?@127.0.0.1:3128", "invalid");
    row("'#' in the user", "http://pa55#word@127.0.0.1:3128", "invalid");
    row("'/' in the user", "http://al/ice:secret@127.0.0.1:3128", "invalid");
    row("'/' in the password", "http://alice:s3/cret@127.0.0.1:3128", "invalid");
    row("'@' in the password", "http://alice:s3@cret@127.0.0.1:3128", "invalid");
    row("bracket unclosed", "http://user:pw@[::1:3128", "invalid");
    row("IPv6 without brackets", "http://user:pw@::1:3128", "invalid");
    row("a scheme proxies do not take", "ftp://alice:s3cret@127.0.0.1:2121", "invalid");
    row("port out of range", "http://alice:s3cret@127.0.0.1:99999", "invalid");
    row("port 0", "http://127.0.0.1:0", "invalid");
    row("a path", "http://127.0.0.1:3128/proxy", "invalid");
    row("a query", "http://127.0.0.1:3128?x", "invalid");
    row("no host", "http://:3128", "invalid");
}

void ProxyTest::proxy_value_is_read_as_libcurl_reads_it() {
    QFETCH(QByteArray, value);
    QFETCH(QString, read);
    const Proxy proxy = read_proxy("https_proxy", value.toStdString());
    QCOMPARE(proxy.variable, std::string("https_proxy"));
    QString got = QStringLiteral("invalid");
    if (proxy.valid) {
        got = QString::fromStdString(proxy.address());
        if (proxy.has_user)
            got += QString::fromStdString(" " + proxy.user + ":" + proxy.password);
    }
    QCOMPARE(got, read);
}

void ProxyTest::proxy_carries_every_request_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("https_proxy") << QByteArray("https_proxy");
    QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY");
    QTest::newRow("all_proxy") << QByteArray("all_proxy");
}

// Sign-in, node list, a listing and an upload, all through the proxy's tunnels.
void ProxyTest::proxy_carries_every_request() {
    QFETCH(QByteArray, variable);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy proxy(proxy_port);
    std::string error;
    QVERIFY2(proxy.start(&error), error.c_str());
    ModalWatcher modals;
    Program program;
    const ProxyEnvironment environment(ProxyEnvironment::Values{{variable, proxy_url.toUtf8()}});
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
    program.select_node(0);
    QTemporaryDir dir;
    QFile file(dir.filePath("a.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(5 << 20));
    file.close();
    modals.messages.clear();
    program.upload(modals, file.fileName());
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QCOMPARE(sb.object_bytes("127.0.0.2", "a.bin")->size(), size_t(5 << 20));
    const std::vector<std::string> tunnels = proxy.tunnels();
    const auto went = [&](const std::string &target) {
        return std::find(tunnels.begin(), tunnels.end(), target) != tunnels.end();
    };
    QVERIFY(went("127.0.0.1:8443")); // sign-in
    QVERIFY(went("localhost:8444")); // node list
    QVERIFY(went("127.0.0.2:443"));  // the listing's and the upload's
}

// no_proxy names the node: its requests go straight to it; the services' go through.
void ProxyTest::no_proxy_sends_the_node_direct() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy proxy(proxy_port);
    QVERIFY(proxy.start());
    ModalWatcher modals;
    Program program;
    const ProxyEnvironment environment(
        ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}, {"no_proxy", "127.0.0.2"}});
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(1));
    const std::vector<std::string> tunnels = proxy.tunnels();
    QCOMPARE(tunnels, std::vector<std::string>({"127.0.0.1:8443", "localhost:8444"}));
}

// The proxy's "200 Connection established" is not the node's answer: a node that takes
// longer than the stall limit to complete is still waited for.
void ProxyTest::complete_through_the_proxy_waits_for_the_node() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy proxy(proxy_port);
    QVERIFY(proxy.start());
    ModalWatcher modals;
    Program program;
    const ProxyEnvironment environment(
        ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}});
    program.sign_in_demo(sb.options());
    program.select_node(0);
    network().limits.complete.stall_ms = 1000;
    sb.set_delay(Endpoint::Complete, 2500);
    QTemporaryDir dir;
    write_file(dir.filePath("a.bin"), 5 << 20);
    modals.messages.clear();
    program.upload(modals, dir.filePath("a.bin"));
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(!proxy.tunnels().empty());
}

// A proxy that answers TLS itself, with its own certificate: the account service does not
// verify, and a node whose key the client knows presents another.
void ProxyTest::intercepting_proxy_is_refused() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy proxy(proxy_port);
    QVERIFY(proxy.start());
    proxy.set_mode(ConnectProxy::Mode::Intercept);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    {
        const ProxyEnvironment environment(
            ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}});
        program.sign_in_demo(sb.options());
    }
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::Certificate);
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(0));

    // Direct, the node's key is learnt; through the proxy, the key differs.
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    const ProxyEnvironment environment(
        ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}});
    program.select_node(0);
    QCOMPARE(program.main_ui.failure.kind, FailureKind::PinnedKeyChanged);
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(1));
    QVERIFY(console.has("Failed"));
}

void ProxyTest::refusing_proxy_fails_with_its_cause_data() {
    QTest::addColumn<int>("mode"); // -1: nothing listens there
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("plainly"); // in sight, under "Login failed"
    QTest::newRow("407, no user name in the setting")
        << int(ConnectProxy::Mode::Refuse407) << proxy_url
        << "the proxy http://127.0.0.1:3128 (from https_proxy) asks for a user name and "
           "password: status 407"
        << "The proxy at http://127.0.0.1:3128 asks for a user name and password; https_proxy "
           "has none.";
    QTest::newRow("407 to the user name and password sent")
        << int(ConnectProxy::Mode::Refuse407) << "http://me:wrong@127.0.0.1:3128"
        << "the proxy http://127.0.0.1:3128 (from https_proxy) refused the user name and "
           "password: status 407"
        << "The proxy at http://127.0.0.1:3128 refused the user name and password in "
           "https_proxy.";
    QTest::newRow("502") << int(ConnectProxy::Mode::Refuse502) << proxy_url
                         << "the proxy http://127.0.0.1:3128 (from https_proxy) refused the "
                            "tunnel: status 502"
                         << "The proxy http://127.0.0.1:3128 (from https_proxy) refused the "
                            "connection (status 502).";
    QTest::newRow("not there, its password not shown")
        << -1 << "http://me:secret@127.0.0.1:3999"
        << "cannot reach the proxy http://127.0.0.1:3999 (from https_proxy): "
        << "Cannot reach the proxy http://127.0.0.1:3999 (from https_proxy).";
}

void ProxyTest::refusing_proxy_fails_with_its_cause() {
    QFETCH(int, mode);
    QFETCH(QString, proxy);
    QFETCH(QString, cause);
    QFETCH(QString, plainly);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy office(proxy_port);
    QVERIFY(office.start());
    if (mode >= 0)
        office.set_mode(ConnectProxy::Mode(mode));
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    const ProxyEnvironment environment(ProxyEnvironment::Values{{"https_proxy", proxy.toUtf8()}});
    program.sign_in_demo(sb.options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::Proxy);
    const QString said = QString::fromStdString(program.login_ui.failure.description);
    QVERIFY2(said.startsWith(cause), qPrintable(said));
    QCOMPARE(modals.messages[0].about, plainly);
    QCOMPARE(modals.messages[0].detail,
             "The proxy could not be reached, or refused the connection.\n" + said);
    QVERIFY(!console.all().empty() && console.all().find("secret") == std::string::npos);
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(0));
}

// The SOCKS proxy was reached; the server was not, by it.
void ProxyTest::socks_proxy_that_cannot_reach_the_server_says_so() {
    RefusingSocksProxy socks(1080);
    QVERIFY(socks.listening());
    ModalWatcher modals;
    Program program;
    const ProxyEnvironment environment(
        ProxyEnvironment::Values{{"https_proxy", "socks5://127.0.0.1:1080"}});
    program.sign_in_demo(sandbox_options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    const QString said = QString::fromStdString(program.login_ui.failure.description);
    QVERIFY2(said.startsWith("the proxy socks5://127.0.0.1:1080 (from https_proxy) could not "
                             "reach 127.0.0.1: "),
             qPrintable(said));
    QCOMPARE(modals.messages[0].about,
             QString("The proxy socks5://127.0.0.1:1080 (from https_proxy) could not reach "
                     "127.0.0.1."));
}

void ProxyTest::socks_proxy_that_refuses_to_sign_in_says_so_data() {
    QTest::addColumn<int>("refuses");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("plainly");
    using Refuses = RefusingSocksProxy::Refuses;
    QTest::newRow("the user name and password refused")
        << int(Refuses::User) << "socks5://me:wrong@127.0.0.1:1080"
        << "the proxy socks5://127.0.0.1:1080 (from https_proxy) refused the user name and "
           "password: "
        << "The proxy at socks5://127.0.0.1:1080 refused the user name and password in "
           "https_proxy.";
    QTest::newRow("a user name asked for, none in the setting")
        << int(Refuses::User) << "socks5://127.0.0.1:1080"
        << "the proxy socks5://127.0.0.1:1080 (from https_proxy) asks for a user name and "
           "password: "
        << "The proxy at socks5://127.0.0.1:1080 asks for a user name and password; https_proxy "
           "has none.";
    QTest::newRow("every way of signing in refused")
        << int(Refuses::EveryMethod) << "socks5://me:pass@127.0.0.1:1080"
        << "the proxy socks5://127.0.0.1:1080 (from https_proxy) accepts no way of signing in "
           "that was offered: "
        << "The proxy at socks5://127.0.0.1:1080 accepts neither a user name and password nor "
           "none as a way of signing in.";
}

// The SOCKS proxy was reached, and would not let the program in: not the text of a proxy
// that is not there.
void ProxyTest::socks_proxy_that_refuses_to_sign_in_says_so() {
    QFETCH(int, refuses);
    QFETCH(QString, proxy);
    QFETCH(QString, cause);
    QFETCH(QString, plainly);
    RefusingSocksProxy socks(1080, RefusingSocksProxy::Refuses(refuses));
    QVERIFY(socks.listening());
    ModalWatcher modals;
    Program program;
    const ProxyEnvironment environment(ProxyEnvironment::Values{{"https_proxy", proxy.toUtf8()}});
    program.sign_in_demo(sandbox_options());
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::Proxy);
    const QString said = QString::fromStdString(program.login_ui.failure.description);
    QVERIFY2(said.startsWith(cause), qPrintable(said));
    QVERIFY(!said.contains("wrong") && !said.contains("pass@"));
    QCOMPARE(modals.messages[0].about, plainly);
}

void ProxyTest::proxy_secrets_show_in_no_text_data() {
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<bool>("refused");        // else read, and not there (port 3129)
    QTest::addColumn<QStringList>("secrets"); // none of them may show anywhere
    const auto row = [](const char *name, const char *proxy, bool refused, QStringList secrets) {
        QTest::newRow(name) << QByteArray(proxy) << refused << secrets;
    };
    const QStringList plain{"alice", "s3cret"};
    // Values that are no proxy address, naming the office's proxy that listens: nothing may
    // reach it, nor the server around it.
    row("a scheme proxies do not take", "ftp://alice:s3cret@127.0.0.1:3128", true, plain);
    row("port out of range", "http://alice:s3cret@127.0.0.1:99999", true, plain);
    row("control character in the user, encoded", "http://al%15ce:pa55word@127.0.0.1:3128", true,
        {"al%15ce",
         "al\x15"
         "ce",
         "pa55word"});
    row("control character in the password, encoded", "http://alice:pa%0Ass@127.0.0.1:3128", true,
        {"alice", "pa%0Ass", "pa\nss"});
    row("control character in the password, raw", "http://alice:pa\tss@127.0.0.1:3128", true,
        {"alice", "pa\tss"});
    row("control character in the host, encoded", "http://alice:s3cret@127.0.0.%0D1:3128", true,
        plain);
    row("'?' in the user", "http://pa55word?@127.0.0.1:3128", true, {"pa55word"});
    row("'#' in the user", "http://pa55#word@127.0.0.1:3128", true, {"pa55#word", "pa55"});
    row("'/' in the user", "http://al/ice:secret@127.0.0.1:3128", true,
        {"al/ice", "ice:secret", "secret"});
    row("'/' in the password", "http://alice:s3/cret@127.0.0.1:3128", true,
        {"alice", "s3/cret", "cret"});
    row("'?' in the password", "http://alice:s3?cret@127.0.0.1:3128", true, {"alice", "s3?cret"});
    row("'#' in the password", "http://alice:s3#cret@127.0.0.1:3128", true, {"alice", "s3#cret"});
    row("'@' in the password", "http://alice:s3@cret@127.0.0.1:3128", true, {"alice", "s3@cret"});
    row("IPv6 without brackets", "http://alice:s3cret@::1:3128", true, plain);
    row("IPv6 bracket unclosed", "http://alice:s3cret@[::1:3128", true, plain);
    // Proxy addresses where nothing listens.
    row("no scheme", "alice:s3cret@127.0.0.1:3129", false, plain);
    row("%40 in the password", "http://alice:s3%40cret@127.0.0.1:3129", false,
        {"alice", "s3%40cret", "s3@cret"});
    row("IPv6 in brackets", "http://alice:s3cret@[::1]:3129", false, plain);
    row("empty user", "http://:s3cret@127.0.0.1:3129", false, {"s3cret"});
    row("SOCKS", "socks5://alice:s3cret@127.0.0.1:3129", false, plain);
}

// A proxy value against a sign-in, a listing and an upload: one that is no proxy address is
// refused with its cause before anything is sent, to the proxy or around it; its user and
// password show in no box and no console line. Then a working proxy: the requests after a
// failure behave as on a fresh start.
void ProxyTest::proxy_secrets_show_in_no_text() {
    QFETCH(QByteArray, proxy);
    QFETCH(bool, refused);
    QFETCH(QStringList, secrets);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy office(proxy_port);
    QVERIFY(office.start());
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    QTemporaryDir dir;
    QFile file(dir.filePath("a.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
    file.close();
    {
        const ProxyEnvironment bad(ProxyEnvironment::Values{{"https_proxy", proxy}});
        program.sign_in_demo(sb.options());
    }
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(modals.messages[0].about,
             refused ? QString("The proxy setting in https_proxy is not a valid proxy address.")
                     : QString("Cannot reach the proxy %1 (from https_proxy).")
                           .arg(QString::fromStdString(
                               read_proxy("https_proxy", proxy.toStdString()).address())));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(0));
    program.sign_in_demo(sb.options()); // no proxy
    QVERIFY(program.main_window.isVisible());
    const size_t listings = requests_of(sb, Endpoint::Listing).size();
    {
        const ProxyEnvironment bad(ProxyEnvironment::Values{{"https_proxy", proxy}});
        program.select_node(0);
        program.upload(modals, file.fileName());
    }
    QCOMPARE(modals.texts(),
             QStringList({"Login failed", "Selected  vps 127.0.0.2to upload", "Upload Failed"}));
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), listings);
    QCOMPARE(requests_of(sb, Endpoint::Open).size(), size_t(0));
    QVERIFY(office.tunnels().empty());
    QString everything = QString::fromStdString(console.all());
    for (const ShownMessage &message : modals.messages)
        everything += message.title + message.text + message.about + message.detail;
    for (const QString &secret : secrets)
        QVERIFY2(!everything.contains(secret), qPrintable(secret + " in:\n" + everything));

    modals.messages.clear();
    const ProxyEnvironment good(ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}});
    program.select_node(0);
    program.upload(modals, file.fileName());
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload", "Upload success"}));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(console.has("first contact with 127.0.0.2 through the proxy http://127.0.0.1:3128: "
                        "its key is taken as it is shown"));
}

void ProxyTest::proxy_credentials_reach_the_proxy_alone_data() {
    QTest::addColumn<QByteArray>("user_part");   // as in the value, before the '@'
    QTest::addColumn<QByteArray>("credentials"); // as the proxy receives them, decoded
    QTest::newRow("one letter each") << QByteArray("a:b") << QByteArray("a:b");
    QTest::newRow("a user alone") << QByteArray("a") << QByteArray("a:");
    QTest::newRow("empty user") << QByteArray(":s3cret") << QByteArray(":s3cret");
    QTest::newRow("encoded '@', ':', '/' and '%'")
        << QByteArray("al%40ce:s%3A3%2Fc%25t") << QByteArray("al@ce:s:3/c%t");
    QTest::newRow("beyond ASCII") << QByteArray("J%C3%B6rg:pw") << QByteArray("J\xc3\xb6rg:pw");
}

// Through the office's proxy, the credentials go as the proxy's Basic authorization, decoded
// once; texts are not touched by them, a one-letter user's included.
void ProxyTest::proxy_credentials_reach_the_proxy_alone() {
    QFETCH(QByteArray, user_part);
    QFETCH(QByteArray, credentials);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ConnectProxy office(proxy_port);
    QVERIFY(office.start());
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    const ProxyEnvironment environment(
        ProxyEnvironment::Values{{"https_proxy", "http://" + user_part + "@127.0.0.1:3128"}});
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
    const std::vector<std::string> authorizations = office.authorizations();
    QVERIFY(!authorizations.empty());
    for (const std::string &authorization : authorizations)
        QCOMPARE(QByteArray::fromStdString(authorization), "Basic " + credentials.toBase64());
    QVERIFY2(console.all().find("***") == std::string::npos, console.all().c_str());
    QVERIFY(console.has("first contact with 127.0.0.2 through the proxy http://127.0.0.1:3128: "
                        "its key is taken as it is shown"));
}

// Random users and passwords, each against a twin of the same shape with other letters and
// digits: the failures say the same, so no text depends on a secret, nor quotes it.
void ProxyTest::failure_texts_do_not_depend_on_the_secrets() {
    std::mt19937 random(20270102);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                 "%?#/@:;[]!$&'()*+,=-._~ ";
    const auto pick = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            if (random() % 8 == 0) { // an escape, perhaps of a control character
                static const char *const escapes[] = {"%40", "%3A", "%2F", "%0A",   "%15",
                                                      "%00", "%7F", "%25", "%C3%A9"};
                text += escapes[random() % 9];
            } else {
                text += alphabet[random() % alphabet.size()];
            }
        }
        return text;
    };
    // Letters to other letters and digits to other digits, escapes kept whole.
    const auto twin_of = [](const std::string &text) {
        std::string twin = text;
        for (size_t i = 0; i < twin.size(); ++i) {
            if (twin[i] == '%') {
                i += 2;
                continue;
            }
            const auto c = static_cast<unsigned char>(twin[i]);
            if (std::islower(c))
                twin[i] = char('a' + (c - 'a' + 7) % 26);
            else if (std::isupper(c))
                twin[i] = char('A' + (c - 'A' + 11) % 26);
            else if (std::isdigit(c))
                twin[i] = char('0' + (c - '0' + 3) % 10);
        }
        return twin;
    };
    const auto texts_for = [](const std::string &user_part) {
        const ProxyEnvironment environment(ProxyEnvironment::Values{
            {"https_proxy", QByteArray::fromStdString("http://" + user_part + "@127.0.0.1:3999")}});
        HttpRequest request(network().limits.sign_in);
        request.method = "POST";
        request.url = settings::login_url;
        request.body = std::string("email=a");
        request.ca_file = settings::ca_file;
        const HttpResult result = run_request(request);
        // libcurl's words say how long the connection took, which is no secret's doing.
        static const std::regex elapsed(" after [0-9]+ ms");
        return std::regex_replace(result.failure.description + "\n" + result.failure.plain + "\n" +
                                      failure_details(result.failure),
                                  elapsed, " after some ms");
    };
    for (int i = 0; i < 150; ++i) {
        const std::string user = pick(1 + int(random() % 12)), password = pick(int(random() % 16));
        const std::string user_part = user + ":" + password;
        const std::string twin_part = twin_of(user) + ":" + twin_of(password);
        const std::string texts = texts_for(user_part), twin_texts = texts_for(twin_part);
        QVERIFY2(texts == twin_texts,
                 (user_part + " / " + twin_part + ":\n" + texts + "\n---\n" + twin_texts).c_str());
        for (const std::string &secret : {user, password})
            QVERIFY2(secret.size() < 4 || texts.find(secret) == std::string::npos,
                     (secret + " in " + texts).c_str());
    }
}

QTEST_MAIN(ProxyTest)
#include "test_proxy.moc"
