// SPDX-License-Identifier: MIT
#include "tests/windows/window_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// Time for a window to finish painting before it is captured.
constexpr auto kPaintSettle = 500ms;

}  // namespace

// Copies the window's rectangle from the screen into a memory bitmap, reads it back as 24-bit rows
// and writes those behind the two BMP headers. The source is the screen, so anything covering the
// window is in the picture too.
bool CaptureWindow(HWND window, const std::string& path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits needs a bitmap that is not selected into a device context, so the old one goes
    // back in first.
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    // A positive height means rows run bottom-up, the usual order in a BMP file.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Each row is padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
    // 16.
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::string pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), '\0');
    const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the GDI objects are released, so a failed read leaks none.
    if (lines != h) {
        return false;
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    // The pixels start right after both headers, 14 + 40 = 54 bytes in, as 24-bit colour has no
    // palette.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                    std::fwrite(&info, sizeof info, 1, out) == 1 &&
                    std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    // fclose comes first so that the file is closed even after a failed write; it also reports
    // errors from the final flush.
    return std::fclose(out) == 0 && ok;
}

void Screenshot(HWND window, const char* name) {
    const char* dir = std::getenv("ZARN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::this_thread::sleep_for(kPaintSettle);
    EXPECT_TRUE(CaptureWindow(window, std::string(dir) + "\\" + name + ".bmp")) << name;
}

}  // namespace zarn::test
