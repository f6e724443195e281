// SPDX-License-Identifier: MIT
// The default monitor: which line each kind of command gives, the sweep's
// summaries, and the time column.
#include "sim/change_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/monitor.h"
#include "sim/simulator.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"
#include "tests/support/sweep_positions.h"

namespace zarn::sim::test {
namespace {

using zarn::test::SweepPositions;

// 8N1 puts ten bits on the line for each byte, so 115,200 baud carries 11,520 bytes a second. The
// expected sweep summaries rest on this rate: change it and the number of updates in a second
// changes too.
constexpr double kBytesPerSecond = 11520;  // 115,200 baud, 8N1
// Twelve characters of time and two spaces.
constexpr std::size_t kTimeColumn = 14;    // "hh:mm:ss.mmm  "

// Splits the text at its newlines and cuts the time column off each line unless the caller wants
// it kept. A line shorter than the column makes substr throw, so output without a time fails the
// test.
std::vector<std::string> Lines(const std::string& text, bool with_times = false) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        out.push_back(with_times ? line : line.substr(kTimeColumn));
        start = nl + 1;
    }
    return out;
}

struct Output {
    std::vector<std::string> lines;   // without their times
    std::vector<std::string> faults;  // the same
};

// Runs a whole stream through a fresh simulator and returns what it printed, monitor lines and
// faults apart. The files are read only after Finish, because a sweep still open at the end of the
// stream prints its last lines then.
Output Monitor(const std::string& stream, bool verbose = false) {
    std::FILE* out = std::tmpfile();
    std::FILE* faults = std::tmpfile();
    SimulatorConfig config;
    // Time follows from the count of bytes fed, not from the machine's clock, so the sweep's
    // summaries come out the same on each run.
    config.virtualBytesPerSecond = kBytesPerSecond;
    config.monitor = out;
    config.diagnostics = faults;
    config.verbose = verbose;
    Simulator sim(config);
    std::string error;
    EXPECT_TRUE(sim.Start(error)) << error;
    sim.Feed(stream);
    EXPECT_TRUE(sim.Finish(error)) << error;
    return {Lines(TakeTempFile(out)), Lines(TakeTempFile(faults))};
}

// The length must stay 21, as the ProgramLoads case spells it out.
std::vector<std::uint32_t> Program() {
    std::vector<std::uint32_t> words(21);
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        words[i] = 0x01000000u + i;
    }
    return words;
}

// Joins the line states of several register writes, each given as codec, register and value, into
// the one sequence that CodecRun takes.
std::vector<std::uint8_t> Writes(std::initializer_list<std::array<int, 3>> writes) {
    std::vector<std::uint8_t> states;
    for (const auto& [codec, reg, value] : writes) {
        auto w = RegisterWriteStates(codec, reg, value);
        states.insert(states.end(), w.begin(), w.end());
    }
    return states;
}

struct LineCase {
    const char* name;
    std::string stream;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of its stream.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class SimChangeMonitor : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimChangeMonitor, SaysWhatChanged) {
    const LineCase& c = GetParam();
    const Output o = Monitor(c.stream);
    EXPECT_EQ(o.lines, c.lines);
    // The streams are all well formed, so a line here means that a command was refused.
    EXPECT_TRUE(o.faults.empty());
}

// Delays count samples at 48 per millisecond, so 18000 reads as 375.0 ms, and wet is a fraction of
// 2^24, so 4194304 reads as 25.0 %. The board starts unmuted with delays and wet at zero, which is
// why Mute(false) and Parameter(0, 0) print nothing. In CodecRuns the second run writes register 7
// with the value it already holds, hence two writes but one value changed.
const LineCase kLineCases[] = {
    {"UpdateThenSliderMove",
     Update(18000, 24000, 4194304) + Update(15000, 24000, 4194304),
     {"delay 1: 0.0 -> 375.0 ms", "delay 2: 0.0 -> 500.0 ms", "wet: 0.0 -> 25.0 %",
      "delay 1: 375.0 -> 312.5 ms"}},
    {"DelayTwoAlone",
     Update(18000, 24000, 0) + Update(18000, 100, 0),
     {"delay 1: 0.0 -> 375.0 ms", "delay 2: 0.0 -> 500.0 ms", "delay 2: 500.0 -> 2.1 ms"}},
    {"RepeatsPrintNothing",
     Update(100, 155, 0) + Update(100, 155, 0) + Mute(false) + Parameter(0, 0),
     {"delay 1: 0.0 -> 2.1 ms", "delay 2: 0.0 -> 3.2 ms"}},
    {"StagingWordAloneIsSilent", Burst(0x2000, {5}), {}},
    {"WetAndOtherParameters",
     Parameter(0, 8388608) + Parameter(3, 5),
     {"wet: 0.0 -> 50.0 %", "parameter 3: 0 -> 5 (0x00000005)"}},
    {"MuteOnlyWhenItChanges", Mute(true) + Mute(true) + Mute(false), {"mute on", "mute off"}},
    {"ProgramLoads",
     Burst(0x0000, Program()) + Burst(0x0000, Program()),
     {"program loaded: 21 words at 0x0000", "program loaded again: 21 words at 0x0000, unchanged"}},
    {"DelayBlock",
     Burst(0x6000, {0, 0, 0xFFFF, 18000}) + Burst(0x6000, {0, 0, 0xFFFF, 18000}),
     {"delay block 1: 00000000 00000000 0000FFFF 00004650", "delay 1: 0.0 -> 375.0 ms"}},
    {"CodecRuns",
     CodecRun(Writes({{0, 7, 0x046}, {0, 9, 0x001}, {1, 9, 0x001}})) +
         CodecRun(Writes({{0, 7, 0x046}, {0, 9, 0x000}})) + CodecRun({0xC, 0xC}),
     {"codec 0: 2 register writes, 2 values changed", "codec 1: 1 register write, 1 value changed",
      "codec 0: 2 register writes, 1 value changed",
      "codec run: 2 line states, no register write"}},
    {"WritesElsewhereAsTheyCame",
     Burst(0x4000, {1, 2}) + Burst(0x4000, {}),
     {"write 2 words at 0x4000", "write of 0 words at 0x4000 (nothing written)"}},
};

// The names become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, SimChangeMonitor, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mute after the stray bytes must still be carried out, which shows that the reader finds the
// next marker. The fault reads the same with and without verbose.
TEST(SimMonitor, FaultsGoToTheirOwnStream) {
    for (bool verbose : {false, true}) {
        const Output o = Monitor(Hex("1B 05") + Mute(true), verbose);
        EXPECT_EQ(o.lines, std::vector<std::string>{"mute on"});
        EXPECT_EQ(o.faults, std::vector<std::string>{
                                "fault at byte 0: sequence 1B 05 outside a frame; skipping to "
                                "the next marker"});
    }
}

// Verbose reports each command even when it changes nothing: the second, equal load prints both
// lines again, where the default monitor would stay silent.
TEST(SimMonitor, VerboseNamesTheStagingWrite) {
    const Output o = Monitor(Parameter(0, 4194304) + Parameter(0, 4194304), true);
    const std::vector<std::string> once{
        "parameter staging word = 4194304 (0x00400000), for the next parameter load",
        "wet = 25.0 % (4194304)"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(o.lines, twice);
}

// The demo's sweep: both delays move against each other every ~10 ms.
struct Sweep {
    std::string stream;
    std::vector<int> positions;  // delay 1 of each step; delay 2 is 255 - it
};

// Takes the positions by reference, so that the caller can go on from where the sweep ended.
Sweep MakeSweep(int steps, SweepPositions& sweep) {
    Sweep s;
    for (int k = 0; k < steps; ++k) {
        s.positions.push_back(sweep.Next());
        s.stream += Update(sweep.Delay1(), sweep.Delay2(), 4194304);
        // The board is not muted, so these commands take up time on the line without printing
        // anything.
        for (int i = 0; i < 8; ++i) {
            s.stream += Mute(false);  // filler: 48 + 64 bytes, 9.72 ms a step
        }
    }
    return s;
}

// Gives the text for steps from up to but not including to. Delay 2 mirrors delay 1, so its least
// value comes from delay 1's greatest: 101-102 for delay 1 gives 153-154 for delay 2.
std::string Ranges(const std::vector<int>& p, std::size_t from, std::size_t to) {
    const auto [lo, hi] =
        std::minmax_element(p.begin() + static_cast<long>(from), p.begin() + static_cast<long>(to));
    return "delay 1 " + std::to_string(*lo) + "-" + std::to_string(*hi) + ", delay 2 " +
           std::to_string(255 - *hi) + "-" + std::to_string(255 - *lo) + " samples";
}

TEST(SimMonitor, SweepIsSummarisedOnceASecond) {
    SweepPositions sweep;
    std::string start = Update(18000, 24000, 4194304);
    while (start.size() < kBytesPerSecond / 2) {
        start += Mute(false);  // half a second before "Move It !"
    }
    const Sweep first = MakeSweep(250, sweep);
    // A slider move ends it; a short second sweep ends with the stream.
    const std::string slider = Update(15000, sweep.Delay2(), 4194304);
    SweepPositions again;
    const Sweep second = MakeSweep(3, again);
    const Output o = Monitor(start + first.stream + slider + second.stream);

    // 103 steps of 9.72 ms fill a second; the first step is printed as it
    // came, the second starts the sweep.
    const auto& p = first.positions;
    // The expected text below spells out the last position, 132, and its mirror 123. If the
    // positions ever change, the test stops here instead of at a long list of differing lines.
    ASSERT_EQ(p.back(), 132);
    const std::vector<std::string> expected{
        "delay 1: 0.0 -> 375.0 ms",
        "delay 2: 0.0 -> 500.0 ms",
        "wet: 0.0 -> 25.0 %",
        "delay 1: 375.0 -> 2.1 ms",
        "delay 2: 500.0 -> 3.2 ms",
        "sweep started: both delays move in every update",
        "sweep: 103 updates/s, " + Ranges(p, 1, 104),
        "sweep: 103 updates/s, " + Ranges(p, 104, 207),
        "sweep: 43 more updates, " + Ranges(p, 207, 250),
        "sweep stopped after 2.4 s, 249 updates: delay 1 132, delay 2 123 samples (2.8, 2.6 ms)",
        "delay 1: 2.8 -> 312.5 ms",
        "delay 1: 312.5 -> 2.1 ms",
        "delay 2: 2.6 -> 3.2 ms",
        "sweep started: both delays move in every update",
        "sweep: 2 more updates, delay 1 102-103, delay 2 152-153 samples",
        "sweep stopped after 0.0 s, 2 updates: delay 1 103, delay 2 152 samples (2.1, 3.2 ms)",
    };
    EXPECT_EQ(o.lines, expected);
}

// Driven directly, with times of our choosing: a delay 1 move that gets no
// delay 2 after it, then nothing for a while, ends the sweep once.
TEST(SimMonitor, LoneMoveAfterASweepEndsItOnce) {
    std::FILE* out = std::tmpfile();
    // Qualified, because the helper function Monitor above hides the class of that name.
    zarn::sim::Monitor monitor(out, nullptr, false, false);
    ChangeMonitor changes(monitor);
    BoardModel board;
    // Builds a write of one word, applies it to the board and hands the effect to the monitor,
    // with milliseconds turned into microseconds.
    auto delay = [&](double ms, std::uint16_t address, std::uint32_t samples) {
        const std::string command = Bytes({0x00, address >> 8, address & 0xFF}) + Word(samples);
        changes.After(ms * 1000, board, board.ApplyFrame(0, command), "", false);
    };
    // Three updates 10 ms apart, delay 2 following delay 1 by 0.1 ms. The first pair prints as
    // plain changes and the second starts the sweep, so the summary counts two updates, 101 and
    // 102.
    for (int k = 0; k < 3; ++k) {
        delay(10.0 * k, 0x600C, 100 + k);
        delay(10.0 * k + 0.1, 0x602C, 155 - k);
    }
    // No delay 2 follows this one, so it is not a further step of the sweep.
    delay(25, 0x600C, 77);
    // A mute a full second later. The sweep's end must still carry the time of its last update, 20
    // ms, and the lone move its own, 25 ms.
    changes.After(1e6, board, board.ApplyFrame(0, Bytes({0x02, 0x00, 0x01})), "", false);
    // The sweep is already over, so this must not report its end a second time.
    changes.Finish();
    EXPECT_EQ(Lines(TakeTempFile(out), true),
              (std::vector<std::string>{
                  "00:00:00.000  delay 1: 0.0 -> 2.1 ms",
                  "00:00:00.000  delay 2: 0.0 -> 3.2 ms",
                  "00:00:00.010  sweep started: both delays move in every update",
                  "00:00:00.020  sweep: 2 more updates, delay 1 101-102, delay 2 153-154 samples",
                  "00:00:00.020  sweep stopped after 0.0 s, 2 updates: delay 1 102, delay 2 153 "
                  "samples (2.1, 3.2 ms)",
                  "00:00:00.025  delay 1: 2.1 -> 1.6 ms",
                  "00:00:01.000  mute on",
              }));
}

// Elapsed time drops the part below a millisecond (999.9 us is still .000), lets the hours grow
// past two digits and shows a negative time as zero.
TEST(SimMonitor, TimesReadAsAClock) {
    struct Case {
        double us;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "00:00:00.000"}, Case{999.9, "00:00:00.000"}, Case{1000, "00:00:00.001"},
          Case{61'234'567, "00:01:01.234"}, Case{3'599'999'999, "00:59:59.999"},
          Case{360'000'000'000, "100:00:00.000"}, Case{-5, "00:00:00.000"}}) {
        EXPECT_EQ(FormatElapsed(c.us), c.text) << c.us;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // A recording's header may hold any wall clock, before 1970 too.
    for (const Case& c :
         {Case{1'798'056'062'345'000.0, "20:01:02.345"},  // 2026-12-23
          Case{0, "00:00:00.000"}, Case{-1, "23:59:59.999"}, Case{-1000, "23:59:59.999"},
          Case{-1001, "23:59:59.998"}, Case{-86'400'000'000.0, "00:00:00.000"}}) {
        // Wall clock times round down, before 1970 too: -1 us and -1000 us both fall in the last
        // millisecond of the day before, -1001 us in the one before that. TZ is set to UTC so that
        // the expected texts hold on any machine.
        EXPECT_EQ(FormatWallClock(c.us), c.text) << c.us;
    }
}

}  // namespace
}  // namespace zarn::sim::test
