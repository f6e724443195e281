// SPDX-License-Identifier: MIT
// The program's main window on Qt: the widgets at their places, each event
// handed to the controller, and the controller's requests drawn.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "delay_controller.h"
#include "widgets.h"
#include "window_layout.h"

class QLabel;
class QEvent;
class QObject;
class QPushButton;
class QSlider;

namespace zarn {

using layout::kMainHeight;
using layout::kMainWidth;
using layout::kStatusTop;

class TfrmMain : public QWidget, public TDelayView {
    Q_OBJECT

  public:
    using PortSelector = TDelayController::PortSelector;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The start-up (the controller's): call once, before the window is shown.
    void FormCreate(const PortSelector& selectPort);
    void FormCreate();  // with the real port dialog

    // The widgets' events, forwarded.
    void tbDelay1Change(QObject* Sender);
    void btResetClick();
    void btMuteClick();
    void btMoveClick();

    QPushButton* btReset;
    QPushButton* btMute;
    QPushButton* btMove;
    QLabel* lbHdDel1;
    QLabel* lbHdDel2;
    QLabel* lbHdWet;
    QSlider* tbDelay1;
    QSlider* tbDelay2;
    QSlider* tbWet;
    QLabel* lbDel1;
    QLabel* lbDel2;
    QLabel* lbWet;
    TStatusLabel* lbStatus;
    TAnnouncer* FAnnouncer;

    std::unique_ptr<TDelayController> FController;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // TDelayView
    void ShowValues(const std::string& delay1, const std::string& delay2,
                    const std::string& wet) override;
    void ShowMuteCaption(const std::string& caption) override;
    void ShowMoveCaption(const std::string& caption) override;
    void EnableDelayControls(bool enabled) override;
    void PlaceSlider(TSlider slider, int position) override;
    bool SelectComPort(int& port, int& baud, std::optional<TPortListing>& listed) override;
    void ShowStatus(const std::string& text, const std::string& detail) override;
    void AnnounceStatus() override;
    void ShowHint(TControl control, const std::string& text) override;

    QSlider* Slider(TSlider slider) const;
    // A new caption on a shown button is news.
    void ShowCaption(QPushButton* button, const std::string& caption, const char* key);

    TControlTable<QWidget*> FControls;
};

}  // namespace zarn
