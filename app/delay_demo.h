// The program's main window: three sliders and three buttons on the delay engine.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QObject;
class QPushButton;
class QSlider;
class QTimer;

namespace zarn {

class TDelayEngine;
class TFPGACOMBase;
class TFPGAZarn;
class TWireClock;

inline constexpr int kMainWidth = 299;
inline constexpr int kMainHeight = 273;
inline constexpr int kMainFontPx = 11;
// The sweep's tick.
inline constexpr int kMainTimerMs = 10;
// Where FormCreate puts the sliders: 375 ms, 500 ms and 25 %.
inline constexpr int kStartDelay1Position = 625;
inline constexpr int kStartDelay2Position = 500;
inline constexpr int kStartWetPosition = 75;

class TfrmMain : public QWidget {
    Q_OBJECT

  public:
    // Asks for the port: in and out the port number and baud rate; true on OK.
    using PortSelector = std::function<bool(int& port, int& baud)>;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The start-up: asks for the port, connects, sets up the codecs, loads the
    // program and places the sliders. Call once, before the window is shown.
    void FormCreate(const PortSelector& selectPort);
    void FormCreate();  // with the real port dialog

    // Shared by the three sliders; Sender tells which one moved.
    void tbDelay1Change(QObject* Sender);
    // Reloads the program; when the port was lost since start-up (an adapter
    // pulled), first asks for the port again and sets the board up anew.
    void btResetClick();
    void btMuteClick();
    void btMoveClick();
    void tmMainTimer();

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
    QTimer* tmMain;

    // Made by FormCreate; null before it.
    std::unique_ptr<TFPGACOMBase> FLink;
    std::unique_ptr<TFPGAZarn> FDevice;
    std::unique_ptr<TDelayEngine> FEngine;

  private:
    using WireTime = std::chrono::steady_clock::time_point;

    // A slider's UpdateDelays: at once, unless the one before it is still
    // waiting for the line; then the latest position follows when that one
    // goes onto the line.
    void SendSliderDelays();
    void SendDelaysNow();
    void FlushSliderDelays();
    // Something just sent the current delays and wet level: nothing is owed.
    void DelaysSent();
    // Accounts the bytes handed to the port since the last call; returns when
    // the first of them goes onto the line.
    WireTime NoteSent();

    // Asks FSelectPort for the port and connects on OK; true when a port opened.
    bool AskAndConnect();
    // After a lost port: the port dialog again, connect, set up the codecs.
    void Reconnect();

    PortSelector FSelectPort;  // the one FormCreate asked with
    QTimer* FSendTimer = nullptr;
    std::unique_ptr<TWireClock> FWire;
    std::uint64_t FBytesNoted = 0;
    WireTime FSliderDelaysAt{};  // when the last slider UpdateDelays reaches the line
    bool FSliderDelaysOwed = false;
    bool FStarted = false;  // FormCreate done
};

}  // namespace zarn
