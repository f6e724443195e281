// SPDX-License-Identifier: MIT
// Small pieces both Win32 windows are built from: text conversion, the
// window's dpi and the designed geometry scaled to it, fonts, child controls
// and tooltips.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "app/window_layout.h"
#include "winapi/utf8_win.h"

namespace zarn::win {

// The geometry is designed at this dpi (100 %).
inline constexpr UINT kDesignDpi = 96;

// The dpi a window is shown at (per monitor where Windows has it).
UINT WindowDpi(HWND hwnd);
int Scale(int px, UINT dpi);
RECT ScaledRect(const layout::TRect& r, UINT dpi);
// Sizes `hwnd` so that its client area is width x height designed pixels at
// `dpi`, and moves it to the designed left, top.
void PlaceWindow(HWND hwnd, int left, int top, int width, int height, UINT dpi);

struct FontDeleter {
    void operator()(HFONT f) const {
        if (f != nullptr) {
            DeleteObject(f);
        }
    }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// A font `px` designed pixels high (a font height of -px), scaled to `dpi`.
UniqueFont MakeFont(const wchar_t* face, int px, UINT dpi);
// Width in pixels of `text` in `font`.
int TextWidth(HWND hwnd, HFONT font, const std::wstring& text);
// Height of one line of `font` as drawn, ascent and descent: a label shorter
// than this cuts the descenders off.
int TextCellHeight(HWND hwnd, HFONT font);
// `r` grown downwards to hold one line of `font`, if it is shorter.
RECT FitLineHeight(RECT r, HWND hwnd, HFONT font);

HWND MakeChild(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style,
               int id);
void SetText(HWND hwnd, const std::string& utf8);
std::string GetText(HWND hwnd);
void MoveTo(HWND hwnd, const RECT& r);

// A tooltip window for the controls of `owner`.
HWND MakeTooltips(HWND owner);
// Adds `tool` to the tooltips, or changes its text when it is there already.
void SetTooltip(HWND tips, HWND tool, const std::string& utf8);
// The text `tool` has in the tooltips; empty when it has none. In-process only.
std::string TooltipText(HWND tips, HWND tool);

}  // namespace zarn::win
