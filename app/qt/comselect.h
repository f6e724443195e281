// The port selection dialog shown once at start: which COM port the board is on,
// and a baud-rate list the caller can preset and lock.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace zarn {

// Client area of the dialog and where it comes up on the screen.
inline constexpr int kComSelectWidth = 178;
inline constexpr int kComSelectHeight = 107;
inline constexpr int kComSelectLeft = 373;
inline constexpr int kComSelectTop = 257;
inline constexpr int kComSelectFontPx = 11;

// The rates offered, as the list shows them; FormCreate preselects kDefaultBaudIndex.
inline constexpr std::array<int, 11> kBaudRates = {110,  300,   600,   1200,  2400,  4800,
                                                   9600, 19200, 38400, 57600, 115200};
inline constexpr int kDefaultBaudIndex = 8;
// What GetSelection reports when a list has no selection.
inline constexpr int kFallbackPort = 1;
inline constexpr int kFallbackBaud = 38400;
// SetSelection's baud for "leave the baud list as it is".
inline constexpr int kNoBaud = -1;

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
