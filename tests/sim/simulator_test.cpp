// SPDX-License-Identifier: MIT
// The simulator in one process: decoder, board model, monitor lines, timeline
// and state file together.
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"

namespace zarn::sim::test {
namespace {

// Feeds hand-built byte streams to a Simulator inside the test process and checks the monitor
// text, the timeline, the error list and the state file. Each test calls Start, then Feed, then
// Finish, and looks at the final results only after that. Most tests set a virtual line speed, so
// times follow from byte offsets and not from the clock: 8N1 sends ten bits per byte, which gives
// 11520 bytes a second, and the byte at offset n falls at n * 1e6 / 11520 microseconds.
constexpr double kBytesPerSecond = 11520;  // 115,200 baud, 8N1

// Inside this unnamed namespace it hides the function of the same name from sim_process.h, so the
// calls below are not ambiguous.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            // Without this, a last line lacking its newline would leave nl at npos, and nl + 1
            // would wrap to 0 and start the loop over.
            nl = text.size();
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class SimSimulator : public ::testing::Test {
  protected:
    // Every command's line, faults in the same stream.
    std::string RunMonitor(const std::string& bytes, bool hex) {
        std::FILE* out = std::tmpfile();
        SimulatorConfig config;
        config.virtualBytesPerSecond = kBytesPerSecond;
        config.monitor = out;
        config.diagnostics = out;
        config.verbose = true;
        config.hex = hex;
        Simulator sim(config);
        std::string error;
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(sim.Start(error)) << error;
        sim.Feed(bytes);
        EXPECT_TRUE(sim.Finish(error)) << error;
        // Finish has to come first, since TakeTempFile closes the file the simulator was given.
        return TakeTempFile(out);
    }
};

TEST_F(SimSimulator, MonitorLinesCarryTheTimeOfEachCommandsLastByte) {
    // 1152 filler bytes of mute-off frames put the next command 100 ms in.
    std::string stream;
    while (stream.size() < 1152) {
        stream += Mute(false);
    }
    // The offsets expected below rest on this: 144 mute frames of 8 bytes make 1152 bytes, a tenth
    // of a second.
    ASSERT_EQ(stream.size(), 1152u);
    stream += Burst(0x600C, {18000});  // 12 bytes: last byte at 1163
    stream += Hex("1B 05");
    const auto lines = Lines(RunMonitor(stream, false));
    ASSERT_EQ(lines.size(), 144u + 2);
    // 0.608 ms, 100.955 ms and 101.128 ms, to the millisecond.
    EXPECT_EQ(lines[0], "00:00:00.000  mute off");
    // Times are cut to the millisecond, not rounded: byte 1163 falls at 100.955 ms and is shown as
    // .100. The 18000 samples at 48 per millisecond make 375.0 ms.
    EXPECT_EQ(lines[144], "00:00:00.100  delay 1 = 18000 samples (375.0 ms)");
    // The message names the sequence's first byte, 1164, but the time is that of its second: 1165
    // / 11520 s = 101.128 ms.
    EXPECT_EQ(lines[145],
              "00:00:00.101  fault at byte 1164: sequence 1B 05 outside a frame; "
              "skipping to the next marker");
}

TEST_F(SimSimulator, HexShowsTheBytesAsTheyCame) {
    const auto lines = Lines(RunMonitor(Burst(0x601B, {0x1B}), true));
    ASSERT_EQ(lines.size(), 2u);
    // A 1B inside the frame is sent twice. Here that hits the address 60 1B and the low byte of
    // the value, which goes out first, so the frame takes 14 bytes instead of 12.
    EXPECT_EQ(lines[1], "              1B 00 F1 00 60 1B 1B 1B 1B 00 00 00 1B 01");
}

TEST_F(SimSimulator, TimelineHoldsChangesOnly) {
    SimulatorConfig config;
    config.virtualBytesPerSecond = kBytesPerSecond;
    config.keepTimeline = true;
    Simulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error));
    const std::string first = Update(18000, 24000, 4194304);  // 48 bytes
    // The second update repeats the first and adds no entry. The third changes both delays but not
    // the wet level, so the entries are 3 + 0 + 1 + 2 = 6.
    sim.Feed(first + Update(18000, 24000, 4194304) + Mute(true) + Update(100, 155, 4194304));
    ASSERT_TRUE(sim.Finish(error));
    const auto& e = sim.Changes().Entries();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].change.setting, Setting::Delay1);
    EXPECT_DOUBLE_EQ(e[0].timeUs, 11 * 1e6 / kBytesPerSecond);
    EXPECT_EQ(e[1].change.setting, Setting::Delay2);
    EXPECT_EQ(e[2].change.setting, Setting::Wet);
    EXPECT_DOUBLE_EQ(e[2].timeUs, 47 * 1e6 / kBytesPerSecond);
    EXPECT_EQ(e[3].change.setting, Setting::Mute);
    // Two updates of 48 bytes come before the mute frame, whose last byte is its eighth: offset
    // 103, about 8941 microseconds.
    EXPECT_DOUBLE_EQ(e[3].timeUs, (96 + 7) * 1e6 / kBytesPerSecond);
    EXPECT_EQ(e[4].change.value, 100);
    EXPECT_EQ(e[5].change.value, 155);
    // Repeated values count here, unlike in the timeline: three updates with two delays each.
    EXPECT_EQ(sim.Board().DelayUpdates(), 6u);
    EXPECT_EQ(sim.Frames(), 13u);
}

TEST_F(SimSimulator, ArrivalTimeIsTheChunksWhenNotVirtual) {
    SimulatorConfig config;
    config.keepTimeline = true;
    Simulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error));
    const std::string frame = Burst(0x600C, {5});
    sim.Feed(frame.substr(0, 5), 0);
    // The command gets the time of the chunk that completes it, 2500, not that of the chunk that
    // began it.
    sim.Feed(frame.substr(5), 2500.0);
    ASSERT_TRUE(sim.Finish(error));
    ASSERT_EQ(sim.Changes().Entries().size(), 1u);
    EXPECT_DOUBLE_EQ(sim.Changes().Entries()[0].timeUs, 2500.0);
}

TEST_F(SimSimulator, ErrorListIsCappedButCounted) {
    SimulatorConfig config;
    config.virtualBytesPerSecond = kBytesPerSecond;
    Simulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error));
    std::string stream;
    for (int i = 0; i < 5000; ++i) {
        stream += Hex("1B 01");
    }
    sim.Feed(stream);
    ASSERT_TRUE(sim.Finish(error));
    EXPECT_EQ(sim.Errors().Total(), 5000u);
    EXPECT_EQ(sim.Errors().Kept().size(), ErrorLog::kDefaultKeep);
    // The oldest errors are kept and later ones only counted. Each fault is two bytes long, so the
    // one at index i starts at offset 2 * i.
    EXPECT_EQ(sim.Errors().Kept().back().offset, 2 * (ErrorLog::kDefaultKeep - 1));
}

TEST_F(SimSimulator, StateFileIsCompleteJson) {
    TempDir dir;
    SimulatorConfig config;
    config.virtualBytesPerSecond = kBytesPerSecond;
    config.stateFile = dir.File("board.json");
    Simulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    // Start has already written the file, before any byte is fed.
    JsonValue initial = ParseJson(ReadFile(config.stateFile));
    EXPECT_TRUE(initial["running"].boolean);
    EXPECT_EQ(initial["bytes"].Int(), 0);

    std::vector<std::uint8_t> states = RegisterWriteStates(0, 7, 0x046);
    const auto r9 = RegisterWriteStates(1, 9, 0x001);
    // Both register writes are joined into one run, which is why codec_runs is 1 below.
    states.insert(states.end(), r9.begin(), r9.end());
    std::vector<std::uint32_t> program(21);
    for (std::uint32_t i = 0; i < 21; ++i) {
        program[i] = 0x01000000u + i;
    }
    // The last 13 bytes hold three faults: a mute command cut short (7 bytes), two stray bytes,
    // and a frame left open (4 bytes).
    const std::string stream = CodecRun(states) + Burst(0x0000, program) +
                               Burst(0x6000, {0, 0, 0xFFFF, 18000}) + Update(100, 155, 8388608) +
                               Mute(true) + Hex("1B 00 F1 02 00 1B 01") + Hex("22 5C") +
                               Hex("1B 00 F1 02");
    sim.Feed(stream);
    // Faults in the stream do not make Finish fail; they only show up in the error list.
    ASSERT_TRUE(sim.Finish(error)) << error;

    JsonValue s = ParseJson(ReadFile(config.stateFile));
    EXPECT_FALSE(s["running"].boolean);
    EXPECT_EQ(s["bytes"].Int(), static_cast<long long>(stream.size()));
    EXPECT_EQ(s["frames"].Int(), 8);
    EXPECT_EQ(s["codec_runs"].Int(), 1);
    EXPECT_TRUE(s["mute"].boolean);
    ASSERT_EQ(s["program"].array.size(), 21u);
    // The last of the 21 words is 0x01000000 + 20.
    EXPECT_EQ(s["program"].array[20].Int(), 0x01000014);
    EXPECT_EQ(s["delay1"].Int(), 100);
    EXPECT_EQ(s["delay2"].Int(), 155);
    EXPECT_EQ(s["wet"].Int(), 8388608);
    // The burst at 0x6000 reaches delay 1 with its fourth word, at 0x600C, and counts once; the
    // update writes both delays: 1 + 2 = 3.
    EXPECT_EQ(s["updates"].Int(), 3);
    EXPECT_EQ(s["codec0"]["7"].Int(), 0x046);
    EXPECT_EQ(s["codec1"]["9"].Int(), 1);
    // Each codec has its own registers: the write to register 7 went to codec 0 only.
    EXPECT_FALSE(s["codec1"].Has("7"));
    ASSERT_EQ(s["errors"].array.size(), 3u);
    EXPECT_EQ(s["error_count"].Int(), 3);
    // A mute command cut short: the board model's fault, at its frame.
    EXPECT_EQ(s["errors"].array[0]["kind"].string, "truncated-command");
    EXPECT_EQ(s["errors"].array[0]["offset"].Int(), static_cast<long long>(stream.size() - 13));
    const JsonValue& stray = s["errors"].array[1];
    // Two stray bytes and the 4-byte open frame remain from here, hence 6. Both stray bytes make a
    // single error.
    EXPECT_EQ(stray["offset"].Int(), static_cast<long long>(stream.size() - 6));
    EXPECT_EQ(stray["kind"].string, "stray-bytes");
    EXPECT_NE(stray["message"].string.find("0x22"), std::string::npos);
    EXPECT_EQ(s["errors"].array[2]["kind"].string, "frame-not-closed");
    EXPECT_EQ(s["errors"].array[2]["offset"].Int(), static_cast<long long>(stream.size() - 4));
}

}  // namespace
}  // namespace zarn::sim::test
