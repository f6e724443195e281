// SPDX-License-Identifier: MIT
// The main window's status line: what the program is connected to, why it is
// not, and what the board holds when that differs from what the sliders show.
// Composed from explicit facts in one place, in order of what matters most, so
// every window shows the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_error.h"
#include "serial/simple232.h"

namespace zarn {

inline constexpr const char* kNotRespondingText = "Board not responding";

enum class TLinkState {
    NoPort,     // no port chosen: the dialog was cancelled
    Refused,    // the chosen port would not open
    Unlisted,   // OK on an empty port list: no port the user saw to open
    Connected,  // a port is open
    Lost,       // the open port went away; stays so until a connect succeeds
};

// What a port dialog's list offered, and which ports it left out and why.
struct TPortListing {
    std::vector<int> ports;                // in the list, in its order
    std::vector<TComPortRefusal> refused;  // there, but would not open
    std::vector<int> higher;               // above COM9, which the list never offers
};

// What the status line is made from.
struct TStatusFacts {
    TLinkState link = TLinkState::NoPort;
    int port = 0;         // the port chosen, open or lost
    std::string device;   // its device, as the serial layer names it
    bool lineSet = true;  // Connected: the port took the speed and 8N1
    std::int32_t baud = 0;
    // Refused: why. Lost: why it went, or why the last try to get it back failed.
    TPortError error;
    // Lost: a try to connect again failed since, on this port.
    std::optional<int> retryPort;
    // Unlisted, or Lost when the last try found the list empty: what it showed.
    std::optional<TPortListing> emptyList;
    bool stuck = false;  // Connected: the line has taken nothing for the stall bound
    // What the board was last sent and what the sliders show, in samples.
    std::int32_t boardDelay1 = 0;
    std::int32_t boardDelay2 = 0;
    std::int32_t shownDelay1 = 0;
    std::int32_t shownDelay2 = 0;
};

struct TStatusLine {
    std::string text;    // one line, UTF-8
    std::string detail;  // the whole story, for its tooltip
    // A value that changes all the time (the board's delays during the sweep):
    // worth showing at a reading pace, not at every change.
    bool live = false;
    bool operator==(const TStatusLine&) const = default;
};

TStatusLine ComposeStatus(const TStatusFacts& facts);
// The status line's tooltip: all of `text` first when the line shows it cut
// short, then `detail`.
std::string StatusTooltip(const std::string& text, const std::string& detail, bool cut);
// A tooltip of two parts, a blank line between them; either alone when the
// other is empty.
std::string JoinTooltip(const std::string& first, const std::string& second);
// Whether ComposeStatus makes a live line of these facts, from the few that
// decide it: cheap enough to ask at every sweep tick.
bool StatusIsLive(TLinkState link, bool stuck, std::int32_t boardDelay1, std::int32_t boardDelay2,
                  std::int32_t shownDelay1, std::int32_t shownDelay2);

// A port that would not open, in a few words: "COM3 is in use by another program".
std::string PortProblemText(int port, const TPortError& error);
// The same with the device and the system's message, for a tooltip line.
std::string PortProblemDetail(int port, const TPortError& error);
// Why ports are missing from the port dialog's list, for the list's tooltip:
// each refused port with its device and the system's message, then each port
// above COM9 that exists (`higher`), which the list never offers, with how to
// use it; empty when nothing is missing.
std::string MissingPortsText(bool listEmpty, const std::vector<TComPortRefusal>& refused,
                             const std::vector<int>& higher = {});
std::string MissingPortsText(const TPortListing& listing);
// A delay in samples as the user reads it: "2.5 ms", "375 ms".
std::string DelayMsText(std::int32_t samples);

}  // namespace zarn
