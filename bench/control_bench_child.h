// SPDX-License-Identifier: MIT
// The measured side of the control-channel harness: the real main window, its
// controller behind a control hub and the channel on this platform, in this
// process. The driver gives orders on standard input, one a line, and reads
// the answers on standard output.
#pragma once

namespace zarn::bench {

// argv: --child
int RunControlChild(int argc, char** argv);

}  // namespace zarn::bench
