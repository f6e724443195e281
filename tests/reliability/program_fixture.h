// SPDX-License-Identifier: MIT
// The whole program on a pseudo-terminal linked as COM1, started through
// FormCreate and sweeping, with a board peer that keeps reading its output.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/qt/delay_demo.h"
#include "board/fpga_com_base.h"
#include "serial/simple232.h"
#include "tests/app/app_test_util.h"
#include "tests/reliability/board_peer.h"
#include "tests/reliability/reliability_util.h"
#include "tests/support/controller_link.h"
#include "tests/support/pty_pair.h"

namespace zarn::test {

// Answers the port dialog with its preset: OK on COM1.
inline bool AcceptPreset(int& /*port*/, int& /*baud*/) {
    return true;
}

class SweepingProgram : public ::testing::Test {
  protected:
    void SetUp() override { Start(); }
    void TearDown() override { window_.reset(); }
    // How the board reads the program's output.
    virtual BoardPeer::ReadPace Pace() const { return {}; }

    void Start() {
        dir_.Link(1, com1_.SlavePath());
        window_ = std::make_unique<TfrmMain>();
        window_->FormCreate(AcceptPreset);
        ASSERT_TRUE(Port().IsOpen());
        startup_ = com1_.ReadAvailable();
        ASSERT_EQ(startup_, log_.Joined()) << "the start-up stream came whole";
        log_.writes.clear();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        board_.StartReading(Pace());
        QTest::mouseClick(window_->btMove(), Qt::LeftButton);
        ASSERT_EQ(window_->btMove()->text(), QStringLiteral("Stop"));
    }

    TSimple232& Port() { return LinkOf(*window_->FController).Port(); }

    // Runs the event loop until the board has read at least n bytes of the sweep.
    bool SweepFor(std::size_t n) {
        return WaitUntil([&] { return board_.ReceivedSize() >= n; });
    }

    PortDir dir_;
    PtyPair com1_;
    WriteLog log_;
    BoardPeer board_{com1_};
    std::string startup_;
    std::unique_ptr<TfrmMain> window_;
};

}  // namespace zarn::test
