// SPDX-License-Identifier: MIT
#include "app/win32/delay_demo.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/delay_engine.h"
#include "app/status_line.h"
#include "app/win32/comselect.h"
#include "app/win32/resource.h"

namespace zarn {
namespace {

constexpr const wchar_t* kFontFace = L"Tahoma";

// An accelerator for one of the controller's key names: "Alt+" and a capital
// letter or digit, which is its own virtual-key code. Any other name does
// not compile.
consteval ACCEL AltKey(std::string_view key, int command) {
    constexpr std::string_view kAlt = "Alt+";
    if (key.size() != kAlt.size() + 1 || key.substr(0, kAlt.size()) != kAlt ||
        !((key.back() >= 'A' && key.back() <= 'Z') || (key.back() >= '0' && key.back() <= '9'))) {
        throw "not an Alt key the accelerator table can hold";
    }
    return {FVIRTKEY | FALT, static_cast<WORD>(key.back()), static_cast<WORD>(command)};
}

// The same for "Ctrl+" and a capital letter.
consteval ACCEL CtrlKey(std::string_view key, int command) {
    constexpr std::string_view kCtrl = "Ctrl+";
    if (key.size() != kCtrl.size() + 1 || key.substr(0, kCtrl.size()) != kCtrl ||
        !(key.back() >= 'A' && key.back() <= 'Z')) {
        throw "not a Ctrl key the accelerator table can hold";
    }
    return {FVIRTKEY | FCONTROL, static_cast<WORD>(key.back()), static_cast<WORD>(command)};
}

// The three buttons from the keyboard; the captions stay as they are.
constexpr ACCEL kAccelerators[] = {
    AltKey(kResetKey, kIdReset),
    AltKey(kMuteKey, kIdMute),
    AltKey(kMoveKey, kIdMove),
    CtrlKey(kLearnMidiKey, kIdLearnFocused),
};

// A menu item's text: its caption, and after a tab the key that does the same.
std::wstring MenuText(const char* caption, const char* key = nullptr) {
    return win::Widen(key == nullptr ? std::string(caption) : std::string(caption) + '\t' + key);
}

HWND MakeButton(HWND parent, const char* caption, int id) {
    return win::MakeChild(parent, WC_BUTTONW, caption, BS_PUSHBUTTON | WS_TABSTOP, id);
}

HWND MakeLabel(HWND parent, const char* caption, int id, DWORD extra = 0) {
    return win::MakeChild(parent, WC_STATICW, caption, SS_LEFT | SS_NOPREFIX | extra, id);
}

// Vertical, ticks on both sides but none drawn, position 0 at the top: the
// smaller position is the higher value, which TBS_REVERSED tells assistive
// tools (it changes nothing else). Its window text, which it does not draw,
// is what accessibility reads as its name.
HWND MakeSlider(HWND parent, const char* name, int maximum, int id) {
    const HWND slider =
        win::MakeChild(parent, TRACKBAR_CLASSW, name,
                       TBS_VERT | TBS_BOTH | TBS_NOTICKS | TBS_REVERSED | WS_TABSTOP, id);
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, maximum);
    SendMessageW(slider, TBM_SETPOS, TRUE, 0);
    return slider;
}

// A heading: as wide and as high as its text, never below its designed size.
RECT HeadingRect(HWND label, HFONT font, const layout::TRect& place, UINT dpi) {
    RECT r = win::FitLineHeight(win::ScaledRect(place, dpi), label, font);
    r.right = r.left + std::max<int>(r.right - r.left,
                                     win::TextWidth(label, font, win::Widen(win::GetText(label))));
    return r;
}

// A value label of fixed size, too narrow as designed for "1000 ms": it grows
// to fit the widest value, up to `rightLimit`, and down to fit its font.
RECT ValueRect(HWND label, HFONT font, const layout::TRect& place, const std::string& widest,
               int rightLimit, UINT dpi) {
    RECT r = win::FitLineHeight(win::ScaledRect(place, dpi), label, font);
    const int needed = win::TextWidth(label, font, win::Widen(widest));
    r.right =
        r.left + std::clamp<int>(needed, r.right - r.left, win::Scale(rightLimit, dpi) - r.left);
    return r;
}

// Before a new size: the trackbar picks its own thumb again when it is sized.
void ReleaseThumb(HWND slider) {
    SetWindowLongPtrW(
        slider, GWL_STYLE,
        GetWindowLongPtrW(slider, GWL_STYLE) & ~static_cast<LONG_PTR>(TBS_FIXEDLENGTH));
}

// A trackbar sizes its thumb from the system's metrics (21 px at 96 dpi,
// scaled), not from its own width, and sets it in from its left edge: in the
// 22-px wet slider that thumb reaches past the right edge and loses its
// border there. Such a thumb is made narrower, keeping the same margin on
// both sides. Called once the slider has its size (ReleaseThumb before it).
void FitThumb(HWND slider) {
    RECT client{};
    RECT thumb{};
    GetClientRect(slider, &client);
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const int margin = std::max<int>(0, thumb.left - client.left);
    const int overflow = thumb.right - (client.right - margin);
    if (overflow <= 0) {
        return;
    }
    const auto length = static_cast<int>(SendMessageW(slider, TBM_GETTHUMBLENGTH, 0, 0));
    SetWindowLongPtrW(slider, GWL_STYLE, GetWindowLongPtrW(slider, GWL_STYLE) | TBS_FIXEDLENGTH);
    SendMessageW(slider, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(std::max(1, length - overflow)),
                 0);
}

// What differs between the slider columns beside their places.
struct TColumnParts {
    int maximum;
    int sliderId;
    int headingId;
    int valueId;
};
constexpr std::array<TColumnParts, kSliderCount> kColumnParts = {{
    {kDelaySliderMax, kIdDelay1, kIdHdDel1, kIdDel1},
    {kDelaySliderMax, kIdDelay2, kIdHdDel2, kIdDel2},
    {kWetSliderMax, kIdWet, kIdHdWet, kIdWetValue},
}};

const TColumnParts& Parts(TSlider slider) {
    return kColumnParts[static_cast<std::size_t>(slider)];
}

static_assert(layout::kSliderColumns.size() == kSliderCount);
const layout::TSliderColumn& Column(TSlider slider) {
    return layout::kSliderColumns[static_cast<std::size_t>(slider)];
}

// The widest value a slider's label shows.
std::string WidestValue(TSlider slider) {
    return slider == TSlider::Wet ? WetText(0) : DelayText(0);
}

}  // namespace

TfrmMain::TfrmMain(std::unique_ptr<TMidiPort> midiPort, std::optional<std::string> settingsPath) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZARN_APP));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_ZARN_APP), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassExW(&wc);
    // Before the window: its controls get their annotations as they are made.
    FAccValues = std::make_unique<win::TAccValues>();
    // Fixed size: no maximize box, no sizing border.
    CreateWindowExW(0, kMainWindowClass, win::Widen(kMainCaption).c_str(),
                    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, layout::kMainLeft,
                    layout::kMainTop, layout::kMainWidth, layout::kMainHeight, nullptr, nullptr,
                    instance, this);
    FAccelerators = CreateAcceleratorTableW(const_cast<ACCEL*>(kAccelerators),
                                            static_cast<int>(std::size(kAccelerators)));
    // The controller's tick runs from here on, as the window's timer would.
    FController = std::make_unique<TDelayController>(*this);
    FMidi = std::make_unique<TMidiLink>(*FController, std::move(midiPort), std::move(settingsPath));
    FMidi->Hub().OnLearnChanged = [this](std::optional<TControl> learning) {
        OnLearnChanged(learning);
    };
}

TfrmMain::~TfrmMain() {
    FMidi.reset();        // before the controller it listens to
    FController.reset();  // sends nothing
    FAccValues.reset();   // the annotations go with the controls
    if (FHandle != nullptr) {
        DestroyWindow(FHandle);
    }
    if (FAccelerators != nullptr) {
        DestroyAcceleratorTable(FAccelerators);
    }
}

LRESULT CALLBACK TfrmMain::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TfrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->FHandle = hwnd;
    }
    auto* self = reinterpret_cast<TfrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self != nullptr ? self->OnMessage(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TfrmMain::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            CreateControls();
            return 0;
        case WM_COMMAND:
            // From a button (BN_CLICKED) or an accelerator (1).
            if (HIWORD(wp) == BN_CLICKED || HIWORD(wp) == 1) {
                OnCommand(LOWORD(wp));
                return 0;
            }
            break;
        case WM_VSCROLL:
            if (lp != 0) {
                tbDelay1Change(reinterpret_cast<HWND>(lp));
                return 0;
            }
            break;
        case WM_CONTEXTMENU:
            // From a control (it passes the message up) or the keyboard
            // (the Menu key, Shift+F10: at -1, -1).
            if (FControls.ControlOf(reinterpret_cast<HWND>(wp))) {
                ShowMidiMenu(reinterpret_cast<HWND>(wp), lp);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lp);
            ApplyDpi(HIWORD(wp));
            SetWindowPos(FHandle, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            // As a dialog does: the focus comes back to where it was, at
            // first to btReset, the start of the tab order.
            if (LOWORD(wp) == WA_INACTIVE) {
                FFocus = GetFocus();
            } else {
                SetFocus(FFocus != nullptr && IsChild(FHandle, FFocus) ? FFocus : btReset());
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
            FHandle = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(FHandle, msg, wp, lp);
}

void TfrmMain::CreateControls() {
    // Created in tab order. Each heading comes just before its slider, where
    // Windows' accessibility looks for a control's label; the headings take
    // no focus, so the tab order stays that of the buttons and sliders.
    for (auto [control, id] :
         {std::pair{TControl::Reset, kIdReset}, std::pair{TControl::Mute, kIdMute}}) {
        FControls.Set(control, MakeButton(FHandle, ControlName(control), id));
    }
    for (TSlider slider : kSliders) {
        FControls.SetHeading(slider,
                             MakeLabel(FHandle, SliderHeading(slider), Parts(slider).headingId));
        FControls.Set(SliderControl(slider),
                      MakeSlider(FHandle, ControlName(SliderControl(slider)), Parts(slider).maximum,
                                 Parts(slider).sliderId));
    }
    FControls.Set(TControl::Move, MakeButton(FHandle, ControlName(TControl::Move), kIdMove));
    // The captions carry no "&": a screen reader learns the keys from here.
    for (const auto& [control, key] :
         {std::pair{TControl::Reset, kResetKey}, std::pair{TControl::Mute, kMuteKey},
          std::pair{TControl::Move, kMoveKey}}) {
        FAccValues->SetShortcut(FControls[control], key);
    }
    for (TSlider slider : kSliders) {
        FControls.SetValueLabel(slider, MakeLabel(FHandle, "0", Parts(slider).valueId));
    }
    // One line that never wraps; what does not fit ends in "..." and the
    // tooltip has it all.
    FStatus = MakeLabel(FHandle, "", kIdStatus, SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS | SS_NOTIFY);
    // No size, nothing drawn: only a screen reader reads it.
    FAnnounce = MakeLabel(FHandle, "", kIdAnnounce);
    FAccValues->MakeLiveRegion(FAnnounce);

    // Their texts come from the controller (ShowHint, ShowStatus).
    FTips = win::MakeTooltips(FHandle);
    ApplyDpi(win::WindowDpi(FHandle));
}

void TfrmMain::ApplyDpi(UINT dpi) {
    // The controls take the new font before the old one goes.
    win::UniqueFont newFont = win::MakeFont(kFontFace, layout::kMainFontPx, dpi);
    const HFONT font = newFont.get();
    for (TControl control : kAllControls) {
        SendMessageW(FControls[control], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    for (TSlider slider : kSliders) {
        for (HWND c : {FControls.Heading(slider), FControls.ValueLabel(slider)}) {
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        }
    }
    SendMessageW(FStatus, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    FFont = std::move(newFont);
    win::MoveTo(btReset(), win::ScaledRect(layout::kReset, dpi));
    win::MoveTo(btMute(), win::ScaledRect(layout::kMute, dpi));
    win::MoveTo(btMove(), win::ScaledRect(layout::kMove, dpi));
    for (TSlider slider : kSliders) {
        const HWND heading = FControls.Heading(slider);
        win::MoveTo(heading, HeadingRect(heading, font, Column(slider).heading, dpi));
    }
    for (TSlider slider : kSliders) {
        ReleaseThumb(FControls[slider]);
    }
    for (TSlider slider : kSliders) {
        win::MoveTo(FControls[slider], win::ScaledRect(Column(slider).slider, dpi));
    }
    for (TSlider slider : kSliders) {
        FitThumb(FControls[slider]);
    }
    for (TSlider slider : kSliders) {
        const HWND value = FControls.ValueLabel(slider);
        win::MoveTo(value, ValueRect(value, font, Column(slider).value, WidestValue(slider),
                                     Column(slider).valueRightLimit, dpi));
    }
    win::MoveTo(FStatus, win::FitLineHeight(win::ScaledRect(layout::kStatus, dpi), FStatus, font));
    win::PlaceWindow(FHandle, layout::kMainLeft, layout::kMainTop, layout::kMainWidth,
                     layout::kMainHeight, dpi);
}

void TfrmMain::FormCreate() {
    FController->FormCreate();
}

void TfrmMain::StartMidi(const std::optional<std::string>& endpoint, std::ostream& err) {
    FMidi->Start(endpoint, err);
}

void TfrmMain::Show(int showCommand) {
    ShowWindow(FHandle, showCommand);
    UpdateWindow(FHandle);
}

bool TfrmMain::PreTranslate(MSG& msg) {
    if (FHandle == nullptr) {
        return false;
    }
    if (FAccelerators != nullptr && TranslateAcceleratorW(FHandle, FAccelerators, &msg) != 0) {
        return true;
    }
    // Escape ends learning; otherwise it is no key of the window's.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && FMidi->Hub().Learning()) {
        FMidi->Hub().CancelLearn();
        return true;
    }
    // Return clicks a focused button, as Space does; the window is no
    // dialog, so IsDialogMessage would look for a default button instead.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        const HWND focus = GetFocus();
        for (HWND button : {btReset(), btMute(), btMove()}) {
            if (focus == button) {
                SendMessageW(button, BM_CLICK, 0, 0);
                return true;
            }
        }
    }
    return IsDialogMessageW(FHandle, &msg) != FALSE;
}

void TfrmMain::OnCommand(int id) {
    switch (id) {
        case kIdReset:
            FController->btResetClick();
            break;
        case kIdMute:
            FController->btMuteClick();
            break;
        case kIdMove:
            FController->btMoveClick();
            break;
        case kIdLearnFocused:
            if (const std::optional<TControl> control = FControls.ControlOf(GetFocus())) {
                FMidi->Hub().Learn(*control);
            }
            break;
        default:
            if (id >= MidiMenuId(TMidiCommand::Learn, TControl::Reset) &&
                id <= MidiMenuId(TMidiCommand::Pickup, TControl::Wet) &&
                (id - kIdMidiMenuFirst) % 10 < kControlCount) {
                OnMidiCommand(static_cast<TMidiCommand>((id - kIdMidiMenuFirst) / 10),
                              static_cast<TControl>((id - kIdMidiMenuFirst) % 10));
            }
            break;
    }
}

void TfrmMain::ShowMidiMenu(HWND widget, LPARAM where) {
    const TControl control = *FControls.ControlOf(widget);
    const TMidiHub& hub = FMidi->Hub();
    const bool learning = hub.Learning() == control;
    const bool bound = hub.Settings().map.Get(control).has_value();
    const HMENU menu = CreatePopupMenu();
    if (learning) {
        AppendMenuW(menu, MF_STRING, MidiMenuId(TMidiCommand::CancelLearn, control),
                    MenuText(kCancelLearnCaption, kCancelLearnKey).c_str());
    } else {
        AppendMenuW(menu, MF_STRING, MidiMenuId(TMidiCommand::Learn, control),
                    MenuText(kLearnMidiCaption, kLearnMidiKey).c_str());
    }
    AppendMenuW(menu, MF_STRING | (bound ? 0 : MF_GRAYED),
                MidiMenuId(TMidiCommand::Forget, control), MenuText(kForgetMidiCaption).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (hub.Settings().pickup ? MF_CHECKED : 0),
                MidiMenuId(TMidiCommand::Pickup, control), MenuText(kPickupCaption).c_str());
    POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
    if (where == -1) {
        RECT r{};
        GetWindowRect(widget, &r);
        at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                      at.y, 0, FHandle, nullptr);
    DestroyMenu(menu);
    if (chosen != 0) {
        OnCommand(chosen);
    }
}

void TfrmMain::OnMidiCommand(TMidiCommand command, TControl control) {
    TMidiHub& hub = FMidi->Hub();
    switch (command) {
        case TMidiCommand::Learn:
            hub.Learn(control);
            break;
        case TMidiCommand::CancelLearn:
            hub.CancelLearn();
            break;
        case TMidiCommand::Forget:
            hub.Forget(control);
            break;
        case TMidiCommand::Pickup:
            hub.SetPickup(!hub.Settings().pickup);
            break;
    }
}

// A screen reader hears that learning began and how it ended, as the
// window's live region says it.
void TfrmMain::OnLearnChanged(std::optional<TControl> learning) {
    if (FLearning && !learning) {
        FAccValues->Announce(FAnnounce,
                             LearnAnnouncement(*FLearning, false, FMidi->Hub().LearnedBinding()));
    } else if (learning && learning != FLearning) {
        FAccValues->Announce(FAnnounce, LearnAnnouncement(*learning, true, std::nullopt));
    }
    FLearning = learning;
}

// A track bar reports every move of its thumb, by mouse, key or wheel; only
// a new position is a change.
void TfrmMain::tbDelay1Change(HWND sender) {
    const auto slider = FControls.SliderOf(sender);
    if (!slider) {
        return;
    }
    const int position = static_cast<int>(SendMessageW(sender, TBM_GETPOS, 0, 0));
    if (position != FController->Position(*slider)) {
        FController->tbDelay1Change(*slider, position);
    }
}

void TfrmMain::ShowValues(const std::string& delay1, const std::string& delay2,
                          const std::string& wet) {
    win::SetText(lbDel1(), delay1);
    win::SetText(lbDel2(), delay2);
    win::SetText(lbWet(), wet);
    // A screen reader reads a slider's value as its label shows it, not
    // its position: "375 ms", not 625.
    FValuesAnnotated = true;
    for (const auto& [slider, text] : {std::pair{tbDelay1(), &delay1},
                                       std::pair{tbDelay2(), &delay2}, std::pair{tbWet(), &wet}}) {
        FValuesAnnotated = FAccValues->SetValueText(slider, *text) && FValuesAnnotated;
    }
}

void TfrmMain::ShowMuteCaption(const std::string& caption) {
    win::SetText(btMute(), caption);
}

void TfrmMain::ShowMoveCaption(const std::string& caption) {
    win::SetText(btMove(), caption);
}

void TfrmMain::EnableDelayControls(bool enabled) {
    for (TSlider slider : {TSlider::Delay1, TSlider::Delay2}) {
        for (HWND c :
             {FControls[slider], FControls.Heading(slider), FControls.ValueLabel(slider)}) {
            EnableWindow(c, enabled ? TRUE : FALSE);
        }
    }
}

void TfrmMain::PlaceSlider(TSlider slider, int position) {
    // TBM_SETPOS raises no WM_VSCROLL: no change event, as wanted.
    SendMessageW(FControls[slider], TBM_SETPOS, TRUE, position);
}

// Once the window shows (Reset with no port open), the dialog is modal over
// it: the window takes no click, key or slider move until the dialog closes,
// so no second Reset starts a dialog inside the first. At start there is no
// window yet, and the dialog stands alone, with a taskbar button of its own.
bool TfrmMain::SelectComPort(int& port, int& baud, std::optional<TPortListing>& listed) {
    const bool shown = FHandle != nullptr && IsWindowVisible(FHandle) != FALSE;
    listed.emplace();
    return TComSelectDialog(shown ? FHandle : nullptr).Execute(port, baud, &*listed);
}

// A text too long for the line ends in "..." (SS_ENDELLIPSIS); the tooltip
// then starts with all of it.
void TfrmMain::ShowStatus(const std::string& text, const std::string& detail) {
    win::SetText(FStatus, text);
    RECT r{};
    GetClientRect(FStatus, &r);
    const bool cut = win::TextWidth(FStatus, FFont.get(), win::Widen(text)) > r.right - r.left;
    win::SetTooltip(FTips, FStatus, StatusTooltip(text, detail, cut));
}

// The tooltip ends with the control's MIDI binding (the hub's note), and a
// screen reader reads the same text as the control's description.
void TfrmMain::ShowHint(TControl control, const std::string& text) {
    win::SetTooltip(FTips, FControls[control], text);
    FAccValues->SetDescription(FControls[control], text);
}

}  // namespace zarn
