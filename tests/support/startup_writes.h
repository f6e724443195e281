// SPDX-License-Identifier: MIT
// What the program sends at start-up and on a reload, write for write, written
// out from the board's wire format and the values the board is set up with (the
// codec registers, the 21 program words, the delay blocks and the wet level),
// never from the code under test: shared by the window, controller and
// Windows tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wire_format.h"

namespace zarn::test {

// The values the board holds after start-up.
inline constexpr std::uint32_t kStartDelay1 = 18000;
inline constexpr std::uint32_t kStartDelay2 = 24000;
inline constexpr std::uint32_t kStartWet = 4194304;

// The audio processor's 21 program words, in the order they are written from 0x0000.
std::vector<std::uint32_t> Program();
// The line states that set up codec 0 or codec 1: eleven register writes of 53 states.
std::string CodecSetup(int chip);
// Both codec set-up runs, one write each.
Writes CodecRuns();
// Everything up to the window being ready: codec runs, the program with both
// delays and the wet level at 0, one update per slider placed, once more, and
// the window's mute state (the board's own is unknown).
Writes StartupWrites();

}  // namespace zarn::test
