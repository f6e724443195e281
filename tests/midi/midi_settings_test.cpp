// SPDX-License-Identifier: MIT
// The settings file's MIDI part: what it keeps, and the broken files that
// must give the defaults and one line saying why.
#include "midi/midi_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zarn::test {
namespace {

// Checks the MIDI settings as JSON text, in both directions. Good input is compared with settings
// built by Bind and Forget on top of the defaults, and broken input must give the untouched
// defaults with an exact problem line. An empty problem means the text was accepted. In the text,
// channels run from 1 to 16 and the Move control goes by the key sweep.
constexpr TMidiInput kCcIn = TMidiInput::ControlChange;
constexpr TMidiInput kNoteIn = TMidiInput::Note;

TEST(MidiSettings, RoundTrip) {
    TMidiSettings s;
    // The values differ from the defaults on purpose: a field lost in writing would come back as
    // its default and show up in the comparison.
    s.pickup = false;
    s.map.Bind(TControl::Mute, {kNoteIn, 9, 60});
    s.map.Bind(TControl::Wet, {kCcIn, 15, 127});
    s.map.Forget(TControl::Reset);
    const TMidiSettingsRead read = ParseMidiSettings(MidiSettingsJson(s));
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.settings, s);
    EXPECT_EQ(ParseMidiSettings(MidiSettingsJson(TMidiSettings{})).settings, TMidiSettings{});
}

TEST(MidiSettings, TheFileNamesEveryControlAndChannelsFrom1) {
    TMidiSettings s;
    s.map.Forget(TControl::Reset);
    s.map.Bind(TControl::Mute, {kNoteIn, 9, 60});
    // Both sides are parsed first, so key order and spacing do not matter. The forgotten reset
    // must be written as null, because a control left out of the file gets its default binding
    // back.
    EXPECT_EQ(nlohmann::json::parse(MidiSettingsJson(s)), nlohmann::json::parse(R"({"midi":{
        "pickup": true,
        "bindings": {"delay1": {"cc": 16, "channel": 1}, "delay2": {"cc": 17, "channel": 1},
                     "wet": {"cc": 18, "channel": 1}, "mute": {"note": 60, "channel": 10},
                     "sweep": {"cc": 21, "channel": 1}, "reset": null}}})"));
}

// The settings function builds the expected value when the test runs, starting from the defaults
// and applying what the text should change.
struct GoodCase {
    const char* name;
    const char* text;
    std::function<TMidiSettings()> settings;
};

const GoodCase kGoodCases[] = {
    {"NoMidiYet", R"({"window": {"x": 3}})", [] { return TMidiSettings{}; }},
    {"EmptyMidi", R"({"midi": {}})", [] { return TMidiSettings{}; }},
    {"UnknownKeysAreIgnored",
     R"({"midi": {"pickup": false, "colour": "red",
                  "bindings": {"delay1": {"cc": 3, "channel": 2, "curve": 1}, "flanger": 5}}})",
     [] {
         TMidiSettings s;
         s.pickup = false;
         // Channel 2 in the text is 1 here. The unknown keys colour, curve and flanger leave no
         // trace.
         s.map.Bind(TControl::Delay1, {kCcIn, 1, 3});
         return s;
     }},
    {"NullForgetsAndTheOthersKeepTheirDefaults",
     R"({"midi": {"bindings": {"reset": null, "wet": null}}})",
     [] {
         TMidiSettings s;
         s.map.Forget(TControl::Reset);
         s.map.Forget(TControl::Wet);
         return s;
     }},
    {"AGivenBindingTakesItFromADefault",
     R"({"midi": {"bindings": {"mute": {"cc": 16, "channel": 1}}}})",
     [] {
         TMidiSettings s;
         // CC 16 on channel 1 is delay1's default. Bind takes it away, so delay1 ends up without a
         // binding and the file is still accepted.
         s.map.Bind(TControl::Mute, {kCcIn, 0, 16});
         return s;
     }},
    {"ChannelDefaultsTo1", R"({"midi": {"bindings": {"sweep": {"note": 1}}}})",
     [] {
         TMidiSettings s;
         s.map.Bind(TControl::Move, {kNoteIn, 0, 1});
         return s;
     }},
};

TEST(MidiSettings, GoodFiles) {
    for (const GoodCase& c : kGoodCases) {
        const TMidiSettingsRead read = ParseMidiSettings(c.text);
        // A failed read also gives the defaults, so for the cases that expect just those, only the
        // empty problem shows that the text was accepted.
        EXPECT_EQ(read.problem, "") << c.name;
        EXPECT_EQ(read.settings, c.settings()) << c.name;
    }
}

struct BrokenCase {
    const char* text;
    const char* problem;
};

// Byte positions count from 1, so the brace that cuts off "tru" is byte 24. Fractions, strings and
// numbers too big for an int get the same answer as 128: 18446744073709551615 would turn into -1
// if narrowed to 64 signed bits. In the last case delay1 has no channel and so means channel 1,
// which makes it equal to reset. Two bindings given in the file may not clash, unlike a given one
// and a default.
const BrokenCase kBrokenCases[] = {
    {"", "not JSON (at byte 1)"},
    {R"({"midi": {"pickup": tru}})", "not JSON (at byte 24)"},
    {"[1, 2]", "the file must hold a JSON object"},
    {R"({"midi": 3})", "midi must be an object"},
    {R"({"midi": {"pickup": 1}})", "pickup must be true or false"},
    {R"({"midi": {"pickup": false, "bindings": []}})", "bindings must be an object"},
    {R"({"midi": {"bindings": {"delay1": 16}}})", "bindings.delay1 must be an object or null"},
    {R"({"midi": {"bindings": {"delay1": {"cc": 128}}}})", "bindings.delay1.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"delay1": {"cc": -1}}}})", "bindings.delay1.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"delay1": {"cc": 16.5}}}})", "bindings.delay1.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"delay1": {"cc": "16"}}}})", "bindings.delay1.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"wet": {"cc": 1e30}}}})", "bindings.wet.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"wet": {"cc": 18446744073709551615}}}})",
     "bindings.wet.cc must be 0 to 127"},
    {R"({"midi": {"bindings": {"mute": {"note": 60, "channel": 0}}}})",
     "bindings.mute.channel must be 1 to 16"},
    {R"({"midi": {"bindings": {"mute": {"note": 60, "channel": 17}}}})",
     "bindings.mute.channel must be 1 to 16"},
    {R"({"midi": {"bindings": {"mute": {"channel": 2}}}})",
     "bindings.mute needs either cc or note"},
    {R"({"midi": {"bindings": {"mute": {"cc": 1, "note": 2}}}})",
     "bindings.mute needs either cc or note"},
    {R"({"midi": {"bindings": {"wet": {"note": 2}}}})",
     "bindings.wet is a slider: it takes a cc, not a note"},
    {R"({"midi": {"bindings": {"delay1": {"cc": 1}, "reset": {"cc": 1, "channel": 1}}}})",
     "bindings.reset is the same as bindings.delay1"},
};

TEST(MidiSettings, BrokenFilesGiveTheDefaultsAndWhy) {
    for (const BrokenCase& c : kBrokenCases) {
        const TMidiSettingsRead read = ParseMidiSettings(c.text);
        EXPECT_EQ(read.problem, c.problem) << c.text;
        // Nothing read before the problem is kept: the case with a bad bindings value has a valid
        // "pickup": false, yet the result must be the full defaults, where pickup is true.
        EXPECT_EQ(read.settings, TMidiSettings{}) << c.text;
    }
}

}  // namespace
}  // namespace zarn::test
