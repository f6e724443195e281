// SPDX-License-Identifier: MIT
// Ports the program must not use: entries of the port directory that are no
// terminal, and terminals another process holds. The real port dialog does not
// list them, and a program told to use one anyway opens nothing, sends nothing
// and keeps working.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tests/support/pty_pair.h"

extern char** environ;

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

constexpr int kGoodPort = 1;
constexpr int kBadPort = 2;
constexpr int kHolderPatienceMs = 10000;

// A port_holder process; lets go of the port when destroyed or on Release.
class PortHolder {
  public:
    PortHolder(const std::string& mode, const std::string& target) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string path = ZARN_PORT_HOLDER;
        std::string m = mode;
        std::string t = target;
        char* argv[] = {path.data(), m.data(), t.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        answer_ = ReadAnswer();
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holds() const { return answer_ == "held"; }
    // Ends it as SIGKILL does: nothing of its own runs on the way out.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
        Release();
    }
    bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Tells it to let go and waits for it; its exit status.
    std::optional<int> Release() {
        if (toChild_ >= 0) {
            ::close(toChild_);
            toChild_ = -1;
        }
        if (fromChild_ >= 0) {
            ::close(fromChild_);
            fromChild_ = -1;
        }
        std::optional<int> status;
        if (pid_ > 0) {
            int s = 0;
            if (::waitpid(pid_, &s, 0) == pid_ && WIFEXITED(s)) {
                status = WEXITSTATUS(s);
            }
            pid_ = -1;
        }
        return status;
    }

  private:
    std::string ReadAnswer() {
        std::string line;
        while (fromChild_ >= 0) {
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, kHolderPatienceMs) <= 0) {
                break;
            }
            char c;
            if (::read(fromChild_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line.push_back(c);
        }
        return line;
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string answer_;
};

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
    EXPECT_FALSE(window.FController->FLink->Port().IsOpen());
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
    EXPECT_FALSE(window.FController->FLink->Port().IsOpen());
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
    EXPECT_FALSE(window.FController->FLink->Port().IsOpen());
    EXPECT_EQ(window.lbStatus()->text(), QStringLiteral("COM1 is in use by another program"));

    first.Kill();
    window.btResetClick();  // asks `choose` again
    EXPECT_TRUE(window.FController->FLink->Port().IsOpen());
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
    window.FormCreate([](int& /*port*/, int& /*baud*/) { return true; });
    ASSERT_TRUE(window.FController->FLink->Port().IsOpen());
    com1.ReadAvailable();
    {
        TfrmComSelect form;
        EXPECT_EQ(form.cbComPort->count(), 0);
    }
    EXPECT_FALSE(OpenComPort(2));
    EXPECT_TRUE(window.FController->FLink->Port().IsOpen())
        << "listing did not touch the open port";
    window.btMuteClick();
    EXPECT_FALSE(com1.ReadAvailable().empty()) << "and the open port still works";
    EXPECT_EQ(com2.ReadAvailable(), "");
}

}  // namespace
}  // namespace zarn::test
