// SPDX-License-Identifier: MIT
// zarn-delay-demo.exe itself, driven as a user drives it: mouse clicks at the
// places the controls are designed at and key presses, sent as input (not as
// messages to a control), with the board's pty behind COM1. Needs a display:
// tools/test-windows.sh runs it on a virtual X server.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/delay_engine.h"
#include "app/win32/comselect.h"
#include "app/win32/delay_demo.h"
#include "app/win32/win_ui.h"
#include "app/window_layout.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "tests/support/startup_writes.h"
#include "tests/support/sweep_positions.h"
#include "tests/support/wire_format.h"
#include "tests/windows/board_client.h"
#include "tests/windows/port_fixture.h"
#include "tests/windows/window_capture.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
using namespace wire;

constexpr int kBoardPort = 1;
// Generous: a first start of a program under Wine can take seconds.
constexpr Ms kWindowTimeout = 30s;
// A program still running after its test is closed, then ended after this long.
constexpr Ms kExitTimeout = 10s;
constexpr Ms kPoll = 20ms;
// How long "nothing arrives" is watched for.
constexpr Ms kQuiet = 500ms;
// Between input events, so that the program sees each one on its own.
constexpr Ms kInputGap = 30ms;
// A press that no control has taken after this long is let go and made again,
// a few times; letting it go away from every control clicks nothing, so a
// slow machine costs only a retry.
constexpr Ms kRetryAfter = 5s;
constexpr int kClickAttempts = 5;
// Where a press that went astray is let go: the main window's and the
// dialog's client area, left of and above every control.
constexpr POINT kNowhere = {2, 2};
// The sweep is counted over this long. A timer at SetTimer's coarse pace
// ticks 64 times a second; a sound one 100, less only the ticks a stall of
// the machine over 50 ms dropped, so the floor is far below 100 and far above 64.
constexpr Ms kRateWindow = 5s;
constexpr double kMostTicksPerSecond = 102.0;
constexpr double kFewestTicksPerSecond = 88.0;

constexpr const char* kNoPortText = "No port open: press Reset to choose one";
constexpr const char* kLostText = "COM1 was lost: plug it back in and press Reset";
// Windows' device name, \\.\COM1, only repeats the port's: the line leaves it out.
constexpr const char* kConnectedText = "COM1 \xC2\xB7 115200 8N1";

std::string StartupStream() {
    return Joined(StartupWrites());
}

// The board set up anew, as after Reset finds no port open and one opens:
// both codec runs, the mute frame with the window's mute state, the program
// with the window's values.
std::string SetUpAnew(bool muted) {
    return Joined(Append(Append(CodecRuns(), MuteWrites(muted)),
                         ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet)));
}

// Where two byte strings first differ, as hex around that offset.
std::string Difference(const std::string& got, const std::string& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    const std::size_t from = i >= 8 ? i - 8 : 0;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(want.size()) +
           " (got " + std::to_string(got.size()) + "): got [" + ToHex(got.substr(from, 24)) +
           "], want [" + ToHex(want.substr(from, 24)) + "]";
}

std::wstring ProgramPath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // build-mingw/tests/windows/<test>.exe -> build-mingw/app/zarn-delay-demo.exe
    for (int up = 0; up < 3; ++up) {
        path = path.substr(0, path.find_last_of(L"\\/"));
    }
    return path + L"\\app\\zarn-delay-demo.exe";
}

// The program's first top-level window of this class.
HWND FindWindowOf(DWORD pid, const wchar_t* windowClass) {
    struct Search {
        DWORD pid;
        const wchar_t* windowClass;
        HWND found;
    } search{pid, windowClass, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (owner == s->pid && IsWindowVisible(hwnd) && std::wstring(name) == s->windowClass) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitUntil(const std::function<bool()>& done, Ms timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// Sends one input event as the mouse or keyboard would.
void Send(INPUT input) {
    SendInput(1, &input, sizeof input);
    std::this_thread::sleep_for(kInputGap);
}

INPUT MouseAt(POINT screen, DWORD flags) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = MulDiv(screen.x, 65535, width - 1);
    in.mi.dy = MulDiv(screen.y, 65535, height - 1);
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    return in;
}

// Moves the pointer and waits until it is there: a button pressed before
// the move took effect would land where the pointer was.
void MoveMouseTo(POINT screen) {
    Send(MouseAt(screen, MOUSEEVENTF_MOVE));
    EXPECT_TRUE(WaitUntil(
        [screen] {
            POINT at{};
            return GetCursorPos(&at) != FALSE && at.x == screen.x && at.y == screen.y;
        },
        kWindowTimeout))
        << "the pointer never reached " << screen.x << "," << screen.y;
}

void LeftButton(bool down) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    Send(in);
}

void Key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    Send(in);
}

// The key of one of the controller's "Alt+R" names: its letter, which is
// its own virtual-key code.
WORD AltKeyOf(const char* name) {
    const std::string key = name;
    EXPECT_EQ(key.rfind("Alt+", 0), 0u) << key;
    EXPECT_EQ(key.size(), 5u) << key;
    return static_cast<WORD>(key.back());
}

// A key pressed and let go, with `modifier` (0 for none) held down.
void Press(WORD vk, WORD modifier = 0) {
    if (modifier != 0) {
        Key(modifier, false);
    }
    Key(vk, false);
    Key(vk, true);
    if (modifier != 0) {
        Key(modifier, true);
    }
}

// One end of a pipe the program writes its stdout or stderr into.
class OutputPipe {
  public:
    OutputPipe() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CreatePipe(&read_, &write_, &sa, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    }
    ~OutputPipe() {
        CloseWriteEnd();
        if (read_ != nullptr) {
            CloseHandle(read_);
        }
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    HANDLE WriteEnd() const { return write_; }
    // Ours, once the program has its own.
    void CloseWriteEnd() {
        if (write_ != nullptr) {
            CloseHandle(write_);
            write_ = nullptr;
        }
    }
    // Everything written until the program's end closed.
    std::string ReadAll() const {
        std::string text;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(read_, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
            text.append(chunk, got);
        }
        return text;
    }

  private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

// The program, started for one test and closed (or, failing that, ended) after it.
class ProgramProcess {
  public:
    // `arguments` follow the program's name on its command line; `out` and
    // `err`, when given, get what it writes there.
    explicit ProgramProcess(const std::wstring& arguments = L"", OutputPipe* out = nullptr,
                            OutputPipe* err = nullptr) {
        std::wstring command = L"\"" + ProgramPath() + L"\"";
        if (!arguments.empty()) {
            command += L" " + arguments;
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        const bool redirected = out != nullptr && err != nullptr;
        if (redirected) {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = nullptr;
            si.hStdOutput = out->WriteEnd();
            si.hStdError = err->WriteEnd();
        }
        started_ =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, redirected ? TRUE : FALSE, 0,
                           nullptr, nullptr, &si, &pi_) != FALSE;
        if (redirected) {
            out->CloseWriteEnd();
            err->CloseWriteEnd();
        }
    }
    ~ProgramProcess() {
        if (!started_) {
            return;
        }
        for (HWND w : {FindWindowOf(pi_.dwProcessId, kMainWindowClass),
                       FindWindowOf(pi_.dwProcessId, L"#32770")}) {
            if (w != nullptr) {
                PostMessageW(w, WM_CLOSE, 0, 0);
            }
        }
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(kExitTimeout.count())) !=
            WAIT_OBJECT_0) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(kExitTimeout.count()));
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Started() const { return started_; }

    // Ends it at once, for a run that only ends on Ctrl+C.
    void End() {
        if (started_) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(kExitTimeout.count()));
        }
    }

    HWND WaitForWindow(const wchar_t* windowClass) const {
        HWND found = nullptr;
        WaitUntil(
            [&] {
                found = FindWindowOf(pi_.dwProcessId, windowClass);
                return found != nullptr;
            },
            kWindowTimeout);
        return found;
    }

    // The program's visible top-level window of this class, if any, now.
    HWND Window(const wchar_t* windowClass) const {
        return FindWindowOf(pi_.dwProcessId, windowClass);
    }

    bool Exited(Ms timeout) const {
        return WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) ==
               WAIT_OBJECT_0;
    }

    // The exit code once it ended; STILL_ACTIVE before.
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// The screen point at the middle of a control's designed place in `window`,
// checked to be on that very control.
POINT PlaceOf(HWND window, const layout::TRect& place, int id) {
    const RECT r = win::ScaledRect(place, win::WindowDpi(window));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(window, &p);
    EXPECT_EQ(WindowFromPoint(p), GetDlgItem(window, id))
        << "control " << id << " is not at its designed place";
    return p;
}

// The window that holds the mouse in the thread of `window`, if any.
HWND CaptureOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) != FALSE
               ? info.hwndCapture
               : nullptr;
}

bool Pushed(HWND button) {
    return (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}

// Clicks a push button of `window` as a user does, and only that button. On
// a loaded machine a press can reach the program before the pointer's last
// move and land where the pointer was, on another button; so the press is
// let go only once the button holds the mouse and shows pushed. A press
// that went astray is let go away from every control, which clicks
// nothing, and made again.
void ClickButton(HWND window, const layout::TRect& place, int id) {
    const HWND button = GetDlgItem(window, id);
    const POINT target = PlaceOf(window, place, id);
    POINT nowhere = kNowhere;
    ClientToScreen(window, &nowhere);
    for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
        MoveMouseTo(target);
        LeftButton(true);
        HWND held = nullptr;
        WaitUntil(
            [&] {
                held = CaptureOf(window);
                return held != nullptr;
            },
            kRetryAfter);
        if (held == button && WaitUntil([&] { return Pushed(button); }, kRetryAfter)) {
            LeftButton(false);
            return;
        }
        std::printf("[ input    ] a press for control %d went to %s; made again\n", id,
                    held == nullptr ? "no control" : std::to_string(GetDlgCtrlID(held)).c_str());
        MoveMouseTo(nowhere);
        WaitUntil([&] { return held == nullptr || !Pushed(held); }, kRetryAfter);
        LeftButton(false);
        WaitUntil([&] { return CaptureOf(window) == nullptr; }, kRetryAfter);
    }
    ADD_FAILURE() << "no press reached control " << id << " in " << kClickAttempts << " tries";
}

std::string TextOf(HWND window, int id) {
    return win::GetText(GetDlgItem(window, id));
}

// A window's text as the window itself answers WM_GETTEXT, which is what an
// accessibility client asks: GetWindowText of another program's window reads
// only the caption the system keeps, which a tooltip does not set.
std::string AnsweredText(HWND window) {
    constexpr UINT kReplyTimeoutMs = 2000;
    wchar_t text[1024] = {};
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, kReplyTimeoutMs, &length) == 0) {
        return "(no answer)";
    }
    return win::Narrow(std::wstring(text, std::min<std::size_t>(length, std::size(text))));
}

class ProgramTest : public ComPortTest {
  protected:
    // The program started and its port dialog up; nullptr on failure.
    HWND StartToDialog(const std::wstring& arguments = L"", OutputPipe* out = nullptr,
                       OutputPipe* err = nullptr) {
        program_ = std::make_unique<ProgramProcess>(arguments, out, err);
        if (!program_->Started()) {
            ADD_FAILURE() << "could not start the program";
            return nullptr;
        }
        const HWND dialog = program_->WaitForWindow(L"#32770");
        EXPECT_NE(dialog, nullptr) << "no port dialog";
        // The first window of a fresh Wine desktop may show before the
        // desktop takes input.
        WaitUntil([dialog] { return GetForegroundWindow() == dialog; }, kWindowTimeout);
        return dialog;
    }

    // Clicks a button of the dialog that closes it, and waits until it is gone.
    void ClickToClose(HWND dialog, const layout::TRect& place, int id) {
        ClickButton(dialog, place, id);
        EXPECT_TRUE(
            WaitUntil([dialog] { return IsWindowVisible(dialog) == FALSE; }, kWindowTimeout))
            << "the dialog stays up";
    }

    // Waits until the dialog takes keys: the foreground window, with the
    // focus on one of its controls. A click on its label makes it so, where
    // the first window on a fresh Wine desktop did not get the focus.
    static bool TakesKeys(HWND dialog) {
        const auto ready = [dialog] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            return GetForegroundWindow() == dialog &&
                   GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) != FALSE &&
                   info.hwndFocus != nullptr && GetParent(info.hwndFocus) == dialog;
        };
        for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
            if (WaitUntil(ready, kRetryAfter)) {
                return true;
            }
            MoveMouseTo(PlaceOf(dialog, layout::kComPortLabel, kIdComPortLabel));
            LeftButton(true);
            LeftButton(false);
        }
        return ready();
    }

    // Started, OK clicked, the start-up stream through: the main window.
    HWND StartWithOk(bool screenshots = false, OutputPipe* out = nullptr, OutputPipe* err = nullptr,
                     const std::wstring& arguments = L"") {
        const HWND dialog = StartToDialog(arguments, out, err);
        if (dialog == nullptr) {
            return nullptr;
        }
        if (screenshots) {
            Screenshot(dialog, "port-dialog-windows");
        }
        ClickToClose(dialog, layout::kOk, kIdOk);
        const HWND main = program_->WaitForWindow(kMainWindowClass);
        const std::string want = StartupStream();
        const std::string got = Board().Received(kBoardPort, want.size(), kWindowTimeout);
        EXPECT_TRUE(got == want) << Difference(got, want);
        return main;
    }

    // Rests the mouse on a control of the main window until its tooltip shows
    // a text with `says` in it; returns the last tooltip text seen.
    std::string TooltipOf(HWND main, const layout::TRect& place, int id, const std::string& says) {
        const POINT p = PlaceOf(main, place, id);
        std::string seen;
        MoveMouseTo({p.x + 1, p.y});
        MoveMouseTo(p);
        WaitUntil(
            [&] {
                const HWND tip = program_->Window(TOOLTIPS_CLASSW);
                seen = tip != nullptr ? AnsweredText(tip) : "";
                return seen.find(says) != std::string::npos;
            },
            kWindowTimeout);
        return seen;
    }

    // Waits until the status line reads `text`; returns what it reads.
    std::string WaitForStatus(HWND main, const std::string& text) {
        std::string shown;
        WaitUntil(
            [&] {
                shown = TextOf(main, kIdStatus);
                return shown == text;
            },
            kWindowTimeout);
        return shown;
    }

    std::unique_ptr<ProgramProcess> program_;
};

TEST_F(ProgramTest, OkSendsTheStartUpStreamByteForByteAndTheLabelsShowIt) {
    const HWND main = StartWithOk(true);
    ASSERT_NE(main, nullptr);
    Screenshot(main, "main-window-windows");
    EXPECT_EQ(win::GetText(main), kMainCaption);
    EXPECT_EQ(TextOf(main, kIdDel1), "375 ms");
    EXPECT_EQ(TextOf(main, kIdDel2), "500 ms");
    EXPECT_EQ(TextOf(main, kIdWetValue), "25 %");
    EXPECT_EQ(WaitForStatus(main, kConnectedText), kConnectedText);
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, 0, kQuiet)), "")
        << "more than the start-up stream";
    EXPECT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
    EXPECT_TRUE(program_->Exited(kWindowTimeout)) << "closing the window does not end the program";
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, 0, kQuiet)), "") << "closing sent something";
}

// Enter in the dialog is OK: the default button.
TEST_F(ProgramTest, EnterInThePortDialogIsOk) {
    const HWND dialog = StartToDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(TakesKeys(dialog));
    Press(VK_RETURN);
    const std::string want = StartupStream();
    const std::string got = Board().Received(kBoardPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(got == want) << Difference(got, want);
}

// OK on an empty list: the dialog's fallback, COM1, shows up while the
// dialog is open, and is still not opened, as the user never saw it. The
// status line keeps the list's reason. Under Wine each absent port is a
// refused one (in use), so the first of them is told.
TEST_F(ProgramTest, OkOnAnEmptyListOpensNothingAndKeepsTheListsReason) {
    Board().Present({});
    const HWND dialog = StartToDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(SendMessageW(GetDlgItem(dialog, kIdComPortList), CB_GETCOUNT, 0, 0), 0);
    Board().Reset();
    ClickToClose(dialog, layout::kOk, kIdOk);
    const HWND main = program_->WaitForWindow(kMainWindowClass);
    ASSERT_NE(main, nullptr);
    const std::string reason = RunningUnderWine() ? "COM1 is in use by another program"
                                                  : "No port found: press Reset to choose one";
    EXPECT_EQ(WaitForStatus(main, reason), reason);
    for (int port : Board().Ports()) {
        EXPECT_EQ(Board().Received(port, 0, port == kBoardPort ? kQuiet : 0ms), "")
            << "COM" << port;
    }
}

// --- the command line ---

struct CommandLineCase {
    const char* name;
    const wchar_t* arguments;
    DWORD exitCode;
    bool onStderr;       // where the answer goes: stderr, else stdout
    const char* answer;  // what it starts with
};

const CommandLineCase kCommandLineCases[] = {
    {"Unknown", L"--bogus", 2, true, "zarn-delay-demo: unknown argument '--bogus' (see --help)\n"},
    {"PortWithoutName", L"--port", 2, true, "zarn-delay-demo: --port needs a port"},
    {"PortZero", L"--port COM0", 2, true, "zarn-delay-demo: --port: not a COM port: 'COM0'"},
    {"PortAbove256", L"--port COM257", 2, true, "zarn-delay-demo: --port: not a COM port"},
    {"PortLinuxDevice", L"--port /dev/ttyS0", 2, true, "zarn-delay-demo: --port: not a COM port"},
    {"PortNotThere", L"--port=COM13", 2, true, "zarn-delay-demo: --port: no such port: COM13\n"},
    {"HeadlessWithoutPort", L"--headless", 2, true, "zarn-delay-demo: --headless needs --port"},
    {"ScriptWithoutHeadless", L"--script x.zarn", 2, true,
     "zarn-delay-demo: --script goes with --headless\n"},
    {"RemoteWithoutCommand", L"--remote", 2, true, "zarn-delay-demo: --remote needs a command"},
    {"RemoteNotFirst", L"--port COM1 --remote get", 2, true,
     "zarn-delay-demo: --remote must come first\n"},
    {"UnreadableScript", L"--headless --port COM1 --script Z:\\no\\such.zarn", 2, true,
     "zarn-delay-demo: cannot read the script Z:\\no\\such.zarn\n"},
    {"RemoteWithNoProgram", L"--remote get", 6, true,
     "zarn-delay-demo: no Zarn Delay Demo is running for this user "
     "(\\\\.\\pipe\\zarn-delay-demo-S-1-"},
    {"MidiWithoutEndpoint", L"--midi", 2, true,
     "zarn-delay-demo: --midi needs a MIDI input's number or name, or list\n"},
    {"MidiEmpty", L"--midi=", 2, true,
     "zarn-delay-demo: --midi needs a MIDI input's number or name, or list\n"},
    {"MidiHeadless", L"--headless --port COM1 --midi 0", 2, true,
     "zarn-delay-demo: --midi goes with the window, not with --headless\n"},
    {"Help", L"--help", 0, false, "Usage: zarn-delay-demo [--port COMn]"},
    {"Version", L"--version", 0, false, "zarn-delay-demo "},
};

class CommandLineTest : public ProgramTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

// Answered before any window: a refusal in one line and exit 2, help and
// version on stdout and exit 0, read here from the pipes it was given.
TEST_P(CommandLineTest, AnswersBeforeAnyWindow) {
    const CommandLineCase& c = GetParam();
    OutputPipe out;
    OutputPipe err;
    program_ = std::make_unique<ProgramProcess>(c.arguments, &out, &err);
    ASSERT_TRUE(program_->Started());
    ASSERT_TRUE(program_->Exited(kWindowTimeout)) << "it started instead of answering";
    EXPECT_EQ(program_->ExitCode(), c.exitCode);
    const std::string said = (c.onStderr ? err : out).ReadAll();
    const std::string other = (c.onStderr ? out : err).ReadAll();
    EXPECT_EQ(said.rfind(c.answer, 0), 0u) << said;
    EXPECT_EQ(other, "");
    if (c.exitCode != 0) {
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --port COM12 makes a port above COM9 the program's COM1, the only one the
// dialog offers; OK sends the start-up stream there.
TEST_F(ProgramTest, PortOptionReachesAPortAboveNine) {
    const HWND dialog = StartToDialog(L"--port COM" + std::to_wstring(kHighPort));
    ASSERT_NE(dialog, nullptr);
    const HWND list = GetDlgItem(dialog, kIdComPortList);
    ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 1);
    wchar_t item[16] = {};
    ASSERT_LT(SendMessageW(list, CB_GETLBTEXTLEN, 0, 0), 16);
    SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(std::wstring(item), L"COM1");
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
    ClickToClose(dialog, layout::kOk, kIdOk);
    const HWND main = program_->WaitForWindow(kMainWindowClass);
    ASSERT_NE(main, nullptr);
    const std::string want = StartupStream();
    const std::string got = Board().Received(kHighPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(got == want) << Difference(got, want);
    for (int port : Board().Ports()) {
        if (port != kHighPort) {
            EXPECT_EQ(Board().Received(port, 0, 0ms), "") << "COM" << port;
        }
    }
    const std::string connected =
        "COM1 \xC2\xB7 COM" + std::to_string(kHighPort) + " \xC2\xB7 115200 8N1";
    EXPECT_EQ(WaitForStatus(main, connected), connected);
}

// --- the control channel, the client and the run with no window ---

std::string DelaysOf(std::uint32_t d1, std::uint32_t d2, std::uint32_t wet) {
    return Joined(UpdateDelays(d1, d2, wet));
}

constexpr std::uint32_t kFullDelay = 48000;  // 1000 ms
constexpr std::uint32_t kFullWet = 16777216;

// A script file for one test, removed after it.
class ScriptFile {
  public:
    explicit ScriptFile(const std::string& text) {
        wchar_t dir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        wchar_t name[MAX_PATH] = {};
        GetTempFileNameW(dir, L"zrn", 0, name);
        path_ = name;
        HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(h);
    }
    ~ScriptFile() { DeleteFileW(path_.c_str()); }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// One run of the program to its end: its exit code, stdout and stderr.
struct RunResult {
    DWORD exitCode = STILL_ACTIVE;
    std::string out;
    std::string err;
};

RunResult RunToEnd(const std::wstring& arguments) {
    OutputPipe out;
    OutputPipe err;
    ProgramProcess program(arguments, &out, &err);
    RunResult run;
    if (!program.Started() || !program.Exited(kWindowTimeout)) {
        ADD_FAILURE() << "zarn-delay-demo " << win::Narrow(arguments) << " did not end";
        return run;
    }
    run.exitCode = program.ExitCode();
    run.out = out.ReadAll();
    run.err = err.ReadAll();
    return run;
}

std::wstring BoardPortArgument() {
    return L"--port COM" + std::to_wstring(kBoardPort);
}

// --midi list where Wine has no MIDI device: says so in one line, exit 0.
TEST_F(ProgramTest, MidiListWithNoDeviceSaysSo) {
    if (midiInGetNumDevs() != 0 || midiOutGetNumDevs() != 0) {
        GTEST_SKIP() << "this system has a MIDI device";
    }
    const RunResult run = RunToEnd(L"--midi list");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.err,
              "zarn-delay-demo: --midi list: no MIDI controller or program to connect to\n");
    EXPECT_EQ(run.out, "");
}

// --midi 0 where Wine has no MIDI input: one line on stderr, the status
// line's tooltip says it, and the window runs on with the board.
TEST_F(ProgramTest, MidiInputThatIsNotThereIsSaidOnceAndTheWindowRunsOn) {
    if (midiInGetNumDevs() != 0) {
        GTEST_SKIP() << "this system has a MIDI input";
    }
    OutputPipe out;
    OutputPipe err;
    const HWND main = StartWithOk(false, &out, &err, L"--midi 0");
    ASSERT_NE(main, nullptr);
    constexpr const char* kWhy = "MIDI: no MIDI input 0 (there is none).";
    constexpr const char* kLine =
        "zarn-delay-demo: --midi 0: MIDI: no MIDI input 0 (there is none).\n";
    const std::string tip = TooltipOf(main, layout::kStatus, kIdStatus, kWhy);
    EXPECT_NE(tip.find(kWhy), std::string::npos) << tip;
    ClickButton(main, layout::kMute, kIdMute);
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, MuteFrame(true).size(), kWindowTimeout)),
              ToHex(MuteFrame(true)));
    program_.reset();
    const std::string said = err.ReadAll();
    EXPECT_EQ(said, kLine);
    EXPECT_EQ(out.ReadAll(), "");
}

// The keyboard's way to MIDI learn, as a user presses the keys: Shift+F10
// opens the focused slider's menu, its first item learns, Escape cancels;
// Ctrl+L learns too. The tooltip tells each state.
TEST_F(ProgramTest, ShiftF10MenuAndCtrlLLearnAndEscapeCancels) {
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    constexpr const char* kLearning = "MIDI: learning: ";
    constexpr const char* kBound = "MIDI: CC 16/48, channel 1.";
    Press(VK_TAB);  // btMute
    Press(VK_TAB);  // tbDelay1
    ASSERT_TRUE(WaitUntil(
        [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            return GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) != FALSE &&
                   info.hwndFocus == GetDlgItem(main, kIdDelay1);
        },
        kWindowTimeout));
    Press(VK_F10, VK_SHIFT);
    ASSERT_NE(program_->WaitForWindow(L"#32768"), nullptr) << "no menu";
    Press(VK_DOWN);
    Press(VK_RETURN);
    std::string tip = TooltipOf(main, layout::kDelay1, kIdDelay1, kLearning);
    EXPECT_NE(tip.find(kLearning), std::string::npos) << tip;
    Press(VK_ESCAPE);
    tip = TooltipOf(main, layout::kDelay1, kIdDelay1, kBound);
    EXPECT_NE(tip.find(kBound), std::string::npos) << tip;
    Press('L', VK_CONTROL);
    tip = TooltipOf(main, layout::kDelay1, kIdDelay1, kLearning);
    EXPECT_NE(tip.find(kLearning), std::string::npos) << tip;
    Press(VK_ESCAPE);
    tip = TooltipOf(main, layout::kDelay1, kIdDelay1, kBound);
    EXPECT_NE(tip.find(kBound), std::string::npos) << tip;
    // Learning moved nothing on the board.
    EXPECT_EQ(Board().Received(kBoardPort, 0, kQuiet), "");
}

struct HeadlessCase {
    const char* name;
    const char* script;
    DWORD exitCode;
    std::function<std::string()> bytes;  // after the start-up stream
    const char* err;                     // stderr after the script's path, or all of it
};

const HeadlessCase kHeadlessCases[] = {
    {"SetThenEndsOnceDrained", "# wet all the way\nset wet 100\n", 0,
     [] { return DelaysOf(kStartDelay1, kStartDelay2, kFullWet); }, ""},
    {"MuteAndARepeatThatSendsNothing", "mute on\nmute on\ndrain\n", 0,
     [] { return MuteFrame(true); }, ""},
    {"RefusedLineStopsTheRunWithItsNumber", "\nset delay1 1000\nset delay1 1200\nset wet 0\n", 1,
     [] { return DelaysOf(kFullDelay, kStartDelay2, kStartWet); },
     ":3: delay1 must be 0 to 1000 ms, got 1200\n"},
};

class HeadlessTest : public ProgramTest, public ::testing::WithParamInterface<HeadlessCase> {};

// --headless --script: the start-up stream, then each command's bytes, the
// exit code once the line drained, and a refused line by its number.
TEST_P(HeadlessTest, RunsTheScriptOnTheBoardAndEnds) {
    const HeadlessCase& c = GetParam();
    const ScriptFile script(c.script);
    const RunResult run =
        RunToEnd(L"--headless " + BoardPortArgument() + L" --script " + script.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string want = StartupStream() + c.bytes();
    const std::string got = Board().Received(kBoardPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(got == want) << Difference(got, want);
    EXPECT_EQ(run.err, *c.err == '\0' ? "" : win::Narrow(script.Path()) + c.err);
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Scripts, HeadlessTest, ::testing::ValuesIn(kHeadlessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port that does not open ends the headless run with 4 and says why.
TEST_F(ProgramTest, HeadlessOnAPortThatDoesNotOpenEndsWithFour) {
    Board().Present({kPortA});
    const ScriptFile script("set wet 100\n");
    const RunResult run =
        RunToEnd(L"--headless " + BoardPortArgument() + L" --script " + script.Path());
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(run.err.rfind("zarn-delay-demo: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A running headless program serves the channel: a client's set reaches the
// board, its get reads it back; a second program runs without the channel
// and says so.
TEST_F(ProgramTest, HeadlessServesTheClientAndASecondProgramGoesWithout) {
    ProgramProcess serving(L"--headless " + BoardPortArgument());
    ASSERT_TRUE(serving.Started());
    const std::string startup = StartupStream();
    ASSERT_EQ(ToHex(Board().Received(kBoardPort, startup.size(), kWindowTimeout)), ToHex(startup));
    RunResult set;
    // The channel is up once the start-up is through; a client may come first.
    WaitUntil(
        [&] {
            set = RunToEnd(L"--remote set wet 100");
            return set.exitCode != 6;
        },
        kWindowTimeout);
    EXPECT_EQ(set.exitCode, 0u) << set.err;
    const std::string want = DelaysOf(kStartDelay1, kStartDelay2, kFullWet);
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, want.size(), kWindowTimeout)), ToHex(want));
    const RunResult get = RunToEnd(L"--remote --json get wet");
    EXPECT_EQ(get.exitCode, 0u) << get.err;
    EXPECT_NE(get.out.find("\"data\":100"), std::string::npos) << get.out;
    const RunResult refused = RunToEnd(L"--remote set delay1 2.5");
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.err, "zarn-delay-demo: delay1 must be a whole number of ms, got 2.5\n");

    const ScriptFile script("drain\n");
    const RunResult second = RunToEnd(L"--headless --port COM" + std::to_wstring(kPortA) +
                                      L" --script " + script.Path());
    EXPECT_EQ(second.exitCode, 0u) << second.err;
    EXPECT_EQ(second.err.rfind("zarn-delay-demo: control channel off: another Zarn Delay Demo "
                               "serves \\\\.\\pipe\\zarn-delay-demo-",
                               0),
              0u)
        << second.err;
    serving.End();
}

// The window serves the channel once it is up: a client's set moves the
// slider and its label as a hand on it would, with the slider's bytes.
TEST_F(ProgramTest, ClientSetMovesTheWindowsSliderAndSendsItsBytes) {
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    const RunResult set = RunToEnd(L"--remote set wet 100");
    EXPECT_EQ(set.exitCode, 0u) << set.err;
    const std::string want = DelaysOf(kStartDelay1, kStartDelay2, kFullWet);
    const std::string got = Board().Received(kBoardPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(got == want) << Difference(got, want);
    EXPECT_EQ(SendMessageW(GetDlgItem(main, kIdWet), TBM_GETPOS, 0, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdWetValue) == "100 %"; }, kWindowTimeout))
        << TextOf(main, kIdWetValue);
    const RunResult sweep = RunToEnd(L"--remote sweep on");
    EXPECT_EQ(sweep.exitCode, 0u) << sweep.err;
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(main, kIdDelay1)) == FALSE; },
                          kWindowTimeout));
    const RunResult refused = RunToEnd(L"--remote set delay1 100");
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.err,
              "zarn-delay-demo: delay1 cannot be set while the sweep runs (sweep off first)\n");
}

// A window started while another program serves the channel runs without
// it, and says so on the stderr it was given.
TEST_F(ProgramTest, SecondWindowRunsWithoutTheChannelAndSaysSo) {
    ProgramProcess serving(L"--headless --port COM" + std::to_wstring(kPortA));
    ASSERT_TRUE(serving.Started());
    RunResult status;
    WaitUntil(
        [&] {
            status = RunToEnd(L"--remote status");
            return status.exitCode != 6;
        },
        kWindowTimeout);
    ASSERT_EQ(status.exitCode, 0u) << status.err;
    OutputPipe out;
    OutputPipe err;
    const HWND main = StartWithOk(false, &out, &err);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
    EXPECT_TRUE(program_->Exited(kWindowTimeout));
    const std::string said = err.ReadAll();
    EXPECT_EQ(said.rfind("zarn-delay-demo: control channel off: another Zarn Delay Demo serves "
                         "\\\\.\\pipe\\zarn-delay-demo-",
                         0),
              0u)
        << said;
    serving.End();
}

// A client of the window's pipe, straight from this process (the same
// user): lines read without ever blocking the test for good.
class PipeClient {
  public:
    PipeClient() {
        std::string why;
        const std::wstring name = win::Widen(ControlChannelAddress(why));
        WaitUntil(
            [&] {
                pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
                if (pipe_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
                    WaitNamedPipeW(name.c_str(), 1000);
                }
                return pipe_ != INVALID_HANDLE_VALUE;
            },
            kWindowTimeout);
    }
    ~PipeClient() {
        if (Open()) {
            CloseHandle(pipe_);
        }
    }
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool Open() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // False once the program closed its end.
    bool Write(const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) != FALSE;
    }
    // The next line, without its '\n'; "(closed)" at the end of the stream,
    // "(nothing)" when none came in time.
    std::string Line() {
        std::string line = "(nothing)";
        WaitUntil(
            [&] {
                if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                    line = buffer_.substr(0, nl);
                    buffer_.erase(0, nl + 1);
                    return true;
                }
                DWORD available = 0;
                if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
                    line = "(closed)";
                    return true;
                }
                if (available > 0) {
                    std::string chunk(available, '\0');
                    DWORD got = 0;
                    ReadFile(pipe_, chunk.data(), available, &got, nullptr);
                    buffer_.append(chunk, 0, got);
                }
                return false;
            },
            kWindowTimeout);
        return line;
    }

  private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::string buffer_;
};

// The window's channel end to end: 100 clients at once each answered, an
// observer told of a client's change, a line over the limit dropped with its
// reason.
TEST_F(ProgramTest, WindowsChannelServesAHundredClientsEventsAndDropsALongLine) {
    constexpr int kClients = 100;
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    PipeClient observer;
    ASSERT_TRUE(observer.Open());
    ASSERT_TRUE(observer.Write("{\"command\":[\"observe\",\"wet\"],\"request_id\":7}\n"));
    EXPECT_EQ(observer.Line(), "{\"request_id\":7,\"error\":\"success\"}");

    std::vector<std::unique_ptr<PipeClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PipeClient>());
        ASSERT_TRUE(clients.back()->Open()) << "client " << i;
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->Write("get wet\r\n"));
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->Line(), "{\"error\":\"success\",\"data\":25}") << "client " << i;
    }
    clients.clear();

    const RunResult set = RunToEnd(L"--remote set wet 100");
    EXPECT_EQ(set.exitCode, 0u) << set.err;
    EXPECT_EQ(observer.Line(),
              "{\"event\":\"changed\",\"name\":\"wet\",\"value\":100,\"source\":\"channel\"}");

    PipeClient longLine;
    ASSERT_TRUE(longLine.Open());
    // The program stops reading it at the limit: the write may fail.
    longLine.Write(std::string(kMaxLineBytes + 2, 'a'));
    EXPECT_EQ(longLine.Line(),
              "{\"error\":\"a line longer than " + std::to_string(kMaxLineBytes) + " bytes\"}");
    const std::string dropped = longLine.Line();
    EXPECT_EQ(dropped.rfind("{\"event\":\"dropped\",\"reason\":", 0), 0u) << dropped;
    EXPECT_EQ(longLine.Line(), "(closed)");
}

// --- the way back to the board ---

enum class Away { CancelButton, EscapeKey, PortLost };

struct WayBackCase {
    const char* name;
    Away away;
    bool muted;          // Mute clicked while there is no way to the board, or before the loss
    const char* status;  // what the status line then says
    bool unmuteWhileLost = false;  // and Mute clicked again once the port is lost
};

const WayBackCase kWayBackCases[] = {
    {"CancelButton", Away::CancelButton, false, kNoPortText},
    {"EscapeKeyThenMute", Away::EscapeKey, true, kNoPortText},
    {"PortLostWhileMuted", Away::PortLost, true, kLostText},
    {"PortLostMutedThenUnmuted", Away::PortLost, true, kLostText, true},
};

class WayBackTest : public ProgramTest, public ::testing::WithParamInterface<WayBackCase> {};

// Without a port nothing is sent and the status line says why; Reset asks for
// the port again and, on OK, sets the board up as at start.
TEST_P(WayBackTest, StatusLineSaysWhyAndResetAsksAgainAndSetsTheBoardUp) {
    const WayBackCase& c = GetParam();
    HWND main = nullptr;
    if (c.away == Away::PortLost) {
        main = StartWithOk();
        ASSERT_NE(main, nullptr);
        ClickButton(main, layout::kMute, kIdMute);
        const std::string mute = MuteFrame(true);
        EXPECT_EQ(ToHex(Board().Received(kBoardPort, mute.size())), ToHex(mute));
        Board().HangUp(kBoardPort);
    } else {
        const HWND dialog = StartToDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.away == Away::EscapeKey) {
            ASSERT_TRUE(TakesKeys(dialog));
            Press(VK_ESCAPE);
        } else {
            ClickToClose(dialog, layout::kCancel, kIdCancel);
        }
        main = program_->WaitForWindow(kMainWindowClass);
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdWetValue) == "25 %"; }, kWindowTimeout));
        EXPECT_EQ(TextOf(main, kIdDel1), "375 ms");
        EXPECT_EQ(TextOf(main, kIdDel2), "500 ms");
        if (c.muted) {
            ClickButton(main, layout::kMute, kIdMute);
        }
    }
    EXPECT_EQ(WaitForStatus(main, c.status), c.status);
    if (c.muted) {
        EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMute) == "Unmute"; }, kWindowTimeout));
    }
    if (c.unmuteWhileLost) {
        ClickButton(main, layout::kMute, kIdMute);
        EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMute) == "Mute"; }, kWindowTimeout));
    }
    const bool mutedAtReset = c.muted && !c.unmuteWhileLost;
    for (int port : Board().Ports()) {
        EXPECT_EQ(Board().Received(port, 0, port == kBoardPort ? kQuiet : 0ms), "")
            << "COM" << port;
    }

    Board().Reset();  // a lost port is back
    ClickButton(main, layout::kReset, kIdReset);
    const HWND again = program_->WaitForWindow(L"#32770");
    ASSERT_NE(again, nullptr) << "Reset does not ask for the port";
    WaitUntil([again] { return GetForegroundWindow() == again; }, kWindowTimeout);
    // Modal over the window: a click on the window while it is up goes nowhere.
    EXPECT_FALSE(IsWindowEnabled(main));
    ClickToClose(again, layout::kOk, kIdOk);
    const std::string want = SetUpAnew(mutedAtReset);
    const std::string got = Board().Received(kBoardPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(got == want) << Difference(got, want);
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, 0, kQuiet)), "") << "more than the set-up";
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(WaitForStatus(main, kConnectedText), kConnectedText);
}

INSTANTIATE_TEST_SUITE_P(Ways, WayBackTest, ::testing::ValuesIn(kWayBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the controls after start-up ---

enum class Action { ClickReset, ClickMute, ClickMuteTwice, AltKey, Home, End, Return };

struct ControlCase {
    const char* name;
    Action action;
    int tabs;  // Tab presses from btReset to the control, for Home, End and Return
    std::string (*want)();
    const char* key = nullptr;  // AltKey: the controller's name of the key
};

const ControlCase kControlCases[] = {
    {"ResetReloadsProgramAndDelays", Action::ClickReset, 0,
     [] { return Joined(ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet)); }},
    {"MuteMutes", Action::ClickMute, 0, [] { return MuteFrame(true); }},
    {"MuteTwiceUnmutes", Action::ClickMuteTwice, 0,
     [] { return MuteFrame(true) + MuteFrame(false); }},
    {"AltMMutes", Action::AltKey, 0, [] { return MuteFrame(true); }, kMuteKey},
    {"AltRReloads", Action::AltKey, 0,
     [] { return Joined(ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet)); },
     kResetKey},
    // Return on a focused button is Space: a click.
    {"ReturnOnResetReloads", Action::Return, 0,
     [] { return Joined(ProgramLoad(Program(), kStartDelay1, kStartDelay2, kStartWet)); }},
    {"ReturnOnMuteMutes", Action::Return, 1, [] { return MuteFrame(true); }},
    {"HomeOnDelay1", Action::Home, 2, [] { return DelaysOf(kFullDelay, kStartDelay2, kStartWet); }},
    {"EndOnDelay1", Action::End, 2, [] { return DelaysOf(0, kStartDelay2, kStartWet); }},
    {"HomeOnDelay2", Action::Home, 3, [] { return DelaysOf(kStartDelay1, kFullDelay, kStartWet); }},
    {"EndOnDelay2", Action::End, 3, [] { return DelaysOf(kStartDelay1, 0, kStartWet); }},
    {"HomeOnWet", Action::Home, 4, [] { return DelaysOf(kStartDelay1, kStartDelay2, kFullWet); }},
    {"EndOnWet", Action::End, 4, [] { return DelaysOf(kStartDelay1, kStartDelay2, 0); }},
};

class ControlTest : public ProgramTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTest, SendsWhatTheLinuxProgramSends) {
    const ControlCase& c = GetParam();
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    switch (c.action) {
        case Action::ClickReset:
            ClickButton(main, layout::kReset, kIdReset);
            break;
        case Action::ClickMuteTwice:
            ClickButton(main, layout::kMute, kIdMute);
            ASSERT_TRUE(
                WaitUntil([&] { return TextOf(main, kIdMute) == "Unmute"; }, kWindowTimeout));
            [[fallthrough]];
        case Action::ClickMute:
            ClickButton(main, layout::kMute, kIdMute);
            break;
        case Action::AltKey:
            Press(AltKeyOf(c.key), VK_MENU);
            break;
        case Action::Home:
        case Action::End:
        case Action::Return:
            for (int i = 0; i < c.tabs; ++i) {
                Press(VK_TAB);
            }
            Press(c.action == Action::Home  ? VK_HOME
                  : c.action == Action::End ? VK_END
                                            : VK_RETURN);
            break;
    }
    const std::string want = c.want();
    const std::string got = Board().Received(kBoardPort, want.size());
    EXPECT_TRUE(got == want) << Difference(got, want);
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, 0, kQuiet)), "") << "more than one answer";
    const bool muted = c.action == Action::ClickMute ||
                       (c.action == Action::AltKey && c.key == kMuteKey) ||
                       (c.action == Action::Return && c.tabs == 1);
    EXPECT_EQ(TextOf(main, kIdMute), muted ? "Unmute" : "Mute");
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlTest, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HintCase {
    layout::TRect place;
    int id;
    const char* says;
};

// The tooltips are the controller's: the buttons' keys, the exact value each
// slider sends, the whole story of the status line; they follow the changes.
TEST_F(ProgramTest, TooltipsCarryTheKeysAndTheValuesSent) {
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    const HintCase atStart[] = {
        {layout::kReset, kIdReset, "Reset (Alt+R): loads the program"},
        {layout::kMute, kIdMute, "Mute (Alt+M): "},
        {layout::kMove, kIdMove, "Move It ! (Alt+I): "},
        {layout::kDelay1, kIdDelay1, "375 ms, sent as 18000 samples"},
        {layout::kDelay2, kIdDelay2, "500 ms, sent as 24000 samples"},
        {layout::kWet, kIdWet, "25 %, sent as 4194304 / 16777216"},
        {layout::kStatus, kIdStatus, "Connected to COM1 at 115200 baud"},
    };
    for (const HintCase& h : atStart) {
        const std::string tip = TooltipOf(main, h.place, h.id, h.says);
        EXPECT_NE(tip.find(h.says), std::string::npos) << "control " << h.id << ": " << tip;
    }

    Press(VK_TAB);  // btMute
    Press(VK_TAB);  // tbDelay1
    Press(VK_END);
    ClickButton(main, layout::kMute, kIdMute);
    const HintCase changed[] = {
        {layout::kDelay1, kIdDelay1, "0 ms, sent as 0 samples"},
        {layout::kMute, kIdMute, "Unmute (Alt+M): "},
    };
    for (const HintCase& h : changed) {
        const std::string tip = TooltipOf(main, h.place, h.id, h.says);
        EXPECT_NE(tip.find(h.says), std::string::npos) << "control " << h.id << ": " << tip;
    }
}

// A screen reader calls each slider by the controller's name for it: Wine's
// accessibility reads the slider's own text, Windows' the label just before
// it.
TEST_F(ProgramTest, SlidersCarryTheirNamesAndAltIStartsAndStopsTheSweep) {
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    for (const auto& [id, name] :
         {std::pair{kIdDelay1, kDelay1Name}, std::pair{kIdDelay2, kDelay2Name},
          std::pair{kIdWet, kWetName}}) {
        const HWND slider = GetDlgItem(main, id);
        EXPECT_EQ(AnsweredText(slider), name);
        const HWND label = GetWindow(slider, GW_HWNDPREV);
        wchar_t labelClass[32] = {};
        GetClassNameW(label, labelClass, 32);
        EXPECT_EQ(std::wstring(labelClass), L"Static") << name;
        EXPECT_EQ(win::GetText(label), name);
    }

    Press(AltKeyOf(kMoveKey), VK_MENU);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMove) == "Stop"; }, kWindowTimeout));
    Press(AltKeyOf(kMoveKey), VK_MENU);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMove) == "Move It !"; }, kWindowTimeout));
}

// Counts the sweep's ticks in a stream: each sends one UpdateDelays, which
// starts with the delay-1 burst's marker and header.
std::size_t SweepTicks(const std::string& stream) {
    const std::string head = kStart + Escaped(Bytes({kAddress, 0x00, 0x60, 0x0C}));
    std::size_t n = 0;
    for (std::size_t at = stream.find(head); at != std::string::npos;
         at = stream.find(head, at + head.size())) {
        ++n;
    }
    return n;
}

TEST_F(ProgramTest, MoveItSweepsAtOneHundredTicksASecondAndStopStopsIt) {
    const HWND main = StartWithOk();
    ASSERT_NE(main, nullptr);
    ClickButton(main, layout::kMove, kIdMove);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMove) == "Stop"; }, kWindowTimeout));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kIdDelay1)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kIdDelay2)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kIdDel1)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kIdWet)));

    // The first ticks step both delays from the sweep's start, 100 and 155.
    std::string want;
    SweepPositions sweep;
    for (int i = 0; i < 3; ++i) {
        sweep.Next();
        want += DelaysOf(sweep.Delay1(), sweep.Delay2(), kStartWet);
    }
    const std::string first = Board().Received(kBoardPort, want.size(), kWindowTimeout);
    EXPECT_TRUE(first.substr(0, want.size()) == want) << Difference(first, want);

    // The rate, from the frames that reached the board in a known span.
    Board().Received(kBoardPort, 0, 0ms);
    const auto from = Clock::now();
    std::this_thread::sleep_for(kRateWindow);
    const std::string swept = Board().Received(kBoardPort, 0, 0ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double rate = static_cast<double>(SweepTicks(swept)) / seconds;
    RecordProperty("sweep_ticks_per_second", std::to_string(rate));
    EXPECT_GE(rate, kFewestTicksPerSecond);
    EXPECT_LE(rate, kMostTicksPerSecond);

    ClickButton(main, layout::kMove, kIdMove);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(main, kIdMove) == "Move It !"; }, kWindowTimeout));
    Board().Received(kBoardPort, 0, kQuiet);  // what was under way
    EXPECT_EQ(ToHex(Board().Received(kBoardPort, 0, kQuiet)), "") << "the sweep goes on after Stop";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kIdDelay1)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kIdDel2)));
}

}  // namespace
}  // namespace zarn::test
