// SPDX-License-Identifier: MIT
// The measured side of the MIDI harness: the real main window with its MIDI
// link in this process, and a second MIDI client (the controller) that sends
// it control changes through the system's sequencer.
#pragma once

namespace zarn::bench {

// argv: --child latency|fader|drag --out FILE --timeline FILE [--samples N] [--idle-ms MS]
//       [--rate R] [--seconds S]
int RunMidiChild(int argc, char** argv);

}  // namespace zarn::bench
