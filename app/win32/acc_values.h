// SPDX-License-Identifier: MIT
// What a screen reader reads as a control's value or description, where the
// control's own answer would mislead or say nothing: a trackbar tells its
// position, 625, where the user reads 375 ms; an empty list, nothing, where
// the user sees "no port". Set through Windows' accessibility annotations
// (IAccPropServices), which oleacc's answers for the control then carry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct IAccPropServices;

namespace zarn::win {

class TAccValues {
  public:
    // Starts COM on this thread, if it is not started yet.
    TAccValues();
    // Takes the annotations off again.
    ~TAccValues();
    TAccValues(const TAccValues&) = delete;
    TAccValues& operator=(const TAccValues&) = delete;

    // `text` is what `control` reads as its value from now on, and screen
    // readers are told it changed. False where the system keeps no
    // annotations (Wine has none), so the control's own value stands.
    bool SetValueText(HWND control, const std::string& text);
    // `text` is what `control` reads as its description from now on, when
    // asked: no event, as a slider's text changes with every step.
    bool SetDescription(HWND control, const std::string& text);
    // `region` (a static) is a polite live region: a screen reader says what
    // Announce puts there.
    bool MakeLiveRegion(HWND region);
    void Announce(HWND region, const std::string& text);
    // `key` ("Alt+R") is the keyboard shortcut `control` tells.
    bool SetShortcut(HWND control, const std::string& key);

  private:
    bool Set(HWND control, const GUID& property, const std::string& text);

    bool FComStarted = false;
    IAccPropServices* FServices = nullptr;
    std::vector<HWND> FAnnotated;
};

}  // namespace zarn::win
