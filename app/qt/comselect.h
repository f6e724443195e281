// SPDX-License-Identifier: MIT
// The port selection dialog shown once at start: which COM port the board is on,
// and a baud-rate list the caller can preset and lock.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "app/comselect_dialog.h"
#include "app/comselect_model.h"
#include "app/status_line.h"
#include "app/window_layout.h"

class QComboBox;
class QFont;
class QLabel;
class QPushButton;
class QWidget;

namespace zarn {
class TAnnouncer;
}

namespace zarn {

using layout::kComSelectHeight;
using layout::kComSelectWidth;

class TfrmComSelect : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmComSelect(QWidget* parent = nullptr);

    // Lists the ports that open right now and preselects 38400 baud. Runs from the
    // constructor, as a form's OnCreate does.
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

    QLabel* lbComPort;
    QLabel* lbBaudRate;
    QComboBox* cbComPort;
    QComboBox* cbBaudRate;
    QPushButton* btOK;
    QPushButton* btCancel;

  private:
    TAnnouncer* FAnnouncer;
    TPortList FPorts;  // what cbComPort lists, in its order
};

using TComSelectDialog = TComSelectDialogOf<TfrmComSelect, QWidget*>;

// The dialog's width for a title bar that draws its title in `titleFont`:
// kComSelectWidth, or wider where the title and the title bar's reserve
// need more (see layout::kTitleBarReserve).
int ComSelectWidth(const QFont& titleFont);

}  // namespace zarn
