// SPDX-License-Identifier: Apache-2.0
// A long upload that ends while the user is in another program: the desktop's notification
// service is told, on the session bus. The test runs on Xvfb (where the keyboard focus can go
// elsewhere) with a private session bus (dbus-run-session) and a notification service of its
// own; run without a bus, only the test that needs none runs.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop.h"
#include "notification.h"
#include "tests/real_input.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr int long_wait_ms = 60'000;
const QString service_name = QStringLiteral("org.freedesktop.Notifications");

struct Notice {
    QString app_name, app_icon, summary, body;
    QVariantMap hints;
};

} // namespace

// The freedesktop notification service, as a desktop runs it: it records what it is told.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<Notice> notices;

    // On a connection of its own, as another process would hold it.
    bool start() {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "service");
        return bus.registerObject("/org/freedesktop/Notifications", this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(service_name);
    }
    ~NotificationService() override {
        QDBusConnection("service").unregisterService(service_name);
        QDBusConnection::disconnectFromBus("service");
    }

  public slots:
    uint Notify(const QString &app_name, uint, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int) {
        notices.push_back({app_name, app_icon, summary, body, hints});
        return uint(notices.size());
    }
};

class NotificationTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void upload_that_ends_while_the_user_is_elsewhere_data();
    void upload_that_ends_while_the_user_is_elsewhere();
    void without_a_notification_service_the_upload_ends_as_usual();

  private:
    bool has_bus_ = false;
};

void NotificationTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY2(real_input::available(), "no X display with XTest");
    has_bus_ = QDBusConnection::sessionBus().isConnected();
    if (qEnvironmentVariableIsSet("VELLICOR_EXPECT_BUS"))
        QVERIFY2(has_bus_, "no session bus");
}

void NotificationTest::upload_that_ends_while_the_user_is_elsewhere_data() {
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<bool>("long_upload");
    QTest::addColumn<bool>("told");
    QTest::newRow("long, user elsewhere") << true << true << true;
    QTest::newRow("long, user watching") << false << true << false;
    QTest::newRow("short, user elsewhere") << true << false << false;
}

void NotificationTest::upload_that_ends_while_the_user_is_elsewhere() {
    QFETCH(bool, elsewhere);
    QFETCH(bool, long_upload);
    QFETCH(bool, told);
    if (!has_bus_)
        QSKIP("needs a session bus");
    NotificationService service;
    QVERIFY(service.start());

    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    modals.messages.clear();
    QTemporaryDir dir;
    QFile file(dir.filePath("a.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(2 << 20));
    file.close();
    long_work_ms() = long_upload ? 300 : 60'000;
    sb.set_part_rate(1 << 20); // two seconds for the one part
    // Once the upload shows its progress, the user turns to another program, or stays.
    bool turned = false;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (turned || !activate(dialog))
            return;
        turned = true;
        if (elsewhere)
            real_input::focus_elsewhere();
    };
    program.upload(modals, file.fileName());
    QVERIFY(turned);
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    if (told) {
        QTRY_COMPARE_WITH_TIMEOUT(service.notices.size(), size_t(1), long_wait_ms);
        const Notice &notice = service.notices[0];
        QCOMPARE(notice.app_name, QString("Vellicor"));
        QCOMPARE(notice.summary, QString("Upload success"));
        QCOMPARE(notice.body, QString("a.bin (2.0 MiB) to 127.0.0.2"));
        QCOMPARE(notice.app_icon, QString("example.vellicor.Vellicor"));
        QCOMPARE(notice.hints.value("desktop-entry").toString(),
                 QString("example.vellicor.Vellicor"));
    } else {
        QTest::qWait(500); // long enough for a notice on its way to arrive
        QCOMPARE(service.notices.size(), size_t(0));
    }
    long_work_ms() = 10'000;
}

// With a bus but no service on it, or with no bus at all: the upload, its messages and its
// end are those of any upload.
void NotificationTest::without_a_notification_service_the_upload_ends_as_usual() {
    if (has_bus_)
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service_name));
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    QFile file(dir.filePath("a.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
    file.close();
    long_work_ms() = 300;
    sb.set_part_rate(1 << 20);
    bool turned = false;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (turned || !activate(dialog))
            return;
        real_input::focus_elsewhere();
        turned = true;
    };
    program.upload(modals, file.fileName());
    long_work_ms() = 10'000;
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QCOMPARE(modals.messages[0].about, QString("a.bin (1.0 MiB) to 127.0.0.2"));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
}

int main(int argc, char **argv) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    NotificationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notification.moc"
