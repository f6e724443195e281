// SPDX-License-Identifier: MIT
// zarn-delay-demo --remote: sends commands to the running program over the
// control channel and prints each answer, as text or as the JSON line itself.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

class TChannelStream;

struct TRemoteOptions {
    bool json = false;  // print the replies (and events) as the JSON lines they are
    // The command's words ("set", "wet", "40"); a single "-" reads one command
    // per line from `in` instead ('#' starts a comment).
    std::vector<std::string> words;
};

// The program's arguments (its name left out) when they make a --remote line,
// `[--json] --remote [--json] WORDS...`: everything after --remote is the
// command's, so a word may look like an option. None when they make no
// --remote line; the options, or in `refusal` why the line cannot be used.
std::optional<TRemoteOptions> RemoteArguments(const std::vector<std::string>& args,
                                              std::string& refusal);

// Runs the commands over `stream` and returns the exit status (exit_codes.h):
// the first refused command stops the run. A null `stream` means no program
// serves the channel; `why` says why.
int RunRemote(const TRemoteOptions& options, TChannelStream* stream, const std::string& why,
              std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zarn
