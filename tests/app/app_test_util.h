// Helpers for the window tests: the write log, the expected byte streams built
// by hand from the board's frame format, and answering the modal port dialog.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "comselect.h"
#include "simple232.h"

namespace zarn::test {

using Writes = std::vector<std::string>;

// Every write that reaches an open port, one entry per write, while alive.
class WriteLog {
  public:
    WriteLog() {
        SetComWriteObserver([this](const std::string& data) { writes.push_back(data); });
    }
    ~WriteLog() { SetComWriteObserver({}); }
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    std::string Joined() const {
        std::string all;
        for (const auto& w : writes) {
            all += w;
        }
        return all;
    }

    Writes writes;
};

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

inline std::string Hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

// Empty when equal, else where the two write lists first part.
inline QString FirstDifference(const Writes& got, const Writes& want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            return QStringLiteral("write #%1 of %2: got [%3], want [%4]")
                .arg(i)
                .arg(want.size())
                .arg(QString::fromStdString(Hex(got[i])), QString::fromStdString(Hex(want[i])));
        }
    }
    if (got.size() != want.size()) {
        return QStringLiteral("got %1 writes, want %2").arg(got.size()).arg(want.size());
    }
    return {};
}

inline Writes Slice(const Writes& w, std::size_t from) {
    return from >= w.size() ? Writes{}
                            : Writes(w.begin() + static_cast<std::ptrdiff_t>(from), w.end());
}

// The board's wire format written out independently of the code under test.
namespace wire {

inline constexpr int kAddress = 0xF1;

inline std::string Escaped(const std::string& payload) {
    std::string out;
    for (char c : payload) {
        out.push_back(c);
        if (c == '\x1B') {
            out.push_back(c);
        }
    }
    return out;
}

inline std::string Le32(std::uint32_t v) {
    return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 24) & 0xFF)});
}

inline const std::string kStart = Bytes({0x1B, 0x00});
inline const std::string kEnd = Bytes({0x1B, 0x01});

// BeginWrite(address), one WriteWord per word, EndWrite: one write per call.
inline void Burst(Writes& w, std::uint16_t address, std::initializer_list<std::uint32_t> words) {
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, address >> 8, address & 0xFF})));
    for (auto word : words) {
        w.push_back(Escaped(Le32(word)));
    }
    w.push_back(kEnd);
}

// Two one-word bursts: the value to 0x2000, then the load word to 0x2020.
inline void Parameter(Writes& w, std::uint8_t index, std::uint32_t value) {
    // Each frame carries header and word as one payload: a single write.
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x00}) + Le32(value)));
    w.push_back(kEnd);
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x20, 0x20}) + Le32(0x00000100u | index)));
    w.push_back(kEnd);
}

inline Writes UpdateDelays(std::uint32_t d1, std::uint32_t d2, std::uint32_t wet) {
    Writes w;
    Burst(w, 0x600C, {d1});
    Burst(w, 0x602C, {d2});
    Parameter(w, 0, wet);
    return w;
}
inline const std::size_t kUpdateDelaysWrites = UpdateDelays(0, 0, 0).size();

inline Writes ProgramLoad(const std::vector<std::uint32_t>& program, std::uint32_t d1,
                          std::uint32_t d2, std::uint32_t wet) {
    Writes w;
    w.push_back(kStart);
    w.push_back(Escaped(Bytes({kAddress, 0x00, 0x00, 0x00})));
    for (auto word : program) {
        w.push_back(Escaped(Le32(word)));
    }
    w.push_back(kEnd);
    Burst(w, 0x6000, {0x00000000, 0x00000000, 0x0000FFFF, d1});
    Burst(w, 0x6020, {0x00020000, 0x00000000, 0x0000FFFF, d2});
    Parameter(w, 0, wet);
    return w;
}

inline std::string MuteFrame(bool muted) {
    return kStart + Bytes({kAddress, 0x02, 0x00, muted ? 0x01 : 0x00}) + kEnd;
}

inline std::string CodecRun(const std::string& states) {
    std::string run(1, '\x1B');
    for (char s : states) {
        run.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(s) & 0x0F)));
    }
    run.push_back('\x04');
    return run;
}

inline Writes Append(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace wire

inline constexpr int kDialogPollMs = 10;
inline constexpr int kDialogWaitMs = 20000;

// Acts on the port dialog from inside its modal loop, as the user would. The
// dialog is closed afterwards in any case, so a failed check cannot hang a test.
// Returns a flag that turns true once the dialog was seen.
inline std::shared_ptr<bool> AnswerPortDialog(std::function<void(TfrmComSelect&)> act) {
    auto seen = std::make_shared<bool>(false);
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, clock, seen] {
        auto* dialog = qobject_cast<TfrmComSelect*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (clock->elapsed() > kDialogWaitMs) {
                poll->stop();
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        *seen = true;
        act(*dialog);
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    poll->start(kDialogPollMs);
    return seen;
}

// Where a key would go: the focused control of the dialog, else the dialog.
inline QWidget* KeyTarget(QWidget& dialog) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && dialog.isAncestorOf(focus) ? focus : &dialog;
}

}  // namespace zarn::test
