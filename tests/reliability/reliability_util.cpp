// SPDX-License-Identifier: MIT
#include "tests/reliability/reliability_util.h"

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/delay_engine.h"
#include "sim/stream_decoder.h"

namespace zarn::test {

namespace {

// Longest sleep in the event loop between checks of a condition.
constexpr int kWaitSliceMs = 5;

// Turns the decoder's callbacks into entries of a DecodedStream. It keeps only a reference, so the
// caller owns the result and must keep it alive as long as the sink.
class CollectingSink : public sim::DecoderSink {
  public:
    explicit CollectingSink(DecodedStream& out) : out_(out) {}
    void OnFrame(const sim::DecodedFrame& frame) override {
        out_.frames.push_back({frame.offset, std::string(frame.command)});
    }
    void OnCodecRun(const sim::DecodedRun& /*run*/) override { ++out_.runs; }
    void OnError(const sim::SimError& error, std::uint64_t /*at*/) override {
        out_.errors.push_back({error, finishing});
    }
    // Decode sets this between Feed and Finish; an error reported after that is stored with atEnd
    // true.
    bool finishing = false;

  private:
    DecodedStream& out_;
};

}  // namespace

double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    // The colon makes the whole field name match, so a field whose name merely begins with `field`
    // is passed over. strtol then skips the blanks before the number and stops at the unit.
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return -1;
}

void RunEventLoop(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms.count()), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeout.count()) {
            // Asks once more, so a condition that came true while the last events ran still counts
            // although the time is up.
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        kWaitSliceMs);
    }
    return true;
}

TimerPace MeasureTimerPace(std::chrono::milliseconds span, std::chrono::milliseconds interval) {
    TimerPace pace;
    QElapsedTimer clock;
    clock.start();
    // Zero is the start of the clock, so the wait for the first tick counts as a gap too.
    qint64 last = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(static_cast<int>(interval.count()));
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        const qint64 now = clock.elapsed();
        pace.longestGap = std::max(pace.longestGap, std::chrono::milliseconds(now - last));
        last = now;
        ++pace.ticks;
    });
    timer.start();
    RunEventLoop(span);
    timer.stop();
    // The stretch after the last tick has no tick to record it. Without this line a timer that
    // never fired would report a longest gap of 0 instead of the whole span.
    pace.longestGap = std::max(pace.longestGap, std::chrono::milliseconds(clock.elapsed() - last));
    return pace;
}

std::vector<std::uint32_t> DecodedStream::BurstWords(std::uint16_t address) const {
    constexpr std::size_t kHeader = 3;  // command 00, address high, address low
    constexpr std::size_t kWord = 4;
    std::vector<std::uint32_t> words;
    for (const Frame& f : frames) {
        const std::string& c = f.command;
        // Only frames of exactly 7 bytes pass, so a burst of two or more words is skipped. The
        // casts keep bytes from 0x80 up from comparing as negative where char is signed: address
        // 0x0180 needs c[1] = 0x01 and c[2] = 0x80.
        if (c.size() != kHeader + kWord || c[0] != '\0' ||
            static_cast<std::uint8_t>(c[1]) != (address >> 8) ||
            static_cast<std::uint8_t>(c[2]) != (address & 0xFF)) {
            continue;
        }
        std::uint32_t w = 0;
        for (std::size_t i = 0; i < kWord; ++i) {
            // Lowest byte first: 01 02 00 00 gives 1 + (2 << 8) = 513. Widening before the shift
            // keeps a high top byte out of the sign bit of an int.
            w |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[kHeader + i])) << (8 * i);
        }
        words.push_back(w);
    }
    return words;
}

std::string DecodedStream::ErrorText() const {
    std::ostringstream out;
    for (const Error& e : errors) {
        out << sim::ErrorKindName(e.error.kind) << "@" << e.error.offset
            << (e.atEnd ? " (end)" : "") << ": " << e.error.message << "\n";
    }
    return out.str();
}

DecodedStream Decode(const std::string& bytes) {
    DecodedStream out;
    CollectingSink sink(out);
    sim::StreamDecoder decoder(sink);
    decoder.Feed(bytes);
    sink.finishing = true;
    decoder.Finish();
    return out;
}

// Stops at the first bad word. An empty list passes, so a caller that needs words must check their
// number itself.
std::string SweepProblem(const std::vector<std::uint32_t>& words) {
    constexpr std::uint32_t kLowest = kSweepLower - 1;
    constexpr std::uint32_t kHighest = kSweepUpper + 1;
    std::ostringstream out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] < kLowest || words[i] > kHighest) {
            out << "word #" << i << " = " << words[i] << " is no sweep position";
            return out.str();
        }
        // Steps 10, 11, 10 pass, while 10, 10 and 10, 12 fail. Adding 1 to the current word,
        // rather than taking 1 from the previous one, avoids wrapping below zero when the previous
        // word is 0.
        if (i > 0 && words[i] != words[i - 1] + 1 && words[i] + 1 != words[i - 1]) {
            out << "word #" << i << " = " << words[i] << " does not follow " << words[i - 1];
            return out.str();
        }
    }
    return {};
}

}  // namespace zarn::test
