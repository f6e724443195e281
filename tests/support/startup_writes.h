// SPDX-License-Identifier: MIT
// What the program sends at start-up and on a reload, write for write, from the
// codec set-up runs, the delay program and the mute frame: shared by the window and controller
// tests. Link the codec and engine libraries to use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/delay_engine.h"
#include "codec/codec_interface.h"
#include "tests/support/wire_format.h"

namespace zarn::test {

// The values the board holds after start-up.
inline constexpr std::uint32_t kStartDelay1 = 18000;
inline constexpr std::uint32_t kStartDelay2 = 24000;
inline constexpr std::uint32_t kStartWet = 4194304;

inline std::vector<std::uint32_t> Program() {
    return {kDelayProgram.begin(), kDelayProgram.end()};
}

// Both codec set-up runs, one write each.
inline Writes CodecRuns() {
    std::string s0;
    std::string s1;
    BuildCodec0Setup(s0);
    BuildCodec1Setup(s1);
    return {wire::CodecRun(s0), wire::CodecRun(s1)};
}

inline Writes StartupWrites() {
    Writes w = CodecRuns();
    w = Append(w, wire::ProgramLoad(Program(), 0, 0, 0));
    w = Append(w, wire::UpdateDelays(kStartDelay1, 0, 0));                     // tbDelay1 -> 625
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, 0));          // tbDelay2 -> 500
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // tbWet -> 75
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // once more
    return Append(w, wire::MuteWrites(false));  // the board's mute is unknown: the window's
}

}  // namespace zarn::test
