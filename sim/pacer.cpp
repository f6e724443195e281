#include "pacer.h"

#include <algorithm>

namespace zarn::sim {

std::size_t Pacer::Allowance(Clock::time_point now, std::size_t wanted) {
    if (!Enabled()) {
        return wanted;
    }
    if (!started_) {
        started_ = true;
        ready_ = now;
    }
    if (now < ready_) {
        return 0;
    }
    const double behind = std::chrono::duration<double>(now - ready_).count();
    const double slack = std::chrono::duration<double>(kSlack).count();
    const auto n = static_cast<std::size_t>(std::min(behind, slack) * rate_) + 1;
    return std::min(n, wanted);
}

void Pacer::Consumed(std::size_t n, Clock::time_point now) {
    if (!Enabled() || n == 0) {
        return;
    }
    const Clock::time_point floor = now - std::chrono::duration_cast<Clock::duration>(kSlack);
    const auto cost =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / rate_));
    ready_ = std::max(ready_, floor) + cost;
}

}  // namespace zarn::sim
