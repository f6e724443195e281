// SPDX-License-Identifier: MIT
#include "sim/pacer.h"

#include <algorithm>

namespace zarn::sim {

// Holds reads to the line's rate through ready_, the moment the line has carried all that was
// taken. Allowance turns the time since then into bytes, up to the slack, and Consumed must follow
// each read to move ready_ on by its cost.
std::size_t Pacer::Allowance(Clock::time_point now, std::size_t wanted) {
    if (!Enabled()) {
        return wanted;
    }
    if (!started_) {
        started_ = true;
        ready_ = now;
    }
    if (now < ready_) {
        busy_ = true;  // still carrying what was read before
        return 0;
    }
    const double behind = std::chrono::duration<double>(now - ready_).count();
    const double slack = std::chrono::duration<double>(Slack()).count();
    // At 11520 bytes/s, 1 ms behind gives 11 + 1 = 12 bytes; the extra one lets a read at exactly
    // ready_ progress.
    const auto n = static_cast<std::size_t>(std::min(behind, slack) * rate_) + 1;
    allowed_ = std::min(n, wanted);
    return allowed_;
}

void Pacer::Consumed(std::size_t n, Clock::time_point now) {
    if (!Enabled() || n == 0) {
        return;
    }
    // Taken before busy_ changes below, so the slack is the one Allowance used.
    const Clock::time_point floor = now - std::chrono::duration_cast<Clock::duration>(Slack());
    const auto cost =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / rate_));
    // Lateness beyond the slack is forgotten here.
    ready_ = std::max(ready_, floor) + cost;
    busy_ = n >= allowed_;
}

void Pacer::Stood(Clock::time_point now) {
    if (!Enabled() || !started_) {
        return;
    }
    ready_ = std::max(ready_, now);
    busy_ = false;
}

}  // namespace zarn::sim
