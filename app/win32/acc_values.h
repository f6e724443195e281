// What a screen reader reads as a control's value, where the control's own
// answer would mislead: a trackbar tells its position, 625, where the user
// reads 375 ms. Set through Windows' accessibility annotations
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

  private:
    bool FComStarted = false;
    IAccPropServices* FServices = nullptr;
    std::vector<HWND> FAnnotated;
};

}  // namespace zarn::win
