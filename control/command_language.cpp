// SPDX-License-Identifier: MIT
#include "control/command_language.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zarn {
namespace {

// Turns a command's words into a TCommand, or into a TRefusal whose text tells the user what was
// expected. ParseCommand picks a parser by the first word; that parser checks word count, names
// and ranges, and builds its result through Make. Amounts go through ReadAmount, which sorts a
// word into a kind, and ReadInRange, which turns that kind into a value or a refusal. SplitWords
// produces the same word type from a text line. No state is kept between calls.
constexpr const char* kSetUsage = "set delay1|delay2|wet <value>";
constexpr const char* kGetUsage = "get [delay1|delay2|wet|mute|sweep]";
constexpr const char* kObserveNames = "delay1|delay2|wet|mute|sweep|status|all";

// What a word says as a number.
struct TAmount {
    enum Kind { Whole, Fraction, NotNumber, Huge } kind = NotNumber;
    std::int64_t value = 0;
};

// Beyond any range a command takes, yet exact in a double.
constexpr double kHugeAmount = 1e15;

// NaN and the infinities come out as NotNumber, because a default TAmount has that kind.
TAmount FromDouble(double v) {
    if (!std::isfinite(v)) {
        return {};
    }
    if (std::floor(v) != v) {
        return {TAmount::Fraction};
    }
    // Must come before the cast, since converting a double outside the int64 range is undefined
    // behaviour. 1e15 itself still passes as Whole; 1e16 is Huge.
    if (std::fabs(v) > kHugeAmount) {
        return {TAmount::Huge};
    }
    return {TAmount::Whole, static_cast<std::int64_t>(v)};
}

TAmount ReadAmount(const TCommandWord& word) {
    if (word.number) {
        return FromDouble(*word.number);
    }
    const std::string_view t = word.text;
    const char* end = t.data() + t.size();
    std::int64_t whole = 0;
    const auto [wholeEnd, wholeErr] = std::from_chars(t.data(), end, whole);
    // The whole text must be consumed, so "5ms" is no number. On overflow from_chars still moves
    // past all the digits, which lets a 30-digit number be told apart as Huge.
    if (wholeEnd == end && !t.empty()) {
        if (wholeErr == std::errc::result_out_of_range) {
            return {TAmount::Huge};
        }
        if (wholeErr == std::errc{}) {
            return {TAmount::Whole, whole};
        }
    }
    // Second try for texts such as "2.5" or "2.5e2": the first becomes Fraction, the second Whole
    // 250. "inf" and "nan" parse here too, and FromDouble turns them into NotNumber.
    double v = 0;
    const auto [realEnd, realErr] = std::from_chars(t.data(), end, v);
    if (t.empty() || realEnd != end || realErr != std::errc{}) {
        return {};
    }
    return FromDouble(v);
}

// A word as an error message quotes it: a number as it is, anything else in quotes.
std::string Quoted(const TCommandWord& word, const TAmount& amount) {
    if (amount.kind == TAmount::NotNumber) {
        return "'" + word.text + "'";
    }
    return word.text;
}

// `word` as a whole number from 0 to `max`, or why not; `what` names it in
// the message, `unit` follows the range.
std::optional<TRefusal> ReadInRange(const TCommandWord& word, const std::string& what,
                                    std::int64_t max, const std::string& unit,
                                    std::int64_t& value) {
    const TAmount a = ReadAmount(word);
    if (a.kind == TAmount::Fraction || a.kind == TAmount::NotNumber) {
        return TRefusal{what + " must be a whole number of " + unit + ", got " + Quoted(word, a)};
    }
    // Huge has to be tested by its kind: its value stays 0 and would pass the range check. With
    // max 100, 101 is refused and both 0 and 100 are accepted. `value` is written only on success.
    if (a.kind == TAmount::Huge || a.value < 0 || a.value > max) {
        return TRefusal{what + " must be 0 to " + std::to_string(max) + " " + unit + ", got " +
                        Quoted(word, a)};
    }
    value = a.value;
    return std::nullopt;
}

// Leaves amount at 0; ParseSet and ParseWait fill it in afterwards.
TCommand Make(TVerb verb, std::optional<TValue> value = std::nullopt, bool on = false) {
    TCommand c;
    c.verb = verb;
    c.value = value;
    c.on = on;
    return c;
}

// Walks the enumerators as integers, so TValue must stay contiguous from 0 with Status last. The
// match is exact and case-sensitive. "status" is found too, so callers that don't take it must
// refuse it themselves.
std::optional<TValue> ValueNamed(const std::string& name) {
    for (int v = 0; v < kValueCount; ++v) {
        if (name == ValueName(static_cast<TValue>(v))) {
            return static_cast<TValue>(v);
        }
    }
    return std::nullopt;
}

TParsed ParseSet(const std::vector<TCommandWord>& words) {
    if (words.size() != 3) {
        return TRefusal{std::string("set needs a name and a value: ") + kSetUsage};
    }
    const std::string& name = words[1].text;
    // A word that came as a number is never taken for a name, whatever its text.
    const std::optional<TValue> value = words[1].number ? std::nullopt : ValueNamed(name);
    if (!value || (value != TValue::Delay1 && value != TValue::Delay2 && value != TValue::Wet)) {
        return TRefusal{"cannot set '" + name + "': " + kSetUsage};
    }
    TCommand c = Make(TVerb::Set, value);
    const bool wet = value == TValue::Wet;
    // ReadInRange writes straight into the command: "set wet 40" gives amount 40, while "set
    // delay1 1200" is refused because it exceeds 1000.
    if (auto refused = ReadInRange(words[2], name, wet ? kMaxWetPercent : kMaxDelayMs,
                                   wet ? "percent" : "ms", c.amount)) {
        return *refused;
    }
    return c;
}

// Serves both mute and sweep; the message takes its name from words[0], which ParseCommand has
// made sure exists.
TParsed ParseOnOff(const std::vector<TCommandWord>& words, TVerb verb) {
    const std::string& name = words[0].text;
    if (words.size() == 2 && !words[1].number &&
        (words[1].text == "on" || words[1].text == "off")) {
        return Make(verb, std::nullopt, words[1].text == "on");
    }
    return TRefusal{name + " needs on or off: " + name + " on|off"};
}

TParsed ParseWait(const std::vector<TCommandWord>& words) {
    if (words.size() != 2) {
        return TRefusal{"wait needs a time: wait <ms>"};
    }
    TCommand c = Make(TVerb::Wait);
    if (auto refused = ReadInRange(words[1], "wait", kMaxWaitMs, "ms", c.amount)) {
        return *refused;
    }
    return c;
}

TParsed ParseGet(const std::vector<TCommandWord>& words) {
    if (words.size() == 1) {
        return Make(TVerb::Get);
    }
    // A wrong word count, a number and an unknown name all end as no value, so the one test below
    // refuses them together.
    const std::optional<TValue> value =
        words.size() == 2 && !words[1].number ? ValueNamed(words[1].text) : std::nullopt;
    if (!value || value == TValue::Status) {
        return TRefusal{std::string("get takes at most one name: ") + kGetUsage +
                        (words.size() == 2 ? ", got '" + words[1].text + "'" : "")};
    }
    return Make(TVerb::Get, value);
}

TParsed ParseObserve(const std::vector<TCommandWord>& words, TVerb verb) {
    const std::string& name = words[0].text;
    if (words.size() == 2 && !words[1].number) {
        // "all" is expressed as a command without a value. Unlike get, this parser accepts
        // "status".
        if (words[1].text == "all") {
            return Make(verb);
        }
        if (const auto value = ValueNamed(words[1].text)) {
            return Make(verb, value);
        }
    }
    return TRefusal{name + " needs one name: " + name + " " + kObserveNames};
}

TParsed ParseBare(const std::vector<TCommandWord>& words, TVerb verb) {
    if (words.size() != 1) {
        return TRefusal{words[0].text + " takes no arguments"};
    }
    return Make(verb);
}

}  // namespace

// These strings are also what ValueNamed matches against, so changing one changes the accepted
// command syntax as well as the messages.
const char* ValueName(TValue value) {
    switch (value) {
        case TValue::Delay1:
            return "delay1";
        case TValue::Delay2:
            return "delay2";
        case TValue::Wet:
            return "wet";
        case TValue::Mute:
            return "mute";
        case TValue::Sweep:
            return "sweep";
        case TValue::Status:
            return "status";
    }
    return "";
}

TParsed ParseCommand(const std::vector<TCommandWord>& words) {
    // Has to come first: the code below and the parsers read words[0] unchecked.
    if (words.empty()) {
        return TRefusal{"empty command"};
    }
    const std::string& verb = words[0].text;
    if (words[0].number) {
        return TRefusal{"unknown command '" + verb + "'"};
    }
    if (verb == "set") {
        return ParseSet(words);
    }
    if (verb == "mute") {
        return ParseOnOff(words, TVerb::Mute);
    }
    if (verb == "sweep") {
        return ParseOnOff(words, TVerb::Sweep);
    }
    if (verb == "reset") {
        return ParseBare(words, TVerb::Reset);
    }
    if (verb == "get") {
        return ParseGet(words);
    }
    if (verb == "status") {
        return ParseBare(words, TVerb::Status);
    }
    if (verb == "wait") {
        return ParseWait(words);
    }
    if (verb == "drain") {
        return ParseBare(words, TVerb::Drain);
    }
    if (verb == "observe") {
        return ParseObserve(words, TVerb::Observe);
    }
    if (verb == "unobserve") {
        return ParseObserve(words, TVerb::Unobserve);
    }
    return TRefusal{"unknown command '" + verb + "'"};
}

// Runs of blanks count as one separator, and a blank line gives no words, which ParseCommand
// refuses as empty. `number` is left unset, so amounts are read from the text.
std::vector<TCommandWord> SplitWords(const std::string& line) {
    std::vector<TCommandWord> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // False after trailing blanks, where start is already the end of the line; no empty word
        // is added.
        if (i > start) {
            words.push_back({line.substr(start, i - start), std::nullopt});
        }
    }
    return words;
}

}  // namespace zarn
