// SPDX-License-Identifier: MIT
// Every write that reaches an open port, one entry per write, while alive.
#pragma once

#include <string>

#include "serial/simple232.h"
#include "tests/support/wire_format.h"

namespace zarn::test {

class WriteLog {
  public:
    WriteLog() {
        SetComWriteObserver([this](const std::string& data) { writes.push_back(data); });
    }
    ~WriteLog() { SetComWriteObserver({}); }
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    std::string Joined() const { return test::Joined(writes); }

    Writes writes;
};

}  // namespace zarn::test
