// SPDX-License-Identifier: MIT
#include "tests/windows/acc_read.h"

#include "winapi/utf8_win.h"

namespace zarn::test {

// Asks the control's client-area accessible object for one text about itself; without such an
// object the defaults come back, found still false.
AccText ReadAccessible(HWND control, AccGetter get) {
    AccText read;
    void* object = nullptr;
    if (AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   &object) != S_OK) {
        return read;
    }
    read.found = true;
    auto* acc = static_cast<IAccessible*>(object);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    read.result = (acc->*get)(self, &text);
    // Copied before the BSTR is freed; a getter that gave no string yields empty text.
    read.text = win::Narrow(text != nullptr ? text : L"");
    SysFreeString(text);
    acc->Release();
    return read;
}

}  // namespace zarn::test
