// SPDX-License-Identifier: MIT
#include "settings_file.h"

namespace zarn {

std::string SettingsFolder() {
    return {};
}

TFileRead ReadSettingsFile(const std::string&) {
    return {};
}

std::string WriteFileAtomically(const std::string&, const std::string&) {
    return "not built yet";
}

std::string SetAside(const std::string&) {
    return "not built yet";
}

}  // namespace zarn
