// SPDX-License-Identifier: MIT
// The delay program on the audio processor: loading it, the two delay lines,
// the wet level and the sweep. No widgets here; the main window owns one.
#pragma once

#include <array>
#include <cstdint>

namespace zarn {

class TFPGAZarn;

inline constexpr std::int32_t kSampleRate = 48000;
inline constexpr std::int32_t kWetFull = 16777216;  // 2^24
inline constexpr std::int32_t kDelaySliderMax = 1000;
inline constexpr std::int32_t kWetSliderMax = 100;

inline constexpr std::uint16_t kProgramAddress = 0x0000;
inline constexpr std::uint16_t kDelay1Block = 0x6000;
inline constexpr std::uint16_t kDelay2Block = 0x6020;
inline constexpr std::uint16_t kDelayWordOffset = 0x000C;  // fourth word of a block
inline constexpr std::uint8_t kWetParameter = 0;

// Sweep turning points: the position turns when above the upper or below the lower.
inline constexpr std::int32_t kSweepUpper = 240;
inline constexpr std::int32_t kSweepLower = 10;
inline constexpr std::int32_t kSweepSum = 255;  // FDelay1 + FDelay2 while sweeping
// Where the sweep starts: FSweepPos and FSweepStep of a new engine.
inline constexpr std::int32_t kSweepStartPosition = 100;
inline constexpr std::int32_t kSweepStartStep = 1;

inline constexpr std::array<std::uint32_t, 21> kDelayProgram = {
    0x20000000, 0x20100100, 0x32040000, 0x80E40000, 0x20F00200, 0x32150808, 0x80E50000,
    0x20F10300, 0x50000000, 0x90000000, 0x90000002, 0x00F00000, 0x20F00400, 0x50000000,
    0x90000001, 0x90000003, 0x00F10000, 0x20F10500, 0x30F00004, 0x30F10005, 0x01000000};

// Slider positions to the values handed to SetDelay / SetWet.
float DelaySliderSeconds(std::int32_t position);
float WetSliderFraction(std::int32_t position);
// What SetDelay and SetWet store for a value: samples, and the wet level in 2^24ths.
std::int32_t DelaySamples(float seconds);
std::int32_t WetLevel(float fraction);
// A delay of `samples` in ms, unrounded: what the board plays.
double DelayMs(std::int32_t samples);
// A wet level in percent of full, unrounded.
double WetPercent(std::int32_t wet);

// Holds the board's state as last set: SetDelay, SetWet and the sweep change it
// and send nothing; LoadProgram, ConfigureDelays, UpdateDelays and a sweep tick
// send it. With the port closed the commands are dropped and the state still
// moves, so it is what the board holds only once a command carried it.
class TDelayEngine {
  public:
    explicit TDelayEngine(TFPGAZarn& device);

    void LoadProgram();
    void ConfigureDelays();
    void UpdateDelays();
    void SetDelay(std::int32_t line, float seconds);
    void SetWet(float fraction);
    // The sweep runs or stops from the next tick on; neither sends anything,
    // and the position stays where it is.
    void StartSweep();
    void StopSweep();
    // One 10 ms sweep tick: does nothing unless FMoving.
    void SweepStep();

    std::int32_t Delay1() const { return FDelay1; }
    std::int32_t Delay2() const { return FDelay2; }
    std::int32_t Wet() const { return FWet; }
    bool Moving() const { return FMoving; }
    std::int32_t SweepPos() const { return FSweepPos; }
    // FSweepStep: +1 or -1 a tick.
    std::int32_t SweepDirection() const { return FSweepStep; }

  private:
    TFPGAZarn& FDevice;
    std::int32_t FDelay1 = 0;
    std::int32_t FDelay2 = 0;
    std::int32_t FWet = 0;
    bool FMoving = false;
    std::int32_t FSweepPos = kSweepStartPosition;
    std::int32_t FSweepStep = kSweepStartStep;
};

}  // namespace zarn
