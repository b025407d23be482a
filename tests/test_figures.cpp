// SPDX-License-Identifier: Apache-2.0
// The figures an upload's progress dialog shows: amounts, rate and time left as a person
// reads them, and the rate measured from the samples of a transfer.
#include <QtTest>

#include <cmath>

#include "transfer_figures.h"

// Checks the texts that human_bytes, human_time_left and transfer_figures make from plain numbers,
// and the rate TransferMeter works out from samples of a time and a running byte total. The line
// from transfer_figures joins amounts, rate and time left, in the forms the first two tables pin
// down. The meter tests pass in their own times instead of reading a clock, so the speed of the
// machine has no effect, and the order of their add calls matters.
class FiguresTest : public QObject {
    Q_OBJECT
  private slots:
    void amounts_data();
    void amounts();
    void time_left_data();
    void time_left();
    void figures_line_data();
    void figures_line();
    void rate_follows_the_last_seconds();
    void rate_starts_again_when_bytes_are_taken_back();
};

void FiguresTest::amounts_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    const quint64 KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    QTest::newRow("nothing") << quint64(0) << "0 B";
    // Below 1024 the count is exact and has no decimal.
    QTest::newRow("under a KiB") << quint64(1023) << "1023 B";
    QTest::newRow("one KiB") << KiB << "1.0 KiB";
    QTest::newRow("12 MiB") << 12 * MiB << "12.0 MiB";
    QTest::newRow("just under 100 MiB") << quint64(99.9 * MiB) << "99.9 MiB";
    // 99.97 would round to 100.0 at one decimal; from 100 on the decimal is dropped.
    QTest::newRow("rounds up to 100") << quint64(99.97 * MiB) << "100 MiB";
    QTest::newRow("300 MiB") << 300 * MiB << "300 MiB";
    QTest::newRow("1.5 GiB") << GiB + GiB / 2 << "1.5 GiB";
    // 2^64 - 1 bytes is just under 16 units of 2^60, so it rounds up to 16.0.
    QTest::newRow("the largest") << ~quint64(0) << "16.0 EiB";
}

void FiguresTest::amounts() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(human_bytes(bytes), text);
}

void FiguresTest::time_left_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    // Rounding 0.2 would give 0 s; the text goes no lower than 1 s.
    QTest::newRow("a moment") << 0.2 << "about 1 s left";
    QTest::newRow("seconds") << 6.39 << "about 6 s left";
    QTest::newRow("just under a minute") << 59.4 << "about 59 s left";
    QTest::newRow("a minute") << 60.0 << "about 1 min left";
    // 150 s is 2.5 minutes, and the half rounds up.
    QTest::newRow("two and a half minutes") << 150.0 << "about 3 min left";
    // 3725 s is one hour and 125 s, and 125 / 60 rounds to 2 minutes.
    QTest::newRow("an hour and more") << 3725.0 << "about 1 h 2 min left";
}

void FiguresTest::time_left() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(human_time_left(seconds), text);
}

void FiguresTest::figures_line_data() {
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<double>("rate"); // negative: not known yet
    QTest::addColumn<QString>("text");
    const quint64 MiB = 1 << 20;
    // 288 MiB remain, and 288 / 45.1 is about 6.4 s.
    QTest::newRow("under way") << 12 * MiB << 300 * MiB << 45.1 * MiB
                               << "12.0 MiB of 300 MiB \u00b7 45.1 MiB/s \u00b7 about 6 s left";
    QTest::newRow("rate not known yet") << quint64(0) << 300 * MiB << -1.0 << "0 B of 300 MiB";
    // With nothing left to send the time is left out, but the rate stays.
    QTest::newRow("all sent") << 300 * MiB << 300 * MiB << 45.1 * MiB
                              << "300 MiB of 300 MiB \u00b7 45.1 MiB/s";
    // A rate of zero is shown, unlike an unknown one, but gives no time left, as that would mean
    // dividing by zero.
    QTest::newRow("stalled") << 12 * MiB << 300 * MiB << 0.0 << "12.0 MiB of 300 MiB \u00b7 0 B/s";
}

void FiguresTest::figures_line() {
    QFETCH(quint64, sent);
    QFETCH(quint64, total);
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(transfer_figures(sent, total, rate < 0 ? std::nullopt : std::optional<double>(rate)),
             text);
}

void FiguresTest::rate_follows_the_last_seconds() {
    TransferMeter meter;
    // One sample spans no time, so there is no rate yet.
    meter.add(0.0, 0);
    QCOMPARE(meter.bytes_per_second(), std::optional<double>());
    meter.add(0.25, 250);
    QCOMPARE(meter.bytes_per_second(), std::optional<double>()); // too short to tell
    double t = 0.25;
    quint64 bytes = 250;
    for (; t < 10; t += 0.25) // 1000 bytes a second for ten seconds
        meter.add(t + 0.25, bytes += 250);
    QCOMPARE(*meter.bytes_per_second(), 1000.0);
    // Two bytes per quarter second are 8 a second. The average over all 16 s would be about 628,
    // so the check passes only if the older samples have dropped out.
    for (const double end = t + 6; t < end; t += 0.25) // then 10 a second for six
        meter.add(t + 0.25, bytes += 2);
    QVERIFY2(std::abs(*meter.bytes_per_second() - 8.0) < 0.5,
             qPrintable(QString::number(*meter.bytes_per_second())));
}

void FiguresTest::rate_starts_again_when_bytes_are_taken_back() {
    TransferMeter meter;
    meter.add(0.0, 0);
    meter.add(1.0, 5000);
    QCOMPARE(*meter.bytes_per_second(), 5000.0);
    // The total falls from 5000 to 1000, so the samples before it can no longer serve as a base
    // and the rate is unknown again.
    meter.add(1.25, 1000); // a part that failed no longer counts
    QCOMPARE(meter.bytes_per_second(), std::optional<double>());
    // Measured from the sample at 1.25: 2000 bytes more in one second.
    meter.add(2.25, 3000);
    QCOMPARE(*meter.bytes_per_second(), 2000.0);
}

// No application object is created; formatting and arithmetic need none.
QTEST_APPLESS_MAIN(FiguresTest)
#include "test_figures.moc"
