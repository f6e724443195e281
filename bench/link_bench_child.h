// SPDX-License-Identifier: MIT
// The measured side of the link harness: the real main window (or a bare Qt
// window) in this process, driven through Qt Test as a user would, writing its
// own clock readings to a report file for the driver.
#pragma once

namespace zarn::bench {

// argv: --child SCENARIO --out FILE [--seconds S] [--rate R] [--sweep] [--no-probe]
int RunChild(int argc, char** argv);

}  // namespace zarn::bench
