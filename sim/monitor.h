// SPDX-License-Identifier: MIT
// The monitor's output: one line per event, each starting with its time as
// hh:mm:ss.mmm since the first byte (or the wall clock, when asked); stream
// faults on their own stream (standard error), so the lines stay readable.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::sim {

// hh:mm:ss.mmm, truncated to the millisecond; hours go past 99 if need be.
std::string FormatElapsed(double time_us);
// Local time of day hh:mm:ss.mmm of a time in microseconds since the Unix epoch.
std::string FormatWallClock(double unix_us);
// Local date and time, "2026-12-23 20:07:52 UTC".
std::string FormatDateTime(double unix_us);

class Monitor {
  public:
    static constexpr std::size_t kHexBytesPerLine = 32;

    // `out` null: no lines (faults still go to `faults` unless it is null too).
    Monitor(std::FILE* out, std::FILE* faults, bool hex, bool clock)
        : out_(out), faults_(faults), hex_(hex), clock_(clock) {}

    // The wall-clock time of the first byte (microseconds since the epoch).
    void SetWallClockOrigin(double unix_us) { wallOriginUs_ = unix_us; }
    std::string Time(double time_us) const;

    void Line(double time_us, std::string_view text);
    void Fault(double time_us, unsigned long long offset, std::string_view message);
    // The command's bytes as they came, when hex output is on.
    void Raw(std::string_view bytes);
    void Flush();

  private:
    std::FILE* out_;
    std::FILE* faults_;
    bool hex_;
    bool clock_;
    std::optional<double> wallOriginUs_;
};

}  // namespace zarn::sim
