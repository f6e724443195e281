// SPDX-License-Identifier: MIT
#include "app/qt/comselect.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/qt/accessibility.h"
#include "app/qt/widgets.h"
#include "app/status_line.h"
#include "board/link_ports.h"

namespace zarn {

namespace {

QComboBox* MakeList(QWidget* parent, const layout::TRect& place) {
    auto* list = new QComboBox(parent);  // not editable: pick only
    list->setGeometry(ToQRect(place));
    return list;
}

// The font a window manager draws titles in, as far as the desktop tells:
// its title font, bold as most title bars draw it.
QFont TitleBarFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    return font;
}

}  // namespace

int ComSelectWidth(const QFont& titleFont) {
    const int title =
        QFontMetrics(titleFont).horizontalAdvance(QString::fromLatin1(kComSelectCaption));
    return std::max(kComSelectWidth, title + layout::kTitleBarReserve);
}

TfrmComSelect::TfrmComSelect(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    InstallAccessibility();
    setObjectName(QStringLiteral("frmComSelect"));
    setWindowTitle(QString::fromLatin1(kComSelectCaption));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(layout::kComSelectFontPx);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    const int width = ComSelectWidth(TitleBarFont());
    const int extra = width - kComSelectWidth;
    setFixedSize(width, kComSelectHeight);
    move(layout::kComSelectLeft, layout::kComSelectTop);

    lbComPort =
        MakeLabel(this, QString::fromLatin1(kComPortCaption), ToQRect(layout::kComPortLabel));
    lbBaudRate =
        MakeLabel(this, QString::fromLatin1(kBaudRateCaption), ToQRect(layout::kBaudRateLabel));
    cbComPort = MakeList(this, layout::WidenedList(layout::kComPortList, extra));
    cbBaudRate = MakeList(this, layout::WidenedList(layout::kBaudRateList, extra));
    for (int rate : kBaudRates) {
        cbBaudRate->addItem(QString::number(rate));
    }
    // Each list is named by the label before it, for a screen reader too.
    lbComPort->setBuddy(cbComPort);
    lbBaudRate->setBuddy(cbBaudRate);
    btOK = MakeButton(this, QString::fromLatin1(kOkCaption), ToQRect(layout::kOk));
    btCancel =
        MakeButton(this, QString::fromLatin1(kCancelCaption), ToQRect(layout::MovedCancel(extra)));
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

    // Each entry the user moves to is said; Orca reads the box's value only
    // as the focus comes to it.
    FAnnouncer = new TAnnouncer(this);
    for (QComboBox* list : {cbComPort, cbBaudRate}) {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list] {
            if (isVisible() && list->hasFocus() && list->count() > 0) {
                FAnnouncer->Say(list->currentText());
            }
        });
    }

    FormCreate();
}

void TfrmComSelect::FormCreate() {
    cbComPort->clear();
    FPorts.Fill();
    for (const TPortItem& item : FPorts.Items()) {
        cbComPort->addItem(QString::fromStdString(item.text), item.port);
        const std::string device = LinkPortDevice(static_cast<std::uint8_t>(item.port));
        if (!device.empty()) {
            cbComPort->setItemData(cbComPort->count() - 1, QString::fromStdString(device),
                                   Qt::ToolTipRole);
        }
    }
    cbComPort->setPlaceholderText(QString::fromLatin1(kNoPortPlaceholder));
    const QString missing = QString::fromStdString(FPorts.MissingText());
    cbComPort->setToolTip(missing);
    // An empty list is heard as it is seen, "no port", and why.
    cbComPort->setAccessibleName(cbComPort->count() == 0 ? cbComPort->placeholderText()
                                                         : QString());
    cbComPort->setAccessibleDescription(missing);
    cbBaudRate->setCurrentIndex(kDefaultBaudIndex);
}

void TfrmComSelect::SetSelection(int port, int baud) {
    // With an empty list this selects nothing, which is what we want.
    cbComPort->setCurrentIndex(PortItemIndex(FPorts.Items(), port));
    const int baudIndex = BaudItemIndex(baud);
    if (baudIndex != kNoItem) {
        cbBaudRate->setCurrentIndex(baudIndex);
        cbBaudRate->setEnabled(false);
    }
}

void TfrmComSelect::GetSelection(int& port, int& baud) const {
    SelectionValues(FPorts.Items(), cbComPort->currentIndex(), cbBaudRate->currentIndex(), port,
                    baud);
}

bool TfrmComSelect::ShowModal() {
    return exec() == QDialog::Accepted;
}

bool SelectComPort(int& port, int& baud, TPortListing* listed) {
    return TComSelectDialog().Execute(port, baud, listed);
}

}  // namespace zarn
