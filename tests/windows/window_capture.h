// SPDX-License-Identifier: MIT
// Pictures of the windows under test, for the docs: what the screen shows of
// a window, written as a BMP into the folder tools/test-windows.sh
// --screenshot names.
#pragma once

#include <windows.h>

#include <string>

namespace zarn::test {

// Writes what the screen shows of `window`, frame and all, as a 24-bit BMP.
bool CaptureWindow(HWND window, const std::string& path);

// <ZARN_SCREENSHOT_DIR>\<name>.bmp once the window had time to paint; does
// nothing without that folder. The window's thread must be free to paint.
void Screenshot(HWND window, const char* name);

}  // namespace zarn::test
