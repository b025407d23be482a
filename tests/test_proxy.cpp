// SPDX-License-Identifier: Apache-2.0
// Requests through an office's HTTP proxy, as the environment names it: the rules that pick
// the proxy, and a CONNECT proxy on loopback that carries, refuses or intercepts the
// requests to the sandbox.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proxy.h"
#include "sandbox/proxy.h"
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
    explicit RefusingSocksProxy(int port) {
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
    static void answer(int fd) {
        unsigned char bytes[300];
        // Greeting: version, method count, methods; "no authentication" chosen.
        if (!read_exactly(fd, bytes, 2) || !read_exactly(fd, bytes + 2, bytes[1]))
            return;
        const unsigned char chosen[] = {5, 0};
        if (::write(fd, chosen, sizeof chosen) != sizeof chosen)
            return;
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
    void proxy_shown_without_its_password();
    void proxy_carries_every_request_data();
    void proxy_carries_every_request();
    void no_proxy_sends_the_node_direct();
    void complete_through_the_proxy_waits_for_the_node();
    void intercepting_proxy_is_refused();
    void refusing_proxy_fails_with_its_cause_data();
    void refusing_proxy_fails_with_its_cause();
    void socks_proxy_that_cannot_reach_the_server_says_so();
    void proxy_secrets_show_in_no_text_data();
    void proxy_secrets_show_in_no_text();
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
    QCOMPARE(chosen ? QString::fromStdString(chosen->variable + "=" + chosen->url) : QString(),
             proxy);
}

void ProxyTest::proxy_shown_without_its_password() {
    QCOMPARE(proxy_shown("http://me:secret@proxy.example:3128"),
             std::string("http://proxy.example:3128"));
    QCOMPARE(proxy_shown("me:secret@proxy.example:3128"), std::string("proxy.example:3128"));
    // A password holds '/', '?', '#' and '@' unencoded; a proxy has no path to hold one.
    QCOMPARE(proxy_shown("http://me:se/c?r#e@t@proxy.example:3128"),
             std::string("http://proxy.example:3128"));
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
    time_limits().complete.stall_ms = 1000;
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
    QTest::newRow("407") << int(ConnectProxy::Mode::Refuse407) << proxy_url
                         << "the proxy http://127.0.0.1:3128 (from https_proxy) refused the "
                            "tunnel: status 407"
                         << "The proxy http://127.0.0.1:3128 (from https_proxy) refused the "
                            "connection (status 407).";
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

void ProxyTest::proxy_secrets_show_in_no_text_data() {
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<QStringList>("secrets"); // none of them may show anywhere
    const QStringList plain{"alice", "s3cret"};
    QTest::newRow("unknown scheme") << QByteArray("ftp://alice:s3cret@127.0.0.1:2121") << plain;
    QTest::newRow("port out of range")
        << QByteArray("http://alice:s3cret@127.0.0.1:99999") << plain;
    QTest::newRow("no scheme") << QByteArray("alice:s3cret@127.0.0.1:3129") << plain;
    QTest::newRow("'/' in the password")
        << QByteArray("http://alice:s3/cret@127.0.0.1:3129") << QStringList{"alice", "s3/cret"};
    QTest::newRow("'?' in the password")
        << QByteArray("http://alice:s3?cret@127.0.0.1:3129") << QStringList{"alice", "s3?cret"};
    QTest::newRow("'#' in the password")
        << QByteArray("http://alice:s3#cret@127.0.0.1:3129") << QStringList{"alice", "s3#cret"};
    QTest::newRow("'@' in the password")
        << QByteArray("http://alice:s3@cret@127.0.0.1:3129") << QStringList{"alice", "s3@cret"};
    QTest::newRow("%40 in the password") << QByteArray("http://alice:s3%40cret@127.0.0.1:3129")
                                         << QStringList{"alice", "s3%40cret", "s3@cret"};
    QTest::newRow("IPv6 in brackets") << QByteArray("http://alice:s3cret@[::1]:3129") << plain;
    QTest::newRow("IPv6 without brackets") << QByteArray("http://alice:s3cret@::1:3129") << plain;
    QTest::newRow("IPv6 bracket unclosed") << QByteArray("http://alice:s3cret@[::1:3129") << plain;
}

// A proxy value, malformed or not, against a sign-in, a listing and an upload: its user and
// password show in no box and no console line. Then a working proxy: the requests after a
// failure behave as on a fresh start.
void ProxyTest::proxy_secrets_show_in_no_text() {
    QFETCH(QByteArray, proxy);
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
    program.sign_in_demo(sb.options()); // no proxy
    QVERIFY(program.main_window.isVisible());
    {
        const ProxyEnvironment bad(ProxyEnvironment::Values{{"https_proxy", proxy}});
        program.select_node(0);
        program.upload(modals, file.fileName());
    }
    QCOMPARE(modals.texts(),
             QStringList({"Login failed", "Selected  vps 127.0.0.2to upload", "Upload Failed"}));
    QString everything = QString::fromStdString(console.all());
    for (const ShownMessage &message : modals.messages)
        everything += message.title + message.text + message.about + message.detail;
    for (const QString &secret : secrets)
        QVERIFY2(!everything.contains(secret), qPrintable(secret + " in:\n" + everything));
    QVERIFY2(everything.contains("127.0.0.1") || everything.contains("::1") ||
                 everything.contains("proxy"),
             qPrintable(everything)); // the cause is still told

    modals.messages.clear();
    const ProxyEnvironment good(ProxyEnvironment::Values{{"https_proxy", proxy_url.toUtf8()}});
    program.select_node(0);
    program.upload(modals, file.fileName());
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload", "Upload success"}));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(console.has("first contact with 127.0.0.2 through the proxy http://127.0.0.1:3128: "
                        "its key is taken as it is shown"));
}

QTEST_MAIN(ProxyTest)
#include "test_proxy.moc"
