// SPDX-License-Identifier: MIT
#include "tests/support/startup_writes.h"

#include <array>

namespace zarn::test {
namespace {

// Register, then its value for codec 0 and for codec 1, in the order written.
// Only the interface format (7) differs: codec 0 is the master.
struct CodecRegister {
    int reg;
    int value0;
    int value1;
};

constexpr std::array<CodecRegister, 11> kCodecSetup = {{
    {15, 0x000, 0x000},  // reset
    {0, 0x117, 0x117},   // line-in volume, left and right
    {1, 0x117, 0x117},
    {2, 0x1F9, 0x1F9},  // headphone volume, left and right
    {3, 0x1F9, 0x1F9},
    {4, 0x012, 0x012},  // analogue path
    {5, 0x001, 0x001},  // digital path
    {6, 0x000, 0x000},  // power down: all on
    {7, 0x046, 0x006},  // interface format
    {8, 0x000, 0x000},  // sampling
    {9, 0x001, 0x001},  // active
}};

constexpr std::array<std::uint32_t, 21> kProgram = {
    0x20000000, 0x20100100, 0x32040000, 0x80E40000, 0x20F00200, 0x32150808, 0x80E50000,
    0x20F10300, 0x50000000, 0x90000000, 0x90000002, 0x00F00000, 0x20F00400, 0x50000000,
    0x90000001, 0x90000003, 0x00F10000, 0x20F10500, 0x30F00004, 0x30F10005, 0x01000000};

}  // namespace

std::vector<std::uint32_t> Program() {
    return {kProgram.begin(), kProgram.end()};
}

std::string CodecSetup(int chip) {
    std::string states;
    for (const CodecRegister& r : kCodecSetup) {
        states += wire::CodecRegisterWrite(chip, r.reg, chip == 0 ? r.value0 : r.value1);
    }
    return states;
}

Writes CodecRuns() {
    return {wire::CodecRun(CodecSetup(0)), wire::CodecRun(CodecSetup(1))};
}

Writes StartupWrites() {
    Writes w = Append(CodecRuns(), wire::ProgramLoad(Program(), 0, 0, 0));
    w = Append(w, wire::UpdateDelays(kStartDelay1, 0, 0));                     // tbDelay1 -> 625
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, 0));          // tbDelay2 -> 500
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // tbWet -> 75
    w = Append(w, wire::UpdateDelays(kStartDelay1, kStartDelay2, kStartWet));  // once more
    return Append(w, wire::MuteWrites(false));
}

}  // namespace zarn::test
