// SPDX-License-Identifier: MIT
// The main window made in this process and read back at 100 %, 125 %, 150 %
// and 200 %: every label tall enough for its font's cell and wide enough for
// its widest text, each thumb inside its slider, the controls in their
// places and in the window, the controls' texts and styles. The trackbars
// size their thumbs for the display's own dpi: tools/test-windows.sh --dpi N
// runs this at that dpi too.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <oleacc.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/delay_controller.h"
#include "app/win32/delay_demo.h"
#include "app/win32/win_ui.h"
#include "app/window_layout.h"
#include "tests/windows/acc_read.h"

namespace zarn::test {
namespace {

constexpr UINT kDpis[] = {96, 120, 144, 192};

// The program is per-monitor aware (its manifest); this test must be too,
// or the system scales its windows instead.
void BeDpiAware() {
    using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto set = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set != nullptr) {
        set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

RECT PlaceIn(HWND parent, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

HFONT FontOf(HWND control) {
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

struct Label {
    HWND hwnd;
    std::string widest;  // the widest text it ever shows
};

class MainWindowLayout : public ::testing::TestWithParam<UINT> {
  protected:
    static void SetUpTestSuite() { BeDpiAware(); }

    // The window at `dpi`, as Windows tells it after a move to such a monitor.
    void AtDpi(UINT dpi) {
        // Windows suggests the window's rectangle at the new dpi.
        RECT r{0, 0, win::Scale(layout::kMainWidth, dpi), win::Scale(layout::kMainHeight, dpi)};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(w.Handle(), GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(w.Handle(), GWL_EXSTYLE)));
        OffsetRect(&r, -r.left, -r.top);
        SendMessageW(w.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
        w.Show(SW_SHOWNOACTIVATE);
        UpdateWindow(w.Handle());
        Pump();
    }

    TfrmMain w;
};

TEST_P(MainWindowLayout, NothingIsClippedAndEveryControlIsInItsPlace) {
    const UINT dpi = GetParam();
    AtDpi(dpi);
    const HWND main = w.Handle();
    RECT client{};
    GetClientRect(main, &client);
    ASSERT_EQ(client.right, win::Scale(layout::kMainWidth, dpi));
    ASSERT_EQ(client.bottom, win::Scale(layout::kMainHeight, dpi));

    const std::vector<Label> labels = {
        {w.lbHdDel1(), kDelay1Name}, {w.lbHdDel2(), kDelay2Name}, {w.lbHdWet(), kWetName},
        {w.lbDel1(), DelayText(0)},  {w.lbDel2(), DelayText(0)},  {w.lbWet(), WetText(0)},
        {w.lbStatus(), ""},
    };
    for (const Label& l : labels) {
        const RECT r = PlaceIn(main, l.hwnd);
        const std::string name = win::GetText(l.hwnd) + " at " + Describe(r);
        EXPECT_GE(r.bottom - r.top, win::TextCellHeight(l.hwnd, FontOf(l.hwnd))) << name;
        if (!l.widest.empty()) {
            EXPECT_GE(r.right - r.left,
                      win::TextWidth(l.hwnd, FontOf(l.hwnd), win::Widen(l.widest)))
                << name;
        }
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right &&
                    r.bottom <= client.bottom)
            << name << " leaves the window";
        EXPECT_EQ(GetWindowLongPtrW(l.hwnd, GWL_STYLE) & SS_NOPREFIX, SS_NOPREFIX) << name;
    }

    struct Column {
        HWND heading;
        HWND slider;
        HWND value;
        const char* name;
        layout::TRect place;
    };
    for (const Column& c :
         {Column{w.lbHdDel1(), w.tbDelay1(), w.lbDel1(), kDelay1Name, layout::kDelay1},
          Column{w.lbHdDel2(), w.tbDelay2(), w.lbDel2(), kDelay2Name, layout::kDelay2},
          Column{w.lbHdWet(), w.tbWet(), w.lbWet(), kWetName, layout::kWet}}) {
        const RECT slider = PlaceIn(main, c.slider);
        const RECT designed = win::ScaledRect(c.place, dpi);
        EXPECT_TRUE(EqualRect(&slider, &designed) != FALSE)
            << c.name << " at " << Describe(slider) << ", designed " << Describe(designed);
        EXPECT_LE(PlaceIn(main, c.heading).bottom, slider.top) << c.name;
        EXPECT_GE(PlaceIn(main, c.value).top, slider.bottom) << c.name;
        EXPECT_LE(PlaceIn(main, c.value).bottom, PlaceIn(main, w.lbStatus()).top) << c.name;

        // The thumb whole inside the slider, its border drawn on both sides.
        RECT inside{};
        GetClientRect(c.slider, &inside);
        RECT thumb{};
        SendMessageW(c.slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        EXPECT_TRUE(thumb.left > inside.left && thumb.right < inside.right &&
                    thumb.right - thumb.left > 1)
            << c.name << ": thumb " << Describe(thumb) << " in " << Describe(inside);

        EXPECT_EQ(win::GetText(c.slider), c.name);
        const LONG_PTR style = GetWindowLongPtrW(c.slider, GWL_STYLE);
        for (LONG_PTR bit : {LONG_PTR{TBS_VERT}, LONG_PTR{TBS_BOTH}, LONG_PTR{TBS_NOTICKS},
                             LONG_PTR{TBS_REVERSED}, LONG_PTR{WS_TABSTOP}}) {
            EXPECT_EQ(style & bit, bit) << c.name;
        }
        EXPECT_EQ(GetWindow(c.slider, GW_HWNDPREV), c.heading) << c.name << ": heading first";
    }

    for (HWND button : {w.btReset(), w.btMute(), w.btMove()}) {
        const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << win::GetText(button);
        EXPECT_EQ(style & WS_TABSTOP, WS_TABSTOP) << win::GetText(button);
        const RECT r = PlaceIn(main, button);
        EXPECT_GE(r.right - r.left,
                  win::TextWidth(button, FontOf(button), win::Widen(win::GetText(button))))
            << win::GetText(button);
    }
}

// What accessibility reads of each slider: its name, and as its value the
// text its label shows, where the system keeps annotations.
TEST(MainWindowAccessibility, SlidersAreNamedAndReadInTheirUnits) {
    TfrmMain w;
    for (const auto& [slider, position] :
         {std::pair{TSlider::Delay1, 625}, std::pair{TSlider::Delay2, 500},
          std::pair{TSlider::Wet, 75}}) {
        w.FController->tbDelay1Change(slider, position);  // no port yet: nothing is sent
    }
    struct Case {
        HWND slider;
        const char* name;
        const char* value;
    };
    for (const Case& c :
         {Case{w.tbDelay1(), kDelay1Name, "375 ms"}, Case{w.tbDelay2(), kDelay2Name, "500 ms"},
          Case{w.tbWet(), kWetName, "25 %"}}) {
        const AccText name = ReadAccessible(c.slider, &IAccessible::get_accName);
        ASSERT_TRUE(name.found) << c.name;
        EXPECT_EQ(name.result, S_OK) << c.name;
        EXPECT_EQ(name.text, c.name);
        const AccText value = ReadAccessible(c.slider, &IAccessible::get_accValue);
        const HRESULT got = value.result;
        const std::string& read = value.text;
        if (w.SliderValuesAnnotated()) {
            EXPECT_EQ(got, S_OK) << c.name;
            EXPECT_EQ(read, c.value) << c.name;
        } else {
            // Wine: no annotations; the trackbar's own answer stands.
            RecordProperty(std::string("unannotated_") + c.name, read.empty() ? "(none)" : read);
            std::printf("note: %s reads value '%s' (%08lx): this system keeps no annotations\n",
                        c.name, read.c_str(), static_cast<unsigned long>(got));
        }
    }
}

// The buttons tell their keys, where the system keeps annotations.
TEST(MainWindowAccessibility, ButtonsTellTheirKeys) {
    TfrmMain w;
    w.FController->tbDelay1Change(TSlider::Wet, 75);  // annotates the sliders: are they kept?
    if (!w.SliderValuesAnnotated()) {
        GTEST_SKIP() << "this system keeps no accessibility annotations (Wine)";
    }
    for (const auto& [button, key] :
         {std::pair{w.btReset(), kResetKey}, std::pair{w.btMute(), kMuteKey},
          std::pair{w.btMove(), kMoveKey}}) {
        const AccText shortcut = ReadAccessible(button, &IAccessible::get_accKeyboardShortcut);
        ASSERT_TRUE(shortcut.found) << key;
        EXPECT_EQ(shortcut.result, S_OK) << key;
        EXPECT_EQ(shortcut.text, key);
    }
}

INSTANTIATE_TEST_SUITE_P(Dpis, MainWindowLayout, ::testing::ValuesIn(kDpis),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace zarn::test
