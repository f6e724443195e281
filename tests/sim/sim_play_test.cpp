// SPDX-License-Identifier: MIT
// zarn-board-sim --play end to end without a sound card: SDL's disk driver
// writes what would be played to a file (32-bit float stereo), and an unknown
// driver stands for a machine without sound.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"
#include "tests/sim/wav_files.h"

namespace zarn::sim::test {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 10s;

// SDL's driver for the simulators this test starts.
class AudioDriver {
  public:
    explicit AudioDriver(const std::string& driver, const std::string& file = "") {
        ::setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
        if (!file.empty()) {
            ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        }
    }
    ~AudioDriver() {
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
    AudioDriver(const AudioDriver&) = delete;
    AudioDriver& operator=(const AudioDriver&) = delete;
};

std::vector<float> ReadRaw(const std::string& path) {
    const std::string bytes = ReadFile(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(SimPlay, HelpSaysWhatTheModelDoesAtAJump) {
    ProcessResult r = RunSim({"--help"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char* text :
         {"--play [SOURCE]", "noise", "clicks", "SDL_AUDIODRIVER", "crossfades"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // after --input FILE
    const char* driver;
    int exitCode;
    const char* says;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class SimPlayRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimPlayRefuses, WithOneLine) {
    const BadCase& c = GetParam();
    TempDir dir;
    WriteFile(dir.File("good.bin"), Mute(true));
    Wav cd{44100, 1, std::vector<float>(100, 0.0f)};
    WriteWav(dir.File("cd.wav"), cd);
    WriteWav(dir.File("empty.wav"), Wav{48000, 1, {}});
    std::vector<std::string> args{"--input", dir.File("good.bin")};
    for (const auto& a : c.args) {
        args.push_back(a.rfind("{dir}", 0) == 0 ? dir.Path() + a.substr(5) : a);
    }
    AudioDriver driver(c.driver);
    ProcessResult r = RunSim(args);
    EXPECT_TRUE(RefusedWithOneLine(r, c.exitCode));
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
}

const BadCase kBadCases[] = {
    {"NoDevice", {"--play", "noise"}, "no-such-driver", kExitFailure, "no sound"},
    {"MissingFile", {"--play", "{dir}/missing.wav"}, "disk", kExitFailure, "missing.wav"},
    {"OtherRate", {"--play", "{dir}/cd.wav"}, "disk", kExitFailure, "44100 Hz"},
    {"EmptyFile", {"--play", "{dir}/empty.wav"}, "disk", kExitFailure, "holds no sound"},
    {"NotASoundFile", {"--play", "{dir}/good.bin"}, "disk", kExitFailure, "good.bin"},
    {"EmptySource", {"--play="}, "disk", kExitUsage, "--play"},
    {"StateFileOverTheSource",
     {"--play", "{dir}/cd.wav", "--state-file", "{dir}/cd.wav"},
     "disk",
     kExitUsage,
     "the same file"},
    {"SpeedZero", {"--play", "noise", "--speed", "0"}, "disk", kExitUsage, "--speed"},
    {"SpeedNotANumber", {"--play", "noise", "--speed", "fast"}, "disk", kExitUsage, "--speed"},
    {"SpeedForARawCapture", {"--play", "noise", "--speed", "2"}, "disk", kExitFailure, "--speed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimPlayRefuses, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Serving the program matters more than the sound.
TEST(SimPlay, WithoutADeviceThePtySessionGoesOnSilent) {
    TempDir dir;
    AudioDriver driver("no-such-driver");
    const std::string link = dir.File("com1");
    SimProcess sim({"--pty", "--link", link, "--quiet", "--play"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    ASSERT_TRUE(sim.Running());
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStopTimeout);
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("zarn-board-sim: warning: no sound", 0), 0u) << lines[0];
}

// The demo's sweep, sent to the pseudo-terminal as the program sends it (one
// step every 10 ms), over a looped click track: in what the device got, each
// click comes back on the left after delay 1 and on the right after delay 2,
// the two moving against each other.
TEST(SimPlay, SweepIsHeardAsItRuns) {
    constexpr std::size_t kLoopFrames = 6000;
    constexpr std::size_t kClickEvery = 600;  // frames
    constexpr std::size_t kWindow = 300;      // > the longest sweep delay (246)
    constexpr int kSteps = 220;
    constexpr std::uint32_t kWetHalf = 1u << 23;

    TempDir dir;
    Wav clicks{48000, 1, std::vector<float>(kLoopFrames, 0.0f)};
    for (std::size_t n = 0; n < kLoopFrames; n += kClickEvery) {
        clicks.samples[n] = 1.0f;
    }
    WriteWav(dir.File("clicks.wav"), clicks);
    const std::string raw = dir.File("played.raw");
    AudioDriver driver("disk", raw);
    const std::string link = dir.File("com1");
    SimProcess sim({"--pty", "--link", link, "--quiet", "--play", dir.File("clicks.wav")});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kStartTimeout));
    ASSERT_TRUE(sim.Running()) << sim.Wait(1s).err;

    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    auto send = [fd](const std::string& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    send(Burst(0x6000, {0, 0, 0xFFFF, 100}) + Burst(0x6020, {0x20000, 0, 0xFFFF, 155}) +
         Parameter(0, kWetHalf));
    int pos = 100;
    int step = 1;
    for (int k = 0; k < kSteps; ++k) {
        std::this_thread::sleep_for(10ms);
        if (pos > 240) {
            step = -step;
        }
        if (pos < 10) {
            step = -step;
        }
        pos += step;
        send(Update(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(255 - pos),
                    kWetHalf));
    }
    std::this_thread::sleep_for(100ms);
    ::close(fd);
    sim.Signal(SIGTERM);
    ProcessResult r = sim.Wait(kStopTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    const std::vector<float> out = ReadRaw(raw);
    const std::size_t frames = out.size() / 2;
    ASSERT_GT(frames, 48000u) << "the 2.2 s of the sweep, less if the machine is busy";
    // SDL plays silence until the stream starts; the first click is the
    // first sample loud on both sides (an echo is on one side only).
    std::size_t first = 0;
    while (first < frames && (out[first * 2] < 0.4f || out[first * 2 + 1] < 0.4f)) {
        ++first;
    }
    std::vector<int> delay1;
    int paired = 0;
    int echoed = 0;
    for (std::size_t click = first; click + kWindow < frames; click += kClickEvery) {
        int echo[2] = {-1, -1};
        int found[2] = {0, 0};
        for (int ch = 0; ch < 2; ++ch) {
            for (std::size_t d = 1; d < kWindow; ++d) {
                if (out[(click + d) * 2 + static_cast<std::size_t>(ch)] > 0.25f) {
                    echo[ch] = static_cast<int>(d);
                    ++found[ch];
                }
            }
        }
        if (found[0] == 0 && found[1] == 0) {
            continue;  // before the first settings, or after the last
        }
        ++echoed;
        // A step between the two echoes makes the sum 254 or 256.
        if (found[0] == 1 && found[1] == 1 && std::abs(echo[0] + echo[1] - 255) <= 1) {
            ++paired;
            delay1.push_back(echo[0]);
        }
    }
    // A click every 12.5 ms over the 2.2 s of the sweep; fewer if a busy
    // machine slows the disk driver down.
    ASSERT_GT(echoed, 100);
    EXPECT_GE(paired, echoed * 9 / 10) << "one echo on each side, at delays adding up to 255";
    ASSERT_FALSE(delay1.empty());
    int rising = 0;
    int falling = 0;
    for (std::size_t i = 1; i < delay1.size(); ++i) {
        rising += delay1[i] > delay1[i - 1] ? 1 : 0;
        falling += delay1[i] < delay1[i - 1] ? 1 : 0;
    }
    EXPECT_GT(rising, 30);
    EXPECT_GT(falling, 10);
    EXPECT_LE(*std::min_element(delay1.begin(), delay1.end()), 105);
    EXPECT_GE(*std::max_element(delay1.begin(), delay1.end()), 235);
}

}  // namespace
}  // namespace zarn::sim::test
