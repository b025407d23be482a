// SPDX-License-Identifier: Apache-2.0
// How far a transfer has come and how long it still takes, in words a person reads.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

// "512 B", "12.0 MiB", "300 MiB": binary units, one decimal below 100 of the unit.
QString human_bytes(std::uint64_t bytes);
// human_bytes of a second's worth, and "/s".
QString human_rate(double bytes_per_second);
// "about 6 s left", "about 3 min left", "about 2 h 5 min left".
QString human_time_left(double seconds);

// "12.0 MiB of 300 MiB · 45.1 MiB/s · about 6 s left". Without a rate yet, the amounts alone;
// with nothing left, no time.
QString transfer_figures(std::uint64_t sent, std::uint64_t total,
                         std::optional<double> bytes_per_second);

// The rate of a transfer over its last few seconds, from samples of how much has gone so far.
class TransferMeter {
  public:
    // `seconds` since any fixed start, never decreasing. A count lower than the last one
    // (bytes taken back, such as a part that failed) starts the measuring again.
    void add(double seconds, std::uint64_t bytes);
    // Nothing until the samples span long enough to mean something.
    std::optional<double> bytes_per_second() const;

  private:
    struct Sample {
        double seconds;
        std::uint64_t bytes;
    };
    std::deque<Sample> samples_;
};
