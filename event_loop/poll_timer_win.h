// SPDX-License-Identifier: MIT
// The Win32 message loop that drives the timers of poll_timer.h on Windows.
// A 10 ms SetTimer ticks only about 64 times a second at Windows' default
// timer resolution, so the loop waits on a high-resolution waitable timer set
// to the next due tick as well as on the thread's messages. Every loop of the
// GUI thread (the main one, a modal dialog's) runs through here.
#pragma once

#include <windows.h>

#include <functional>

namespace zarn::win {

// Sees each message before it is dispatched; true when it took care of it
// (IsDialogMessage, TranslateAccelerator).
using MessageFilter = std::function<bool(MSG& msg)>;

// Dispatches the thread's messages and runs the timers when due, until
// WM_QUIT (the result is its exit code) or, when `stop` is given, until it
// returns true (checked after every message; the result is then 0). A WM_QUIT
// that ends a loop with `stop` is posted again for the loop outside it.
int RunMessageLoop(const MessageFilter& filter, const std::function<bool()>& stop = {});

// Runs every timer that is due now.
void RunDueTimers();

// Whether the timers wait on a high-resolution waitable timer (Windows 10
// 1803 and later); else timeBeginPeriod(1) sharpens a normal one.
bool HighResolutionTimer();

}  // namespace zarn::win
