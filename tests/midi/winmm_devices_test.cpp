// SPDX-License-Identifier: MIT
// The WinMM port's own choices, without WinMM: its results in words, the
// inputs and outputs as endpoints, which devices a --midi names.
#include "midi/winmm_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zarn::test {
namespace {

// The first four codes have a sentence of their own; the last shows the fallback, which gives the
// number itself.
TEST(WinMidiWords, EachResultIsOneSentenceAboutTheDevice) {
    const std::pair<unsigned, const char*> cases[] = {
        {kMmAllocated, "MIDI: nanoKONTROL2 is in use by another program."},
        {kMmBadDeviceId, "MIDI: nanoKONTROL2 is no longer there (unplugged?)."},
        {kMmNoDriver, "MIDI: nanoKONTROL2 has no driver."},
        {kMidiNotReady, "MIDI: nanoKONTROL2 is not ready."},
        {11u, "MIDI: nanoKONTROL2 failed (WinMM error 11)."},  // MMSYSERR_INVALPARAM
    };
    for (const auto& [code, sentence] : cases) {
        EXPECT_EQ(MidiDeviceProblem("nanoKONTROL2", code), sentence) << code;
    }
}

// Two of the same controller, and Windows' own synth that takes no input.
const TWinMidiDevices kDevices = {
    {"nanoKONTROL2", "2- nanoKONTROL2", "Keys"},
    {"Microsoft GS Wavetable Synth", "2- nanoKONTROL2", "nanoKONTROL2"},
};

// Input 0 pairs with output 2 and input 1 with output 1, by name and not by position. Inputs come
// first, addressed by number; an output without an input follows, addressed by its name.
TEST(WinMidiDevices, AnInputGoesWithTheOutputOfItsName) {
    const std::vector<TMidiEndpoint> endpoints = WinMidiEndpoints(kDevices);
    // Three inputs and one unmatched output. This must stop the test on failure, as the loop below
    // indexes endpoints by the wanted list.
    ASSERT_EQ(endpoints.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, bool, bool>> want = {
        {"0", "nanoKONTROL2", true, true},
        {"1", "2- nanoKONTROL2", true, true},
        {"2", "Keys", true, false},
        {"Microsoft GS Wavetable Synth", "Microsoft GS Wavetable Synth", false, true},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        const TMidiEndpoint& e = endpoints[i];
        EXPECT_EQ(std::tuple(e.address, e.name, e.readable, e.writable), want[i]) << i;
    }
    // Same-named inputs pair with same-named outputs in their order.
    const TWinMidiDevices twins = {{"Pad", "Pad"}, {"Pad", "Pad"}};
    EXPECT_EQ(PairedOutput(twins, 0), 0);
    EXPECT_EQ(PairedOutput(twins, 1), 1);
    // The only output goes to the first "Pad", so the second input has none.
    EXPECT_EQ(PairedOutput({{"Pad", "Pad"}, {"Pad"}}, 1), std::nullopt);
}

TEST(WinMidiDevices, MidiNamesAnInputByNumberOrADeviceByName) {
    // An empty choice means the name is refused, and why then holds the message for the user.
    struct Case {
        const char* endpoint;
        std::optional<TWinMidiChoice> choice;
        const char* why;
    };
    // A choice holds the input, the output and the name: "0" gives input 0 with its paired output
    // 2. "3" is one past the last input, "-1" is looked up as a name rather than a number, and
    // "keys" fails because case counts.
    const Case cases[] = {
        {"0", TWinMidiChoice{0, 2, "nanoKONTROL2"}, ""},
        {"1", TWinMidiChoice{1, 1, "2- nanoKONTROL2"}, ""},
        {"Keys", TWinMidiChoice{2, std::nullopt, "Keys"}, ""},
        {"Microsoft GS Wavetable Synth",
         TWinMidiChoice{std::nullopt, 0, "Microsoft GS Wavetable Synth"}, ""},
        {"3", std::nullopt, "MIDI: no MIDI input 3 (there are 3: 0 to 2)."},
        {"-1", std::nullopt, "MIDI: no MIDI device named \"-1\" (--midi list lists them)."},
        {"keys", std::nullopt, "MIDI: no MIDI device named \"keys\" (--midi list lists them)."},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so an accepted name must leave it empty.
        std::string why;
        EXPECT_EQ(ChooseWinMidiDevice(kDevices, c.endpoint, why), c.choice) << c.endpoint;
        EXPECT_EQ(why, c.why) << c.endpoint;
    }
    // Shared by the two calls below, so the second message has to replace the first and not be
    // added to it.
    std::string why;
    EXPECT_EQ(ChooseWinMidiDevice({}, "0", why), std::nullopt);
    EXPECT_EQ(why, "MIDI: no MIDI input 0 (there is none).");
    // With a single input the message has its own wording, "there is one: 0" in place of a range.
    EXPECT_EQ(ChooseWinMidiDevice({{"Pad"}, {}}, "1", why), std::nullopt);
    EXPECT_EQ(why, "MIDI: no MIDI input 1 (there is one: 0).");
}

}  // namespace
}  // namespace zarn::test
