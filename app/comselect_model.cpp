// SPDX-License-Identifier: MIT
#include "app/comselect_model.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "app/strfuncs.h"
#include "board/link_ports.h"

namespace zarn {

// Turns a comma-separated port listing into list items and translates between ports or bauds and
// list indexes. TPortList::Fill replaces all three of its lists together; Listing and MissingText
// only read them, so both describe the latest Fill. The free functions keep no state between
// calls.
std::vector<TPortItem> PortItems(const std::string& listing) {
    std::vector<TPortItem> items;
    std::string list = listing;
    std::string head;
    while (!list.empty()) {
        SplitAtChar(list, ',', list, head);
        if (head.empty()) {
            continue;
        }
        int port = -1;
        const char* end = head.data() + head.size();
        const auto [stop, error] = std::from_chars(head.data(), end, port);
        // from_chars stops at the first non-digit without an error, so "3x" yields 3 and only the
        // stop test rejects it; "-1" parses too, hence the lower bound.
        if (error != std::errc{} || stop != end || port < 0 || port > UINT8_MAX) {
            continue;
        }
        items.push_back({"COM" + head, port});
    }
    return items;
}

int PortItemIndex(const std::vector<TPortItem>& items, int port) {
    if (items.empty()) {
        return kNoItem;
    }
    // Whole texts are compared, so port 1 does not match "COM10".
    const std::string wanted = "COM" + std::to_string(port);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].text == wanted) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

int BaudItemIndex(int baud) {
    if (baud == kNoBaud) {
        return kNoItem;
    }
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
        if (kBaudRates[i] == baud) {
            return static_cast<int>(i);
        }
    }
    return kNoItem;
}

void SelectionValues(const std::vector<TPortItem>& items, int portIndex, int baudIndex, int& port,
                     int& baud) {
    // Set first, as each index is checked on its own: portIndex -1 with baudIndex 6 gives port 1
    // and 9600.
    port = kFallbackPort;
    baud = kFallbackBaud;
    if (portIndex >= 0 && portIndex < static_cast<int>(items.size())) {
        port = items[static_cast<std::size_t>(portIndex)].port;
    }
    if (baudIndex >= 0 && baudIndex < static_cast<int>(kBaudRates.size())) {
        baud = kBaudRates[static_cast<std::size_t>(baudIndex)];
    }
}

void TPortList::Fill(std::vector<int> higher) {
    // Drops the previous Fill's refusals before ListLinkPorts receives the list.
    FRefused.clear();
    FItems = PortItems(ListLinkPorts(FRefused));
    FHigher = std::move(higher);
}

TPortListing TPortList::Listing() const {
    TPortListing listing{{}, FRefused, FHigher};
    for (const TPortItem& item : FItems) {
        listing.ports.push_back(item.port);
    }
    return listing;
}

std::string TPortList::MissingText() const {
    return MissingPortsText(FItems.empty(), FRefused, FHigher);
}

}  // namespace zarn
