// SPDX-License-Identifier: MIT
// The port selection dialog on Win32, shown once at start: which COM port the
// board is on, and a baud-rate list the caller can preset and lock. A dialog
// window of its own class, modal over its owner, with OK as the default
// button and Escape as Cancel; its loop keeps the program's timers running.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/comselect_dialog.h"
#include "app/comselect_model.h"
#include "app/status_line.h"
#include "app/win32/acc_values.h"
#include "app/win32/win_ui.h"

namespace zarn {

// Control ids, also what the tests look the controls up by.
inline constexpr int kIdComPortLabel = 201;
inline constexpr int kIdBaudRateLabel = 202;
inline constexpr int kIdComPortList = 203;
inline constexpr int kIdBaudRateList = 204;
inline constexpr int kIdOk = IDOK;
inline constexpr int kIdCancel = IDCANCEL;

class TfrmComSelect {
  public:
    // The dialog, hidden, with its lists filled (FormCreate).
    explicit TfrmComSelect(HWND owner = nullptr);
    ~TfrmComSelect();
    TfrmComSelect(const TfrmComSelect&) = delete;
    TfrmComSelect& operator=(const TfrmComSelect&) = delete;

    // Lists the ports that open right now and preselects 38400 baud.
    void FormCreate();
    // Selects COM<port> (else the first port); with a baud other than kNoBaud that
    // the list holds, selects it and locks the list.
    void SetSelection(int port, int baud);
    void GetSelection(int& port, int& baud) const;
    // Shows the dialog modally until OK, Cancel, Escape or its close box;
    // true for OK.
    bool ShowModal();
    // What FormCreate listed, and what it left out and why.
    TPortListing Listing() const { return FPorts.Listing(); }

    HWND Handle() const { return FHandle; }
    // What the port list's tooltip says.
    std::string PortListTooltip() const;
    // Whether an empty port list reads "no port" and why to a screen reader
    // (the system keeps accessibility annotations; Wine does not).
    bool EmptyListAnnotated() const { return FEmptyListAnnotated; }

    HWND lbComPort = nullptr;
    HWND lbBaudRate = nullptr;
    HWND cbComPort = nullptr;
    HWND cbBaudRate = nullptr;
    HWND btOK = nullptr;
    HWND btCancel = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    INT_PTR OnMessage(UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    void ApplyDpi(UINT dpi);
    void ShowPortTooltip();
    static LRESULT CALLBACK PortListProc(HWND list, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                         DWORD_PTR self);
    void ShowItemTooltip(HWND list, int index);

    HWND FHandle = nullptr;
    HWND FOwner = nullptr;
    HWND FTips = nullptr;
    win::UniqueFont FFont;
    TPortList FPorts;                     // what cbComPort lists, in its order
    std::vector<std::string> FPortNames;  // each item's device, for its tooltip
    int FHoverItem = kNoItem;             // the open list's item whose device the tooltip names
    bool FDone = false;
    bool FOk = false;
    win::TAccValues FAccValues;
    bool FEmptyListAnnotated = false;
};

using TComSelectDialog = TComSelectDialogOf<TfrmComSelect, HWND>;

}  // namespace zarn
