// SPDX-License-Identifier: MIT
#include "app/win32/comselect.h"

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/status_line.h"
#include "app/win32/port_names.h"
#include "board/link_ports.h"
#include "event_loop/poll_timer_win.h"

namespace zarn {
namespace {

constexpr const wchar_t* kFontFace = L"MS Sans Serif";
// How many items the drop-down part of a list shows before it scrolls.
constexpr int kDropDownItems = 12;

// A dialog template with no controls: the controls are made by hand at their
// designed pixels, not in dialog units.
struct EmptyTemplate {
    alignas(DWORD) WORD words[12] = {};  // DLGTEMPLATE, then no menu, no class, no title
};

EmptyTemplate MakeTemplate() {
    EmptyTemplate t;
    auto* head = reinterpret_cast<DLGTEMPLATE*>(t.words);
    head->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    return t;
}

HWND MakeList(HWND parent, int id) {
    // A drop-down list cannot be typed into.
    return win::MakeChild(parent, WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, id);
}

void AddItem(HWND list, const std::string& text, int data) {
    const LRESULT index =
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win::Widen(text).c_str()));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

int Selected(HWND list) {
    return static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
}

// A list's closed height is its item height plus its frame; makes it `height`.
void SetClosedHeight(HWND list, int height) {
    RECT r{};
    GetWindowRect(list, &r);
    const int item =
        static_cast<int>(SendMessageW(list, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    const int wanted = item + height - (r.bottom - r.top);
    if (wanted > 0) {
        SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), wanted);
    }
}

constexpr UINT_PTR kPortListSubclass = 1;
constexpr UINT_PTR kPlaceholderSubclass = 2;
// The placeholder starts where an item's text would.
constexpr int kPlaceholderIndentPx = 2;

// Draws the placeholder into an empty list's selection field, over what the
// list painted there itself.
void DrawPlaceholder(HWND list) {
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (GetComboBoxInfo(list, &parts) == FALSE) {
        return;
    }
    RECT r = parts.rcItem;
    r.left += win::Scale(kPlaceholderIndentPx, win::WindowDpi(list));
    const std::wstring text = win::Widen(kNoPortPlaceholder);
    const HDC dc = GetDC(list);
    const HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    // With the focus the list fills its field with the highlight, as for an
    // item; the placeholder then takes the highlight's text colour.
    const bool highlighted =
        GetFocus() == list && SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) == FALSE;
    SetTextColor(dc, GetSysColor(highlighted ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    ReleaseDC(list, dc);
}

// A drop-down list has no edit for a cue banner (CB_SETCUEBANNER), so an
// empty port list gets its placeholder drawn after each paint: the list
// stays Windows' own control, with no item and its designed size. Focus and
// enabling repaint the field outside WM_PAINT, so they ask for a paint too.
LRESULT CALLBACK PlaceholderProc(HWND list, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR /*id*/,
                                 DWORD_PTR /*data*/) {
    const LRESULT result = DefSubclassProc(list, msg, wp, lp);
    const bool empty = SendMessageW(list, CB_GETCOUNT, 0, 0) == 0;
    switch (msg) {
        case WM_PAINT:
            if (empty) {
                DrawPlaceholder(list);
            }
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            if (empty) {
                InvalidateRect(list, nullptr, FALSE);
            }
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(list, PlaceholderProc, kPlaceholderSubclass);
            break;
        default:
            break;
    }
    return result;
}

}  // namespace

// While the port list is open, its tooltip names the device of the item
// under the mouse.
LRESULT CALLBACK TfrmComSelect::PortListProc(HWND list, UINT msg, WPARAM wp, LPARAM lp,
                                             UINT_PTR /*id*/, DWORD_PTR self) {
    if (msg == WM_MOUSEMOVE) {
        const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, lp);
        if (HIWORD(hit) == 0) {
            reinterpret_cast<TfrmComSelect*>(self)->ShowItemTooltip(list, LOWORD(hit));
        }
    } else if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(list, PortListProc, kPortListSubclass);
    }
    return DefSubclassProc(list, msg, wp, lp);
}

void TfrmComSelect::ShowItemTooltip(HWND list, int index) {
    if (index == FHoverItem || index < 0 || index >= static_cast<int>(FPortNames.size())) {
        return;
    }
    FHoverItem = index;
    win::SetTooltip(FTips, list, FPortNames[static_cast<std::size_t>(index)]);
}

TfrmComSelect::TfrmComSelect(HWND owner) : FOwner(owner) {
    const EmptyTemplate t = MakeTemplate();
    FHandle = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                         reinterpret_cast<const DLGTEMPLATE*>(t.words), owner,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
}

TfrmComSelect::~TfrmComSelect() {
    if (FHandle != nullptr) {
        DestroyWindow(FHandle);
    }
}

INT_PTR CALLBACK TfrmComSelect::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<TfrmComSelect*>(lp);
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        self->FHandle = hwnd;
        self->CreateControls();
        return TRUE;  // focus to the first control
    }
    auto* self = reinterpret_cast<TfrmComSelect*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->OnMessage(msg, wp, lp) : FALSE;
}

void TfrmComSelect::CreateControls() {
    SetWindowTextW(FHandle, win::Widen(kComSelectCaption).c_str());
    // Created in tab order.
    lbComPort = win::MakeChild(FHandle, WC_STATICW, kComPortCaption,
                               SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, kIdComPortLabel);
    cbComPort = MakeList(FHandle, kIdComPortList);
    lbBaudRate = win::MakeChild(FHandle, WC_STATICW, kBaudRateCaption,
                                SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, kIdBaudRateLabel);
    cbBaudRate = MakeList(FHandle, kIdBaudRateList);
    btOK = win::MakeChild(FHandle, WC_BUTTONW, kOkCaption, BS_DEFPUSHBUTTON | WS_TABSTOP, kIdOk);
    btCancel =
        win::MakeChild(FHandle, WC_BUTTONW, kCancelCaption, BS_PUSHBUTTON | WS_TABSTOP, kIdCancel);
    SendMessageW(FHandle, DM_SETDEFID, kIdOk, 0);
    for (int rate : kBaudRates) {
        AddItem(cbBaudRate, std::to_string(rate), rate);
    }
    FTips = win::MakeTooltips(FHandle);
    SetWindowSubclass(cbComPort, PlaceholderProc, kPlaceholderSubclass, 0);
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (GetComboBoxInfo(cbComPort, &parts) != FALSE && parts.hwndList != nullptr) {
        SetWindowSubclass(parts.hwndList, PortListProc, kPortListSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
    }
    ApplyDpi(win::WindowDpi(FHandle));
    FormCreate();
}

void TfrmComSelect::ApplyDpi(UINT dpi) {
    // The controls take the new font before the old one goes.
    win::UniqueFont font = win::MakeFont(kFontFace, layout::kComSelectFontPx, dpi);
    for (HWND c : {lbComPort, lbBaudRate, cbComPort, cbBaudRate, btOK, btCancel}) {
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    FFont = std::move(font);
    win::MoveTo(lbComPort, win::ScaledRect(layout::kComPortLabel, dpi));
    win::MoveTo(lbBaudRate, win::ScaledRect(layout::kBaudRateLabel, dpi));
    win::MoveTo(btOK, win::ScaledRect(layout::kOk, dpi));
    win::MoveTo(btCancel, win::ScaledRect(layout::kCancel, dpi));
    for (const auto& [list, place] : {std::pair{cbComPort, layout::kComPortList},
                                      std::pair{cbBaudRate, layout::kBaudRateList}}) {
        // The height given to a drop-down list is that of its open list.
        RECT r = win::ScaledRect(place, dpi);
        r.bottom = r.top + win::Scale(place.height * kDropDownItems, dpi);
        win::MoveTo(list, r);
        SetClosedHeight(list, win::Scale(place.height, dpi));
    }
    win::PlaceWindow(FHandle, layout::kComSelectLeft, layout::kComSelectTop,
                     layout::kComSelectWidth, layout::kComSelectHeight, dpi);
}

void TfrmComSelect::FormCreate() {
    SendMessageW(cbComPort, CB_RESETCONTENT, 0, 0);
    // Ports above COM9 are told, not listed; with --port the list is that one port.
    FPorts.Fill(LinkPortOverridden() ? std::vector<int>{} : HigherComPorts());
    FPortNames.clear();
    FHoverItem = kNoItem;
    for (const TPortItem& item : FPorts.Items()) {
        AddItem(cbComPort, item.text, item.port);
        FPortNames.push_back(PortDeviceName(static_cast<std::uint8_t>(item.port)));
    }
    // Each list is named by the label just before it; an empty one reads
    // as it looks, "no port", with why as its description.
    FEmptyListAnnotated = FPorts.Items().empty() &&
                          FAccValues.SetValueText(cbComPort, kNoPortPlaceholder) &&
                          FAccValues.SetDescription(cbComPort, FPorts.MissingText());
    SendMessageW(cbBaudRate, CB_SETCURSEL, kDefaultBaudIndex, 0);
    InvalidateRect(cbComPort, nullptr, TRUE);  // the placeholder comes or goes
    ShowPortTooltip();
}

void TfrmComSelect::SetSelection(int port, int baud) {
    // With an empty list this selects nothing, which is what we want.
    SendMessageW(cbComPort, CB_SETCURSEL, static_cast<WPARAM>(PortItemIndex(FPorts.Items(), port)),
                 0);
    const int baudIndex = BaudItemIndex(baud);
    if (baudIndex != kNoItem) {
        SendMessageW(cbBaudRate, CB_SETCURSEL, static_cast<WPARAM>(baudIndex), 0);
        EnableWindow(cbBaudRate, FALSE);
    }
    ShowPortTooltip();
}

void TfrmComSelect::GetSelection(int& port, int& baud) const {
    SelectionValues(FPorts.Items(), Selected(cbComPort), Selected(cbBaudRate), port, baud);
}

// The port list's tooltip names the selected port's device, then why ports
// are missing, if any are.
void TfrmComSelect::ShowPortTooltip() {
    const int index = Selected(cbComPort);
    const bool valid = index >= 0 && index < static_cast<int>(FPortNames.size());
    const std::string device = valid ? FPortNames[static_cast<std::size_t>(index)] : "";
    win::SetTooltip(FTips, cbComPort, JoinTooltip(device, FPorts.MissingText()));
}

std::string TfrmComSelect::PortListTooltip() const {
    return win::TooltipText(FTips, cbComPort);
}

bool TfrmComSelect::ShowModal() {
    if (FHandle == nullptr) {
        return false;
    }
    FDone = false;
    FOk = false;
    const bool ownerWasEnabled = FOwner != nullptr && IsWindowEnabled(FOwner) != FALSE;
    if (ownerWasEnabled) {
        EnableWindow(FOwner, FALSE);
    }
    ShowWindow(FHandle, SW_SHOW);
    SetForegroundWindow(FHandle);
    win::RunMessageLoop([this](MSG& msg) { return IsDialogMessageW(FHandle, &msg) != FALSE; },
                        [this] { return FDone; });
    // The owner first, so that it, not some other program, gets the focus back.
    if (ownerWasEnabled) {
        EnableWindow(FOwner, TRUE);
    }
    ShowWindow(FHandle, SW_HIDE);
    return FOk;
}

INT_PTR TfrmComSelect::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            if (id == kIdOk || id == kIdCancel) {
                // Escape and the close box come here as IDCANCEL.
                FOk = id == kIdOk;
                FDone = true;
                return TRUE;
            }
            if (id == kIdComPortList && HIWORD(wp) == CBN_SELCHANGE) {
                ShowPortTooltip();
                return TRUE;
            }
            return FALSE;
        }
        case WM_DPICHANGED:
            ApplyDpi(HIWORD(wp));
            (void)lp;
            return TRUE;
        default:
            return FALSE;
    }
}

bool SelectComPort(int& port, int& baud, TPortListing* listed) {
    return TComSelectDialog().Execute(port, baud, listed);
}

}  // namespace zarn
