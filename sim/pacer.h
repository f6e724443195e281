// SPDX-License-Identifier: MIT
// Reads no faster than a serial line delivers: bytes/second = baud / 10 for 8N1.
// The reader asks how many bytes it may take now, and when it may take more.
#pragma once

#include <chrono>
#include <cstddef>

namespace zarn::sim {

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBitsPerByte = 10;  // start, 8 data, stop
    // How far an idle line lets the reader fall behind and catch up at once:
    // a real UART holds no more than its small FIFO.
    static constexpr std::chrono::microseconds kSlack{2000};
    // The same while the line is busy (it was still carrying earlier bytes
    // when the reader went to sleep, or the last read took all it was
    // allowed): a real line goes on carrying bytes while this process is not
    // scheduled or waits for its disk, so a late wake-up must not cost line
    // time, or a line the program keeps full falls behind the program's own
    // account of it for good, and that backlog stays in the pseudo-terminal,
    // which reports none. A loaded machine holds a process back for more than
    // 50 ms now and then; a stopped process is told apart by Stood(), not by
    // this bound.
    static constexpr std::chrono::microseconds kBusySlack{1000000};

    // bytes_per_second 0: no pacing.
    explicit Pacer(double bytes_per_second) : rate_(bytes_per_second) {}

    bool Enabled() const { return rate_ > 0; }
    // How many bytes may be taken at `now` (at least 1 once due; 0 before).
    std::size_t Allowance(Clock::time_point now, std::size_t wanted);
    void Consumed(std::size_t n, Clock::time_point now);
    // The reader was stopped (SIGSTOP, a frozen board) and runs again at
    // `now`: the line stood still meanwhile, so that time owes it nothing.
    void Stood(Clock::time_point now);
    // The reader found nothing to read and waited for bytes: the line ran dry
    // before they came, however busy it was. Ask Allowance again to read them.
    void RanDry() { busy_ = false; }
    // When the next byte may be taken.
    Clock::time_point NextAt() const { return ready_; }

  private:
    std::chrono::microseconds Slack() const { return busy_ ? kBusySlack : kSlack; }

    double rate_;
    bool busy_ = false;
    std::size_t allowed_ = 0;
    bool started_ = false;
    Clock::time_point ready_{};
};

}  // namespace zarn::sim
