// SPDX-License-Identifier: MIT
// The command language alone: words to a command, or the reason it is refused.
#include "control/command_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarn {
namespace {

// Checks that lists of words become the right command or are refused with the right text. Cmd
// builds the expected commands and Num the words that carry a number. Two tables, one of commands
// to accept and one of commands to refuse, go through ParseCommand, whose result holds either a
// TCommand or a TRefusal. The last test covers SplitWords, which turns a typed line into such
// words.
TCommand Cmd(TVerb verb, std::optional<TValue> value = std::nullopt, std::int64_t amount = 0,
             bool on = false) {
    TCommand c;
    c.verb = verb;
    c.value = value;
    c.amount = amount;
    c.on = on;
    return c;
}

// Gives a word a number beside its text; a word written as {"250"} has text alone, and
// ParseCommand must read the digits itself.
TCommandWord Num(double v, const char* text) {
    return {text, v};
}

struct GoodCase {
    std::vector<TCommandWord> words;
    TCommand want;
};

// The ends of the ranges are themselves allowed: 0 and 1000 for a delay, 100 for wet, 0 and
// 3600000 for wait. A bare get and observe all both leave the value unset.
const GoodCase kGood[] = {
    {{{"set"}, {"delay1"}, {"250"}}, Cmd(TVerb::Set, TValue::Delay1, 250)},
    {{{"set"}, {"delay2"}, {"0"}}, Cmd(TVerb::Set, TValue::Delay2, 0)},
    {{{"set"}, {"delay1"}, Num(1000, "1000")}, Cmd(TVerb::Set, TValue::Delay1, 1000)},
    {{{"set"}, {"wet"}, Num(40, "40")}, Cmd(TVerb::Set, TValue::Wet, 40)},
    {{{"set"}, {"wet"}, {"100"}}, Cmd(TVerb::Set, TValue::Wet, 100)},
    // A whole number written as a real one is still that number.
    {{{"set"}, {"wet"}, Num(40.0, "40.0")}, Cmd(TVerb::Set, TValue::Wet, 40)},
    {{{"mute"}, {"on"}}, Cmd(TVerb::Mute, std::nullopt, 0, true)},
    {{{"mute"}, {"off"}}, Cmd(TVerb::Mute, std::nullopt, 0, false)},
    {{{"sweep"}, {"on"}}, Cmd(TVerb::Sweep, std::nullopt, 0, true)},
    {{{"reset"}}, Cmd(TVerb::Reset)},
    {{{"get"}}, Cmd(TVerb::Get)},
    {{{"get"}, {"mute"}}, Cmd(TVerb::Get, TValue::Mute)},
    {{{"status"}}, Cmd(TVerb::Status)},
    {{{"wait"}, {"0"}}, Cmd(TVerb::Wait, std::nullopt, 0)},
    {{{"wait"}, Num(3600000, "3600000")}, Cmd(TVerb::Wait, std::nullopt, 3600000)},
    {{{"drain"}}, Cmd(TVerb::Drain)},
    {{{"observe"}, {"status"}}, Cmd(TVerb::Observe, TValue::Status)},
    {{{"observe"}, {"all"}}, Cmd(TVerb::Observe)},
    {{{"unobserve"}, {"wet"}}, Cmd(TVerb::Unobserve, TValue::Wet)},
};

TEST(CommandLanguage, ReadsEveryCommand) {
    for (const GoodCase& c : kGood) {
        std::string said;
        // The cases have no names, so the joined words tell which one failed.
        for (const auto& w : c.words) {
            said += w.text + " ";
        }
        const TParsed got = ParseCommand(c.words);
        // The message reads the refusal, which is there only if the check fails. The macro
        // evaluates it only then; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<TCommand>(got))
            << said << "-> " << std::get<TRefusal>(got).reason;
        EXPECT_EQ(std::get<TCommand>(got), c.want) << said;
    }
}

struct BadCase {
    std::vector<TCommandWord> words;
    const char* reason;
};

// A number out of range, even one too long for 64 bits, is answered with the range. A fraction, or
// text that is no number, gets the whole-number message instead. Such text is quoted, as in 'abc',
// while 2.5 is not. A leading plus makes it text, so +5 is refused although 5 would fit. The
// ending repeats the word as given, digit for digit.
const BadCase kBad[] = {
    {{}, "empty command"},
    {{{"sett"}, {"delay1"}, {"1"}}, "unknown command 'sett'"},
    {{{"SET"}, {"delay1"}, {"1"}}, "unknown command 'SET'"},
    {{Num(7, "7")}, "unknown command '7'"},
    {{{"set"}, {"delay1"}, {"1200"}}, "delay1 must be 0 to 1000 ms, got 1200"},
    {{{"set"}, {"delay2"}, {"-1"}}, "delay2 must be 0 to 1000 ms, got -1"},
    {{{"set"}, {"delay1"}, Num(1200, "1200")}, "delay1 must be 0 to 1000 ms, got 1200"},
    {{{"set"}, {"delay1"}, {"99999999999999999999999"}},
     "delay1 must be 0 to 1000 ms, got 99999999999999999999999"},
    {{{"set"}, {"delay1"}, Num(1e300, "1e+300")}, "delay1 must be 0 to 1000 ms, got 1e+300"},
    {{{"set"}, {"delay1"}, {"2.5"}}, "delay1 must be a whole number of ms, got 2.5"},
    {{{"set"}, {"delay1"}, Num(2.5, "2.5")}, "delay1 must be a whole number of ms, got 2.5"},
    {{{"set"}, {"delay1"}, {"abc"}}, "delay1 must be a whole number of ms, got 'abc'"},
    {{{"set"}, {"delay1"}, {"+5"}}, "delay1 must be a whole number of ms, got '+5'"},
    {{{"set"}, {"delay1"}, {"nan"}}, "delay1 must be a whole number of ms, got 'nan'"},
    {{{"set"}, {"delay1"}, {""}}, "delay1 must be a whole number of ms, got ''"},
    {{{"set"}, {"wet"}, {"101"}}, "wet must be 0 to 100 percent, got 101"},
    {{{"set"}, {"wet"}, {"0.5"}}, "wet must be a whole number of percent, got 0.5"},
    {{{"set"}}, "set needs a name and a value: set delay1|delay2|wet <value>"},
    {{{"set"}, {"delay1"}}, "set needs a name and a value: set delay1|delay2|wet <value>"},
    {{{"set"}, {"delay1"}, {"1"}, {"2"}},
     "set needs a name and a value: set delay1|delay2|wet <value>"},
    {{{"set"}, {"mute"}, {"1"}}, "cannot set 'mute': set delay1|delay2|wet <value>"},
    {{{"set"}, {"volume"}, {"1"}}, "cannot set 'volume': set delay1|delay2|wet <value>"},
    {{{"mute"}}, "mute needs on or off: mute on|off"},
    {{{"mute"}, {"1"}}, "mute needs on or off: mute on|off"},
    {{{"mute"}, {"on"}, {"now"}}, "mute needs on or off: mute on|off"},
    {{{"sweep"}, {"ON"}}, "sweep needs on or off: sweep on|off"},
    {{{"reset"}, {"now"}}, "reset takes no arguments"},
    {{{"drain"}, {"1"}}, "drain takes no arguments"},
    {{{"status"}, {"port"}}, "status takes no arguments"},
    {{{"wait"}}, "wait needs a time: wait <ms>"},
    {{{"wait"}, {"3600001"}}, "wait must be 0 to 3600000 ms, got 3600001"},
    {{{"wait"}, {"-1"}}, "wait must be 0 to 3600000 ms, got -1"},
    {{{"get"}, {"status"}},
     "get takes at most one name: get [delay1|delay2|wet|mute|sweep], got 'status'"},
    {{{"get"}, {"delay1"}, {"wet"}},
     "get takes at most one name: get [delay1|delay2|wet|mute|sweep]"},
    {{{"observe"}}, "observe needs one name: observe delay1|delay2|wet|mute|sweep|status|all"},
    {{{"unobserve"}, {"volume"}},
     "unobserve needs one name: unobserve delay1|delay2|wet|mute|sweep|status|all"},
};

TEST(CommandLanguage, RefusesWithTheReason) {
    for (const BadCase& c : kBad) {
        std::string said;
        for (const auto& w : c.words) {
            said += w.text + " ";
        }
        const TParsed got = ParseCommand(c.words);
        // Stops the test before the std::get below, which would throw if the command had been
        // taken.
        ASSERT_TRUE(std::holds_alternative<TRefusal>(got)) << said << "was taken";
        // The exact wording is compared, so a change to a message must be made in the table too.
        EXPECT_EQ(std::get<TRefusal>(got).reason, c.reason) << said;
    }
}

TEST(CommandLanguage, SplitsALineOnBlanks) {
    // Blanks at both ends and in runs, spaces or tabs, must not yield empty words, hence exactly
    // three.
    const std::vector<TCommandWord> words = SplitWords("  set\tdelay1   250 \t");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "set");
    EXPECT_EQ(words[1].text, "delay1");
    EXPECT_EQ(words[2].text, "250");
    // Splitting does not convert: 250 stays text, and its digits are read later by ParseCommand.
    EXPECT_FALSE(words[2].number);
    // A blank line gives an empty list, which ParseCommand refuses as an empty command.
    EXPECT_TRUE(SplitWords(" \t ").empty());
}

}  // namespace
}  // namespace zarn
