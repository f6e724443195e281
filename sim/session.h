// SPDX-License-Identifier: MIT
// Where the bytes come from: a captured stream, or a pseudo-terminal served
// until a stop signal. Both feed the simulator and return at the end.
#pragma once

#include <string>

#include "sim/pty_link.h"
#include "sim/recording.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim/stop_signal.h"

namespace zarn::sim {

// Opens options.input ("-" = stdin) and refuses options that do not fit what
// it holds (--clock for a raw capture, --baud for a recording).
bool OpenCapture(const SimOptions& options, CaptureReader& input, std::string& error);
// Reads the capture to its end: a raw one paced by options.baud, a recording
// with its times.
bool RunInputSession(const SimOptions& options, CaptureReader& input, Simulator& simulator,
                     const StopSignal& stop, std::string& error);
// Opens the pseudo-terminal and makes options.link: before any output is
// opened, so that a refused link costs no file.
bool OpenPty(const SimOptions& options, PtyLink& pty, std::string& error);
// Serves the pseudo-terminal (and options.link) until `stop` is raised.
bool RunPtySession(const SimOptions& options, PtyLink& pty, Simulator& simulator,
                   const StopSignal& stop, std::string& error);

}  // namespace zarn::sim
