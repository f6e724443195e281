// SPDX-License-Identifier: MIT
// The user's settings folder and files written so that a crash or a full disk
// never leaves half a file: one implementation per platform, picked by CMake.
// Paths are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace zarn {

// $XDG_CONFIG_HOME/zarn-delay-demo (else $HOME/.config/zarn-delay-demo) on
// Linux, %APPDATA%\Zarn Delay Demo on Windows; empty when neither is known.
std::string SettingsFolder();
// The character this system joins a folder and a name with.
char PathSeparator();
// The settings folder's file `name`, joined as this system writes paths;
// empty when there is no folder.
std::string SettingsFile(const std::string& name);

struct TFileRead {
    std::optional<std::string> bytes;  // none: no such file, or `error`
    std::string error;                 // why it could not be read; empty when it could
};
TFileRead ReadSettingsFile(const std::string& path);

// Writes `bytes` to `path` atomically: a temporary file beside it, flushed to
// the disk, renamed over it. Makes the folder first (only the user may enter
// it, on Linux). Why it failed, or empty.
std::string WriteFileAtomically(const std::string& path, const std::string& bytes);

// Renames a file the program could not read to `path` + ".broken" (over an
// older one), so the defaults can take its place and nothing is lost. Why it
// failed, or empty.
std::string SetAside(const std::string& path);

}  // namespace zarn
