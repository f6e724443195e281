// SPDX-License-Identifier: MIT
// The commands that act on the board (set, mute, sweep, reset) run through the
// controller's entry points: one place for what the control channel, a script
// and a MIDI controller may do, and for why one is refused.
#pragma once

#include <optional>
#include <string>

#include "control/command_language.h"

namespace zarn {

class TDelayController;
enum class TChangeSource;

// True for the verbs RunBoardCommand runs.
bool ActsOnBoard(TVerb verb);

// Runs `command` (one ActsOnBoard) as `source`; the reason when it is
// refused (start-up not done, a delay while the sweep runs, reset with no
// port), and nothing was sent.
std::optional<std::string> RunBoardCommand(TDelayController& controller, const TCommand& command,
                                           TChangeSource source);

// The words shared with every reply that refuses a command before start-up.
inline constexpr const char* kStartingUpReason = "the program is starting up";

}  // namespace zarn
