// SPDX-License-Identifier: MIT
#include "control/reply_text.h"

namespace zarn {
namespace {

// Turns a reply's JSON into printable lines: DataText picks the layout from the command's first
// word and passes each value of a get to ValueText, which adds the unit.
constexpr const char* kAsSentNote = "(as sent to the board; it reports nothing back)";

const char* UnitOf(const std::string& name) {
    if (name == "delay1" || name == "delay2") {
        return " ms";
    }
    return name == "wet" ? " %" : "";
}

}  // namespace

std::string ValueText(const std::string& name, const nlohmann::ordered_json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? "on" : "off";
    }
    if (value.is_object()) {
        return value.value("text", "");
    }
    // dump() writes JSON, so 375 for delay1 becomes "375 ms", while a string would keep its
    // quotes.
    return value.dump() + UnitOf(name);
}

std::string DataText(const std::vector<std::string>& words, const nlohmann::ordered_json& data) {
    if (words.empty()) {
        return {};
    }
    const std::string& verb = words.front();
    if (verb == "status") {
        // data must be a JSON object here: value() throws on other types.
        return data.value("text", "") + "\n";
    }
    if (verb != "get") {
        return {};
    }
    std::string text;
    if (words.size() > 1) {
        text = words[1] + ' ' + ValueText(words[1], data) + '\n';
    } else {
        // ordered_json keeps insertion order, so lines follow the reply's own order.
        for (const auto& [name, value] : data.items()) {
            text += name + ' ' + ValueText(name, value) + '\n';
        }
    }
    return text + kAsSentNote + '\n';
}

}  // namespace zarn
