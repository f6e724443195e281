// SPDX-License-Identifier: MIT
#include "app/delay_engine.h"

#include <cmath>

#include "board/fpga_zarn.h"

namespace zarn {

namespace {

// 1.365 s x 48,000 = 65,520 samples, just below the 0xFFFF length word of each block.
constexpr long double kMaxDelaySeconds = 1.365L;
constexpr std::uint32_t kBlockLengthWord = 0x0000FFFF;
constexpr std::uint32_t kDelay1Control = 0x00000000;
constexpr std::uint32_t kDelay2Control = 0x00020000;
constexpr std::uint32_t kBlockReserved = 0x00000000;

// Rounds to single precision and truncates toward zero. The volatile store makes the
// rounding happen even where the compiler would keep an x87 register at full width.
std::int32_t SingleTrunc(long double x) {
    volatile float rounded = static_cast<float>(x);
    return static_cast<std::int32_t>(rounded);
}

float ToSingle(long double x) {
    volatile float rounded = static_cast<float>(x);
    return rounded;
}

// A NaN would make the truncation undefined; it counts as the lower bound.
long double Clamp(long double x, long double lo, long double hi) {
    // A NaN fails both comparisons below, so without its own test it would fall through and be
    // returned unchanged.
    if (std::isnan(x) || x < lo) {
        return lo;
    }
    if (x > hi) {
        return hi;
    }
    return x;
}

}  // namespace

// The scale runs backwards: position 0 gives 1 second and 1000 gives 0, so 625 becomes 0.375 s.
float DelaySliderSeconds(std::int32_t position) {
    return ToSingle(1.0L - static_cast<long double>(position) / kDelaySliderMax);
}

float WetSliderFraction(std::int32_t position) {
    return ToSingle(1.0L - static_cast<long double>(position) / kWetSliderMax);
}

std::int32_t DelaySamples(float seconds) {
    // Clamping comes before scaling, so the product stays within 0 to 65,520. Rounding to single
    // precision before truncating matters: position 300 yields the float just below 0.7, whose
    // product is about 33,599.9994; the rounding makes it 33,600, where plain truncation would
    // lose a sample.
    return SingleTrunc(Clamp(seconds, 0.0L, kMaxDelaySeconds) * kSampleRate);
}

std::int32_t WetLevel(float fraction) {
    return SingleTrunc(Clamp(fraction, 0.0L, 1.0L) * kWetFull);
}

double DelayMs(std::int32_t samples) {
    return samples * 1000.0 / kSampleRate;
}

double WetPercent(std::int32_t wet) {
    return wet * 100.0 / kWetFull;
}

// Keeps only a reference, so the device must outlive the engine. Nothing is sent until a load or
// update is called.
TDelayEngine::TDelayEngine(TFPGAZarn& device) : FDevice(device) {}

// Writes the program words in one run, then has ConfigureDelays send both blocks and the wet
// level, so the stored state follows each load.
void TDelayEngine::LoadProgram() {
    const TCommandScope command(FDevice.Link(), TCommandKind::Program);
    FDevice.BeginWrite(kProgramAddress);
    for (std::uint32_t word : kDelayProgram) {
        FDevice.WriteWord(word);
    }
    FDevice.EndWrite();
    ConfigureDelays();
}

void TDelayEngine::ConfigureDelays() {
    // Part of LoadProgram's command there; on its own it replaces nothing.
    const TCommandScope command(FDevice.Link(), TCommandKind::Other);
    FDevice.BeginWrite(kDelay1Block);
    FDevice.WriteWord(kDelay1Control);
    FDevice.WriteWord(kBlockReserved);
    FDevice.WriteWord(kBlockLengthWord);
    FDevice.WriteWord(static_cast<std::uint32_t>(FDelay1));
    FDevice.EndWrite();

    FDevice.BeginWrite(kDelay2Block);
    FDevice.WriteWord(kDelay2Control);
    FDevice.WriteWord(kBlockReserved);
    FDevice.WriteWord(kBlockLengthWord);
    FDevice.WriteWord(static_cast<std::uint32_t>(FDelay2));
    FDevice.EndWrite();

    FDevice.WriteParameter(kWetParameter, static_cast<std::uint32_t>(FWet));
}

// Rewrites just the delay word of each block plus the wet level. The control and length words are
// left as ConfigureDelays wrote them, so a load has to come first.
void TDelayEngine::UpdateDelays() {
    const TCommandScope command(FDevice.Link(), TCommandKind::Delays);
    // 0x6000 + 0x0C = 0x600C: three four-byte words are skipped to reach the fourth.
    FDevice.BeginWrite(kDelay1Block + kDelayWordOffset);
    FDevice.WriteWord(static_cast<std::uint32_t>(FDelay1));
    FDevice.EndWrite();

    FDevice.BeginWrite(kDelay2Block + kDelayWordOffset);
    FDevice.WriteWord(static_cast<std::uint32_t>(FDelay2));
    FDevice.EndWrite();

    FDevice.WriteParameter(kWetParameter, static_cast<std::uint32_t>(FWet));
}

void TDelayEngine::SetDelay(std::int32_t line, float seconds) {
    const std::int32_t samples = DelaySamples(seconds);
    // Any line number up to 1 means the first line, and everything above it the second.
    if (line <= 1) {
        FDelay1 = samples;
    } else {
        FDelay2 = samples;
    }
}

void TDelayEngine::SetWet(float fraction) {
    FWet = WetLevel(fraction);
}

void TDelayEngine::StartSweep() {
    FMoving = true;
}

void TDelayEngine::StopSweep() {
    FMoving = false;
}

void TDelayEngine::SweepStep() {
    if (!FMoving) {
        return;
    }
    // The test runs before the move, so the position overshoots each limit by one: it reaches 241,
    // turns, and goes to 240; at the bottom it reaches 9 and returns to 10.
    if (FSweepPos > kSweepUpper) {
        FSweepStep = -FSweepStep;
    }
    if (FSweepPos < kSweepLower) {
        FSweepStep = -FSweepStep;
    }
    FSweepPos += FSweepStep;
    FDelay1 = FSweepPos;
    // The two delays mirror each other: the first tick from 100 gives 101 and 154 samples. Both
    // overwrite whatever SetDelay stored.
    FDelay2 = kSweepSum - FSweepPos;
    UpdateDelays();
}

}  // namespace zarn
