// SPDX-License-Identifier: MIT
#include "app/win32/win_ui.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace zarn::win {
namespace {

// Widest a tooltip gets before it wraps.
constexpr int kTooltipWidthPx = 320;

// Windows 10 1607 and later; looked up so that the program still starts on
// older Windows, which then scales by the system's dpi.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Returns null when this Windows lacks the function, and callers must then take their fallback.
// `Fn` has to match the real signature, since the cast checks nothing.
template <typename Fn>
Fn User32Function(const char* name) {
    // Only looks up the module already loaded in the process; no reference is taken, so there is
    // nothing to free.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

UINT WindowDpi(HWND hwnd) {
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    // The fallback serves an older Windows, a null `hwnd` and a failed query alike. It reads the
    // screen's dpi, and kDesignDpi if even that is not positive.
    if (getDpiForWindow != nullptr && hwnd != nullptr) {
        const UINT dpi = getDpiForWindow(hwnd);
        if (dpi != 0) {
            return dpi;
        }
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

int Scale(int px, UINT dpi) {
    // MulDiv rounds to the nearest pixel and multiplies in 64 bits: 75 px at 144 dpi is 112.5 and
    // becomes 113.
    return MulDiv(px, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

RECT ScaledRect(const layout::TRect& r, UINT dpi) {
    // Scales the edges, not the width, so rectangles that share an edge as designed still share
    // it. At 144 dpi a button from 89 to 164 runs from 134 to 246: 112 wide, though Scale(75) is
    // 113.
    return {Scale(r.left, dpi), Scale(r.top, dpi), Scale(r.right(), dpi), Scale(r.bottom(), dpi)};
}

void PlaceWindow(HWND hwnd, int left, int top, int width, int height, UINT dpi) {
    static const auto adjustForDpi =
        User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    // Starts as the client area; the adjust call grows it by the frame that the window's current
    // styles ask for, so the styles must be final before this is called.
    RECT r{0, 0, Scale(width, dpi), Scale(height, dpi)};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (adjustForDpi != nullptr) {
        adjustForDpi(&r, style, FALSE, exStyle, dpi);
    } else {
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    int x = Scale(left, dpi);
    int y = Scale(top, dpi);
    // The designed place is kept where the screen has room for the window;
    // on a small or strongly scaled screen it moves in, never off the edge.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const POINT corner{x, y};
    if (GetMonitorInfoW(MonitorFromPoint(corner, MONITOR_DEFAULTTONEAREST), &monitor) != FALSE) {
        const RECT& work = monitor.rcWork;
        // The inner min moves the window in from the right edge, the outer max then has the last
        // word: a window wider than the work area lines up with its left edge. With a work area of
        // 0 to 800, a width of 370 and x = 746, x becomes 430.
        x = std::max<int>(work.left, std::min<int>(x, work.right - w));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    }
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

UniqueFont MakeFont(const wchar_t* face, int px, UINT dpi) {
    // 11 px at 144 dpi asks for a height of -17; a negative height measures the characters without
    // the internal leading. The caller owns the font and must keep it while a control uses it.
    return UniqueFont(CreateFontW(-Scale(px, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
}

int TextWidth(HWND hwnd, HFONT font, const std::wstring& text) {
    const HDC dc = GetDC(hwnd);
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The old font goes back in before the DC is released, so that `font` is no longer selected
    // and its owner can delete it.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

int TextCellHeight(HWND hwnd, HFONT font) {
    const HDC dc = GetDC(hwnd);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return metrics.tmHeight;
}

RECT FitLineHeight(RECT r, HWND hwnd, HFONT font) {
    // `r` has to be in scaled pixels already, because the cell height is measured in the font's
    // real size. The top stays where it is.
    r.bottom = r.top + std::max<int>(r.bottom - r.top, TextCellHeight(hwnd, font));
    return r;
}

HWND MakeChild(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style,
               int id) {
    // Created with no size or place; it shows only after MoveTo. For a child window the menu
    // argument carries the control's id.
    return CreateWindowExW(0, windowClass, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                           0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void SetText(HWND hwnd, const std::string& utf8) {
    SetWindowTextW(hwnd, Widen(utf8).c_str());
}

std::string GetText(HWND hwnd) {
    // The reported length leaves out the terminator, hence the extra character; an empty text
    // still gets a buffer of one.
    std::vector<wchar_t> buf(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    GetWindowTextW(hwnd, buf.data(), static_cast<int>(buf.size()));
    return Narrow(buf.data());
}

void MoveTo(HWND hwnd, const RECT& r) {
    MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

HWND MakeTooltips(HWND owner) {
    const HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    // Setting a maximum width is also what lets a tooltip break into several lines.
    SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, Scale(kTooltipWidthPx, WindowDpi(owner)));
    return tips;
}

void SetTooltip(HWND tips, HWND tool, const std::string& utf8) {
    std::wstring text = Widen(utf8);
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    // The tool is named by its window handle, and the tooltip subclasses that window to see its
    // mouse messages, so no one has to relay them.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    // The parent and the tool's handle together are the key that TooltipText uses as well; both
    // must fill them in the same way.
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = nullptr;  // the query copies no text then
    if (SendMessageW(tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)) != FALSE) {
        info.lpszText = text.data();
        SendMessageW(tips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    } else {
        // Set again because the query was handed the same struct and may have changed it.
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.lpszText = text.data();
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
}

std::string TooltipText(HWND tips, HWND tool) {
    // TTM_GETTEXTW takes no buffer size: room for the longest text a tool is given.
    constexpr std::size_t kLongestTip = 4096;
    std::wstring text(kLongestTip, L'\0');
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = GetParent(tool);
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text.data();
    SendMessageW(tips, TTM_GETTEXTW, kLongestTip, reinterpret_cast<LPARAM>(&info));
    // Cuts the buffer at the first zero; if nothing was written, that leaves an empty string.
    text.resize(wcsnlen(text.c_str(), kLongestTip));
    return Narrow(text);
}

}  // namespace zarn::win
