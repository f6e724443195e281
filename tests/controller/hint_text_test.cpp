// SPDX-License-Identifier: MIT
// The tooltips, word for word, from the facts they are made of: each button
// in both of its states, and each slider at its ends, its start and a
// position whose sample count rounding could get wrong.
#include <gtest/gtest.h>

#include <string>

#include "app/hint_text.h"
#include "app/status_line.h"

namespace zarn::test {
namespace {

struct HintCase {
    const char* name;
    TControl control;
    THintFacts facts;
    const char* text;
};

constexpr std::array<int, kSliderCount> kStart = {625, 500, 75};

const HintCase kHints[] = {
    {"ResetConnected",
     TControl::Reset,
     {true, false, false, kStart},
     "Reset (Alt+R): loads the program, both delay lines and the wet level again"},
    {"ResetWithoutPort",
     TControl::Reset,
     {false, false, false, kStart},
     "Reset (Alt+R): asks for the board's port, then sets the board up as at start"},
    {"Mute",
     TControl::Mute,
     {true, false, false, kStart},
     "Mute (Alt+M): silences the board's output"},
    {"Unmute",
     TControl::Mute,
     {true, true, false, kStart},
     "Unmute (Alt+M): the board's output plays again"},
    {"Move",
     TControl::Move,
     {true, false, false, kStart},
     "Move It ! (Alt+I): both delays sweep against each other, a sample every 10 ms"},
    {"Stop",
     TControl::Move,
     {true, false, true, kStart},
     "Stop (Alt+I): ends the sweep; the board keeps its last delays until a delay slider moves"},
    {"Delay1AtStart",
     TControl::Delay1,
     {true, false, false, kStart},
     "Delay 1: delay of line 1, 375 ms, sent as 18000 samples (48,000 a second). Up for more "
     "delay."},
    {"Delay1AtTheTop",
     TControl::Delay1,
     {true, false, false, {0, 500, 75}},
     "Delay 1: delay of line 1, 1000 ms, sent as 48000 samples (48,000 a second). Up for more "
     "delay."},
    {"Delay1Rounded",
     TControl::Delay1,
     {true, false, false, {322, 500, 75}},
     "Delay 1: delay of line 1, 678 ms, sent as 32543 samples (48,000 a second). Up for more "
     "delay."},
    {"Delay2AtTheBottom",
     TControl::Delay2,
     {true, false, false, {625, 1000, 75}},
     "Delay 2: delay of line 2, 0 ms, sent as 0 samples (48,000 a second). Up for more delay."},
    {"WetAtStart",
     TControl::Wet,
     {true, false, false, kStart},
     "Wet: share of the delayed signal, 25 %, sent as 4194304 / 16777216 (2^24). Up for more."},
    {"WetAtTheTop",
     TControl::Wet,
     {true, false, false, {625, 500, 0}},
     "Wet: share of the delayed signal, 100 %, sent as 16777216 / 16777216 (2^24). Up for "
     "more."},
};

class HintTextTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintTextTest, SaysWhatTheControlDoes) {
    const HintCase& c = GetParam();
    EXPECT_EQ(HintText(c.control, c.facts), c.text);
}

INSTANTIATE_TEST_SUITE_P(Controls, HintTextTest, ::testing::ValuesIn(kHints),
                         [](const auto& info) { return std::string(info.param.name); });

// The status line's tooltip, as both faces show it: the whole text first
// only when the line cuts it short, a blank line only between two parts.
struct StatusTooltipCase {
    const char* text;
    const char* detail;
    bool cut;
    const char* tooltip;
};

TEST(StatusTooltipTest, TellsWhatTheLineDoesNotShow) {
    for (const StatusTooltipCase& c : {
             StatusTooltipCase{"COM1 · 38400 8N1", "Connected to COM1.", false,
                               "Connected to COM1."},
             StatusTooltipCase{"COM1 is long", "Connected to COM1.", true,
                               "COM1 is long\n\nConnected to COM1."},
             StatusTooltipCase{"COM1 is long", "", true, "COM1 is long"},
             StatusTooltipCase{"COM1", "", false, ""},
         }) {
        EXPECT_EQ(StatusTooltip(c.text, c.detail, c.cut), c.tooltip) << c.text << " / " << c.detail;
    }
    // The port list's tooltip: the device, then why ports are missing.
    EXPECT_EQ(JoinTooltip("/dev/ttyS0", "Not listed: COM2"), "/dev/ttyS0\n\nNot listed: COM2");
    EXPECT_EQ(JoinTooltip("", "Not listed: COM2"), "Not listed: COM2");
    EXPECT_EQ(JoinTooltip("/dev/ttyS0", ""), "/dev/ttyS0");
}

}  // namespace
}  // namespace zarn::test
