// SPDX-License-Identifier: MIT
// Ports the program must not use: entries of the port directory that are no
// terminal, and terminals another process holds. The real port dialog does not
// list them, and a program told to use one anyway opens nothing, sends nothing
// and keeps working.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/qt/comselect.h"
#include "app/qt/delay_demo.h"
#include "board/fpga_com_base.h"
#include "serial/simple232.h"
#include "tests/app/app_test_util.h"
#include "tests/reliability/reliability_util.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

constexpr int kGoodPort = 1;
constexpr int kBadPort = 2;

// What a case leaves in the port directory as COM2, and what keeps it there.
struct Entry {
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::unique_ptr<PortHolder> holder;
};

struct RefusedCase {
    const char* name;
    std::function<void(PortDir&, Entry&)> make;
    bool permissionsOnly = false;  // stopped by file permissions alone
};

PtyPair& NewPty(PortDir& dir, Entry& e) {
    e.ptys.push_back(std::make_unique<PtyPair>());
    dir.Link(kBadPort, e.ptys.back()->SlavePath());
    return *e.ptys.back();
}

void HeldBy(const char* mode, PortDir& dir, Entry& e) {
    PtyPair& pty = NewPty(dir, e);
    const std::string target =
        std::string(mode) == "serial" ? std::to_string(kBadPort) : pty.SlavePath();
    e.holder = std::make_unique<PortHolder>(mode, target);
}

const RefusedCase kRefusedCases[] = {
    {"RegularFile",
     [](PortDir& d, Entry&) { std::ofstream(d.EntryPath(kBadPort)) << "not a port\n"; }},
    {"Directory",
     [](PortDir& d, Entry&) { std::filesystem::create_directory(d.EntryPath(kBadPort)); }},
    {"DevNull", [](PortDir& d, Entry&) { d.Link(kBadPort, "/dev/null"); }},
    {"PtyMultiplexer", [](PortDir& d, Entry&) { d.Link(kBadPort, "/dev/ptmx"); }},
    {"DanglingLink", [](PortDir& d, Entry&) { d.Link(kBadPort, d.Path() + "/unplugged"); }},
    {"Unreadable", [](PortDir& d, Entry& e) { ::chmod(NewPty(d, e).SlavePath().c_str(), 0); },
     true},
    {"HeldByAnotherInstance", [](PortDir& d, Entry& e) { HeldBy("serial", d, e); }},
    {"HeldWithALock", [](PortDir& d, Entry& e) { HeldBy("flock", d, e); }},
    {"HeldExclusive", [](PortDir& d, Entry& e) { HeldBy("excl", d, e); }},
};

class RefusedPortTest : public ::testing::TestWithParam<RefusedCase> {
  protected:
    void SetUp() override {
        if (GetParam().permissionsOnly && ::geteuid() == 0) {
            GTEST_SKIP() << "file permissions do not stop root";
        }
        dir_.Link(kGoodPort, good_.SlavePath());
        GetParam().make(dir_, entry_);
        if (entry_.holder) {
            ASSERT_TRUE(entry_.holder->Holds()) << "the other process got the port";
        }
    }

    PortDir dir_;
    PtyPair good_;
    Entry entry_;
};

TEST_P(RefusedPortTest, IsNotListedAndAProgramToldToUseItSendsNothing) {
    {
        TfrmComSelect form;
        ASSERT_EQ(form.cbComPort->count(), 1) << "only the free terminal is offered";
        EXPECT_EQ(form.cbComPort->itemText(0), QStringLiteral("COM1"));
        EXPECT_EQ(form.cbComPort->itemData(0).toInt(), kGoodPort);
    }

    WriteLog log;
    TfrmMain window;
    window.FormCreate([](int& port, int& /*baud*/) {
        port = kBadPort;
        return true;
    });
    EXPECT_FALSE(window.FController->PortOpen());
    QTest::mouseClick(window.btMute(), Qt::LeftButton);
    QTest::mouseClick(window.btMove(), Qt::LeftButton);
    RunEventLoop(100ms);
    EXPECT_TRUE(log.writes.empty()) << "nothing is sent anywhere";
    EXPECT_EQ(good_.ReadAvailable(), "");
    for (const auto& pty : entry_.ptys) {
        EXPECT_EQ(pty->ReadAvailable(), "") << "nothing reached the refused terminal";
    }

    if (entry_.holder) {
        EXPECT_TRUE(entry_.holder->Alive()) << "the other process still holds its port";
        EXPECT_EQ(entry_.holder->Release(), std::optional<int>(0));
        EXPECT_EQ(ListComPorts(), "1,2") << "once let go, the port is free again";
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, RefusedPortTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The list is a snapshot: a port taken by another program while the dialog is
// up is refused when the user presses OK, and the program goes on without it.
TEST(PortTakenWhileDialogIsUpTest, OkOpensNothingAndSendsNothing) {
    PortDir dir;
    PtyPair com1;
    dir.Link(kGoodPort, com1.SlavePath());
    WriteLog log;
    TfrmMain window;
    QString listed;
    std::unique_ptr<PortHolder> holder;
    auto seen = AnswerPortDialog([&](TfrmComSelect& form) {
        listed = form.cbComPort->currentText();
        holder = std::make_unique<PortHolder>("serial", std::to_string(kGoodPort));
        QTest::mouseClick(form.btOK, Qt::LeftButton);
    });
    window.FormCreate();
    ASSERT_TRUE(*seen);
    EXPECT_EQ(listed, QStringLiteral("COM1"));
    ASSERT_TRUE(holder && holder->Holds());
    EXPECT_FALSE(window.FController->PortOpen());
    EXPECT_EQ(window.lbWet()->text(), QStringLiteral("25 %")) << "start-up went on";
    RunEventLoop(100ms);
    EXPECT_TRUE(log.writes.empty());
    EXPECT_EQ(com1.ReadAvailable(), "");
    EXPECT_TRUE(holder->Alive());
}

// The claim dies with its holder: a program killed while it holds the port
// (nothing of its own runs on the way out) leaves it free for the next one,
// which until then is told the port is in use.
TEST(PortHolderKilledTest, SecondProgramIsToldInUseThenOpensOnceTheFirstIsKilled) {
    PortDir dir;
    PtyPair com1;
    dir.Link(kGoodPort, com1.SlavePath());
    PortHolder first("serial", std::to_string(kGoodPort));
    ASSERT_TRUE(first.Holds());

    TfrmMain window;
    const auto choose = [](int& port, int& /*baud*/) {
        port = kGoodPort;
        return true;
    };
    window.FormCreate(choose);
    EXPECT_FALSE(window.FController->PortOpen());
    EXPECT_EQ(window.lbStatus()->text(), QStringLiteral("COM1 is in use by another program"));

    first.Kill();
    window.btResetClick();  // asks `choose` again
    EXPECT_TRUE(window.FController->PortOpen());
    EXPECT_TRUE(window.lbStatus()->text().startsWith(QStringLiteral("COM1 · ")))
        << window.lbStatus()->text().toStdString();
}

// One port per process: while the program holds COM1 a dialog lists nothing,
// not even another free terminal, and that terminal cannot be opened.
TEST(PortHeldByThisProcessTest, DialogListsNothingAndNoSecondPortOpens) {
    PortDir dir;
    PtyPair com1;
    PtyPair com2;
    dir.Link(1, com1.SlavePath());
    dir.Link(2, com2.SlavePath());
    TfrmMain window;
    window.FormCreate(AcceptDialog);
    ASSERT_TRUE(window.FController->PortOpen());
    com1.ReadAvailable();
    {
        TfrmComSelect form;
        EXPECT_EQ(form.cbComPort->count(), 0);
    }
    EXPECT_FALSE(OpenComPort(2));
    EXPECT_TRUE(window.FController->PortOpen()) << "listing did not touch the open port";
    window.btMuteClick();
    EXPECT_FALSE(com1.ReadAvailable().empty()) << "and the open port still works";
    EXPECT_EQ(com2.ReadAvailable(), "");
}

}  // namespace
}  // namespace zarn::test
