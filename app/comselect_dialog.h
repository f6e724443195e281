// SPDX-License-Identifier: MIT
// The port dialog as the program runs it, the same on every face: its form
// made, preset, shown modally, read back and freed. Each face supplies the
// form (TfrmComSelect) and the type of window it is modal over.
#pragma once

#include <memory>

#include "app/status_line.h"

namespace zarn {

template <class TForm, class TOwner>
class TComSelectDialogOf {
  public:
    // owner, if given, is the window the dialog is modal over.
    explicit TComSelectDialogOf(TOwner owner = nullptr) : FForm(std::make_unique<TForm>(owner)) {}

    // Presets the form, shows it modally and writes the choice back to port and
    // baud whichever way it was closed. True exactly when closed with OK.
    bool Execute(int& port, int& baud) {
        FForm->SetSelection(port, baud);
        const bool ok = FForm->ShowModal();
        FForm->GetSelection(port, baud);
        return ok;
    }

    // The same, and what the list offered and left out into `listed`, when given.
    bool Execute(int& port, int& baud, TPortListing* listed) {
        const bool ok = Execute(port, baud);
        if (listed != nullptr) {
            *listed = FForm->Listing();
        }
        return ok;
    }

    TForm& Form() { return *FForm; }

  private:
    std::unique_ptr<TForm> FForm;
};

// Asks the user once, with no owner window: a TComSelectDialog made, run and
// freed; `listed`, when given, gets what its list offered and left out. Each
// face's comselect unit defines it.
bool SelectComPort(int& port, int& baud, TPortListing* listed = nullptr);

}  // namespace zarn
