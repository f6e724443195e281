// SPDX-License-Identifier: MIT
// UTF-8, the program's text everywhere, to and from the UTF-16 of the Win32
// W functions.
#pragma once

#include <string>

namespace zarn::win {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

}  // namespace zarn::win
