// SPDX-License-Identifier: MIT
// The rules of the port dialog that every face shares: the port list's items
// made from ListLinkPorts' text, what SetSelection selects and what
// GetSelection reports, and the list itself (TPortList). The faces only put
// the answers into their widgets.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/status_line.h"
#include "serial/simple232.h"

namespace zarn {

inline constexpr const char* kComSelectCaption = "Select COM Port";
inline constexpr const char* kComPortCaption = "COM Port";
inline constexpr const char* kBaudRateCaption = "Baudrate";
inline constexpr const char* kOkCaption = "OK";
inline constexpr const char* kCancelCaption = "Cancel";

// Shown in the port list while it holds no port; its items stay empty.
inline constexpr const char* kNoPortPlaceholder = "no port";

// The rates offered, as the list shows them; FormCreate preselects kDefaultBaudIndex.
inline constexpr std::array<int, 11> kBaudRates = {110,  300,   600,   1200,  2400,  4800,
                                                   9600, 19200, 38400, 57600, 115200};
inline constexpr int kDefaultBaudIndex = 8;
// What GetSelection reports when a list has no selection.
inline constexpr int kFallbackPort = 1;
inline constexpr int kFallbackBaud = 38400;
// SetSelection's baud for "leave the baud list as it is".
inline constexpr int kNoBaud = -1;
// A list index that selects nothing.
inline constexpr int kNoItem = -1;

// One entry of the port list: "COM3" with the port number 3 as its data.
struct TPortItem {
    std::string text;
    int port;
};

// The items for a port listing ("1,3,4"), in its order. Anything that is not
// a port number (0 to 255) is left out: the listing never holds one, and a
// port is never guessed.
std::vector<TPortItem> PortItems(const std::string& listing);

// SetSelection's port item: the one reading "COM<port>", else the first;
// kNoItem for an empty list.
int PortItemIndex(const std::vector<TPortItem>& items, int port);

// SetSelection's baud item: the index of `baud` in kBaudRates, kNoItem when
// it is kNoBaud or not offered (the list then keeps its selection and stays
// enabled).
int BaudItemIndex(int baud);

// GetSelection: the selected port's number and the selected rate, or the
// fallbacks where a list selects nothing.
void SelectionValues(const std::vector<TPortItem>& items, int portIndex, int baudIndex, int& port,
                     int& baud);

// What the port list offers, the one record of it: its items in their order,
// and the ports it leaves out and why. A face shows it and asks it.
class TPortList {
  public:
    // Lists the ports that open right now; `higher`: those above COM9 that
    // exist, which the list never offers.
    void Fill(std::vector<int> higher = {});

    const std::vector<TPortItem>& Items() const { return FItems; }
    // What the list offered and left out, for the controller.
    TPortListing Listing() const;
    // Why ports are missing, for the list's tooltip; empty when none is.
    std::string MissingText() const;

  private:
    std::vector<TPortItem> FItems;
    std::vector<TComPortRefusal> FRefused;
    std::vector<int> FHigher;
};

}  // namespace zarn
