// SPDX-License-Identifier: MIT
// Shared pieces of the reliability tests: the process's own CPU time and memory,
// the event loop, deterministic byte streams, and the program's output decoded
// with the board simulator's decoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/error_log.h"

namespace zarn::test {

// Generous: only a broken program ever waits this long.
inline constexpr std::chrono::milliseconds kPatience{10000};

// CPU time of the whole process (every thread), in seconds.
double ProcessCpuSeconds();
// A "Vm...:" line of /proc/self/status in kB, e.g. "VmHWM" (peak RSS); -1 if absent.
long StatusKb(const char* field);

// Runs the thread's event loop for about `ms`, sleeping in it between events.
void RunEventLoop(std::chrono::milliseconds ms);
// Runs the event loop until pred holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience);

// How regularly a repeating timer fired while the event loop ran.
struct TimerPace {
    int ticks = 0;
    std::chrono::milliseconds longestGap{0};
};
// Runs the event loop for `span` with a timer of `interval` and reports its pace.
TimerPace MeasureTimerPace(std::chrono::milliseconds span, std::chrono::milliseconds interval);

// A reproducible byte stream: the same seed gives the same bytes whatever the
// sizes of the pieces it is taken in.
class SeededBytes {
  public:
    explicit SeededBytes(std::uint32_t seed) : rng_(seed) {}
    void Fill(char* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<char>(rng_() >> 24);
        }
    }
    std::string Take(std::size_t n) {
        std::string s(n, '\0');
        Fill(s.data(), n);
        return s;
    }

  private:
    std::mt19937 rng_;
};

// The program's output as the board's decoder reads it.
struct DecodedStream {
    struct Frame {
        std::uint64_t offset = 0;
        std::string command;  // payload after the device address, unescaped
    };
    struct Error {
        sim::SimError error;
        bool atEnd = false;  // reported only when the stream ended (Finish)
    };
    std::vector<Frame> frames;
    std::size_t runs = 0;
    std::vector<Error> errors;

    // The words of every one-address burst write to `address`, in stream order.
    std::vector<std::uint32_t> BurstWords(std::uint16_t address) const;
    // "kind@offset: message" lines, for failure messages.
    std::string ErrorText() const;
};
DecodedStream Decode(const std::string& bytes);

// Checks that `words` are sweep positions one tick apart, each step +1 or -1,
// within the sweep's turning points; returns what is wrong, empty when all is well.
std::string SweepProblem(const std::vector<std::uint32_t>& words);

}  // namespace zarn::test
