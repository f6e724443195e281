// Where the bytes come from: a captured stream, or a pseudo-terminal served
// until a stop signal. Both feed the simulator and return at the end.
#pragma once

#include <string>

#include "sim_options.h"
#include "simulator.h"
#include "stop_signal.h"

namespace zarn::sim {

// Reads options.input ("-" = stdin) to its end, paced by options.baud.
bool RunInputSession(const SimOptions& options, Simulator& simulator, const StopSignal& stop,
                     std::string& error);
// Serves a pseudo-terminal (and options.link) until `stop` is raised.
bool RunPtySession(const SimOptions& options, Simulator& simulator, const StopSignal& stop,
                   std::string& error);

}  // namespace zarn::sim
