// SPDX-License-Identifier: MIT
// libFuzzer target: a recording file (or a raw capture) read as
// `zarn-board-sim --input FILE --clock --state-file ... --plot ...` reads it:
// the capture reader, the simulator with its monitor, the state file and the
// plot.
//
// Input: the file's bytes. Besides crashes, leaks and undefined behaviour (the
// sanitizers), it stops on a broken promise: chunk times that go back or pass
// the limit, an error without a message, a final state file that is not the
// final state, or a plot that is not whole or grows past its bound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plot_svg.h"
#include "sim/recording.h"
#include "sim/simulator.h"

namespace {

using zarn::sim::CaptureReader;
using zarn::sim::kMaxChunkTimeUs;
using zarn::sim::Simulator;
using zarn::sim::SimulatorConfig;

constexpr std::size_t kReadBytes = 4096;
// The plot of any input stays below this (the picture bounds it).
constexpr std::size_t kMaxSvgBytes = 4u << 20;
constexpr std::string_view kFinalState = "{\n  \"running\": false,";

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "recording reader: %s\n", what);
    std::abort();
}

void Require(bool ok, const char* what) {
    if (!ok) {
        Broken(what);
    }
}

// A private folder for the state file, on tmpfs where there is one.
const std::string& StateFolder() {
    static const std::string folder = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/zarn-recording-fuzz-XXXXXX";
        Require(::mkdtemp(tmpl.data()) != nullptr, "cannot make the state folder");
        return tmpl;
    }();
    return folder;
}

std::FILE* NullOut() {
    static std::FILE* null = std::fopen("/dev/null", "w");
    return null;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a file, read back through its own path, as --input does.
    const int fd = ::memfd_create("zarn-recording", MFD_CLOEXEC);
    Require(fd >= 0, "memfd_create failed");
    Require(::write(fd, data, size) == static_cast<ssize_t>(size), "cannot write the memfd");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CaptureReader reader;
    std::string error;
    if (!reader.Open(path, error)) {
        Require(!error.empty(), "refused without a message");
        ::close(fd);
        return 0;
    }
    const std::string state = StateFolder() + "/state.json";
    SimulatorConfig config;
    config.monitor = NullOut();
    config.diagnostics = NullOut();
    config.clock = reader.IsRecording();
    config.tickOnTheClock = false;
    config.plot = true;
    config.stateFile = state;
    Simulator simulator(config);
    Require(simulator.Start(error), "cannot write the first state");
    if (reader.IsRecording()) {
        simulator.SetWallClockOrigin(reader.WallClockUs());
    }
    std::vector<char> buf(kReadBytes);
    std::uint64_t last = 0;
    for (;;) {
        std::uint64_t us = 0;
        const long n = reader.Read(buf.data(), buf.size(), us, error);
        if (n < 0) {
            Require(!error.empty(), "a read error without a message");
            break;
        }
        if (n == 0) {
            break;
        }
        Require(static_cast<std::size_t>(n) <= buf.size(), "more bytes than asked for");
        Require(us >= last && us <= kMaxChunkTimeUs, "a chunk time out of order or range");
        last = us;
        simulator.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)),
                       static_cast<double>(us));
    }
    ::close(fd);
    Require(simulator.Finish(error), "cannot write the final state");
    simulator.PrintSummary();
    Require(Slurp(state).rfind(kFinalState, 0) == 0, "the state file is not the final state");

    const std::string svg = simulator.Plot(path);
    Require(svg.size() < kMaxSvgBytes, "the plot grew past its bound");
    Require(
        svg.rfind("<svg ", 0) == 0 && svg.size() > 7 && svg.substr(svg.size() - 7) == "</svg>\n",
        "the plot is not whole");
    return 0;
}
