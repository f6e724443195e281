// The Win32 port dialog in this process, against the board's ptys: the list of
// the ports that open, the preset and lock of SetSelection, what Execute
// reports for OK and Cancel. The dialog is answered through its own loop by
// a button press posted before it shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "comselect.h"
#include "port_fixture.h"
#include "port_names.h"
#include "simple232.h"
#include "win_ui.h"

namespace zarn::test {
namespace {

using ComSelectTest = ComPortTest;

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
