// SPDX-License-Identifier: Apache-2.0
#include "transfer_figures.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The rate is taken over this much of the recent past: long enough to even out bursts, short
// enough to follow a link that changes speed.
constexpr double window_seconds = 5.0;
// A rate from less than this is noise.
constexpr double shortest_span_seconds = 0.5;

} // namespace

QString human_bytes(std::uint64_t bytes) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit + 1 < int(std::size(units))) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', value < 99.95 ? 1 : 0)
        .arg(QLatin1String(units[unit]));
}

QString human_rate(double bytes_per_second) {
    return human_bytes(std::uint64_t(std::max(0.0, bytes_per_second))) + QStringLiteral("/s");
}

QString human_time_left(double seconds) {
    const long long whole = std::llround(std::max(0.0, seconds));
    if (whole < 60)
        return QStringLiteral("about %1 s left").arg(std::max(1LL, whole));
    const long long minutes = (whole + 30) / 60;
    if (minutes < 60)
        return QStringLiteral("about %1 min left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString transfer_figures(std::uint64_t sent, std::uint64_t total,
                         std::optional<double> bytes_per_second) {
    const QString separator = QStringLiteral(" \u00b7 ");
    QString text = human_bytes(sent) + QStringLiteral(" of ") + human_bytes(total);
    if (!bytes_per_second)
        return text;
    text += separator + human_rate(*bytes_per_second);
    if (sent<total && * bytes_per_second> 0)
        text += separator + human_time_left(double(total - sent) / *bytes_per_second);
    return text;
}

void TransferMeter::add(double seconds, std::uint64_t bytes) {
    if (!samples_.empty() && bytes < samples_.back().bytes)
        samples_.clear();
    samples_.push_back({seconds, bytes});
    // Keep one sample at or before the window's start, so the window is always full.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - window_seconds)
        samples_.pop_front();
}

std::optional<double> TransferMeter::bytes_per_second() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const Sample &first = samples_.front();
    const Sample &last = samples_.back();
    const double span = last.seconds - first.seconds;
    if (span < shortest_span_seconds)
        return std::nullopt;
    return double(last.bytes - first.bytes) / span;
}
