// SPDX-License-Identifier: MIT
// zarn-board-sim as a user runs it: the command line, captures from a file or
// standard input, pacing, the pseudo-terminal link and the render of a sweep.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/audio_core.h"
#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"
#include "tests/sim/wav_files.h"
#include "tests/support/sweep_positions.h"

namespace zarn::sim::test {
namespace {

using zarn::test::SweepPositions;

// Runs the simulator as a separate process and judges it by its exit code, its two output streams
// and the files it writes. Byte streams from the builder helpers go in as a file, on standard
// input or through the pseudo-terminal link. The terminal tests keep one order: start, wait for
// the link, write, poll for the effect, signal, wait for the exit. Expected times of raw captures
// follow from position: byte n is at n / 11,520 s, or at the rate given by --baud.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr auto kStartTimeout = 10s;
constexpr auto kStateTimeout = 10s;

// The time at the start of a monitor line, hh:mm:ss.mmm, in seconds.
double Seconds(const std::string& line) {
    int h = 0;
    int m = 0;
    double s = 0;
    // The scan stops at the spaces after the time, so "00:00:01.250  mute off" gives 1.25. On a
    // line that does not match, the fields not read stay 0.
    EXPECT_EQ(std::sscanf(line.c_str(), "%d:%d:%lf", &h, &m, &s), 3) << line;
    return h * 3600.0 + m * 60.0 + s;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Without that, turning "-" into "\-" would find
    // its own dash again and never end. The text to replace must not be empty, since an empty
    // pattern matches everywhere.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// The start of a session as the program sends it, with a fault at the end.
std::string SampleCapture() {
    std::vector<std::uint8_t> states;
    // The reset of R15 comes first, because it puts the registers back to their defaults and would
    // undo the writes to R7 and R9.
    for (auto [reg, value] : {std::pair{15, 0x000}, {7, 0x046}, {9, 0x001}}) {
        auto w = RegisterWriteStates(0, reg, value);
        states.insert(states.end(), w.begin(), w.end());
    }
    // This makes nine frames: one for each burst, two for the parameter (staging word and load),
    // one for the mute and four for the update. The update repeats the delays and wet already set,
    // which the timeline tests rely on. The last two bytes are the fault.
    return CodecRun(states) + Burst(0x6000, {0, 0, 0xFFFF, 18000}) +
           Burst(0x6020, {0x20000, 0, 0xFFFF, 24000}) + Parameter(0, 4194304) + Mute(true) +
           Update(18000, 24000, 4194304) + Hex("1B 05");
}

TEST(SimCli, HelpAndManualPageNameEveryOption) {
    const std::string manual = ReadFile(ZARN_SIM_MAN_PAGE);
    ASSERT_FALSE(manual.empty()) << ZARN_SIM_MAN_PAGE;
    ProcessResult r = RunSim({"--help"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--pty",
                               "--link",
                               "--input",
                               "--baud",
                               "--hex",
                               "--quiet",
                               "--verbose",
                               "--clock",
                               "--record",
                               "--plot",
                               "--strict",
                               "--version",
                               "--state-file",
                               "--timeline",
                               "--timeline-monotonic",
                               "--timeline-repeats",
                               "--render",
                               "--play",
                               "--speed",
                               "--help"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
        // The manual page has them too (roff writes a dash as \-).
        EXPECT_NE(manual.find(Replace(option, "-", "\\-")), std::string::npos) << option;
    }
    EXPECT_NE(r.out.find("our model"), std::string::npos);
    EXPECT_NE(r.out.find("48,000"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

// One command line that must be refused. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // {dir} is a temp folder holding good.bin
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class SimCliRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimCliRefuses, WithOneLineOnStderr) {
    const BadCase& c = GetParam();
    TempDir dir;
    // The files made here are valid apart from version2.zrec, so a case fails for the reason in
    // its name and not because of a broken helper file.
    WriteFile(dir.File("good.bin"), Mute(true));
    WriteFile(dir.File("rec.zrec"), Recording(0, {{0, Mute(true)}}));
    WriteFile(dir.File("version2.zrec"), Recording(0, {{0, Mute(true)}}, 2));
    Wav in;
    in.rate = 48000;
    in.channels = 1;
    in.samples.assign(480, 0.0f);
    WriteWav(dir.File("in.wav"), in);
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        // The table is built before any folder exists, so its paths carry a placeholder that is
        // filled in here, for each test's own folder.
        args.push_back(Replace(a, "{dir}", dir.Path()));
    }
    EXPECT_TRUE(RefusedWithOneLine(RunSim(args), c.exitCode));
}

// Code 2 is for command lines that are wrong in themselves, including two options that name the
// same file. Code 1 is for those that fail only once the file system or the input is looked at:
// --baud with a recording is one, since only the file's content shows that it is a recording.
const BadCase kBadCases[] = {
    {"NoSource", {}, kExitUsage},
    {"PtyAndInput", {"--pty", "--input", "{dir}/good.bin"}, kExitUsage},
    {"UnknownOption", {"--input", "{dir}/good.bin", "--loud"}, kExitUsage},
    {"BaudNotANumber", {"--input", "{dir}/good.bin", "--baud", "fast"}, kExitUsage},
    {"BaudZero", {"--input", "{dir}/good.bin", "--baud", "0"}, kExitUsage},
    {"BaudWithTrailingText", {"--input", "{dir}/good.bin", "--baud=9600x"}, kExitUsage},
    {"InputWithoutFile", {"--input"}, kExitUsage},
    {"RenderWithOneFile", {"--input", "{dir}/good.bin", "--render", "{dir}/in.wav"}, kExitUsage},
    {"LinkWithoutPty", {"--input", "{dir}/good.bin", "--link", "{dir}/com1"}, kExitUsage},
    {"ValueForAFlag", {"--input", "{dir}/good.bin", "--hex=yes"}, kExitUsage},
    {"StateFileTwice",
     {"--input", "{dir}/good.bin", "--state-file", "{dir}/s", "--timeline", "{dir}/s"},
     kExitUsage},
    {"MonotonicWithoutPty",
     {"--input", "{dir}/good.bin", "--timeline", "{dir}/t", "--timeline-monotonic"},
     kExitUsage},
    {"MonotonicWithoutTimeline", {"--pty", "--timeline-monotonic"}, kExitUsage},
    {"RepeatsWithoutTimeline", {"--input", "{dir}/good.bin", "--timeline-repeats"}, kExitUsage},
    {"MissingInput", {"--input", "{dir}/missing.bin"}, kExitFailure},
    {"InputIsAFolder", {"--input", "{dir}"}, kExitFailure},
    {"MissingRecording",
     {"--input", "{dir}/good.bin", "--render", "{dir}/no.wav", "{dir}/o.wav"},
     kExitFailure},
    {"StateFileInMissingFolder",
     {"--input", "{dir}/good.bin", "--state-file", "{dir}/no/s.json"},
     kExitFailure},
    {"TimelineInMissingFolder",
     {"--input", "{dir}/good.bin", "--timeline", "{dir}/no/t.txt"},
     kExitFailure},
    {"LinkOverAFile", {"--pty", "--link", "{dir}/good.bin"}, kExitFailure},
    {"InputTwice", {"--input", "{dir}/good.bin", "--input", "{dir}/good.bin"}, kExitUsage},
    {"QuietTwice", {"--input", "{dir}/good.bin", "-q", "--quiet"}, kExitUsage},
    {"HexWithQuiet", {"--input", "{dir}/good.bin", "--hex", "--quiet"}, kExitUsage},
    {"VerboseWithQuiet", {"--input", "{dir}/good.bin", "--verbose", "--quiet"}, kExitUsage},
    {"RecordWithoutPty", {"--input", "{dir}/good.bin", "--record", "{dir}/r.zrec"}, kExitUsage},
    {"StateFileOverTheInput",
     {"--input", "{dir}/good.bin", "--state-file", "{dir}/good.bin"},
     kExitUsage},
    {"RecordOverTheLink", {"--pty", "--link", "{dir}/com1", "--record", "{dir}/com1"}, kExitUsage},
    {"ValueForVersion", {"--version=1"}, kExitUsage},
    // Checked before serving: these would otherwise wait for a stop signal.
    {"PlotInMissingFolder", {"--pty", "--plot", "{dir}/no/p.svg"}, kExitFailure},
    {"RecordIntoAFolder", {"--pty", "--record", "{dir}"}, kExitFailure},
    {"RenderOutInMissingFolder",
     {"--pty", "--render", "{dir}/in.wav", "{dir}/no/out.wav"},
     kExitFailure},
    {"ClockForARawCapture", {"--input", "{dir}/good.bin", "--clock"}, kExitFailure},
    {"BaudForARecording", {"--input", "{dir}/rec.zrec", "--baud", "9600"}, kExitFailure},
    {"RecordingOfAnotherVersion", {"--input", "{dir}/version2.zrec"}, kExitFailure},
    // Only the link's own folder is made, not a typo's whole tree.
    {"LinkTwoFoldersDeep", {"--pty", "--link", "{dir}/no/such/com1"}, kExitFailure},
    {"PlotNotSvg", {"--input", "{dir}/good.bin", "--plot", "{dir}/p.png"}, kExitUsage},
    {"PlotUnderProc", {"--pty", "--plot", "/proc/p.svg"}, kExitFailure},
    {"StateFileUnderSys", {"--pty", "--state-file", "/sys/s.json"}, kExitFailure},
    {"RenderUnderProc", {"--pty", "--render", "{dir}/in.wav", "/proc/self/o.wav"}, kExitFailure},
    {"SpeedWithoutPlay", {"--input", "{dir}/rec.zrec", "--speed", "2"}, kExitUsage},
    {"SpeedForThePty", {"--pty", "--play", "--speed", "2"}, kExitUsage},
    // An empty name would quietly write nothing.
    {"StateFileEmpty", {"--input", "{dir}/good.bin", "--state-file", ""}, kExitUsage},
    {"TimelineEmpty", {"--input", "{dir}/good.bin", "--timeline="}, kExitUsage},
    // A name's control characters never reach the terminal as they are.
    {"NewlineAndEscapeInAName", {"--input", "{dir}/no\n\x1b[2Jsuch.bin"}, kExitFailure},
    {"EscapeInAnUnknownOption", {"--input", "{dir}/good.bin", "--\x1b[31m"}, kExitUsage},
};

// Names the tests after their cases, as in Cases/SimCliRefuses.WithOneLineOnStderr/BaudZero, where
// GoogleTest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Cases, SimCliRefuses, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimCli, VerboseCaptureGivesOneLinePerCommandFromFileOrStdin) {
    TempDir dir;
    const std::string capture = SampleCapture();
    WriteFile(dir.File("capture.bin"), capture);
    ProcessResult fromFile = RunSim({"--input", dir.File("capture.bin"), "--verbose"});
    // The name "-" stands for standard input. Both runs get the same bytes, and since times come
    // from byte positions, the outputs must match to the character.
    ProcessResult fromStdin = RunSim({"--input", "-", "--verbose"}, capture);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_EQ(fromFile.out, fromStdin.out);
    EXPECT_EQ(fromFile.err, fromStdin.err);

    const auto lines = Lines(fromFile.out);
    // Three codec writes, four lines for the two bursts and the parameter's two frames, one for
    // the mute, four for the update and one for the summary.
    ASSERT_EQ(lines.size(), 3u + 4 + 1 + 4 + 1) << fromFile.out;
    // 3 x 53 states + 2: the run's last byte is at 160, 160 / 11,520 s = 13.889 ms.
    EXPECT_EQ(lines[0], "00:00:00.013  codec 0 R15 reset := 0x000 (reset to defaults)");
    // A time such as 00:00:00.013 takes 12 characters and two spaces follow, so the text starts at
    // column 14.
    EXPECT_EQ(lines[1].substr(14), "codec 0 R7 digital interface := 0x046 (master, I2S, 20-bit)");
    // The last word, 0x4650, is 18,000, and 18,000 samples at 48,000 per second are 375 ms.
    EXPECT_EQ(lines[3].substr(14),
              "delay block 1: 00000000 00000000 0000FFFF 00004650; delay 1 = 18000 samples "
              "(375.0 ms)");
    EXPECT_EQ(lines[5].substr(14),
              "parameter staging word = 4194304 (0x00400000), for the next parameter load");
    // Full wet is 1 << 24 = 16,777,216, and 4,194,304 is a quarter of it.
    EXPECT_EQ(lines[6].substr(14), "wet = 25.0 % (4194304)");
    EXPECT_EQ(lines[7].substr(14), "mute on");
    EXPECT_EQ(lines[8].substr(14), "delay 1 = 18000 samples (375.0 ms)");
    EXPECT_EQ(lines[12].substr(14), "summary: " + std::to_string(capture.size()) +
                                        " bytes, 9 frames, 1 codec run, 1 fault");
    // The fault goes to standard error, out of the way of the monitor lines.
    const auto faults = Lines(fromFile.err);
    ASSERT_EQ(faults.size(), 1u) << fromFile.err;
    // The position is that of the 1B that starts the sequence, the last byte but one of the
    // capture.
    EXPECT_EQ(faults[0].substr(14),
              "fault at byte " + std::to_string(capture.size() - 2) +
                  ": sequence 1B 05 outside a frame; skipping to the next marker");

    ProcessResult quiet = RunSim({"--input", dir.File("capture.bin"), "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
    // --quiet drops the monitor lines and the summary, but a fault is still reported.
    EXPECT_EQ(quiet.err, fromFile.err);

    ProcessResult hex = RunSim({"--input", dir.File("capture.bin"), "--hex"});
    // The bytes stand on a line of their own under the text, indented by the 14 columns of the
    // time.
    EXPECT_NE(hex.out.find("mute on\n              1B 00 F1 02 00 01 1B 01\n"), std::string::npos)
        << hex.out;
}

TEST(SimCli, StateFileAndTimelineOfACapture) {
    TempDir dir;
    // The second update changes both delays and the wet, and the last frame takes back the mute,
    // so the state file must show the latest values and not the first ones.
    const std::string capture = SampleCapture() + Update(101, 154, 8388608) + Mute(false);
    WriteFile(dir.File("capture.bin"), capture);
    ProcessResult r = RunSim({"--input", dir.File("capture.bin"), "--quiet", "--state-file",
                              dir.File("board.json"), "--timeline", dir.File("timeline.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    JsonValue s = ParseJson(ReadFile(dir.File("board.json")));
    EXPECT_FALSE(s["running"].boolean);
    EXPECT_EQ(s["bytes"].Int(), static_cast<long long>(capture.size()));
    // Four frames for the bursts and the parameter, one mute, four for each of the two updates and
    // one mute: 14.
    EXPECT_EQ(s["frames"].Int(), 4 + 1 + 4 + 4 + 1);
    EXPECT_EQ(s["codec_runs"].Int(), 1);
    EXPECT_EQ(s["delay1"].Int(), 101);
    EXPECT_EQ(s["delay2"].Int(), 154);
    EXPECT_EQ(s["wet"].Int(), 8388608);
    EXPECT_FALSE(s["mute"].boolean);
    EXPECT_EQ(s["updates"].Int(), 6);
    EXPECT_EQ(s["codec0"]["7"].Int(), 0x046);
    EXPECT_EQ(s["errors"].array.size(), 1u);
    EXPECT_EQ(s["program"].array.size(), 21u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 3u) << "capture, state and timeline only";

    const auto lines = Lines(ReadFile(dir.File("timeline.txt")));
    // Eight lines, although the capture sets a delay, the wet or the mute more often than that:
    // the update inside SampleCapture repeats 18000, 24000 and 4194304, and a write that changes
    // nothing gets no line.
    const std::vector<std::string> kinds{"delay1", "delay2", "wet", "mute",
                                         "delay1", "delay2", "wet", "mute"};
    ASSERT_EQ(lines.size(), kinds.size()) << ReadFile(dir.File("timeline.txt"));
    long long previous = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        long long us = -1;
        std::string kind;
        long long value = -1;
        in >> us >> kind >> value;
        EXPECT_EQ(kind, kinds[i]) << lines[i];
        EXPECT_GE(us, previous);
        previous = us;
    }
    // Cuts off the time and keeps the space after it, so the comparison covers the setting's whole
    // name and value.
    EXPECT_EQ(lines[4].substr(lines[4].find(' ')), " delay1 101");
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " mute 0");
    // The last mute frame ends with the capture: its time is (size - 1) / 11,520 s.
    EXPECT_EQ(std::stoll(lines.back()), std::llround((capture.size() - 1) * 1e6 / 11520.0));
}

// With repeats every delay word, wet load and mute frame has its line, also
// when it leaves the setting as it was.
TEST(SimCli, TimelineRepeatsGiveALinePerWrite) {
    TempDir dir;
    // Only the first update changes anything. The second is the same again, the board is not muted
    // to begin with, and the last burst sends the 18000 that delay 1 already has.
    const std::string capture = Update(18000, 24000, 4194304) + Update(18000, 24000, 4194304) +
                                Mute(false) + Burst(0x6000, {0, 0, 0xFFFF, 18000});
    WriteFile(dir.File("capture.bin"), capture);
    // Both runs use the same timeline file, so the second must replace what the first wrote. If it
    // appended, the three lines of the first run would come before its own eight.
    for (bool repeats : {false, true}) {
        std::vector<std::string> args{"--input", dir.File("capture.bin"), "--quiet", "--timeline",
                                      dir.File("timeline.txt")};
        if (repeats) {
            args.push_back("--timeline-repeats");
        }
        ProcessResult r = RunSim(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> got;
        for (const auto& line : Lines(ReadFile(dir.File("timeline.txt")))) {
            got.push_back(line.substr(line.find(' ') + 1));
        }
        const std::vector<std::string> changes{"delay1 18000", "delay2 24000", "wet 4194304"};
        std::vector<std::string> all = changes;
        all.insert(all.end(), changes.begin(), changes.end());
        all.insert(all.end(), {"mute 0", "delay1 18000"});
        EXPECT_EQ(got, repeats ? all : changes);
    }
}

TEST(SimCli, BaudPacesTheReadingAndTheTimes) {
    TempDir dir;
    std::string capture;
    while (capture.size() < 480) {
        // A mute frame is 8 bytes, so the loop ends at exactly 480 bytes and 60 frames.
        capture += Mute(false);
    }
    WriteFile(dir.File("capture.bin"), capture);
    const auto start = std::chrono::steady_clock::now();
    // 4,800 baud: 480 bytes per second.
    ProcessResult r = RunSim({"--input", dir.File("capture.bin"), "--baud", "4800", "--verbose"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The last byte is due 479 / 480 s after the first. Only a lower bound is checked, as a busy
    // machine may take longer.
    EXPECT_GE(took, 900ms);
    const auto lines = Lines(r.out);
    // --verbose prints the repeated "mute off" as well, which gives one line for each of the 60
    // frames, then the summary.
    ASSERT_EQ(lines.size(), 60u + 1);
    // The time is cut to whole milliseconds, not rounded: 997.917 becomes .997.
    EXPECT_EQ(lines[59], "00:00:00.997  mute off");  // 997.917 ms
}

// CPU seconds the process used so far (user + system).
double CpuSeconds(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses and may itself hold spaces or a
    // parenthesis. Searching from the end finds the one that closes it, and two characters further
    // on field 3 begins.
    auto paren = stat.rfind(')');
    std::istringstream in(stat.substr(paren + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Counts fields as the proc manual does, from 1, so the first one read here is number 3. User
    // time is field 14 and system time field 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) {
            utime = std::stoll(field);
        } else if (i == 15) {
            stime = std::stoll(field);
        }
    }
    // Both times are in clock ticks: at 100 ticks per second, 150 ticks are 1.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The parameter is the signal that ends the session; both must lead to the same clean stop.
class SimPty : public ::testing::TestWithParam<int> {};

TEST_P(SimPty, ServesOpensAndClosesThenStopsCleanly) {
    TempDir dir;
    const std::string link = dir.File("com1");
    const std::string state = dir.File("board.json");
    SimProcess sim({"--pty", "--link", link, "--state-file", state, "--verbose"});
    // Also ends when the process has died, so a failed start is reported at once and not after the
    // whole timeout.
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    // The text after << is evaluated only when the assertion fails, so a good run does not wait
    // here.
    ASSERT_TRUE(Exists(link)) << sim.Wait(1s).err;

    // A port listing opens and closes without writing; then two sessions.
    for (int i = 0; i < 3; ++i) {
        WriteToPort(link, "");
    }
    // The two sessions carry 2 and 3 frames. The count has to run on to 5 across the close and
    // reopen between them.
    WriteToPort(link, Mute(true) + Burst(0x600C, {18000}));
    WriteToPort(link, Burst(0x602C, {24000}) + Parameter(0, 4194304));
    auto frames = [&] {
        try {
            // Reading can fail while the process has not written the file yet. The -1 given then
            // matches no real count, so the polling simply goes on.
            return ParseJson(ReadFile(state))["frames"].Int();
        } catch (const std::exception&) {
            return -1LL;  // not there yet
        }
    };
    ASSERT_TRUE(WaitFor([&] { return frames() == 5; }, kStateTimeout)) << frames();

    // Idle with nobody on the terminal side: it must wait, not spin.
    std::this_thread::sleep_for(200ms);
    // The pause before this leaves the work on the last frames out of the measurement. A loop that
    // spins on the closed terminal would use about a full second of CPU in the second that
    // follows, well over the limit of 0.5.
    const double before = CpuSeconds(sim.Pid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(CpuSeconds(sim.Pid()) - before, 0.5);

    sim.Signal(GetParam());
    ProcessResult r = sim.Wait(kStateTimeout);
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Exists(link));
    // Read again after the exit, because "running" turns false only with the state written at the
    // end.
    JsonValue s = ParseJson(ReadFile(state));
    EXPECT_FALSE(s["running"].boolean);
    EXPECT_EQ(s["frames"].Int(), 5);
    EXPECT_TRUE(s["mute"].boolean);
    EXPECT_EQ(s["delay1"].Int(), 18000);
    EXPECT_EQ(s["delay2"].Int(), 24000);
    EXPECT_EQ(s["wet"].Int(), 4194304);
    EXPECT_TRUE(s["errors"].array.empty());
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u + 1) << r.out;
    // Time zero is the arrival of the first data and not the start of the process: the link had
    // already been opened and closed three times by then.
    EXPECT_EQ(lines[0], "00:00:00.000  mute on");
    EXPECT_EQ(lines[4].substr(14), "wet = 25.0 % (4194304)");
    // The mute takes 8 bytes, and the two one-word bursts with the parameter take 48, as much as
    // one Update.
    EXPECT_EQ(lines[5].substr(14), "summary: 56 bytes, 5 frames, 0 codec runs, 0 faults");
}

// Without this function the two tests would be numbered and the signal could not be told from the
// test's name.
INSTANTIATE_TEST_SUITE_P(Signals, SimPty, ::testing::Values(SIGTERM, SIGINT), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
});

TEST(SimPtyLink, ReplacesOnlyAStaleLinkOfItsOwn) {
    TempDir dir;
    const std::string link = dir.File("com1");
    // A link into the pty folder whose device is gone: left by an earlier run.
    ASSERT_EQ(::symlink("/dev/pts/999999", link.c_str()), 0);
    {
        SimProcess sim({"--pty", "--link", link, "--quiet"});
        // The stale link is there from the start, so waiting for a link to exist could end too
        // early. What counts is that its target has changed.
        ASSERT_TRUE(WaitFor(
            [&] {
                // readlink adds no terminating zero. The cleared buffer, read one byte short,
                // supplies it.
                char buf[256] = {};
                return (::readlink(link.c_str(), buf, sizeof buf - 1) > 0 &&
                        std::string(buf) != "/dev/pts/999999") ||
                       !sim.Running();
            },
            kStartTimeout));
        ASSERT_TRUE(sim.Running());
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(kStateTimeout).exitCode, 0);
        EXPECT_FALSE(Exists(link));
    }
    // A link somewhere else is not ours.
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), link.c_str()), 0);
    ProcessResult r = RunSim({"--pty", "--link", link});
    EXPECT_EQ(r.exitCode, kExitFailure);
    EXPECT_NE(r.err.find("not replaced"), std::string::npos) << r.err;
    char buf[256] = {};
    // The refusal must leave the link exactly as it was, so its target is read back.
    ASSERT_GT(::readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), dir.File("elsewhere"));
}

// /tmp/ports is gone after a reboot: the link's folder is made, the user's
// alone, and goes with the link.
TEST(SimPtyLink, MakesItsMissingFolderForItsUserAlone) {
    TempDir dir;
    const std::string folder = dir.File("ports");
    const std::string link = folder + "/com1";
    SimProcess sim({"--pty", "--link", link, "--quiet"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    ASSERT_TRUE(sim.Running()) << sim.Wait(1s).err;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also holds. 0700 gives the owner
    // everything and the group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    WriteToPort(link, Mute(true));
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStateTimeout);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The folder was made for the link, so stopping removes both.
    EXPECT_FALSE(Exists(folder));
}

TEST(SimPty, BaudPacesWhatTheTerminalSideSends) {
    TempDir dir;
    const std::string link = dir.File("com1");
    SimProcess sim({"--pty", "--link", link, "--baud", "9600", "--verbose"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    std::string bytes;
    while (bytes.size() < 1200) {
        bytes += Mute(false);
    }
    // 1,200 bytes at 960 per second: about 1.25 s from the first to the last.
    WriteToPort(link, bytes);
    // All 150 lines have to be there before the signal, so that the stop cannot cut the paced
    // reading short.
    ASSERT_TRUE(WaitFor([&] { return Lines(sim.Out()).size() == 150; }, kStateTimeout));
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStateTimeout);
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 150u + 1);
    // The last byte is due 1,199 / 960 = 1.249 s after the first. The whole write reaches the
    // terminal almost at once, so a time of a second or more can only come from the pacing; the
    // slack allows for a late first byte.
    EXPECT_GE(Seconds(lines[149]), 1.0) << lines[149];
}

// Monotonic times line up with the clock of the process that writes.
TEST(SimPty, TimelineOnTheMonotonicClock) {
    TempDir dir;
    const std::string link = dir.File("com1");
    const std::string timeline = dir.File("timeline.txt");
    SimProcess sim({"--pty", "--link", link, "--quiet", "--timeline", timeline,
                    "--timeline-monotonic", "--timeline-repeats"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    // This clock is shared by all processes of the machine, so a time taken here can be compared
    // with one written by the simulator.
    auto monotonicUs = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    };
    const long long before = monotonicUs();
    WriteToPort(link, Update(100, 155, 0));
    // An update writes three timeline lines: delay 1, delay 2 and wet.
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(timeline)).size() == 3; }, kStateTimeout));
    std::this_thread::sleep_for(100ms);
    const long long middle = monotonicUs();
    // The values are the same as before, so these lines appear only because of --timeline-repeats.
    WriteToPort(link, Update(100, 155, 0));
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(timeline)).size() == 6; }, kStateTimeout));
    const long long after = monotonicUs();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kStateTimeout).exitCode, 0);
    const auto lines = Lines(ReadFile(timeline));
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const long long us = std::stoll(lines[i]);
        EXPECT_GE(us, i < 3 ? before : middle) << lines[i];
        EXPECT_LE(us, i < 3 ? middle : after) << lines[i];
    }
    EXPECT_EQ(lines[5].substr(lines[5].find(' ')), " wet 0");
}

TEST(SimCli, RecordingIsReadWithItsTimes) {
    TempDir dir;
    // 2026-12-23 20:01:02.345 UTC
    const std::int64_t wall = 1'798'056'062'345'000;
    // Each chunk carries its arrival in microseconds since the start, and its frame takes that
    // time whatever its byte position: 1,500,000 becomes 00:00:01.500.
    WriteFile(
        dir.File("rec.zrec"),
        Recording(wall, {{0, Mute(false)}, {1'500'000, Mute(true)}, {61'000'000, Mute(false)}}));
    ProcessResult r = RunSim({"--input", dir.File("rec.zrec")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first "mute off" changes nothing and so has no line without --verbose, but it still
    // counts among the 24 bytes and 3 frames.
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{
                  "00:00:01.500  mute on", "00:01:01.000  mute off",
                  "00:01:01.000  summary: 24 bytes, 3 frames, 0 codec runs, 0 faults"}));
    ::setenv("TZ", "UTC", 1);
    // --clock adds the recording's start to each time: 20:01:02.345 + 1.500 s = 20:01:03.845. The
    // zone is fixed to UTC for this run, since the expected hours would otherwise depend on the
    // machine.
    ProcessResult clock = RunSim({"--input", dir.File("rec.zrec"), "--clock"});
    ::unsetenv("TZ");
    ASSERT_EQ(clock.exitCode, 0) << clock.err;
    EXPECT_EQ(Lines(clock.out).at(0), "20:01:03.845  mute on");
    EXPECT_EQ(Lines(clock.out).at(1), "20:02:03.345  mute off");
}

TEST(SimCli, VersionAndStrict) {
    ProcessResult v = RunSim({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // Finding the text at position 0 makes this a test of how the output starts; the version
    // number itself is left open.
    EXPECT_EQ(v.out.rfind("zarn-board-sim ", 0), 0u) << v.out;
    EXPECT_EQ(Lines(v.out).size(), 1u);

    TempDir dir;
    WriteFile(dir.File("good.bin"), Update(100, 155, 0));
    WriteFile(dir.File("faulty.bin"), Update(100, 155, 0) + Hex("1B 05"));
    constexpr int kExitFaults = 3;
    // The same faulty capture ends with 0 or 3 depending on --strict alone, and --strict leaves a
    // capture without faults at 0.
    for (auto [file, strict, code] : {std::tuple{"good.bin", true, 0},
                                      {"faulty.bin", false, 0},
                                      {"faulty.bin", true, kExitFaults}}) {
        std::vector<std::string> args{"--input", dir.File(file), "--quiet"};
        if (strict) {
            args.push_back("--strict");
        }
        ProcessResult r = RunSim(args);
        EXPECT_EQ(r.exitCode, code) << file << " strict " << strict << ": " << r.err;
    }
}

// A session recorded on the pseudo-terminal, then read back: the same monitor
// lines with the same times, the same faults, state file, timeline and plot.
TEST(SimPty, RecordedSessionReadsBackTheSame) {
    TempDir dir;
    const std::string link = dir.File("com1");
    SimProcess sim({"--pty", "--link", link, "--record", dir.File("session.zrec"), "--state-file",
                    dir.File("live.json"), "--timeline", dir.File("live.txt"), "--plot",
                    dir.File("live.svg")});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    WriteToPort(link, SampleCapture());
    std::this_thread::sleep_for(30ms);
    WriteToPort(link, Update(15000, 24000, 4194304));  // a slider
    SweepPositions sweep;
    // The positions come from SweepPositions, so both delays move a little with each update, which
    // is what the monitor has to recognise as a sweep.
    for (int k = 0; k < 40; ++k) {  // a sweep, one update each 10 ms
        std::this_thread::sleep_for(10ms);
        sweep.Next();
        WriteToPort(link, Update(sweep.Delay1(), sweep.Delay2(), 4194304));
    }
    // Long enough for the live session to close the sweep on its own.
    std::this_thread::sleep_for(1200ms);
    // SampleCapture left the board muted, so this is a real change and gets a line after the end
    // of the sweep.
    WriteToPort(link, Mute(false));
    auto frames = [&] {
        try {
            return ParseJson(ReadFile(dir.File("live.json")))["frames"].Int();
        } catch (const std::exception&) {
            return -1LL;
        }
    };
    // Nine frames of the sample capture, four of the slider's update, four for each of the 40
    // sweep steps and the last mute: 174.
    const long long expected = 9 + 4 + 40 * 4 + 1;
    ASSERT_TRUE(WaitFor([&] { return frames() == expected; }, kStateTimeout)) << frames();
    sim.Signal(SIGTERM);
    ProcessResult live = sim.Wait(kStateTimeout);
    ASSERT_EQ(live.exitCode, 0) << live.err;

    ProcessResult replay =
        RunSim({"--input", dir.File("session.zrec"), "--state-file", dir.File("replay.json"),
                "--timeline", dir.File("replay.txt"), "--plot", dir.File("replay.svg")});
    ASSERT_EQ(replay.exitCode, 0) << replay.err;
    const auto lines = Lines(live.out);
    // Compares the times as well, which holds only if the recording keeps the arrival of the data
    // and the replay uses it in place of its own clock.
    EXPECT_EQ(replay.out, live.out);
    ASSERT_GE(lines.size(), 8u) << live.out;
    EXPECT_NE(live.out.find("  sweep started"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find("  sweep stopped after "), std::string::npos) << live.out;
    // There are 41 updates of 48 bytes, the slider's and the sweep's, and a mute of 8. The two
    // bytes of the fault are part of the sample's size and count too.
    EXPECT_EQ(lines.back().substr(14),
              "summary: " + std::to_string(SampleCapture().size() + 48 * 41 + 8) + " bytes, " +
                  std::to_string(expected) + " frames, 1 codec run, 1 fault");
    // Standard error: the serving line, then the same fault.
    const auto liveErr = Lines(live.err);
    ASSERT_EQ(liveErr.size(), 2u) << live.err;
    // A replay serves no terminal, so of the two live lines only the fault is left.
    EXPECT_EQ(Lines(replay.err), std::vector<std::string>{liveErr[1]});
    EXPECT_EQ(ReadFile(dir.File("replay.json")), ReadFile(dir.File("live.json")));
    EXPECT_EQ(ReadFile(dir.File("replay.txt")), ReadFile(dir.File("live.txt")));
    EXPECT_FALSE(ReadFile(dir.File("live.txt")).empty());
    // The plots differ only in their titles.
    auto untitled = [](std::string svg) {
        // Removes the text from the program's name up to the next tag, which is the rest of the
        // title. A plot without that text is compared as it is.
        const auto at = svg.find("zarn-board-sim: ");
        return at == std::string::npos ? svg : svg.erase(at, svg.find('<', at) - at);
    };
    EXPECT_EQ(untitled(ReadFile(dir.File("replay.svg"))), untitled(ReadFile(dir.File("live.svg"))));
}

// The demo's sweep through a click track: each click comes back on the left
// after delay 1 and on the right after delay 2, the two moving against each
// other. The clicks come once each step's join is over, and the steps are a
// little slower than the demo's, so that the echoes land before the next one.
TEST(SimRenderExample, SweepMovesTheEchoesOfAClickTrack) {
    constexpr std::uint32_t kWetHalf = 1u << 23;
    constexpr int kSteps = 300;
    // Samples after the step's delay 2 change.
    constexpr int kClickAfterChange = static_cast<int>(kJoinFadeSamples) + 10;
    constexpr int kFillers = 19;  // about 17 ms per step
    constexpr int kWindow = 300;  // > the longest sweep delay (246)
    auto sampleOf = [](std::size_t last_byte) {
        // The first sample at or after last_byte / 11,520 s.
        return static_cast<std::int64_t>((last_byte * 48000 + 11519) / 11520);
    };

    std::string stream = Burst(0x6000, {0, 0, 0xFFFF, 100}) +
                         Burst(0x6020, {0x20000, 0, 0xFFFF, 155}) + Parameter(0, kWetHalf);
    struct Step {
        std::int64_t click;
        int delay1;
        int delay2;
    };
    std::vector<Step> steps;
    SweepPositions sweep;
    for (int k = 0; k < kSteps; ++k) {
        sweep.Next();
        stream += Burst(0x600C, {sweep.Delay1()});
        stream += Burst(0x602C, {sweep.Delay2()});
        // Taken right after the delay 2 burst, whose last byte is the later of the two changes. By
        // then delay 1 has its new value as well.
        const std::int64_t changed = sampleOf(stream.size() - 1);
        stream += Parameter(0, kWetHalf);
        // 19 fillers of 8 bytes and the 48 bytes of the step make 200 bytes, or about 833 samples.
        // Within that the fade, the click and an echo of up to 246 samples must be over before the
        // next change.
        for (int i = 0; i < kFillers; ++i) {
            stream += Mute(false);
        }
        steps.push_back({changed + kClickAfterChange, static_cast<int>(sweep.Delay1()),
                         static_cast<int>(sweep.Delay2())});
    }
    stream += Mute(true);
    const std::int64_t mutedFrom = sampleOf(stream.size() - 1);
    // Placed behind the mute by the same distance, so this click enters while the board is silent.
    const std::int64_t mutedClick = mutedFrom + kClickAfterChange;

    TempDir tmp;
    Wav in;
    in.rate = 48000;
    in.channels = 1;
    // The room after the last click keeps the 300 samples checked there inside the file.
    in.samples.assign(static_cast<std::size_t>(mutedClick + 2 * kWindow), 0.0f);
    for (const auto& s : steps) {
        in.samples[static_cast<std::size_t>(s.click)] = 1.0f;
    }
    in.samples[static_cast<std::size_t>(mutedClick)] = 1.0f;
    WriteWav(tmp.File("clicks.wav"), in);
    WriteFile(tmp.File("sweep.bin"), stream);

    ProcessResult r = RunSim({"--input", tmp.File("sweep.bin"), "--quiet", "--render",
                              tmp.File("clicks.wav"), tmp.File("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Wav out = ReadWav(tmp.File("out.wav"));
    ASSERT_EQ(out.rate, 48000);
    ASSERT_EQ(out.channels, 2);
    ASSERT_GE(out.Frames(), in.Frames());

    int rising = 0;
    int falling = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        int echo[2] = {-1, -1};
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_NEAR(out.At(static_cast<std::size_t>(s.click), ch), 0.5f, 1e-4f) << k;
            for (int d = 1; d <= kWindow; ++d) {
                float v = out.At(static_cast<std::size_t>(s.click + d), ch);
                // 0.25 lies halfway between silence and an echo of 0.5. Anything below must be
                // zero to within the tolerance, so a leftover of the previous step's delay would
                // fail here.
                if (v > 0.25f) {
                    ASSERT_EQ(echo[ch], -1) << "two echoes after click " << k;
                    echo[ch] = d;
                    EXPECT_NEAR(v, 0.5f, 1e-4f);
                } else {
                    ASSERT_NEAR(v, 0.0f, 1e-4f) << "step " << k << " ch " << ch << " +" << d;
                }
            }
        }
        EXPECT_EQ(echo[0], s.delay1) << "left echo of click " << k;
        EXPECT_EQ(echo[1], s.delay2) << "right echo of click " << k;
        // The sweep keeps the two delays at a sum of 255, as in 100 + 155, so one grows by what
        // the other loses.
        EXPECT_EQ(echo[0] + echo[1], 255);
        if (k > 0) {
            const int moved1 = s.delay1 - steps[k - 1].delay1;
            const int moved2 = s.delay2 - steps[k - 1].delay2;
            EXPECT_EQ(moved1, -moved2);
            rising += moved1 > 0 ? 1 : 0;
            falling += moved1 < 0 ? 1 : 0;
        }
    }
    // Of the 299 moves, more than 100 must go each way, which shows that the sweep turned round
    // during the test.
    EXPECT_GT(rising, 100);
    EXPECT_GT(falling, 100);
    for (int d = 0; d < kWindow; ++d) {
        // Compared exactly and from d = 0, so the mute has to silence the dry click as well as its
        // echoes.
        ASSERT_EQ(out.At(static_cast<std::size_t>(mutedClick + d), 0), 0.0f);
        ASSERT_EQ(out.At(static_cast<std::size_t>(mutedClick + d), 1), 0.0f);
    }
}

}  // namespace
}  // namespace zarn::sim::test
