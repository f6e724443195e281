// SPDX-License-Identifier: MIT
// The simulator's port after its user is gone: a user killed with SIGKILL
// never clears the tty's exclusive flag, and a hang-up of the terminal side
// kills every descriptor on it, so nobody could open the port again while the
// simulator runs. It must be usable again, through the same link.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/sim/json_lite.h"
#include "tests/sim/sim_process.h"
#include "tests/sim/stream_builder.h"
#include "tests/support/port_holder.h"

namespace zarn::sim::test {
namespace {

using zarn::test::PortHolder;

constexpr auto kPatience = 10s;

std::string LinkTarget(const std::string& link) {
    char buf[256] = {};
    return ::readlink(link.c_str(), buf, sizeof buf - 1) > 0 ? std::string(buf) : std::string();
}

// Opens the port as a program does and finds no exclusive flag on it (root
// gets through the flag, but the program refuses such a port).
bool OpensFree(const std::string& link) {
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int exclusive = 1;
    const bool free = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
    ::close(fd);
    return free;
}

struct UserCase {
    const char* name;
    bool hangsUp;  // the user's port is hung up before it dies
    // The simulator reads nothing while another open and close come and the
    // user dies: the two closes in a row can reach it as one event.
    bool simulatorBusy;
};

class SimPortAfterUserTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(SimPortAfterUserTest, OpensAgainOnceTheUserIsKilled) {
    if (GetParam().hangsUp && ::geteuid() != 0) {
        GTEST_SKIP() << "only root may hang up a terminal (TIOCVHANGUP)";
    }
    TempDir dir;
    const std::string link = dir.File("com1");
    const std::string state = dir.File("board.json");
    SimProcess sim({"--pty", "--link", link, "--state-file", state, "--quiet"});
    ASSERT_TRUE(WaitFor([&] { return Exists(link) || !sim.Running(); }, kPatience));
    const std::string first = LinkTarget(link);
    ASSERT_FALSE(first.empty());

    // A user of the port in a process of its own: it makes the port exclusive,
    // as the program used to; with hangsUp it hangs the port up too, which
    // leaves every descriptor on it dead.
    PortHolder user(GetParam().hangsUp ? "hangup" : "excl", link);
    ASSERT_TRUE(user.Holds()) << "the user opened the port exclusively";
    EXPECT_FALSE(OpensFree(link)) << "held exclusively while the user lives";
    if (GetParam().simulatorBusy) {
        ASSERT_TRUE(sim.Stop());
        EXPECT_FALSE(OpensFree(link));
    }
    user.Kill();
    if (GetParam().simulatorBusy) {
        sim.Signal(SIGCONT);
    }

    EXPECT_TRUE(WaitFor([&] { return OpensFree(link); }, kPatience));
    EXPECT_EQ(LinkTarget(link) != first, GetParam().hangsUp)
        << "a hung-up port is replaced, a merely flagged one kept";

    // The board behind the port still listens.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string mute = Mute(true);
    ASSERT_EQ(::write(fd, mute.data(), mute.size()), static_cast<ssize_t>(mute.size()));
    EXPECT_TRUE(WaitFor(
        [&] {
            try {
                return ParseJson(ReadFile(state))["mute"].boolean;
            } catch (const std::exception&) {
                return false;  // not there yet
            }
        },
        kPatience));
    ::close(fd);
    EXPECT_TRUE(sim.Running());
}

INSTANTIATE_TEST_SUITE_P(Users, SimPortAfterUserTest,
                         ::testing::Values(UserCase{"Killed", false, false},
                                           UserCase{"KilledWithAHangUp", true, false},
                                           UserCase{"KilledWhileTheSimulatorWasBusy", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::sim::test
