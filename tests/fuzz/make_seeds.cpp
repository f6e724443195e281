// Writes the fuzzer's seed corpus into a directory: streams captured from the
// program's own encoder (start-up, sweep, mute and reset) on a pseudo-terminal
// linked as COM1, damaged copies of them, and some fixed-seed garbage. Each
// file starts with the fuzz target's control byte.
//
//   zarn_fuzz_seeds <directory>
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

#include "delay_engine.h"
#include "fpga_com_base.h"
#include "fpga_zarn.h"
#include "simple232.h"

namespace {

namespace fs = std::filesystem;

constexpr char kWholeControl = '\x00';  // default caps, one-byte pieces
constexpr char kSmallCaps = '\x8B';     // small caps, 12-byte pieces
constexpr int kSweepTicks = 60;
constexpr std::size_t kGarbageBytes = 512;
constexpr std::uint32_t kGarbageSeed = 0x5EED;
// Where FormCreate puts the sliders.
constexpr int kDelay1Position = 625;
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);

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

            engine.FMoving = true;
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
        }
    }
    ::close(slave);
    ::close(master);
    std::error_code ec;
    fs::remove_all(portDir, ec);
    return status;
}
