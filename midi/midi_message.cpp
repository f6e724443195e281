// SPDX-License-Identifier: MIT
#include "midi_message.h"

namespace zarn {

std::vector<TMidiMessage> TMidiDecoder::Feed(std::string_view) {
    return {};
}

void TMidiDecoder::Reset() {
    FStatus = 0;
    FHave = 0;
}

std::string EncodeMessage(const TMidiMessage&) {
    return {};
}

std::string ShortMessageBytes(std::uint32_t) {
    return {};
}

std::uint32_t PackShortMessage(const TMidiMessage&) {
    return 0;
}

}  // namespace zarn
