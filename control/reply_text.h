// SPDX-License-Identifier: MIT
// A reply's data and an event's value as the text output shows them, for
// --remote and the headless run's script alike: "delay1 375 ms", "mute off",
// a status's line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zarn {

// `value` of `name` as text: "375 ms", "25 %", "on", a status's text.
std::string ValueText(const std::string& name, const nlohmann::ordered_json& value);
// The lines a successful reply to `words` prints, each ending in '\n': get's
// values and the note that they are as sent, status's line; empty for the
// other commands.
std::string DataText(const std::vector<std::string>& words, const nlohmann::ordered_json& data);

}  // namespace zarn
