// SPDX-License-Identifier: MIT
// The one command language of the control channel, a script and --remote:
// a command's words to what it asks, or the reason it is refused. Pure: it
// knows neither the controller nor JSON; values are checked, never clamped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarn {

inline constexpr std::int64_t kMaxDelayMs = 1000;
inline constexpr std::int64_t kMaxWetPercent = 100;
inline constexpr std::int64_t kMaxWaitMs = 3600000;

// One word as it came: its text, and its value when it came as a number (a
// JSON number; a number in a string is read from `text`).
struct TCommandWord {
    std::string text;
    std::optional<double> number = std::nullopt;
};

enum class TVerb { Set, Mute, Sweep, Reset, Get, Status, Wait, Drain, Observe, Unobserve };

// The values a command names, in the order `get` lists them; Status only for
// observe and unobserve.
enum class TValue { Delay1, Delay2, Wet, Mute, Sweep, Status };
inline constexpr int kValueCount = static_cast<int>(TValue::Status) + 1;
const char* ValueName(TValue value);

struct TCommand {
    TVerb verb = TVerb::Status;
    // set, get <name>, observe, unobserve; none for `get` and for `all`.
    std::optional<TValue> value;
    // set: ms or percent; wait: ms.
    std::int64_t amount = 0;
    // mute, sweep.
    bool on = false;
    bool operator==(const TCommand&) const = default;
};

struct TRefusal {
    std::string reason;
    bool operator==(const TRefusal&) const = default;
};

using TParsed = std::variant<TCommand, TRefusal>;

TParsed ParseCommand(const std::vector<TCommandWord>& words);
// A text line's words, split on blanks (spaces and tabs).
std::vector<TCommandWord> SplitWords(const std::string& line);

}  // namespace zarn
