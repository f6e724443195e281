// SPDX-License-Identifier: MIT
// What the Win32 message loop (poll_timer_win.cpp) needs of the watches of
// io_watch.h: the event handles to wait on, and a way to run the watch of one
// that is signalled.
#pragma once

#include <windows.h>

#include <vector>

namespace zarn::win {

// Appends the handle of every enabled watch, at most `room` of them.
void CollectWatchedHandles(std::vector<HANDLE>& handles, std::size_t room);
// Runs the watch on `handle` if it is still there and enabled.
void RunWatch(HANDLE handle);
// Runs the watch of every handle that is signalled now; for loops that are not
// ours (a window being moved), which wait on messages alone.
void RunSignalledWatches();

}  // namespace zarn::win
