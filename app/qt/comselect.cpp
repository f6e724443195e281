#include "comselect.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "simple232.h"
#include "status_line.h"
#include "strfuncs.h"
#include "widgets.h"

namespace zarn {

namespace {

constexpr QRect kComPortLabelRect{8, 8, 57, 21};
constexpr QRect kBaudRateLabelRect{8, 40, 57, 21};
constexpr QRect kComPortListRect{80, 8, 89, 21};
constexpr QRect kBaudRateListRect{80, 40, 89, 21};
constexpr QRect kOkRect{8, 72, 75, 25};
constexpr QRect kCancelRect{96, 72, 75, 25};

// Shown in the port list while it holds no port; its items stay empty.
constexpr const char* kNoPortPlaceholder = "no port";

// Why ports are missing from the list, for its tooltip; empty when none is.
QString MissingPortsText(bool listEmpty, const std::vector<TComPortRefusal>& refused) {
    if (refused.empty()) {
        return listEmpty ? QStringLiteral("No serial device found.") : QString();
    }
    QString text =
        listEmpty ? QStringLiteral("No port can be opened:") : QStringLiteral("Not listed:");
    for (const TComPortRefusal& r : refused) {
        text += QStringLiteral("\n") + QString::fromStdString(PortProblemDetail(r.port, r.error));
    }
    return text;
}

QComboBox* MakeList(QWidget* parent, const QRect& place) {
    auto* list = new QComboBox(parent);  // not editable: pick only
    list->setGeometry(place);
    return list;
}

}  // namespace

TfrmComSelect::TfrmComSelect(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmComSelect"));
    setWindowTitle(QStringLiteral("Select COM Port"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(kComSelectFontPx);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setFixedSize(kComSelectWidth, kComSelectHeight);
    move(kComSelectLeft, kComSelectTop);

    lbComPort = MakeLabel(this, QStringLiteral("COM Port"), kComPortLabelRect);
    lbBaudRate = MakeLabel(this, QStringLiteral("Baudrate"), kBaudRateLabelRect);
    cbComPort = MakeList(this, kComPortListRect);
    cbBaudRate = MakeList(this, kBaudRateListRect);
    for (int rate : kBaudRates) {
        cbBaudRate->addItem(QString::number(rate));
    }
    btOK = MakeButton(this, QStringLiteral("OK"), kOkRect);
    btCancel = MakeButton(this, QStringLiteral("Cancel"), kCancelRect);
    // Enter means OK; Escape (QDialog's own handling) means Cancel.
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    lbComPort->setObjectName(QStringLiteral("lbComPort"));
    lbBaudRate->setObjectName(QStringLiteral("lbBaudRate"));
    cbComPort->setObjectName(QStringLiteral("cbComPort"));
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    btOK->setObjectName(QStringLiteral("btOK"));
    btCancel->setObjectName(QStringLiteral("btCancel"));

    FormCreate();
}

void TfrmComSelect::FormCreate() {
    cbComPort->clear();
    std::vector<TComPortRefusal> refused;
    std::string list = ListComPorts(refused);
    std::string head;
    while (!list.empty()) {
        SplitAtChar(list, ',', list, head);
        if (head.empty()) {
            continue;
        }
        bool isNumber = false;
        const int port = QString::fromStdString(head).toInt(&isNumber);
        if (!isNumber || port < 0 || port > UINT8_MAX) {
            continue;  // the listing only ever holds port numbers; never guess one
        }
        cbComPort->addItem(QStringLiteral("COM") + QString::fromStdString(head), port);
        const std::string device = ComPortDevice(static_cast<std::uint8_t>(port));
        if (!device.empty()) {
            cbComPort->setItemData(cbComPort->count() - 1, QString::fromStdString(device),
                                   Qt::ToolTipRole);
        }
    }
    cbComPort->setPlaceholderText(QString::fromLatin1(kNoPortPlaceholder));
    cbComPort->setToolTip(MissingPortsText(cbComPort->count() == 0, refused));
    cbBaudRate->setCurrentIndex(kDefaultBaudIndex);
}

void TfrmComSelect::SetSelection(int port, int baud) {
    const int portIndex = cbComPort->findText(QStringLiteral("COM%1").arg(port));
    // With an empty list index 0 selects nothing, which is what we want.
    cbComPort->setCurrentIndex(portIndex >= 0 ? portIndex : 0);
    if (baud != kNoBaud) {
        const int baudIndex = cbBaudRate->findText(QString::number(baud));
        if (baudIndex >= 0) {
            cbBaudRate->setCurrentIndex(baudIndex);
            cbBaudRate->setEnabled(false);
        }
    }
}

void TfrmComSelect::GetSelection(int& port, int& baud) const {
    port = kFallbackPort;
    baud = kFallbackBaud;
    if (cbComPort->currentIndex() >= 0) {
        port = cbComPort->currentData().toInt();
    }
    if (cbBaudRate->currentIndex() >= 0) {
        baud = cbBaudRate->currentText().toInt();
    }
}

TComSelectDialog::TComSelectDialog(QWidget* parent)
    : FForm(std::make_unique<TfrmComSelect>(parent)) {}

TComSelectDialog::~TComSelectDialog() = default;

bool TComSelectDialog::Execute(int& port, int& baud) {
    FForm->SetSelection(port, baud);
    const int result = FForm->exec();
    FForm->GetSelection(port, baud);
    return result == QDialog::Accepted;
}

bool SelectComPort(int& port, int& baud) {
    TComSelectDialog dialog;
    return dialog.Execute(port, baud);
}

}  // namespace zarn
