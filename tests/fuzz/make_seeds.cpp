// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed corpora: for the stream decoder, streams captured
// from the program's own encoder (start-up, sweep, mute and reset) on a
// pseudo-terminal linked as COM1, damaged copies of them, and some fixed-seed
// garbage, each file starting with the fuzz target's control byte; for the
// recording reader, the same streams as recordings (docs/recording.md, built
// here from the format) and as raw captures, and damaged recordings.
//
//   zarn_fuzz_seeds <stream directory> [<recording directory>]
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "serial/simple232.h"

namespace {

namespace fs = std::filesystem;

constexpr char kWholeControl = '\x00';  // default caps, one-byte pieces
constexpr char kSmallCaps = '\x8B';     // small caps, 12-byte pieces
constexpr int kSweepTicks = 60;
constexpr std::size_t kGarbageBytes = 512;
constexpr std::uint32_t kGarbageSeed = 0x5EED;
// Where FormCreate puts the sliders.
constexpr int kDelay1Position = 625;
constexpr std::uint64_t kWallClockUs = 1'798'056'062'345'000;  // 2026-12-23 20:01:02 UTC
constexpr std::size_t kReadPiece = 48;                         // about one update per read
constexpr std::uint64_t kReadStepUs = 10'000;                  // the sweep's timer
constexpr int kDelay2Position = 500;
constexpr int kWetPosition = 75;

// The writes of the program, as the port sees them, and a pty master drained
// after every step so no write ever waits.
class Capture {
  public:
    explicit Capture(int master) : master_(master) {
        zarn::SetComWriteObserver([this](const std::string& data) { taken_ += data; });
    }
    ~Capture() { zarn::SetComWriteObserver({}); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What was written since the last call.
    std::string Take() {
        char buf[4096];
        while (::read(master_, buf, sizeof buf) > 0) {
        }
        std::string s;
        s.swap(taken_);
        return s;
    }

  private:
    int master_;
    std::string taken_;
};

void Save(const fs::path& dir, const char* name, char control, const std::string& stream) {
    std::ofstream(dir / name, std::ios::binary) << control << stream;
}

// A recording of `stream` as reads of `piece` bytes, `step_us` apart.
std::string Recording(const std::string& stream, std::size_t piece, std::uint64_t step_us,
                      std::uint64_t wall_us = kWallClockUs) {
    auto le = [](std::uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::string out = std::string("ZARNREC\n") + le(1, 4) + le(wall_us, 8);
    std::uint64_t t = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece, t += step_us) {
        const std::string bytes = stream.substr(at, piece);
        out += le(t, 8) + le(bytes.size(), 4) + bytes;
    }
    return out;
}

void SaveRaw(const fs::path& dir, const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string Garbage(std::mt19937& rng, const std::string& alphabet, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(alphabet.empty() ? static_cast<char>(rng() & 0xFF)
                                     : alphabet[rng() % alphabet.size()]);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <stream directory> [<recording directory>]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    const fs::path recordings = argc == 3 ? fs::path(argv[2]) : fs::path();
    if (!recordings.empty()) {
        fs::create_directories(recordings);
    }

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const fs::path portDir =
        fs::temp_directory_path() / ("zarn-seeds-" + std::to_string(::getpid()));
    fs::create_directories(portDir);
    fs::create_symlink(name, portDir / "com1");
    ::setenv("ZARN_PORT_DIR", portDir.c_str(), 1);

    int status = 0;
    {
        zarn::TFPGACOMBase link;
        if (!link.Connect(1)) {
            std::fprintf(stderr, "make_seeds: cannot open the pty %s as COM1\n", name);
            status = 1;
        } else {
            Capture capture(master);
            zarn::TFPGAZarn device(link);
            device.SetAddress(zarn::kZarnAddress);
            zarn::TDelayEngine engine(device);

            // The start-up as the main window runs it.
            device.InitCodecs();
            engine.LoadProgram();
            engine.SetDelay(1, zarn::DelaySliderSeconds(kDelay1Position));
            engine.UpdateDelays();
            engine.SetDelay(2, zarn::DelaySliderSeconds(kDelay2Position));
            engine.UpdateDelays();
            engine.SetWet(zarn::WetSliderFraction(kWetPosition));
            engine.UpdateDelays();
            engine.UpdateDelays();
            const std::string startup = capture.Take();

            engine.StartSweep();
            for (int i = 0; i < kSweepTicks; ++i) {
                engine.SweepStep();
            }
            const std::string sweep = capture.Take();

            device.SetMute(true);
            device.SetMute(false);
            engine.LoadProgram();
            const std::string muteReset = capture.Take();

            Save(out, "startup", kWholeControl, startup);
            Save(out, "startup-small-caps", kSmallCaps, startup);
            Save(out, "sweep", kWholeControl, sweep);
            Save(out, "mute-reset", kWholeControl, muteReset);
            Save(out, "startup-cut", kWholeControl, startup.substr(0, startup.size() / 2 + 3));
            std::string flipped = sweep;
            flipped[flipped.size() / 3] ^= 0x1B;
            Save(out, "sweep-flipped", kWholeControl, flipped);

            std::mt19937 rng(kGarbageSeed);
            Save(out, "garbage", kWholeControl, Garbage(rng, "", kGarbageBytes));
            const std::string markers("\x1B\x00\x01\x04\x80\x8F\xF1\x02", 8);
            Save(out, "garbage-markers", kWholeControl, Garbage(rng, markers, kGarbageBytes));
            Save(out, "garbage-markers-small-caps", kSmallCaps,
                 Garbage(rng, markers, kGarbageBytes));

            if (!recordings.empty()) {
                const std::string session = startup + sweep + muteReset;
                const std::string whole = Recording(session, kReadPiece, kReadStepUs);
                SaveRaw(recordings, "session.zrec", whole);
                SaveRaw(recordings, "session-one-chunk.zrec",
                        Recording(session, session.size(), 0));
                SaveRaw(recordings, "session-no-wall-clock.zrec",
                        Recording(sweep, kReadPiece, kReadStepUs, 0));
                SaveRaw(recordings, "session-cut.zrec", whole.substr(0, whole.size() - 5));
                SaveRaw(recordings, "session-raw.bin", session);
                SaveRaw(recordings, "header-only.zrec", whole.substr(0, 20));
                // The first chunk far in the future; then one going back.
                std::string future = Recording(muteReset, kReadPiece, kReadStepUs);
                future[20 + 7] = '\x80';
                SaveRaw(recordings, "first-chunk-at-2^63.zrec", future);
                // The second chunk 16.7 s late, so that the third goes back.
                std::string back = whole;
                back[20 + 12 + kReadPiece + 2] = '\xFF';
                SaveRaw(recordings, "time-going-back.zrec", back);
                SaveRaw(recordings, "garbage.zrec",
                        whole.substr(0, 20) + Garbage(rng, "", kGarbageBytes));
            }
        }
    }
    ::close(slave);
    ::close(master);
    std::error_code ec;
    fs::remove_all(portDir, ec);
    return status;
}
