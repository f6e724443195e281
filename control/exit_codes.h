// SPDX-License-Identifier: MIT
// The program's exit statuses, one table for the window, the client
// (--remote) and the headless run (--headless), so that a script can tell
// every outcome apart whichever way it ran the program.
#pragma once

namespace zarn {

inline constexpr int kExitDone = 0;
// --remote: the program refused or failed a command. --headless: a script
// command did (the line number goes to stderr).
inline constexpr int kExitCommandFailed = 1;
// A command line that cannot be used, an unreadable script.
inline constexpr int kExitUsage = 2;
// The window: no display to open it on.
inline constexpr int kExitNoDisplay = 3;
// --headless: the port did not open (why goes to stderr).
inline constexpr int kExitPortFailed = 4;
// The line took nothing for the stall bound: the board is not responding.
inline constexpr int kExitNotResponding = 5;
// --remote: no running program serves the channel for this user.
inline constexpr int kExitNoProgram = 6;

}  // namespace zarn
