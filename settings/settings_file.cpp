// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"

namespace zarn {

// Joins folder and name, but gives an empty path when there is no folder.
std::string SettingsFile(const std::string& name) {
    const std::string folder = SettingsFolder();
    return folder.empty() ? std::string() : folder + PathSeparator() + name;
}

}  // namespace zarn
