// SPDX-License-Identifier: MIT
// What a screen reader finds in the program's windows beyond Qt's own
// answers: the sliders in the units the user reads, the status line whole,
// the main window as a frame.
#pragma once

namespace zarn {

// Installs the program's accessibility factory; later calls do nothing.
// Call before the first window is made.
void InstallAccessibility();

}  // namespace zarn
