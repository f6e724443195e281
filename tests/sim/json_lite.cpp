// SPDX-License-Identifier: MIT
#include "tests/sim/json_lite.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zarn::sim::test {

namespace {

// Recursive descent over one text: Value() calls itself for members and elements, and the helpers
// share i_, the next unread byte. Only a reference to the text is held, so the string must outlive
// the parser.
class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    JsonValue Document() {
        JsonValue v = Value();
        Space();
        // "{} x" yields a complete object, then fails here at offset 3.
        if (i_ != s_.size()) {
            Fail("text after the value");
        }
        return v;
    }

  private:
    // The offset is where reading stopped, which can be one past the culprit: a control character
    // in a string has already been consumed.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(i_));
    }
    void Space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
    void Expect(char c) {
        Space();
        if (i_ >= s_.size() || s_[i_] != c) {
            Fail(std::string("expected '") + c + "'");
        }
        ++i_;
    }
    // Skips white space even when the answer is false, but leaves c unread; callers step over it
    // themselves.
    bool Peek(char c) {
        Space();
        return i_ < s_.size() && s_[i_] == c;
    }
    // Leaves i_ alone on a mismatch, so Value() can try the next word. What follows a match is not
    // looked at: in "truex" the x is left for the next Expect() or for Document() to reject.
    bool Word(const char* w) {
        std::string word(w);
        if (s_.compare(i_, word.size(), word) == 0) {
            i_ += word.size();
            return true;
        }
        return false;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            // Without the cast, bytes from 0x80 up, as in UTF-8, would be negative where char is
            // signed and be refused.
            if (static_cast<unsigned char>(c) < 0x20) {
                Fail("control character in a string");
            }
            if (c == '\\') {
                if (i_ >= s_.size()) {
                    Fail("cut escape");
                }
                char e = s_[i_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'u': {
                        if (i_ + 4 > s_.size()) {
                            Fail("cut \\u escape");
                        }
                        // The four-character copy keeps strtol from running on into hex digits
                        // that follow the escape.
                        long cp = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
                        i_ += 4;
                        out += cp < 0x80 ? static_cast<char>(cp) : '?';
                        break;
                    }
                    default:
                        Fail("bad escape");
                }
            } else {
                out += c;
            }
        }
        if (i_ >= s_.size()) {
            Fail("unterminated string");
        }
        ++i_;
        return out;
    }
    JsonValue Value() {
        Space();
        if (i_ >= s_.size()) {
            Fail("missing value");
        }
        JsonValue v;
        char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.type = JsonValue::Type::Object;
            // The loop below needs at least one member, so an empty object returns here. A comma
            // before the closing brace fails, because String() then expects a quote.
            if (Peek('}')) {
                ++i_;
                return v;
            }
            do {
                std::string key = String();
                Expect(':');
                // Checked before the value is parsed, since the assignment below would silently
                // replace the earlier member.
                if (v.object.count(key) != 0) {
                    Fail("duplicate key " + key);
                }
                v.object[key] = Value();
            } while (Peek(',') && (++i_, true));
            Expect('}');
        } else if (c == '[') {
            ++i_;
            v.type = JsonValue::Type::Array;
            if (Peek(']')) {
                ++i_;
                return v;
            }
            do {
                v.array.push_back(Value());
            } while (Peek(',') && (++i_, true));
            Expect(']');
        } else if (c == '"') {
            v.type = JsonValue::Type::String;
            v.string = String();
        } else if (Word("true")) {
            v.type = JsonValue::Type::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            // boolean keeps its default of false.
            v.type = JsonValue::Type::Bool;
        } else if (Word("null")) {
            v.type = JsonValue::Type::Null;
        } else {
            // strtod finds the end of the number itself: on "12.5," it moves end by 4 and leaves
            // the comma. No movement means no number, as with the bracket after a trailing comma
            // in an array.
            const char* begin = s_.c_str() + i_;
            char* end = nullptr;
            v.number = std::strtod(begin, &end);
            if (end == begin) {
                Fail("bad value");
            }
            v.type = JsonValue::Type::Number;
            i_ += static_cast<std::size_t>(end - begin);
        }
        return v;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

// Unlike std::map's own operator, this inserts nothing. A value that is not an object has an empty
// map, so looking up a key in it throws too.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    auto it = object.find(key);
    if (it == object.end()) {
        throw std::runtime_error("JSON: no key " + key);
    }
    return it->second;
}

JsonValue ParseJson(const std::string& text) {
    // The temporary parser ends with this statement, within the lifetime of text, and the returned
    // tree holds its own copies of the strings.
    return Parser(text).Document();
}

}  // namespace zarn::sim::test
