// SPDX-License-Identifier: MIT
#include "app/strfuncs.h"

namespace zarn {

void SplitAtChar(std::string s, char c, std::string& rest, std::string& head) {
    head.clear();
    rest.clear();
    if (s.empty()) {
        return;
    }
    // Splitting "a=b=c" at '=' gives head "a" and rest "b=c"; with no '=', head takes everything
    // and rest stays empty.
    const auto p = s.find(c);
    if (p == std::string::npos) {
        head = std::move(s);
        return;
    }
    head = s.substr(0, p);
    rest = s.substr(p + 1);
}

}  // namespace zarn
