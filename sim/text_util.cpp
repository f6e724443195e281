// SPDX-License-Identifier: MIT
#include "sim/text_util.h"

#include <cstdarg>
#include <cstdio>

namespace zarn::sim {

// Builds the strings the simulator prints: formatted text, hex dumps, escaped bytes and path
// parts. Say sends its whole message through PrintableText, which asks PrintableCharLength at each
// position whether a good character starts there, then copies it or escapes one byte with Printf.
// The path helpers only cut the string and never look at the disk.
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy taken before it.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // One byte more for the NUL that vsnprintf writes, cut off again below. An n of 0 or an
        // error (below 0) leaves the result empty.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Where char is signed, 0xF1 would be negative and its shift would index before the table.
        auto b = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

namespace {

// The length of the well-formed, printable UTF-8 character at the start of
// `s`, or 0.
std::size_t PrintableCharLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 >= 0x20 && b0 < 0x7F) {
        return 1;
    }
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;  // the smallest code point that needs n bytes
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return 0;  // ASCII controls, DEL, a continuation byte, 0xF8 and above
    }
    if (s.size() < n) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // E2 82 AC takes c through 0x2 and 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    const bool c1Control = c >= 0x80 && c < 0xA0;
    const bool surrogate = c >= 0xD800 && c < 0xE000;
    // The mask ignores the plane and the lowest bit, so it finds the last two code points of a
    // plane, such as 0xFFFE and 0x1FFFF.
    const bool nonCharacter = (c >= 0xFDD0 && c < 0xFDF0) || (c & 0xFFFE) == 0xFFFE;
    // An overlong form fails on `least`: C0 80 gives 0, below 0x80.
    if (c < least || c > 0x10FFFF || c1Control || surrogate || nonCharacter) {
        return 0;
    }
    return n;
}

}  // namespace

std::string PrintableText(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        const std::size_t n = PrintableCharLength(bytes);
        if (n == 0) {
            out += Printf("\\x%02X", static_cast<unsigned char>(bytes[0]));
            // Only one byte goes, so a good character right after a bad byte survives: E2 41
            // becomes \xE2 and then A.
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

void Say(std::FILE* to, std::string_view message) {
    std::fprintf(to, "zarn-board-sim: %s\n", PrintableText(message).c_str());
}

std::string PathFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string PathLead(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zarn::sim
