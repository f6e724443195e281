// SPDX-License-Identifier: MIT
// A small JSON reader for checking the simulator's state file in tests: parses
// the whole text (so malformed output fails) into a tree of values.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarn::sim::test {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    bool Has(const std::string& key) const { return object.count(key) != 0; }
    const JsonValue& operator[](const std::string& key) const;  // throws if absent
    long long Int() const { return static_cast<long long>(number); }
};

// Throws std::runtime_error on malformed text.
JsonValue ParseJson(const std::string& text);

}  // namespace zarn::sim::test
