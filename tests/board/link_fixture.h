// SPDX-License-Identifier: MIT
// A pty opened as COM1 through a TFPGACOMBase, with the device at 0xF1 on it. Records
// every write the port sees, so tests can check the bytes at the far end and where
// one write ends and the next begins.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "board/fpga_com_base.h"
#include "board/fpga_zarn.h"
#include "serial/simple232.h"
#include "tests/support/link_stream.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wire_format.h"

namespace zarn::test {

class LinkFixture : public ::testing::Test {
  protected:
    static constexpr auto kQuiet = std::chrono::milliseconds(30);

    void SetUp() override {
        ports.Link(1, pty.SlavePath());
        ASSERT_TRUE(link.Connect(1));
        device.SetAddress(kZarnAddress);
        SetComWriteObserver([this](const std::string& data) { writes.push_back(data); });
    }

    void TearDown() override { SetComWriteObserver({}); }

    struct Captured {
        std::vector<std::string> writes;  // one element per write, in order
        std::string wire;                 // what reached the far end meanwhile
    };

    // Hands over the writes recorded since the last call and the bytes the far end
    // got for them, plus anything more that came (a test then sees the mismatch).
    Captured Take() {
        Captured c;
        c.writes.swap(writes);
        std::size_t total = 0;
        for (const std::string& w : c.writes) {
            total += w.size();
        }
        c.wire = pty.ReadExactly(total);
        c.wire += pty.ReadAvailable(kQuiet);
        return c;
    }

    PortDir ports;
    PtyPair pty;
    TFPGACOMBase link;
    TFPGAZarn device{link};
    std::vector<std::string> writes;
};

}  // namespace zarn::test
