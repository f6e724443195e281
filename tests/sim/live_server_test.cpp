// SPDX-License-Identifier: MIT
// zarn-board-sim --play through a real sound server: a private PulseAudio
// with a null sink, its monitor recorded, and ten seconds of noise without a
// gap of digital silence. Skipped, with the reason, where no server starts.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/sim_process.h"

namespace zarn::sim::test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr std::size_t kSoundFrames = 10 * kRate;
// A run of this many frames of exact zeros in white noise is the server
// playing silence: noise in floats is never zero twice in a row.
constexpr std::size_t kGapFrames = 8;
constexpr auto kServerTimeout = 15s;
constexpr std::size_t kMostFrames = 60 * kRate;  // of sound, to find those ten seconds in
constexpr auto kSoundTimeout = 120s;             // for that minute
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

// Reads the monitor's recording as it grows: where the sound began, the runs
// of silence since, and how long the sound has now run without one.
class SoundScan {
  public:
    explicit SoundScan(std::string path) : path_(std::move(path)) {}

    void Update() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        read_ += more.size();
        pending_ += more;
        const std::size_t whole = pending_.size() / kFrameBytes * kFrameBytes;
        for (std::size_t at = 0; at < whole; at += kFrameBytes) {
            float l = 0;
            float r = 0;
            std::memcpy(&l, pending_.data() + at, sizeof l);
            std::memcpy(&r, pending_.data() + at + sizeof l, sizeof r);
            Frame(l == 0.0f && r == 0.0f);
        }
        pending_.erase(0, whole);
    }

    bool Began() const { return began_; }
    std::size_t Frames() const { return frames_; }
    // Frames of sound since the last gap (or since the sound began).
    std::size_t CleanRun() const { return run_ >= kGapFrames ? 0 : frames_ - cleanFrom_; }
    const std::vector<Gap>& Gaps() const { return gaps_; }

  private:
    void Frame(bool silent) {
        if (!began_) {
            began_ = !silent;
            if (!began_) {
                return;
            }
        }
        if (silent) {
            ++run_;
        } else {
            if (run_ >= kGapFrames) {
                gaps_.push_back({frames_ - run_, run_});
                cleanFrom_ = frames_;
            }
            run_ = 0;
        }
        ++frames_;
    }

    std::string path_;
    std::size_t read_ = 0;
    std::string pending_;  // the bytes of a frame not yet whole
    bool began_ = false;
    std::size_t frames_ = 0;  // since the sound began
    std::size_t run_ = 0;     // silent frames just now
    std::size_t cleanFrom_ = 0;
    std::vector<Gap> gaps_;
};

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

    // A fault in the player leaves gaps wherever it runs; a machine that keeps
    // a process from running leaves one now and then. So the sound plays
    // until ten seconds have gone by without a gap, within a minute of sound.
    SoundScan scan(recording);
    std::chrono::microseconds stall{};
    {
        StallProbe probe;
        SimProcess sim({"--pty", "--link", dir.File("com1"), "--play", "noise"});
        const bool heard = WaitFor(
            [&] {
                scan.Update();
                return !sim.Running() || scan.CleanRun() >= kSoundFrames ||
                       scan.Frames() >= kMostFrames;
            },
            kSoundTimeout);
        stall = probe.Longest();
        ASSERT_TRUE(sim.Running()) << sim.Wait(kStopTimeout).err;
        ASSERT_TRUE(heard) << "the monitor recorded " << scan.Frames() / kRate << " s of sound in "
                           << kSoundTimeout.count() << " s";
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

    RecordProperty("longest stall, us", std::to_string(stall.count()));
    std::string list;
    for (const Gap& g : scan.Gaps()) {
        // Appends: " " + a temporary trips GCC 12's -Wrestrict at -O3.
        list += ' ';
        list += std::to_string(g.frames);
        list += " frames at ";
        list += std::to_string(g.at * 1000 / kRate);
        list += " ms;";
    }
    RecordProperty("gaps", list);
    const bool clean = scan.CleanRun() >= kSoundFrames;
    if (!clean && stall >= kExcusingStall) {
        GTEST_SKIP() << "the machine kept a thread from running for " << stall.count() / 1000
                     << " ms, longer than the server's buffer bridges; gaps:" << list;
    }
    EXPECT_TRUE(clean) << "no ten seconds without a gap in " << scan.Frames() / kRate
                       << " s of sound; " << scan.Gaps().size()
                       << " gaps (longest stall of a thread " << stall.count() << " us):" << list;
}

}  // namespace
}  // namespace zarn::sim::test
