// A pty opened as COM1 through a TFPGACOMBase, with the device at 0xF1 on it. Records
// every write the port sees, so tests can check the bytes at the far end and where
// one write ends and the next begins.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fpga_com_base.h"
#include "fpga_zarn.h"
#include "pty_pair.h"
#include "simple232.h"
#include "wire_format.h"

namespace zarn::test {

// "1B 00 F1" -> the three bytes; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
    return FromHex(hex);
}

// One element of the link's byte stream, as the board would take it apart.
struct StreamItem {
    enum class Kind { Frame, CodecRun };
    Kind kind;
    std::string body;  // the payload without escapes, or the line states (0..15)
};

// Splits a byte stream into frames and codec runs. Returns an error text for the
// first byte the stream grammar does not allow, or an empty text.
inline std::string ParseStream(const std::string& wire, std::vector<StreamItem>& items) {
    items.clear();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(wire[k]); };
    while (i < wire.size()) {
        if (at(i) != 0x1B || i + 1 >= wire.size()) {
            return "stray byte at " + std::to_string(i);
        }
        if (at(i + 1) == 0x00) {
            StreamItem frame{StreamItem::Kind::Frame, {}};
            i += 2;
            for (;;) {
                if (i >= wire.size()) {
                    return "frame not closed";
                }
                if (at(i) != 0x1B) {
                    frame.body.push_back(wire[i++]);
                    continue;
                }
                if (i + 1 >= wire.size()) {
                    return "lone escape at " + std::to_string(i);
                }
                if (at(i + 1) == 0x1B) {
                    frame.body.push_back('\x1B');
                    i += 2;
                } else if (at(i + 1) == 0x01) {
                    i += 2;
                    break;
                } else {
                    return "escape followed by " + ToHex(wire.substr(i + 1, 1)) + " at " +
                           std::to_string(i);
                }
            }
            if (frame.body.empty()) {
                return "frame without address";
            }
            items.push_back(std::move(frame));
        } else if (at(i + 1) >= 0x80 && at(i + 1) <= 0x8F) {
            StreamItem run{StreamItem::Kind::CodecRun, {}};
            ++i;
            while (i < wire.size() && at(i) >= 0x80 && at(i) <= 0x8F) {
                run.body.push_back(static_cast<char>(at(i) & 0x0F));
                ++i;
            }
            if (i >= wire.size() || at(i) != 0x04) {
                return "codec run not closed by 04";
            }
            ++i;
            items.push_back(std::move(run));
        } else {
            return "unknown sequence 1B " + ToHex(wire.substr(i + 1, 1)) + " at " +
                   std::to_string(i);
        }
    }
    return {};
}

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
