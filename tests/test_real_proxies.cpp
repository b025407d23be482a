// SPDX-License-Identifier: Apache-2.0
// Proxies as offices run them, from Debian: squid asking for a user name and password (Basic),
// and dante-server as a SOCKS5 proxy that takes a user name and password. Each runs on this
// test's loopback with its own configuration; the program signs in through it, with the right
// password, a wrong one and none, and the message says which.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/failure_kind.h"
#include "tests/support.h"

namespace {

// Each port goes into the server's own configuration, the readiness check in start() and the proxy
// address of the test rows, so a change here moves all three together.
constexpr int squid_port = 3129;
constexpr int dante_port = 1080;
// The name and password are put unescaped into the proxy URL and into colon-separated account
// files, so they must stay free of characters such as ':', '@' and '/'.
constexpr const char *user = "office";
constexpr const char *password = "right-one";

// The crypt(3) text of `password` for `setting` ("$1$salt$", "$6$salt$").
QByteArray hashed(const char *setting) {
    // crypt_r wants its work area zeroed before the first call, and its result may point into that
    // area, so the text is copied into a QByteArray before `data` goes away.
    crypt_data data{};
    const char *text = crypt_r(password, setting, &data);
    // Depending on the library, failure is a null pointer or a text beginning with '*'. Both
    // become an empty array, which the callers test before they write any account file.
    return text && text[0] != '*' ? QByteArray(text) : QByteArray();
}

bool write_text(const QString &path, const QByteArray &text) {
    QFile file(path);
    // A short write counts as failure too, since write() returns the number of bytes it took, or
    // -1.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Whether something listens on 127.0.0.1:`port` yet.
bool listening(int port) {
    // Close-on-exec keeps this probe's socket out of any child process started meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// One proxy server, run as a child of the test for as long as this lives.
struct ProxyServer {
    // Members are destroyed in reverse order after the destructor's body has run, so the server is
    // stopped before the directory with its configuration and logs is removed.
    QTemporaryDir dir;
    QProcess process;
    QString error;

    bool start(const QString &program, const QStringList &arguments, int port) {
        // With both channels merged, the readAll() below also carries what the server wrote to
        // standard error.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // This only shows that `program` itself ran. Both callers pass unshare, so a server that
        // fails behind it shows up later, as a process that ended or a port that stays closed.
        if (!process.waitForStarted(5000)) {
            error = program + " did not start: " + process.errorString();
            return false;
        }
        // Up to 200 tries with 50 ms between them give the server about 10 seconds; one that has
        // exited ends the wait early.
        for (int tries = 0; tries < 200 && !listening(port); ++tries) {
            if (process.state() == QProcess::NotRunning)
                break;
            // qWait runs the event loop, which lets QProcess notice that the child has exited; a
            // plain sleep would leave state() at Running.
            QTest::qWait(50);
        }
        // The loop ends on success, timeout or an exited process alike, so the port is asked once
        // more to tell them apart.
        if (!listening(port)) {
            error = program + " does not listen on " + QString::number(port) + ": " +
                    QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    ~ProxyServer() {
        // SIGTERM gets 3 seconds to work before SIGKILL. Waiting for the end matters because the
        // next test row starts a server on the same fixed port.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

// squid, asking for a user name and password. As root it would change to its own user, which
// this network's namespace does not have: it runs as an ordinary user of a namespace of its own.
bool start_squid(ProxyServer &squid) {
    // squid takes the first http_access line that matches: a user the helper accepts is let
    // through, and everyone else meets the final deny. The zero shutdown_lifetime keeps squid from
    // lingering over open connections when it is terminated.
    const QByteArray conf = "http_port 127.0.0.1:" + QByteArray::number(squid_port) +
                            "\npid_filename " + squid.path("squid.pid").toUtf8() + "\ncache_log " +
                            squid.path("cache.log").toUtf8() + "\naccess_log " +
                            squid.path("access.log").toUtf8() + "\ncoredump_dir " +
                            squid.dir.path().toUtf8() +
                            "\ncache deny all\npinger_enable off\nshutdown_lifetime 0 seconds\n"
                            "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                            squid.path("passwd").toUtf8() +
                            "\nauth_param basic realm vellicor-test\n"
                            "acl signed_in proxy_auth REQUIRED\n"
                            "http_access allow signed_in\nhttp_access deny all\n";
    const QByteArray hash = hashed("$1$vellicor$");
    if (hash.isEmpty() || !write_text(squid.path("passwd"), QByteArray(user) + ":" + hash + "\n") ||
        !write_text(squid.path("squid.conf"), conf)) {
        squid.error = "cannot write squid's files";
        return false;
    }
    // unshare without --fork replaces itself with squid, and -N keeps squid in the foreground, so
    // the process that ProxyServer watches and terminates is squid itself.
    return squid.start("unshare",
                       {"--user", "--map-user=1000", "--map-group=1000", "squid", "-N", "-f",
                        squid.path("squid.conf")},
                       squid_port);
}

// dante, taking a user name and password, which it checks against the system's accounts:
// it sees files of the test's own in their place, in a mount namespace of its own.
bool start_dante(ProxyServer &dante) {
    const QByteArray conf = "logoutput: " + dante.path("danted.log").toUtf8() +
                            "\ninternal: 127.0.0.1 port = " + QByteArray::number(dante_port) +
                            "\nexternal: 127.0.0.1\nsocksmethod: username\nclientmethod: none\n"
                            "user.privileged: root\nuser.unprivileged: root\n"
                            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    QFile system_accounts("/etc/passwd");
    if (!system_accounts.open(QIODevice::ReadOnly)) {
        dante.error = "cannot read /etc/passwd";
        return false;
    }
    // The added account carries the test's own user and group ids, and its "x" sends the password
    // lookup to the shadow file, where the hash is. The system's other accounts stay resolvable,
    // root among them, which the configuration names.
    const QByteArray accounts = system_accounts.readAll() + user +
                                ":x:" + QByteArray::number(getuid()) + ":" +
                                QByteArray::number(getgid()) + "::/nonexistent:/usr/sbin/nologin\n";
    const QByteArray hash = hashed("$6$vellicor$");
    if (hash.isEmpty() || !write_text(dante.path("passwd"), accounts) ||
        !write_text(dante.path("shadow"),
                    QByteArray(user) + ":" + hash + ":19000:0:99999:7:::\n") ||
        !write_text(dante.path("danted.conf"), conf)) {
        dante.error = "cannot write dante's files";
        return false;
    }
    // Each && stops the script if a mount fails, so danted never runs against the real account
    // files. The exec puts danted in the shell's place, where terminate() reaches it. Mounting
    // here needs privilege, as no user namespace is made.
    const QString script = QStringLiteral("mount --bind %1 /etc/passwd && mount --bind %2 "
                                          "/etc/shadow && exec danted -f %3 -p %4")
                               .arg(dante.path("passwd"), dante.path("shadow"),
                                    dante.path("danted.conf"), dante.path("danted.pid"));
    return dante.start("unshare", {"--mount", "sh", "-c", script}, dante_port);
}

} // namespace

class RealProxiesTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void sign_in_through_a_real_proxy_data();
    void sign_in_through_a_real_proxy();
};

void RealProxiesTest::initTestCase() {
    for (const char *program : {"squid", "danted", "unshare"})
        QVERIFY2(
            !QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                 .isEmpty(),
            qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(program)));
}

void RealProxiesTest::sign_in_through_a_real_proxy_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("plainly"); // under "Login failed"; empty: signed in
    const QString right = QStringLiteral("%1:%2@").arg(user, password);
    const QString wrong = QStringLiteral("%1:wrong@").arg(user);
    const QString squid = QStringLiteral("127.0.0.1:%1").arg(squid_port);
    const QString dante = QStringLiteral("127.0.0.1:%1").arg(dante_port);
    QTest::newRow("squid, the right password") << "squid"
                                               << "http://" + right + squid << "";
    // The expected message is built from the bare address, so a text that repeated the credentials
    // from https_proxy would fail the comparison.
    QTest::newRow("squid, a wrong password")
        << "squid"
        << "http://" + wrong + squid
        << "The proxy at http://" + squid + " refused the user name and password in https_proxy.";
    QTest::newRow("squid, no password")
        << "squid"
        << "http://" + squid
        << "The proxy at http://" + squid +
               " asks for a user name and password; https_proxy has none.";
    QTest::newRow("dante, the right password") << "dante"
                                               << "socks5://" + right + dante << "";
    QTest::newRow("dante, a wrong password")
        << "dante"
        << "socks5://" + wrong + dante
        << "The proxy at socks5://" + dante + " refused the user name and password in https_proxy.";
    QTest::newRow("dante, no password")
        << "dante"
        << "socks5://" + dante
        << "The proxy at socks5://" + dante +
               " asks for a user name and password; https_proxy has none.";
}

void RealProxiesTest::sign_in_through_a_real_proxy() {
    QFETCH(QString, server);
    QFETCH(QString, proxy);
    QFETCH(QString, plainly);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    // Declared after the sandbox and before the program, the proxy outlives the program that
    // connects through it.
    ProxyServer office;
    QVERIFY2(server == "squid" ? start_squid(office) : start_dante(office),
             qPrintable(office.error));
    ModalWatcher modals;
    Program program;
    // The variable is set only around the sign-in, after the sandbox and the proxy were started,
    // so neither of them inherits it and the next row starts without it.
    qputenv("https_proxy", proxy.toUtf8());
    program.sign_in_demo(sb.options());
    qunsetenv("https_proxy");
    if (plainly.isEmpty()) {
        QCOMPARE(modals.texts(), QStringList());
        QVERIFY(program.main_window.isVisible());
        return;
    }
    QCOMPARE(modals.texts(), QStringList({"Login failed"}));
    QCOMPARE(program.login_ui.failure.kind, FailureKind::Proxy);
    QCOMPARE(modals.messages[0].about, plainly);
    // "wrong" is the password of the refused rows; the detail text must not give it away.
    QVERIFY(!modals.messages[0].detail.contains("wrong"));
    // The sign-in request must have stopped at the proxy: the sandbox's login endpoint saw none.
    QCOMPARE(requests_of(sb, sandbox::Endpoint::Login).size(), size_t(0));
}

QTEST_MAIN(RealProxiesTest)
#include "test_real_proxies.moc"
