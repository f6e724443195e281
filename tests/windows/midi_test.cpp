// SPDX-License-Identifier: MIT
// MIDI on Windows, as far as Wine shows it: the WinMM port's own choices
// (its result words, the devices a --midi names), the system's MIDI as Wine
// has it (no device here), and the main window made in this process with a
// stand-in port: its controls' MIDI menu, Ctrl+L and Escape, and a
// controller's CC moving a slider with the slider's own bytes to the board.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <mmsystem.h>
#include <oleacc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/delay_engine.h"
#include "app/win32/delay_demo.h"
#include "app/win32/win_ui.h"
#include "event_loop/poll_timer.h"
#include "event_loop/poll_timer_win.h"
#include "midi/midi_hub.h"
#include "midi/midi_inbox_win.h"
#include "midi/midi_link.h"
#include "midi/midi_port.h"
#include "midi/winmm_devices.h"
#include "tests/support/startup_writes.h"
#include "tests/support/wire_format.h"
#include "tests/windows/acc_read.h"
#include "tests/windows/port_fixture.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The portable words hold mmsystem.h's values.
static_assert(kMmError == MMSYSERR_ERROR && kMmBadDeviceId == MMSYSERR_BADDEVICEID &&
              kMmNotEnabled == MMSYSERR_NOTENABLED && kMmAllocated == MMSYSERR_ALLOCATED &&
              kMmNoDriver == MMSYSERR_NODRIVER && kMmNoMem == MMSYSERR_NOMEM &&
              kMmHandleBusy == MMSYSERR_HANDLEBUSY && kMidiNotReady == MIDIERR_NOTREADY &&
              kMidiNoDevice == MIDIERR_NODEVICE);

// The port's words and its choice of device are portable code, tested in
// tests/midi/winmm_devices_test.cpp (and under Wine from there).

// --- from WinMM's thread to the message loop ---

// A thread of its own stands in for WinMM's: every message it hands the
// input's callback reaches the loop whole and in order, in batches of whole
// messages; what is no MIM_DATA is left out.
TEST(MidiInbox, AnotherThreadsMessagesReachTheLoopWholeAndInOrder) {
    constexpr int kMessages = 3000;
    std::string want;
    std::vector<std::uint32_t> packed;
    for (int i = 0; i < kMessages; ++i) {
        const TMidiMessage m{i % 2 == 0 ? TMidiKind::ControlChange : TMidiKind::NoteOn, i % 16,
                             16 + i % 8, i % 128};
        packed.push_back(PackShortMessage(m));
        want += EncodeMessage(m);
    }
    std::string got;
    std::vector<std::size_t> batches;
    TMidiInbox inbox([&](const std::string& bytes) {
        got += bytes;
        batches.push_back(bytes.size());
    });
    const auto instance = reinterpret_cast<DWORD_PTR>(&inbox);
    std::thread winmm([&] {
        for (int i = 0; i < kMessages; ++i) {
            TMidiInbox::InputCallback(nullptr, MIM_DATA, instance, packed[i], 0);
            if (i % 500 == 0) {
                TMidiInbox::InputCallback(nullptr, MIM_ERROR, instance, 0x7F10B0, 0);
            }
        }
    });
    bool late = false;
    TOneShotTimer deadline([&late] { late = true; });
    deadline.Start(static_cast<int>(kArrivalTimeout.count()));
    win::RunMessageLoop({}, [&] { return late || got.size() >= want.size(); });
    winmm.join();
    EXPECT_FALSE(late) << got.size() << " of " << want.size() << " bytes";
    EXPECT_EQ(got, want);
    for (const std::size_t size : batches) {
        EXPECT_EQ(size % 3, 0u);
    }
    std::printf("note: %d messages came in %zu batches\n", kMessages, batches.size());
}

// --- the system's MIDI, as Wine has it ---

// Wine here has no MIDI input (no sound hardware on the host); the port says
// so, and a --midi names nothing.
TEST(WinMidiPort, WithoutAnInputSaysSoAndConnectsNothing) {
    if (midiInGetNumDevs() != 0) {
        GTEST_SKIP() << "this system has a MIDI input";
    }
    const std::unique_ptr<TMidiPort> port = MakeMidiPort();
    int changes = 0;
    port->OnStateChanged = [&changes] { ++changes; };
    EXPECT_EQ(port->Open(), "");
    if (midiOutGetNumDevs() == 0) {
        EXPECT_EQ(port->State(), "MIDI: no MIDI device.");
        EXPECT_TRUE(port->List().empty());
    }
    EXPECT_EQ(port->Connect("0"), "MIDI: no MIDI input 0 (there is none).");
    EXPECT_EQ(port->Connect("nanoKONTROL2"),
              "MIDI: no MIDI device named \"nanoKONTROL2\" (--midi list lists them).");
    port->Send("\xB0\x10\x40");  // nothing to send to: nothing happens
}

// --- the window, with a stand-in port ---

// What the window's link is given instead of the system's MIDI.
class TStandInPort final : public TMidiPort {
  public:
    std::string Open() override { return {}; }
    std::vector<TMidiEndpoint> List() override { return {}; }
    std::string Connect(const std::string&) override { return {}; }
    void Send(const std::string& bytes) override { sent += bytes; }
    std::string State() const override { return "MIDI: a stand-in."; }

    // A controller's bytes, as the system's port hands them on.
    void Receive(const std::string& bytes) {
        if (OnReceive) {
            OnReceive(bytes);
        }
    }

    std::string sent;
};

constexpr int kBoardPort = 1;
constexpr Ms kPoll = 10ms;
constexpr Ms kQuiet = 300ms;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// What a popup menu showed: each item's text, grayed, checked (a separator
// is an empty text).
struct TMenuItem {
    std::string text;
    bool grayed = false;
    bool checked = false;
    bool operator==(const TMenuItem&) const = default;
};

void PrintTo(const TMenuItem& item, std::ostream* os) {
    *os << '"' << item.text << '"' << (item.grayed ? " grayed" : "")
        << (item.checked ? " checked" : "");
}

std::vector<TMenuItem>* gShownMenu = nullptr;

// Runs inside the menu's own loop: reads the menu that is up, then ends it.
void CALLBACK ReadMenuAndEnd(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND menuWindow = FindWindowW(L"#32768", nullptr);
    if (menuWindow == nullptr) {
        return;  // not up yet
    }
    KillTimer(nullptr, timer);
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if ((state & MF_SEPARATOR) != 0) {
            gShownMenu->push_back({});  // drawn as a line, never chosen
            continue;
        }
        gShownMenu->push_back(
            {win::Narrow(text), (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0});
    }
    EndMenu();
}

class MidiWindowTest : public ComPortTest {
  protected:
    void SetUp() override {
        ComPortTest::SetUp();
        auto port = std::make_unique<TStandInPort>();
        port_ = port.get();
        // No settings file: the defaults, and nothing kept.
        window_ = std::make_unique<TfrmMain>(std::move(port), std::string());
        window_->FController->FormCreate([](int& port, int& baud) {
            port = kBoardPort;
            baud = kLinkBaud;
            return true;
        });
        window_->Show(SW_SHOWNOACTIVATE);
        window_->StartMidi(std::nullopt, err_);
        EXPECT_EQ(err_.str(), "");
        const std::string startup = Joined(StartupWrites());
        EXPECT_EQ(ToHex(ReceivedPumping(startup.size())), ToHex(startup));
    }
    void TearDown() override {
        window_.reset();
        ComPortTest::TearDown();
    }

    // What the board got, pumping the window's messages meanwhile (the
    // sliders' pacing runs on its timers): `atLeast` bytes, or what came
    // before the timeout.
    std::string ReceivedPumping(std::size_t atLeast, Ms timeout = kArrivalTimeout) {
        std::string got;
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until && (got.size() < atLeast || atLeast == 0)) {
            Pump();
            got += Board().Received(kBoardPort, 0, kPoll);
            if (atLeast == 0 && Clock::now() + kQuiet > until) {
                break;
            }
        }
        Pump();
        return got;
    }

    HWND Widget(TControl control) const {
        switch (control) {
            case TControl::Reset:
                return window_->btReset();
            case TControl::Mute:
                return window_->btMute();
            case TControl::Move:
                return window_->btMove();
            case TControl::Delay1:
                return window_->tbDelay1();
            case TControl::Delay2:
                return window_->tbDelay2();
            case TControl::Wet:
                return window_->tbWet();
        }
        return nullptr;
    }

    void Command(TMidiCommand command, TControl control) {
        SendMessageW(window_->Handle(), WM_COMMAND, MAKEWPARAM(MidiMenuId(command, control), 0), 0);
        Pump();
    }

    // The menu a control's WM_CONTEXTMENU shows, as from the keyboard.
    std::vector<TMenuItem> MenuOf(TControl control) {
        std::vector<TMenuItem> shown;
        gShownMenu = &shown;
        SetTimer(nullptr, 0, static_cast<UINT>(kPoll.count()), ReadMenuAndEnd);
        SendMessageW(Widget(control), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Widget(control)),
                     -1);
        gShownMenu = nullptr;
        return shown;
    }

    std::string Tooltip(TControl control) const {
        return win::TooltipText(FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr),
                                Widget(control));
    }

    std::string Announced() const { return win::GetText(window_->lbAnnounce()); }

    TMidiHub& Hub() { return window_->Midi().Hub(); }

    TStandInPort* port_ = nullptr;
    std::ostringstream err_;  // the link keeps it for later problems
    std::unique_ptr<TfrmMain> window_;
};

std::vector<TMenuItem> MenuWith(const char* first, bool bound, bool pickup) {
    return {{first, false, false},
            {kForgetMidiCaption, !bound, false},
            {},
            {kPickupCaption, false, pickup}};
}

std::string LearnText() {
    return std::string(kLearnMidiCaption) + '\t' + kLearnMidiKey;
}

std::string CancelText() {
    return std::string(kCancelLearnCaption) + "\tEsc";
}

// Every control's menu: learn (or cancel while it learns), forget (grayed
// when unbound), pickup checked as it stands; each command does what it
// says, the tooltip and the screen reader's line follow.
TEST_F(MidiWindowTest, TheContextMenuLearnsForgetsAndTurnsPickupOff) {
    // Delay 1 is bound by default (CC 16/48).
    EXPECT_EQ(MenuOf(TControl::Delay1), MenuWith(LearnText().c_str(), true, true));
    EXPECT_NE(Tooltip(TControl::Delay1).find("MIDI: CC 16/48, channel 1."), std::string::npos)
        << Tooltip(TControl::Delay1);

    Command(TMidiCommand::Forget, TControl::Delay1);
    EXPECT_EQ(Hub().Settings().map.Get(TControl::Delay1), std::nullopt);
    EXPECT_EQ(MenuOf(TControl::Delay1), MenuWith(LearnText().c_str(), false, true));
    EXPECT_EQ(Tooltip(TControl::Delay1).find("MIDI:"), std::string::npos)
        << Tooltip(TControl::Delay1);

    Command(TMidiCommand::Learn, TControl::Delay1);
    EXPECT_EQ(Hub().Learning(), TControl::Delay1);
    EXPECT_EQ(Announced(), LearnAnnouncement(TControl::Delay1, true, std::nullopt));
    EXPECT_EQ(MenuOf(TControl::Delay1), MenuWith(CancelText().c_str(), false, true));
    EXPECT_NE(Tooltip(TControl::Delay1).find(MidiHintNote(TControl::Delay1, std::nullopt, true)),
              std::string::npos)
        << Tooltip(TControl::Delay1);
    // Another control's menu still offers to learn it.
    EXPECT_EQ(MenuOf(TControl::Wet).front().text, LearnText());

    // CC 7 on channel 2 moves: Delay 1 is bound to it, and nothing moves.
    port_->Receive("\xB1\x07\x7F");
    const TMidiBinding learned{TMidiInput::ControlChange, 1, 7};
    EXPECT_EQ(Hub().Learning(), std::nullopt);
    EXPECT_EQ(Hub().Settings().map.Get(TControl::Delay1), learned);
    EXPECT_EQ(Announced(), LearnAnnouncement(TControl::Delay1, false, learned));
    EXPECT_NE(Tooltip(TControl::Delay1).find(MidiHintNote(TControl::Delay1, learned, false)),
              std::string::npos)
        << Tooltip(TControl::Delay1);
    EXPECT_EQ(ReceivedPumping(0, kQuiet), "");

    Command(TMidiCommand::Learn, TControl::Mute);
    Command(TMidiCommand::CancelLearn, TControl::Mute);
    EXPECT_EQ(Hub().Learning(), std::nullopt);
    EXPECT_EQ(Announced(), LearnAnnouncement(TControl::Mute, false, std::nullopt));

    Command(TMidiCommand::Pickup, TControl::Wet);
    EXPECT_FALSE(Hub().Settings().pickup);
    EXPECT_EQ(MenuOf(TControl::Reset).back(), (TMenuItem{kPickupCaption, false, false}));
    Command(TMidiCommand::Pickup, TControl::Reset);
    EXPECT_TRUE(Hub().Settings().pickup);
}

// A screen reader reads the tooltip's text, MIDI binding and all, as the
// control's description, where the system keeps annotations.
TEST_F(MidiWindowTest, TheDescriptionCarriesTheBinding) {
    if (!window_->SliderValuesAnnotated()) {
        GTEST_SKIP() << "this system keeps no accessibility annotations (Wine)";
    }
    for (const TControl control : {TControl::Delay1, TControl::Mute}) {
        const std::string note = MidiHintNote(control, DefaultMidiMap().Get(control), false);
        const AccText description =
            ReadAccessible(Widget(control), &IAccessible::get_accDescription);
        ASSERT_TRUE(description.found);
        EXPECT_EQ(description.result, S_OK);
        const std::string& read = description.text;
        EXPECT_EQ(read, Tooltip(control));
        EXPECT_NE(read.find(note), std::string::npos) << read << " / " << note;
    }
}

// Ctrl+L learns on the control that has the focus, Escape ends it, as the
// window's message loop hands them on.
TEST_F(MidiWindowTest, CtrlLLearnsOnTheFocusedControlAndEscapeCancels) {
    SetFocus(window_->tbWet());
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    MSG ctrlL{window_->tbWet(), WM_KEYDOWN, 'L', 0, 0, {}};
    EXPECT_TRUE(window_->PreTranslate(ctrlL));
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    Pump();
    EXPECT_EQ(Hub().Learning(), TControl::Wet);

    MSG escape{window_->tbWet(), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_TRUE(window_->PreTranslate(escape));
    EXPECT_EQ(Hub().Learning(), std::nullopt);
    // Not learning, Escape is no key of the window's.
    MSG again = escape;
    window_->PreTranslate(again);
    EXPECT_EQ(Hub().Learning(), std::nullopt);
}

// The default CC 18 moves the wet slider: with pickup on, a knob far from
// 25 % moves nothing; with pickup off it moves the trackbar and its label,
// and the board gets the bytes of the trackbar's own move to that place.
TEST_F(MidiWindowTest, ACcMovesTheSliderWithTheSlidersOwnBytes) {
    port_->Receive("\xB0\x12\x7F");
    EXPECT_EQ(ReceivedPumping(0, kQuiet), "");
    EXPECT_EQ(SendMessageW(window_->tbWet(), TBM_GETPOS, 0, 0), kStartWetPosition);

    Command(TMidiCommand::Pickup, TControl::Wet);
    port_->Receive("\xB0\x12\x7F");
    const std::string fromMidi = ReceivedPumping(1);
    EXPECT_EQ(SendMessageW(window_->tbWet(), TBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(win::GetText(window_->lbWet()), "100 %");

    // The same place by the trackbar itself, from elsewhere.
    SendMessageW(window_->tbWet(), TBM_SETPOS, TRUE, kWetSliderMax);
    SendMessageW(window_->Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, kWetSliderMax),
                 reinterpret_cast<LPARAM>(window_->tbWet()));
    const std::string toNone = ReceivedPumping(1);
    SendMessageW(window_->tbWet(), TBM_SETPOS, TRUE, 0);
    SendMessageW(window_->Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0),
                 reinterpret_cast<LPARAM>(window_->tbWet()));
    const std::string fromTrackbar = ReceivedPumping(1);
    EXPECT_EQ(ToHex(fromMidi), ToHex(fromTrackbar));
    EXPECT_NE(toNone, fromTrackbar);
}

}  // namespace
}  // namespace zarn::test
