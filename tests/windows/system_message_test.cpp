// SPDX-License-Identifier: MIT
// The system's message in a port error reads right in the user's language:
// it reaches the window as UTF-8 whatever the ANSI code page is.
// tools/test-windows.sh runs this once more under LANG=ru_RU.UTF-8 with
// ZARN_EXPECT_LANGUAGE=ru, where the message must be Russian.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "serial/port_error.h"
#include "serial/serial_port.h"
#include "winapi/utf8_win.h"

namespace zarn {
namespace {

constexpr const char* kMissingPort = "\\\\.\\COM251";

bool IsUtf8(const std::string& s) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                               nullptr, 0) > 0;
}

std::size_t Count(const std::wstring& s, wchar_t from, wchar_t to) {
    std::size_t n = 0;
    for (const wchar_t c : s) {
        n += (c >= from && c <= to) ? 1 : 0;
    }
    return n;
}

TEST(SystemMessageTest, MissingPortMessageIsUtf8InTheUsersLanguage) {
    TPortError error;
    const detail::NativeHandle h = detail::PortOpen(kMissingPort, error);
    ASSERT_EQ(h, detail::kInvalidHandle) << kMissingPort << " opened";
    EXPECT_EQ(error.fault, TPortFault::NotFound);
    ASSERT_FALSE(error.message.empty());
    ASSERT_TRUE(IsUtf8(error.message)) << "not UTF-8 (ANSI code page " << GetACP() << ")";
    const std::wstring text = win::Widen(error.message);
    EXPECT_EQ(Count(text, L'\uFFFD', L'\uFFFD'), 0u) << error.message;
    EXPECT_EQ(text.find(L'?'), std::wstring::npos) << "characters lost: " << error.message;

    const char* expected = std::getenv("ZARN_EXPECT_LANGUAGE");
    if (expected != nullptr && std::string(expected) == "ru") {
        EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_RUSSIAN)
            << "Wine did not take the Russian locale (is ru_RU.UTF-8 generated?)";
        EXPECT_GE(Count(text, L'\u0400', L'\u04FF'), 5u) << "no Russian text: " << error.message;
    }
}

}  // namespace
}  // namespace zarn
