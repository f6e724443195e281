// SPDX-License-Identifier: MIT
#include "app/status_line.h"

#include <cmath>
#include <cstdio>

#include "app/delay_engine.h"

namespace zarn {

namespace {

constexpr const char* kNoPortListedText = "No port found: press Reset to choose one";
constexpr const char* kDot = " \xC2\xB7 ";  // " · "
// Below this a delay is shown to a tenth of a millisecond.
constexpr double kWholeMsFrom = 100.0;

std::string PortName(int port) {
    return "COM" + std::to_string(port);
}

// The device as shown next to the port name: Windows' \\.\COM12 as COM12
// (where --port made it the program's COM1), and nothing where it only
// repeats the name (\\.\COM1 for COM1).
std::string DeviceShown(int port, const std::string& device) {
    const std::string windowsPrefix(kWindowsDevicePrefix);
    const std::string shown =
        device.rfind(windowsPrefix + "COM", 0) == 0 ? device.substr(windowsPrefix.size()) : device;
    return shown == PortName(port) ? std::string() : shown;
}

std::string PortWithDevice(int port, const std::string& device) {
    const std::string shown = DeviceShown(port, device);
    return shown.empty() ? PortName(port) : PortName(port) + " (" + shown + ")";
}

// What went wrong, as the end of a sentence about the port.
std::string FaultPhrase(const TPortError& error) {
    switch (error.fault) {
        case TPortFault::None:
            return "no fault";
        case TPortFault::NotFound:
            return "not found";
        case TPortFault::PermissionDenied:
            // Short enough for the status line in any font the window gets;
            // FaultAdvice says it whole. Windows reports a port it will not
            // share as in use, so this is the Linux story.
            return error.pseudoTerminal ? "permission denied"
                                        : "permission denied (not in dialout group?)";
        case TPortFault::InUse:
            return "in use by another program";
        case TPortFault::NotATerminal:
            return "not a serial port";
        case TPortFault::Gone:
            return "the device went away";
        case TPortFault::Other:
            break;
    }
    return "could not be opened";
}

// What the user can do about it, for the tooltip; empty where the phrase says it.
std::string FaultAdvice(const TPortError& error) {
    switch (error.fault) {
        case TPortFault::PermissionDenied:
            if (error.pseudoTerminal) {
                return "A pseudo-terminal opens only for the user who made it";
            }
            return "Is your user in the dialout group? (sudo adduser $USER dialout, then log in "
                   "again)";
        case TPortFault::InUse:
            return "Close the program that holds it, then press Reset";
        default:
            return {};
    }
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// "error 13": the system's code, so that a report can name it.
std::string CodeText(const TPortError& error) {
    return "error " + std::to_string(error.code);
}

// The system's words, unless the phrase already says them, and its code.
std::string WithMessage(const std::string& s, const TPortError& error) {
    std::string said;
    if (!error.message.empty() && Lower(s).find(Lower(error.message)) == std::string::npos) {
        said = error.message;
    }
    if (error.code != 0) {
        said += said.empty() ? CodeText(error) : ", " + CodeText(error);
    }
    return said.empty() ? s : s + " (" + said + ")";
}

std::string BoardText(const TStatusFacts& f) {
    return "board: " + DelayMsText(f.boardDelay1) + " / " + DelayMsText(f.boardDelay2);
}

// Only the delays that differ from their sliders are the sweep's.
std::string SweptDelaysDetail(const TStatusFacts& f) {
    const bool first = f.boardDelay1 != f.shownDelay1;
    const bool second = f.boardDelay2 != f.shownDelay2;
    if (first && second) {
        return "The board holds delays of " + DelayMsText(f.boardDelay1) + " and " +
               DelayMsText(f.boardDelay2) + " (" + std::to_string(f.boardDelay1) + " and " +
               std::to_string(f.boardDelay2) + " samples), not what the sliders show (" +
               DelayMsText(f.shownDelay1) + " and " + DelayMsText(f.shownDelay2) +
               "): the sweep set them, and a delay slider sends its own value once it moves. ";
    }
    const int which = first ? 1 : 2;
    const std::int32_t board = first ? f.boardDelay1 : f.boardDelay2;
    const std::int32_t shown = first ? f.shownDelay1 : f.shownDelay2;
    return "The board holds a Delay " + std::to_string(which) + " of " + DelayMsText(board) + " (" +
           std::to_string(board) + " samples), not the " + DelayMsText(shown) +
           " its slider shows: the sweep set it, and the slider sends its own value once it "
           "moves. ";
}

std::string LinkDetail(const TStatusFacts& f) {
    std::string d = "Connected to " + PortWithDevice(f.port, f.device);
    if (!f.lineSet) {
        return d + ", but the port refused " + std::to_string(f.baud) +
               " baud 8N1: it runs with the settings it had, which the board may not "
               "understand.";
    }
    return d + " at " + std::to_string(f.baud) + " baud, 8 data bits, no parity, one stop bit.";
}

}  // namespace

std::string DelayMsText(std::int32_t samples) {
    const double ms = DelayMs(samples);
    char text[32];
    if (std::fabs(ms) < kWholeMsFrom) {
        std::snprintf(text, sizeof text, "%.1f", ms);
    } else {
        std::snprintf(text, sizeof text, "%.0f", ms);
    }
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) {
        s.resize(s.size() - 2);
    }
    return s + " ms";
}

std::string PortProblemText(int port, const TPortError& error) {
    switch (error.fault) {
        case TPortFault::InUse:
            return PortName(port) + " is in use by another program";
        case TPortFault::NotFound:
            // The port went between the list and OK: the way on is another pick.
            return PortName(port) + " not found: press Reset to choose a port";
        default:
            return PortName(port) + ": " + FaultPhrase(error);
    }
}

std::string PortProblemDetail(int port, const TPortError& error) {
    const std::string advice = FaultAdvice(error);
    return WithMessage(PortWithDevice(port, error.device) + ": " + FaultPhrase(error), error) +
           (advice.empty() ? "" : ". " + advice);
}

std::string MissingPortsText(bool listEmpty, const std::vector<TComPortRefusal>& refused,
                             const std::vector<int>& higher) {
    std::string text;
    if (!refused.empty()) {
        text = listEmpty ? "No port can be opened:" : "Not listed:";
        // Two appends: "\n" + a temporary trips GCC 12's -Wrestrict at -O3.
        for (const TComPortRefusal& r : refused) {
            text += '\n';
            text += PortProblemDetail(r.port, r.error);
        }
    } else if (listEmpty) {
        text = higher.empty() ? "No serial device found."
                              : "No serial device from " + PortName(kFirstListedPort) + " to " +
                                    PortName(kLastListedPort) + ".";
    }
    for (int port : higher) {
        if (!text.empty()) {
            text += '\n';
        }
        text += PortName(port);
        text += " exists: start the program with --port ";
        text += PortName(port);
        text += " to use it.";
    }
    return text;
}

std::string MissingPortsText(const TPortListing& listing) {
    return MissingPortsText(listing.ports.empty(), listing.refused, listing.higher);
}

bool StatusIsLive(TLinkState link, bool stuck, std::int32_t boardDelay1, std::int32_t boardDelay2,
                  std::int32_t shownDelay1, std::int32_t shownDelay2) {
    return link == TLinkState::Connected && !stuck &&
           (boardDelay1 != shownDelay1 || boardDelay2 != shownDelay2);
}

// In order: no way to the board at all, then what the board holds when the
// sliders do not show it, then the connection itself.
TStatusLine ComposeStatus(const TStatusFacts& f) {
    switch (f.link) {
        case TLinkState::NoPort:
            return {"No port open: press Reset to choose one",
                    "No port was chosen, so nothing reaches the board. Reset asks for the port "
                    "again."};
        case TLinkState::Unlisted: {
            // The list's own reason, as its tooltip told it: the first port
            // refused, else that there is none.
            const TPortListing none;
            const TPortListing& list = f.emptyList ? *f.emptyList : none;
            return {list.refused.empty()
                        ? std::string(kNoPortListedText)
                        : PortProblemText(list.refused.front().port, list.refused.front().error),
                    MissingPortsText(list) +
                        "\nNothing reaches the board; Reset asks for the port again."};
        }
        case TLinkState::Refused:
            return {PortProblemText(f.port, f.error),
                    PortProblemDetail(f.port, f.error) +
                        ". Nothing reaches the board; Reset asks for the port again."};
        case TLinkState::Lost: {
            // After a failed try the error is that try's, told below.
            const bool coded = !f.retryPort && f.error.code != 0;
            std::string detail = PortWithDevice(f.port, f.device) + " went away" +
                                 (coded ? " (" + CodeText(f.error) + ")" : "") +
                                 "; nothing reaches the board. Once it is back, Reset asks for "
                                 "the port and sets the board up again.";
            if (f.emptyList) {
                detail += " The last try listed no port. " + MissingPortsText(*f.emptyList);
            } else if (f.retryPort) {
                detail += " The last try: " + PortProblemDetail(*f.retryPort, f.error) + ".";
            }
            return {PortName(f.port) + " was lost: plug it back in and press Reset", detail};
        }
        case TLinkState::Connected:
            break;
    }
    if (f.stuck) {
        return {std::string(kNotRespondingText) + " (" + PortName(f.port) + ")",
                "The board on " + PortWithDevice(f.port, f.device) +
                    " has taken nothing for a while. The window's settings reach it as soon as "
                    "it reads again. " +
                    LinkDetail(f)};
    }
    if (StatusIsLive(f.link, f.stuck, f.boardDelay1, f.boardDelay2, f.shownDelay1, f.shownDelay2)) {
        return {BoardText(f), SweptDelaysDetail(f) + LinkDetail(f), true};
    }
    const std::string shown = DeviceShown(f.port, f.device);
    std::string text = PortName(f.port);
    if (!shown.empty()) {
        text += kDot + shown;
    }
    text += kDot + (f.lineSet ? std::to_string(f.baud) + " 8N1" : std::string("speed not set"));
    return {text, LinkDetail(f)};
}

std::string JoinTooltip(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return first + second;
    }
    return first + "\n\n" + second;
}

std::string StatusTooltip(const std::string& text, const std::string& detail, bool cut) {
    return JoinTooltip(cut ? text : std::string(), detail);
}

}  // namespace zarn
