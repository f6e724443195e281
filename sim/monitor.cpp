// SPDX-License-Identifier: MIT
#include "sim/monitor.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "sim/text_util.h"

namespace zarn::sim {

namespace {

// Turns microsecond times into text and writes the session's event lines, hex dumps and faults.
// Lines and dumps share one stream and faults have another; a null stream silences what would go
// to it. Line and Fault both take their prefix from Time, which uses the wall clock only when it
// was asked for and the origin has been set, and elapsed time until then.
constexpr const char* kRawIndent = "              ";  // under the text of a line
constexpr long long kUsPerMs = 1000;
constexpr long long kMsPerSecond = 1000;

std::string TimeOfDay(long long ms_of_day) {
    const long long s = ms_of_day / kMsPerSecond;
    // 3723004 ms gives 3723 s and so 01:02:03.004. Hours are not wrapped at 24, which lets elapsed
    // times run past a day.
    return Printf("%02lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60,
                  ms_of_day % kMsPerSecond);
}

}  // namespace

std::string FormatElapsed(double time_us) {
    // Times before the first byte are shown as zero.
    const auto ms = static_cast<long long>(std::floor(std::max(time_us, 0.0) / kUsPerMs));
    return TimeOfDay(ms);
}

std::string FormatWallClock(double unix_us) {
    const auto ms = static_cast<long long>(std::floor(unix_us / kUsPerMs));
    // Rounded down before 1970 too, so the milliseconds are never negative.
    const long long wholeSeconds = ms / kMsPerSecond - (ms % kMsPerSecond < 0 ? 1 : 0);
    // For ms = -1 the division gives 0 and the remainder is negative, so wholeSeconds is -1 and
    // the milliseconds left over are -1 + 1000 = 999.
    const auto seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The time of day is rebuilt from the local fields, because the offset from UTC can differ
    // from one date to another.
    const long long ofDay = local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return TimeOfDay(ofDay * kMsPerSecond + (ms - wholeSeconds * kMsPerSecond));
}

std::string FormatDateTime(double unix_us) {
    const auto seconds = static_cast<std::time_t>(std::floor(unix_us / 1e6));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // length comes from n; the result is then empty.
    return std::string(text, n);
}

std::string Monitor::Time(double time_us) const {
    if (clock_ && wallOriginUs_) {
        return FormatWallClock(*wallOriginUs_ + time_us);
    }
    return FormatElapsed(time_us);
}

void Monitor::Line(double time_us, std::string_view text) {
    if (out_ == nullptr) {
        return;
    }
    // A string_view need not end in a null byte, so its length goes along as the precision.
    std::fprintf(out_, "%s  %.*s\n", Time(time_us).c_str(), static_cast<int>(text.size()),
                 text.data());
}

void Monitor::Fault(double time_us, unsigned long long offset, std::string_view message) {
    if (faults_ == nullptr) {
        return;
    }
    // What came before the fault is on the terminal first.
    Flush();
    std::fprintf(faults_, "%s  fault at byte %llu: %.*s\n", Time(time_us).c_str(), offset,
                 static_cast<int>(message.size()), message.data());
    std::fflush(faults_);
}

void Monitor::Raw(std::string_view bytes) {
    if (!hex_ || out_ == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += kHexBytesPerLine) {
        // substr stops at the end of the data: 70 bytes make lines of 32, 32 and 6.
        std::string line = HexBytes(bytes.substr(i, kHexBytesPerLine));
        std::fprintf(out_, "%s%s\n", kRawIndent, line.c_str());
    }
}

void Monitor::Flush() {
    if (out_ != nullptr) {
        std::fflush(out_);
    }
}

}  // namespace zarn::sim
