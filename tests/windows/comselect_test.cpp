// SPDX-License-Identifier: MIT
// The Win32 port dialog in this process, against the board's ptys: the list of
// the ports that open, the preset and lock of SetSelection, what Execute
// reports for OK and Cancel. The dialog is answered through its own loop by
// a button press posted before it shows.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/win32/comselect.h"
#include "app/win32/port_names.h"
#include "app/win32/win_ui.h"
#include "serial/simple232.h"
#include "tests/windows/acc_read.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"
#include "tests/windows/window_capture.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;
using ComSelectTest = ComPortTest;

// The most of a tooltip's text that Wine's TTM_GETTEXT copies out.
constexpr std::size_t kTipReadLimit = 1023;

std::vector<std::string> Items(HWND list) {
    std::vector<std::string> items;
    const int n = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, i, 0)),
                          L'\0');
        SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        items.push_back(win::Narrow(text));
    }
    return items;
}

int ItemData(HWND list, int index) {
    return static_cast<int>(SendMessageW(list, CB_GETITEMDATA, index, 0));
}

std::string SelectedText(HWND list) {
    const int index = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
    return index < 0 ? "" : Items(list)[static_cast<std::size_t>(index)];
}

// Runs this thread's messages for a while: the dialog paints.
void Pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(10ms);
    }
}

// How many pixels of a list's selection field differ from its background, as
// its right end shows it: zero for an empty field.
int InkInField(HWND list) {
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (GetComboBoxInfo(list, &parts) == FALSE) {
        return -1;
    }
    const RECT& r = parts.rcItem;
    const HDC dc = GetDC(list);
    const COLORREF ground = GetPixel(dc, r.right - 2, (r.top + r.bottom) / 2);
    int ink = 0;
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        for (int x = r.left + 1; x < r.right - 1; ++x) {
            ink += GetPixel(dc, x, y) != ground ? 1 : 0;
        }
    }
    ReleaseDC(list, dc);
    return ink;
}

RECT PlaceOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

// Closes the dialog with this button once its loop runs.
void Answer(TComSelectDialog& dialog, int button) {
    PostMessageW(dialog.Form().Handle(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog.Form().Handle(), button)));
}

TEST_F(ComSelectTest, ListsThePortsThatOpenWithTheirNumbersAsData) {
    Board().Present({1, 3});
    TfrmComSelect form;
    ASSERT_NE(form.Handle(), nullptr);
    EXPECT_EQ(win::GetText(form.Handle()), "Select COM Port");
    EXPECT_EQ(Items(form.cbComPort), (std::vector<std::string>{"COM1", "COM3"}));
    EXPECT_EQ(ItemData(form.cbComPort, 0), 1);
    EXPECT_EQ(ItemData(form.cbComPort, 1), 3);
    EXPECT_EQ(Items(form.cbBaudRate),
              (std::vector<std::string>{"110", "300", "600", "1200", "2400", "4800", "9600",
                                        "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(SelectedText(form.cbBaudRate), "38400");
    // No typing into either list.
    for (HWND list : {form.cbComPort, form.cbBaudRate}) {
        EXPECT_EQ(GetWindowLongPtrW(list, GWL_STYLE) & 0x3, CBS_DROPDOWNLIST);
    }
    // Listing closed every port again.
    EXPECT_TRUE(OpenComPort(3));
    EXPECT_FALSE(PortDeviceName(3).empty());
}

// The ports missing from the list and why, in the list's tooltip; an empty
// list shows "no port" in its field, drawn over the control, which keeps no
// item and its size.
struct MissingCase {
    const char* name;
    std::vector<int> present;
    const char* heading;  // the tooltip's line before the missing ports
};

const MissingCase kMissingCases[] = {
    {"NoneThere", {}, "No port can be opened:"},
    {"TwoMissing", {1, 3, 4, 5, 6, 7, 9}, "Not listed:"},
    {"AllThere", {1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
};

class MissingPortsTest : public ComSelectTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPortsTest, TooltipSaysWhyAndAnEmptyListShowsNoPort) {
    const MissingCase& c = GetParam();
    Board().Present(c.present);
    TfrmComSelect form;
    ASSERT_NE(form.Handle(), nullptr);
    const int count = static_cast<int>(SendMessageW(form.cbComPort, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(count, static_cast<int>(c.present.size()));
    ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
    // Before SetSelection nothing is selected: the field is blank unless the
    // placeholder is in it, with the focus (highlighted) or without.
    for (HWND focus : {form.btOK, form.cbComPort}) {
        SetFocus(focus);
        Pump(300ms);
        if (c.present.empty()) {
            EXPECT_GT(InkInField(form.cbComPort), 0) << "no placeholder drawn";
            Screenshot(form.Handle(), focus == form.btOK ? "port-dialog-windows-no-port"
                                                         : "port-dialog-windows-no-port-focus");
        } else if (focus == form.btOK) {
            EXPECT_EQ(InkInField(form.cbComPort), 0) << "a placeholder over a list with ports";
        }
    }
    form.SetSelection(1, kNoBaud);
    Pump(100ms);
    EXPECT_GT(InkInField(form.cbComPort), 0) << "the field shows nothing";

    // The board stands in for an absent port with a directory, which Wine
    // refuses as "access denied", i.e. in use: so there each absent port is
    // one that exists but would not open, with a line of its own. Windows
    // reports an absent port as not found, which is not listed as missing.
    std::vector<std::string> want;
    if (!c.present.empty()) {
        want.push_back(PortDeviceName(static_cast<std::uint8_t>(c.present.front())));
    }
    std::vector<std::string> missing;
    for (int port = 1; port <= 9; ++port) {
        if (std::find(c.present.begin(), c.present.end(), port) == c.present.end()) {
            missing.push_back("COM" + std::to_string(port) + ": in use by another program");
        }
    }
    if (!RunningUnderWine()) {
        missing.clear();
    }
    // Ports above COM9 are never listed: the tooltip tells each that exists
    // and how to reach it. The board maps COM12; Wine may map others itself.
    const std::vector<int> higher = HigherComPorts();
    EXPECT_NE(std::find(higher.begin(), higher.end(), kHighPort), higher.end());
    EXPECT_EQ(std::find(higher.begin(), higher.end(), kHighPort + 1), higher.end());
    std::vector<std::string> notes;  // the lines after the device's
    if (!missing.empty()) {
        notes.push_back(c.heading);
        notes.insert(notes.end(), missing.begin(), missing.end());
    } else if (c.present.empty()) {
        notes.push_back(higher.empty() ? "No serial device found."
                                       : "No serial device from COM1 to COM9.");
    }
    for (int port : higher) {
        const std::string name = "COM" + std::to_string(port);
        notes.push_back(name + " exists: start the program with --port " + name + " to use it.");
    }
    if (!want.empty() && !notes.empty()) {
        want.push_back("");
    }
    want.insert(want.end(), notes.begin(), notes.end());

    // Wine hands out no more of a tooltip's text than kTipReadLimit: a longer
    // one is checked as far as it could be read.
    const std::string tooltip = form.PortListTooltip();
    const bool cut = tooltip.size() >= kTipReadLimit;
    const std::vector<std::string> lines = Lines(tooltip);
    if (cut) {
        ASSERT_LE(lines.size(), want.size()) << tooltip;
    } else {
        ASSERT_EQ(lines.size(), want.size()) << tooltip;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t n = cut && i + 1 == lines.size()
                                  ? std::min(lines[i].size(), want[i].size())
                                  : want[i].size();
        EXPECT_EQ(lines[i].compare(0, n, want[i], 0, n), 0) << "line " << i << " of:\n" << tooltip;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingPortsTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The names --port takes, and the paths they open.
TEST(ComPortNameTest, TakesComOneToTwoHundredFiftySix) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1},   {"com12", 12}, {"\\\\.\\COM256", 256}, {"COM257", 0}, {"COM0", 0},
        {"COM012", 0}, {"COM", 0},    {"COM1x", 0},           {"LPT1", 0},   {"/dev/ttyS0", 0},
        {"COM-1", 0},  {"", 0},
    };
    for (const auto& [name, port] : cases) {
        EXPECT_EQ(ComPortNumber(name), port) << name;
    }
    EXPECT_EQ(ComPortPath(12), "\\\\.\\COM12");
    EXPECT_TRUE(ComPortExists(kHighPort));
    EXPECT_FALSE(ComPortExists(kHighPort + 1));
}

// What accessibility reads of a control: its name, value and description.
struct AccRead {
    std::string name, value, description;
};

AccRead ReadAll(HWND control) {
    const AccText name = ReadAccessible(control, &IAccessible::get_accName);
    if (!name.found) {
        ADD_FAILURE() << "no accessible object";
        return {};
    }
    return {name.text, ReadAccessible(control, &IAccessible::get_accValue).text,
            ReadAccessible(control, &IAccessible::get_accDescription).text};
}

// Each list is named by its label, which comes just before it; an empty
// port list reads "no port" and why, where the system keeps annotations.
TEST_F(ComSelectTest, ListsAreNamedByTheirLabels) {
    Board().Present({});
    TfrmComSelect form;
    ASSERT_NE(form.Handle(), nullptr);
    for (const auto& [label, list] :
         {std::pair{form.lbComPort, form.cbComPort}, std::pair{form.lbBaudRate, form.cbBaudRate}}) {
        EXPECT_EQ(GetWindow(list, GW_HWNDPREV), label);
        // Windows names a list by the label before it; Wine by the list's own text.
        const std::string name = ReadAll(list).name;
        if (RunningUnderWine()) {
            std::printf("note: Wine names the list after '%s' '%s'\n", win::GetText(label).c_str(),
                        name.c_str());
        } else {
            EXPECT_EQ(name, win::GetText(label));
        }
    }
    const AccRead empty = ReadAll(form.cbComPort);
    if (form.EmptyListAnnotated()) {
        EXPECT_EQ(empty.value, "no port");
        // Ports above COM9, when there are any, are told after it.
        EXPECT_TRUE(empty.description.rfind("No port can be opened:", 0) == 0 ||
                    empty.description.rfind("No serial device", 0) == 0)
            << empty.description;
    } else {
        std::printf(
            "note: the empty port list reads value '%s', description '%s': this "
            "system keeps no annotations\n",
            empty.value.c_str(), empty.description.c_str());
    }
}

TEST_F(ComSelectTest, AnEmptyListKeepsItsPlaceAndSize) {
    Board().Present({});
    TfrmComSelect empty;
    Board().Present({1});
    TfrmComSelect listing;
    const RECT a = PlaceOf(empty.cbComPort);
    const RECT b = PlaceOf(listing.cbComPort);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(GetWindowLongPtrW(empty.cbComPort, GWL_STYLE),
              GetWindowLongPtrW(listing.cbComPort, GWL_STYLE));
}

struct ExecuteCase {
    const char* name;
    std::vector<int> present;
    int port;
    int baud;
    int button;
    bool ok;
    int wantPort;
    int wantBaud;
    bool baudLocked;
};

const ExecuteCase kExecuteCases[] = {
    // COM2 is not there: the first port is preselected; 115200 shown and locked.
    {"OkPresetsFirstPortAndLocksBaud", {1, 3}, 2, 115200, IDOK, true, 1, 115200, true},
    {"OkKeepsAPresentPort", {1, 3}, 3, 115200, IDOK, true, 3, 115200, true},
    // A rate the list does not offer leaves it at 38400, enabled.
    {"UnknownBaudLeavesTheList", {1, 3}, 1, 250000, IDOK, true, 1, 38400, false},
    // Cancel still reports what the form shows.
    {"CancelReportsTheFormAnyway", {1, 3}, 3, 115200, IDCANCEL, false, 3, 115200, true},
    // Nothing to pick: OK gives port 1.
    {"OkOnAnEmptyListGivesPortOne", {}, 5, kNoBaud, IDOK, true, 1, 38400, false},
};

class ExecuteTest : public ComSelectTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteTest, ReportsTheChoice) {
    const ExecuteCase& c = GetParam();
    Board().Present(c.present);
    TComSelectDialog dialog;
    int port = c.port;
    int baud = c.baud;
    Answer(dialog, c.button);
    EXPECT_EQ(dialog.Execute(port, baud), c.ok);
    EXPECT_EQ(port, c.wantPort);
    EXPECT_EQ(baud, c.wantBaud);
    EXPECT_EQ(IsWindowEnabled(dialog.Form().cbBaudRate) == FALSE, c.baudLocked);
    EXPECT_FALSE(IsWindowVisible(dialog.Form().Handle()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecuteTest, ::testing::ValuesIn(kExecuteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::test
