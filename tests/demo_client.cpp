// SPDX-License-Identifier: Apache-2.0
// Started by scripts/demo in the client's place (tests/test_demo.sh), it checks from the
// inside what the demo made of the client, and works the demo's own sandbox as a user would:
//   VELLICOR_TEST_UID    the user id of whoever started the demo
//   VELLICOR_TEST_FILES  a folder of that user's for the files to upload
//   VELLICOR_TEST_DATA   the folder in which the demo keeps what the nodes store
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support.h"

namespace {

constexpr qint64 MiB = 1 << 20;

QString setting(const char *name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QByteArray md5_of(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// The capability sets of this process, by their names in /proc/self/status.
std::map<QString, quint64> capability_sets() {
    std::map<QString, quint64> sets;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return sets;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && fields[0].startsWith("Cap") && fields[0].endsWith(':'))
            sets[QString::fromLatin1(fields[0].chopped(1))] = fields[1].toULongLong(nullptr, 16);
    }
    return sets;
}

QStringList caught_messages;

void catch_message(QtMsgType, const QMessageLogContext &, const QString &text) {
    caught_messages << text;
}

} // namespace

class DemoClientTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void runs_as_the_user_without_capabilities();
    void runtime_directory_is_the_users_own();
    void certificates_named_by_the_demo_exist();
    void unreadable_file_fails_to_upload();
    void cancelled_upload_leaves_no_parts_on_disk();

  private:
    QString file(const QString &name) const { return files_ + "/" + name; }
    // Clicks UPLOAD, chooses `path`, and gives the messages shown.
    QStringList upload(const QString &path);

    QString files_;
    QString data_;
    std::unique_ptr<ModalWatcher> modals_;
    std::unique_ptr<ConsoleCopy> console_;
    std::unique_ptr<Program> program_;
};

void DemoClientTest::initTestCase() {
    files_ = setting("VELLICOR_TEST_FILES");
    data_ = setting("VELLICOR_TEST_DATA");
    QVERIFY2(QFileInfo(files_).isDir() && QFileInfo(data_).isDir(),
             "VELLICOR_TEST_FILES and VELLICOR_TEST_DATA must name folders");
    modals_ = std::make_unique<ModalWatcher>();
    console_ = std::make_unique<ConsoleCopy>();
    program_ = std::make_unique<Program>();
    program_->sign_in_demo(sandbox_options()); // the demo account, as the demo prints it
    QVERIFY2(program_->main_window.isVisible(), qPrintable(modals_->texts().join('\n')));
    QCOMPARE(program_->node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    program_->select_node(0);
    modals_->messages.clear();
}

QStringList DemoClientTest::upload(const QString &path) {
    modals_->messages.clear();
    console_->lines.clear();
    program_->upload(*modals_, path);
    return modals_->texts();
}

void DemoClientTest::runs_as_the_user_without_capabilities() {
    bool number = false;
    const uid_t user = setting("VELLICOR_TEST_UID").toUInt(&number);
    QVERIFY2(number, "VELLICOR_TEST_UID must be a user id");
    QCOMPARE(::getuid(), user);
    QCOMPARE(::geteuid(), user);
    const std::map<QString, quint64> sets = capability_sets();
    for (const char *name : {"CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"}) {
        const auto found = sets.find(QString::fromLatin1(name));
        QVERIFY2(found != sets.end(), name);
        // Outside a private network a user may lack the right to empty the bounding set,
        // but holds no capability that it could bound.
        if (std::string(name) == "CapBnd" && user != 0 &&
            qgetenv("VELLICOR_PRIVATE_NETWORK") != "1")
            continue;
        QVERIFY2(found->second == 0,
                 qPrintable(QStringLiteral("%1 %2").arg(name).arg(found->second, 16, 16)));
    }
}

void DemoClientTest::runtime_directory_is_the_users_own() {
    caught_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(catch_message);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    QVERIFY2(caught_messages.isEmpty(), qPrintable(caught_messages.join('\n')));
    QCOMPARE(dir, setting("XDG_RUNTIME_DIR"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(dir).constData(), &st) == 0);
    QCOMPARE(st.st_uid, ::getuid());
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
}

// Uploads while readable; made unreadable (chmod 000) it cannot be opened, even by root, and
// fails to upload without a part sent. It is never changed.
// The demo names copies of the sandbox's certificates in its own folder, readable there.
void DemoClientTest::certificates_named_by_the_demo_exist() {
    const QStringList demos = QDir(setting("VELLICOR_TEST_DATA"))
                                  .entryList({QStringLiteral("vellicor-demo.*")}, QDir::Dirs);
    QCOMPARE(demos.size(), 1);
    const QDir certs(setting("VELLICOR_TEST_DATA") + '/' + demos[0] + QStringLiteral("/certs"));
    for (const QString &name : {QStringLiteral("ca.pem"), QStringLiteral("node-127.0.0.2.pem")}) {
        QFile file(certs.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly) &&
                     file.readAll().startsWith("-----BEGIN CERTIFICATE-----"),
                 qPrintable(file.fileName()));
    }
}

void DemoClientTest::unreadable_file_fails_to_upload() {
    const QString path = file("private.bin");
    write_file(path, 5 * MiB);
    const QByteArray md5 = md5_of(path);
    QCOMPARE(upload(path), QStringList({"Upload success"}));
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
    errno = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    QVERIFY2(fd < 0 && errno == EACCES, "a file of mode 000 can be opened");
    QCOMPARE(upload(path), QStringList({"Upload Failed"}));
    QVERIFY2(console_->has("request exception: cannot open " +
                           QFile::encodeName(path).toStdString() + ": Permission denied"),
             console_->all().c_str());
    QVERIFY(!console_->has("from : 0"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!md5.isEmpty() && md5_of(path) == md5);
}

// 100 MiB, cancelled once a part is on the node's disk. Beforehand, a finished upload shows
// that the bytes the demo stores are where this looks.
void DemoClientTest::cancelled_upload_leaves_no_parts_on_disk() {
    // What the nodes store, apart from the sandbox's log beside it, which grows a line a
    // request.
    const QStringList demos = QDir(data_).entryList({"vellicor-demo.*"}, QDir::Dirs);
    QCOMPARE(demos.size(), 1);
    const QString storage = data_ + "/" + demos[0] + "/storage";
    const auto bytes_on_disk = [&](const QString &) { return ::bytes_on_disk(storage); };
    const qint64 before = bytes_on_disk(data_);
    write_file(file("small.bin"), MiB);
    QCOMPARE(upload(file("small.bin")), QStringList({"Upload success"}));
    const qint64 stored = bytes_on_disk(data_);
    QVERIFY2(stored >= before + MiB,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(stored)));

    write_file(file("big.bin"), 100 * MiB);
    qint64 during = -1;
    modals_->on_progress = [&](QProgressDialog *dialog) {
        if (during >= 0 || dialog->value() < 1)
            return;
        during = bytes_on_disk(data_);
        cancel_button(dialog)->click();
    };
    const QStringList shown = upload(file("big.bin"));
    modals_->on_progress = nullptr;
    QCOMPARE(shown, QStringList({"Upload Canceled", "Upload Failed"}));
    QVERIFY2(during >= stored + 4 * MiB,
             qPrintable(QStringLiteral("%1 -> %2").arg(stored).arg(during)));
    QCOMPARE(bytes_on_disk(data_), stored);
}

QTEST_MAIN(DemoClientTest)
#include "demo_client.moc"
