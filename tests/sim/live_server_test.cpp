// SPDX-License-Identifier: MIT
// zarn-board-sim --play through a real sound server: a private PulseAudio
// with a null sink, its monitor recorded, and no gap of digital silence in
// ten seconds of noise. Skipped, with the reason, where no server starts.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

namespace zarn::sim::test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr std::size_t kSoundFrames = 10 * kRate;
// A run of this many frames of exact zeros in white noise is the server
// playing silence: noise in floats is never zero twice in a row.
constexpr std::size_t kGapFrames = 8;
constexpr auto kServerTimeout = 15s;
constexpr auto kSoundTimeout = 60s;  // for the ten seconds
constexpr auto kStopTimeout = 10s;
// A fixed buffer can only bridge what it holds: when an ordinary thread of
// this test was kept from running this long, a gap is the machine's doing
// (the server's buffer is 25 ms, of which it asks for more at about 20).
constexpr auto kExcusingStall = 20ms;
constexpr auto kProbeSleep = 1ms;

std::optional<std::string> OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string file = dirs.substr(at, end - at) + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) {
            return file;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// Sets the variables for the programs this test starts, and puts them back.
class Environment {
  public:
    Environment() = default;
    void Set(const char* name, const std::string& value) {
        Keep(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Keep(name);
        ::unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    void Keep(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The longest this process's threads were kept from running: a thread that
// sleeps 1 ms at a time and notes how late it wakes.
class StallProbe {
  public:
    StallProbe()
        : thread_([this] {
              while (!stop_) {
                  const auto before = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(kProbeSleep);
                  const auto late = std::chrono::steady_clock::now() - before - kProbeSleep;
                  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(late);
                  if (us.count() > longestUs_) {
                      longestUs_ = us.count();
                  }
              }
          }) {}
    ~StallProbe() {
        stop_ = true;
        thread_.join();
    }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;
    std::chrono::microseconds Longest() const { return std::chrono::microseconds(longestUs_); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> longestUs_{0};
    std::thread thread_;
};

struct Gap {
    std::size_t at;  // frames after the sound began
    std::size_t frames;
};

std::vector<float> Floats(const std::string& raw) {
    std::vector<float> s(raw.size() / sizeof(float));
    if (!s.empty()) {
        std::memcpy(s.data(), raw.data(), s.size() * sizeof(float));
    }
    return s;
}

// The runs of silence in `frames` frames of the recording from `first` on.
std::vector<Gap> Gaps(const std::string& raw, std::size_t first, std::size_t frames) {
    const std::vector<float> s = Floats(raw);
    std::vector<Gap> gaps;
    std::size_t run = 0;
    for (std::size_t n = first; n < first + frames && 2 * n + 1 < s.size(); ++n) {
        if (s[2 * n] == 0.0f && s[2 * n + 1] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kGapFrames) {
            gaps.push_back({n - run - first, run});
        }
        run = 0;
    }
    return gaps;
}

std::optional<std::size_t> FirstSound(const std::string& raw) {
    const std::vector<float> s = Floats(raw);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0.0f) {
            return i / 2;
        }
    }
    return std::nullopt;
}

off_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

TEST(SimPlayServer, TenSecondsOfNoiseWithoutAGap) {
    const auto server = OnPath("pulseaudio");
    const auto pactl = OnPath("pactl");
    const auto parec = OnPath("parec");
    if (!server || !pactl || !parec) {
        GTEST_SKIP() << "no PulseAudio here (Debian: pulseaudio pulseaudio-utils)";
    }
    TempDir dir;
    const std::string run = dir.File("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    const std::string socket = run + "/native";
    Environment env;
    env.Set("HOME", dir.Path());
    env.Set("XDG_RUNTIME_DIR", run);
    env.Set("PULSE_SERVER", "unix:" + socket);
    env.Set("SDL_AUDIODRIVER", "pulseaudio");
    env.Unset("PULSE_LATENCY_MSEC");

    SimProcess pulse(Program{*server},
                     {"--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                      "--use-pid-file=no", "--log-target=stderr", "-L",
                      "module-null-sink sink_name=zarn_null rate=48000 channels=2 "
                      "format=float32le",
                      "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    const bool up = WaitFor(
        [&] {
            return !pulse.Running() ||
                   (Exists(socket) && SimProcess(Program{*pactl}, {"info"}).Wait(5s).exitCode == 0);
        },
        kServerTimeout);
    if (!up || !pulse.Running()) {
        const auto lines = Lines(pulse.Err());
        GTEST_SKIP() << "PulseAudio did not start" << (up ? "" : " in time") << ": "
                     << (lines.empty() ? "" : lines.back());
    }

    const std::string recording = dir.File("monitor.raw");
    SimProcess recorder(Program{*parec}, {"-d", "zarn_null.monitor", "--format=float32le",
                                          "--rate=48000", "--channels=2", "--raw", recording});
    ASSERT_TRUE(WaitFor([&] { return Exists(recording) || !recorder.Running(); }, kServerTimeout));
    ASSERT_TRUE(recorder.Running()) << recorder.Err();

    std::optional<std::size_t> first;
    std::chrono::microseconds stall{};
    {
        StallProbe probe;
        SimProcess sim({"--pty", "--link", dir.File("com1"), "--play", "noise"});
        const bool heard = WaitFor(
            [&] {
                if (!sim.Running()) {
                    return true;
                }
                if (!first) {
                    first = FirstSound(ReadFile(recording));
                    return false;
                }
                return static_cast<std::size_t>(FileSize(recording)) >=
                       (*first + kSoundFrames) * kFrameBytes;
            },
            kSoundTimeout);
        stall = probe.Longest();
        ASSERT_TRUE(sim.Running()) << sim.Wait(kStopTimeout).err;
        ASSERT_TRUE(heard) << "the monitor did not record ten seconds of sound";
        sim.Signal(SIGTERM);
        ProcessResult r = sim.Wait(kStopTimeout);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        const auto& summary = lines.back();
        EXPECT_NE(summary.find("(pulseaudio, 256-frame blocks, a 25 ms server buffer)"),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("underruns: "), std::string::npos) << summary;
        RecordProperty("summary", summary);
    }
    recorder.Signal(SIGTERM);
    recorder.Wait(kStopTimeout);
    pulse.Signal(SIGTERM);
    pulse.Wait(kStopTimeout);

    const auto gaps = Gaps(ReadFile(recording), *first, kSoundFrames);
    RecordProperty("longest stall, us", std::to_string(stall.count()));
    std::string list;
    for (const Gap& g : gaps) {
        // Appends: " " + a temporary trips GCC 12's -Wrestrict at -O3.
        list += ' ';
        list += std::to_string(g.frames);
        list += " frames at ";
        list += std::to_string(g.at * 1000 / kRate);
        list += " ms;";
    }
    if (!gaps.empty() && stall >= kExcusingStall) {
        GTEST_SKIP() << "the machine kept a thread from running for " << stall.count() / 1000
                     << " ms, longer than the server's buffer bridges; gaps:" << list;
    }
    EXPECT_TRUE(gaps.empty()) << gaps.size() << " gaps of silence (longest stall of a thread "
                              << stall.count() << " us):" << list;
}

}  // namespace
}  // namespace zarn::sim::test
