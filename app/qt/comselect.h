// SPDX-License-Identifier: MIT
// The port selection dialog shown once at start: which COM port the board is on,
// and a baud-rate list the caller can preset and lock.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "comselect_model.h"
#include "window_layout.h"

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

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

    QLabel* lbComPort;
    QLabel* lbBaudRate;
    QComboBox* cbComPort;
    QComboBox* cbBaudRate;
    QPushButton* btOK;
    QPushButton* btCancel;

  private:
    std::vector<TPortItem> FPortItems;  // what cbComPort lists, in its order
};

class TComSelectDialog {
  public:
    // parent, if given, is the window the dialog is modal over.
    explicit TComSelectDialog(QWidget* parent = nullptr);
    ~TComSelectDialog();
    TComSelectDialog(const TComSelectDialog&) = delete;
    TComSelectDialog& operator=(const TComSelectDialog&) = delete;

    // Presets the form, shows it modally and writes the choice back to port and
    // baud whichever way it was closed. True exactly when closed with OK.
    bool Execute(int& port, int& baud);

    TfrmComSelect& Form() { return *FForm; }

  private:
    std::unique_ptr<TfrmComSelect> FForm;
};

// Asks the user once, with no owner window: a TComSelectDialog made, run and freed.
bool SelectComPort(int& port, int& baud);

}  // namespace zarn
