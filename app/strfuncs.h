// SPDX-License-Identifier: MIT
// Small text helpers.
#pragma once

#include <string>

namespace zarn {

// Splits s at the first c: head before it, rest after it. s is taken by value, so
// the caller may pass the same variable as s and as rest.
void SplitAtChar(std::string s, char c, std::string& rest, std::string& head);

}  // namespace zarn
