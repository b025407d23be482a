// SPDX-License-Identifier: Apache-2.0
// A real desktop's logout during an upload. Debian's xfce4-session runs a session of its own on
// the suite's Xvfb, with its window manager (xfwm4) and the client (upload_client) as the
// session's programs, and is told to log out by xfce4-session-logout, as the desktop's Log
// Out does. The test looks at what the node saw and kept, how the client ended, and whether
// the session went on to its end or the logout was called off.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <mutex>

#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr qint64 MiB = 1 << 20;

// The session's settings, as xfconf reads them: no agents, and a session of two programs.
constexpr const char *session_settings = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="false"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty">
      <property name="enabled" type="bool" value="false"/>
    </property>
    <property name="gpg-agent" type="empty">
      <property name="enabled" type="bool" value="false"/>
    </property>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="2"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="xfwm4"/>
      </property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
      <property name="Client1_Command" type="array">
        <value type="string" value="@CLIENT@"/>
      </property>
      <property name="Client1_Priority" type="int" value="20"/>
      <property name="Client1_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
)";

bool write_text(const QString &path, const QByteArray &text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

QByteArray read_text(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A session of its own: its folders, its session bus, xfce4-session, and the client it starts.
struct Session {
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess bus, manager;
    QString error;

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The client's lines ("| " and the console), its status once it has ended, its pid.
    QByteArray output() const { return read_text(path("client.out")); }
    QString said() const {
        QString lines;
        for (const QByteArray &line : output().split('\n'))
            if (line.startsWith("| "))
                lines += QString::fromLocal8Bit(line.mid(2)) + QLatin1Char('\n');
        return lines;
    }
    std::optional<int> client_status() const {
        const QByteArray text = read_text(path("client.status")).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<int>(text.toInt());
    }
    pid_t client_pid() const { return pid_t(read_text(path("client.pid")).trimmed().toInt()); }

    bool start(const QString &file, const QString &logout_answer) {
        for (const char *folder :
             {"config/xfce4/xfconf/xfce-perchannel-xml", "cache", "data", "config-dirs", "home"})
            QDir().mkpath(path(folder));
        const QString client = path("client.sh");
        // The client in the background of its shell, which keeps its status: a signal the
        // shell is given would otherwise end the shell too.
        const QByteArray script = "#!/bin/sh\n\"$VELLICOR_UPLOAD_CLIENT\" >\"" +
                                  path("client.out").toUtf8() + "\" 2>&1 &\necho $! >\"" +
                                  path("client.pid").toUtf8() + "\"\nwait $!\necho $? >\"" +
                                  path("client.status").toUtf8() + "\"\n";
        QByteArray settings(session_settings);
        settings.replace("@CLIENT@", client.toUtf8());
        if (!write_text(client, script, true) ||
            !write_text(path("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-session.xml"),
                        settings)) {
            error = "cannot write the session's files";
            return false;
        }
        environment.insert("HOME", path("home"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("XDG_CONFIG_DIRS", path("config-dirs")); // no system autostart
        environment.insert("XDG_CACHE_HOME", path("cache"));
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.remove("SESSION_MANAGER");
        environment.insert("VELLICOR_UPLOAD_CLIENT", VELLICOR_UPLOAD_CLIENT);
        environment.insert("VELLICOR_TEST_FILE", file);
        environment.insert("VELLICOR_TEST_LOGOUT", logout_answer);
        environment.insert("VELLICOR_TEST_WINDOW_MANAGER", "xfwm4");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // The bus first, with the folders above: xfconfd, which it starts, reads them.
        bus.setProcessEnvironment(environment);
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
            error = "dbus-daemon did not start: " + bus.errorString();
            return false;
        }
        environment.insert("DBUS_SESSION_BUS_ADDRESS",
                           QString::fromLocal8Bit(bus.readLine().trimmed()));
        manager.setProcessEnvironment(environment);
        manager.setProcessChannelMode(QProcess::MergedChannels);
        // A process group of its own, so that whatever the session leaves goes with it.
        manager.start("setsid", {"xfce4-session"});
        if (!manager.waitForStarted(5000)) {
            error = "xfce4-session did not start: " + manager.errorString();
            return false;
        }
        return true;
    }

    // What the desktop's Log Out does.
    bool log_out() {
        QProcess logout;
        logout.setProcessEnvironment(environment);
        logout.start("xfce4-session-logout", {"--logout"});
        return logout.waitForFinished(10000) && logout.exitCode() == 0;
    }

    ~Session() {
        if (manager.state() != QProcess::NotRunning) {
            ::kill(-pid_t(manager.processId()), SIGKILL);
            manager.waitForFinished(5000);
        }
        if (const pid_t client = client_pid(); client > 0)
            ::kill(client, SIGKILL);
        // The settings daemon the bus started would write its files as it ends, after the
        // bus and into the folders going now: it goes first, writing nothing.
        QProcess ask;
        ask.setProcessEnvironment(environment);
        ask.start("dbus-send",
                  {"--print-reply=literal", "--dest=org.freedesktop.DBus", "/",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.xfce.Xfconf"});
        if (ask.waitForFinished(5000) && ask.exitCode() == 0) {
            const pid_t settings = pid_t(ask.readAll().trimmed().split(' ').last().toInt());
            if (settings > 0 && ::kill(settings, SIGKILL) == 0)
                for (int tries = 0; tries < 50 && ::kill(settings, 0) == 0; ++tries)
                    QThread::msleep(20);
        }
        bus.kill();
        bus.waitForFinished(5000);
    }
};

} // namespace

class XfceSessionTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void logout_during_an_upload_data();
    void logout_during_an_upload();
};

void XfceSessionTest::initTestCase() {
    for (const char *program : {"xfce4-session", "xfce4-session-logout", "xfwm4", "dbus-daemon"})
        QVERIFY2(
            !QStandardPaths::findExecutable(program).isEmpty(),
            qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(program)));
}

void XfceSessionTest::logout_during_an_upload_data() {
    QTest::addColumn<QString>("answer"); // to the question ("none": left up)
    QTest::addColumn<bool>("sigterm");   // while the question is up
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stored");       // the upload went on to its end
    QTest::addColumn<bool>("session_ends"); // the logout went on
    QTest::addColumn<QString>("said");
    const QString selected = "signed in\nSelected  vps 127.0.0.2to upload\n";
    const QString asked = "An upload to 127.0.0.2 is running. Stop it and log out?\n"
                          "the question stands above the progress dialog\n";
    QTest::newRow("Stop and Log Out")
        << "Stop and Log Out" << false << 0 << false << true << selected + asked;
    QTest::newRow("Keep Uploading: the logout is called off")
        << "Keep Uploading" << false << 3 << true << false << selected + asked + "Upload success\n";
    QTest::newRow("SIGTERM while asked: the logout goes on")
        << "none" << true << 128 + SIGTERM << false << true << selected + asked;
}

void XfceSessionTest::logout_during_an_upload() {
    QFETCH(QString, answer);
    QFETCH(bool, sigterm);
    QFETCH(int, status);
    QFETCH(bool, stored);
    QFETCH(bool, session_ends);
    QFETCH(QString, said);
    QTemporaryDir storage, files;
    const QString path = files.filePath("big.bin");
    write_file(path, 16 * MiB);
    sandbox::Options options = sandbox_options();
    options.storage_dir = storage.path().toStdString();
    options.node_receive_buffer = 64 << 10;
    sandbox::Sandbox sb(options);
    sb.set_part_rate(1 * MiB); // part 2 goes out about 4 s in
    START_SANDBOX(sb);
    Session session;
    QVERIFY2(session.start(path, answer), qPrintable(session.error));
    QTRY_VERIFY2_WITH_TIMEOUT(sb.part_bytes_read() > 4 * MiB + 256 * 1024,
                              qPrintable(session.said() + session.manager.readAll()), 60000);
    QVERIFY(session.log_out());
    QTRY_VERIFY2_WITH_TIMEOUT(session.said().contains("log out?"),
                              qPrintable(session.said() + session.manager.readAll()), 30000);
    QElapsedTimer took;
    took.start();
    if (sigterm)
        ::kill(session.client_pid(), SIGTERM);
    QTRY_VERIFY2_WITH_TIMEOUT(session.client_status().has_value(),
                              qPrintable(session.said() + session.output()), 60000);
    // Asked to stop, the client ends as soon as the node has completed the upload with no
    // parts, well before the 5 s it gives the node.
    if (!stored)
        QVERIFY2(took.elapsed() < 4000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(session.said(), said);
    QCOMPARE(*session.client_status(), status);
    const std::vector<sandbox::RecordedRequest> complete = requests_of(sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(1));
    QCOMPARE(complete[0].body == R"({"parts": []})", !stored);
    QCOMPARE(open_uploads(sb), QStringList());
    QCOMPARE(sb.object_bytes("127.0.0.2", "big.bin").has_value(), stored);
    // The session ends with the logout, or goes on when it was called off.
    if (session_ends) {
        QVERIFY2(session.manager.state() == QProcess::NotRunning ||
                     session.manager.waitForFinished(30000),
                 session.manager.readAll().constData());
    } else {
        QVERIFY(!session.manager.waitForFinished(2000));
        QCOMPARE(session.manager.state(), QProcess::Running);
    }
}

QTEST_GUILESS_MAIN(XfceSessionTest)
#include "test_xfce_session.moc"
