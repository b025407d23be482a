// SPDX-License-Identifier: Apache-2.0
// The README's pictures show the windows as the program draws them today: the screenshots
// are taken afresh (vellicor_screenshots, as scripts/screenshots takes them, on this test's
// Xvfb at the dpi of the pictures in VELLICOR_PICTURES) and compared with the committed ones.
//
// The tolerance: a pixel differs when one of its channels is off by more than 64 of 255;
// at most 0.1% of a picture's pixels may differ, what anti-aliasing and font hinting
// explain (taken twice on one machine, the pictures are the same to the pixel). The upload's
// figures, its third line of text and its bar, change with every upload: that band of the
// progress dialog is left out.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double tolerated_share = 0.001;
constexpr int channel_tolerance = 64;

bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) > channel_tolerance ||
           std::abs(qGreen(a) - qGreen(b)) > channel_tolerance ||
           std::abs(qBlue(a) - qBlue(b)) > channel_tolerance;
}

} // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void committed_picture_shows_the_window_as_drawn_data();
    void committed_picture_shows_the_window_as_drawn();

  private:
    QTemporaryDir fresh_;
    QString committed_;
};

void ScreenshotsTest::initTestCase() {
    committed_ = qEnvironmentVariable("VELLICOR_PICTURES");
    QVERIFY2(QDir(committed_).exists(), qPrintable("no pictures in \"" + committed_ + "\""));
    QProcess take;
    take.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    take.start(QStringLiteral(VELLICOR_SCREENSHOTS), {fresh_.path()});
    QVERIFY(take.waitForFinished(180'000));
    QVERIFY2(take.exitStatus() == QProcess::NormalExit && take.exitCode() == 0,
             take.readAllStandardOutput().constData());
}

void ScreenshotsTest::committed_picture_shows_the_window_as_drawn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ignored_from"); // the band left out, in shares of the height
    QTest::addColumn<double>("ignored_to");
    QTest::newRow("login window") << "login-window.png" << 0.0 << 0.0;
    QTest::newRow("main window") << "main-window.png" << 0.0 << 0.0;
    QTest::newRow("upload progress") << "upload-progress.png" << 0.28 << 0.69;
}

void ScreenshotsTest::committed_picture_shows_the_window_as_drawn() {
    QFETCH(QString, name);
    QFETCH(double, ignored_from);
    QFETCH(double, ignored_to);
    const QString committed_path = QDir(committed_).filePath(name);
    const QString remake =
        committed_path + QStringLiteral(" is out of date: remake it with scripts/screenshots (");
    const QImage committed = QImage(committed_path).convertToFormat(QImage::Format_RGB32);
    const QImage drawn = QImage(fresh_.filePath(name)).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!committed.isNull(), qPrintable("cannot read " + committed_path));
    QVERIFY2(!drawn.isNull(), qPrintable("no fresh " + name));
    QVERIFY2(committed.size() == drawn.size(),
             qPrintable(remake + QStringLiteral("it is %1x%2, the window %3x%4)")
                                     .arg(committed.width())
                                     .arg(committed.height())
                                     .arg(drawn.width())
                                     .arg(drawn.height())));
    const int skip_from = int(ignored_from * drawn.height());
    const int skip_to = int(ignored_to * drawn.height());
    qint64 compared = 0, different = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        if (y >= skip_from && y < skip_to)
            continue;
        const auto *a = reinterpret_cast<const QRgb *>(committed.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        for (int x = 0; x < drawn.width(); ++x)
            different += differs(a[x], b[x]);
        compared += drawn.width();
    }
    const double share = double(different) / double(compared);
    QVERIFY2(share <= tolerated_share,
             qPrintable(remake + QStringLiteral("%1% of its pixels differ, more than the %2% that "
                                                "anti-aliasing and font hinting explain)")
                                     .arg(100 * share, 0, 'f', 2)
                                     .arg(100 * tolerated_share, 0, 'f', 2)));
}

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "test_screenshots.moc"
