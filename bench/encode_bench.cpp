// SPDX-License-Identifier: MIT
// Time to turn UpdateDelays, LoadProgram and InitCodecs into bytes on the port,
// against the time the same bytes take on the wire at 115,200 baud 8N1.
//
// "Pty" runs write to a pty opened as COM1 (a thread drains the far end), so they
// include the system writes. "Dropped" runs have no port open: the bytes are built
// and escaped, then dropped by the link, which is the pure encoding cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/delay_engine.h"
#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "serial/simple232.h"
#include "tests/support/pty_pair.h"

#ifdef ZARN_BENCH_WITH_QT
#include <QCoreApplication>
#endif

namespace zarn {
namespace {

// 115,200 baud, 10 bit times per byte (start, 8 data, stop).
constexpr double kWireBytesPerSecond = 11520.0;
constexpr std::size_t kDrainChunk = 65536;
constexpr auto kDrainWait = std::chrono::milliseconds(5);

struct Rig {
    test::PortDir ports;
    test::PtyPair pty;
    TFPGACOMBase link;
    TFPGAZarn device{link};
    TDelayEngine engine{device};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> drained{0};
    std::thread drain;

    Rig() {
        ports.Link(1, pty.SlavePath());
        device.SetAddress(kZarnAddress);
        engine.SetDelay(1, 0.375F);
        engine.SetDelay(2, 0.5F);
        engine.SetWet(0.25F);
        // The far end must keep reading, or the synchronous writes would stall.
        drain = std::thread([this] {
            while (!stop.load()) {
                drained += pty.ReadExactly(kDrainChunk, kDrainWait).size();
            }
        });
    }
    ~Rig() {
        link.Port().Close();
        stop = true;
        drain.join();
    }
};

// Made in main and gone before the application object is.
std::unique_ptr<Rig> gRig;

Rig& TheRig() {
    return *gRig;
}

struct Measured {
    std::size_t bytes = 0;
    std::size_t writes = 0;
};

// Bytes and writes of one call, seen by the write observer with the port open.
Measured Measure(const std::function<void(Rig&)>& op) {
    Rig& rig = TheRig();
    if (!rig.link.Port().IsOpen()) {
        rig.link.Connect(1);
    }
    Measured m;
    SetComWriteObserver([&m](const std::string& data) {
        m.bytes += data.size();
        ++m.writes;
    });
    op(rig);
    SetComWriteObserver({});
    return m;
}

void Run(benchmark::State& state, const std::function<void(Rig&)>& op, bool portOpen) {
    const Measured m = Measure(op);
    Rig& rig = TheRig();
    if (!portOpen) {
        rig.link.Port().Close();
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        op(rig);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double wireSeconds = static_cast<double>(m.bytes) / kWireBytesPerSecond;
    state.counters["bytes"] = static_cast<double>(m.bytes);
    state.counters["writes"] = static_cast<double>(m.writes);
    state.counters["wire_ms"] = wireSeconds * 1e3;
    // Time per call as a share of the time its bytes take on the line.
    state.counters["pct_of_wire"] =
        100.0 * elapsed.count() / (wireSeconds * static_cast<double>(state.iterations()));
}

void UpdateDelays(Rig& r) {
    r.engine.UpdateDelays();
}
void LoadProgram(Rig& r) {
    r.engine.LoadProgram();
}
void InitCodecs(Rig& r) {
    r.device.InitCodecs();
}

void BM_UpdateDelays_Pty(benchmark::State& s) {
    Run(s, UpdateDelays, true);
}
void BM_LoadProgram_Pty(benchmark::State& s) {
    Run(s, LoadProgram, true);
}
void BM_InitCodecs_Pty(benchmark::State& s) {
    Run(s, InitCodecs, true);
}
void BM_UpdateDelays_Dropped(benchmark::State& s) {
    Run(s, UpdateDelays, false);
}
void BM_LoadProgram_Dropped(benchmark::State& s) {
    Run(s, LoadProgram, false);
}
void BM_InitCodecs_Dropped(benchmark::State& s) {
    Run(s, InitCodecs, false);
}

BENCHMARK(BM_UpdateDelays_Pty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadProgram_Pty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitCodecs_Pty)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateDelays_Dropped)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadProgram_Dropped)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitCodecs_Dropped)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
#ifdef ZARN_BENCH_WITH_QT
    // The port's poll timer wants an application object; its ticks never run here.
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    zarn::gRig = std::make_unique<zarn::Rig>();
    benchmark::RunSpecifiedBenchmarks();
    zarn::gRig.reset();
    benchmark::Shutdown();
    return 0;
}
