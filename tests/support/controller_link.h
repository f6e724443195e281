// SPDX-License-Identifier: MIT
// The one way a test or a bench reaches a controller's link: its port's poll,
// what it holds and owes. Everything else goes through what a window uses.
#pragma once

#include "app/delay_controller.h"
#include "board/fpga_com_base.h"

namespace zarn {

// Only after FormCreate began: the link is made there.
inline TFPGACOMBase& LinkOf(TDelayController& controller) {
    return *controller.FLink;
}

}  // namespace zarn
