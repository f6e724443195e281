// SPDX-License-Identifier: MIT
// What a screen reader reads of a control through its IAccessible: one text of
// the control itself, with the call's answer.
#pragma once

#include <windows.h>

#include <oleacc.h>

#include <string>

namespace zarn::test {

struct AccText {
    bool found = false;  // the control has an accessible object
    HRESULT result = E_FAIL;
    std::string text;  // empty when the call gave none
};

// One of IAccessible's text getters, e.g. &IAccessible::get_accName.
using AccGetter = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);

AccText ReadAccessible(HWND control, AccGetter get);

}  // namespace zarn::test
