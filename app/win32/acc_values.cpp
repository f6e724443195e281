// SPDX-License-Identifier: MIT
#include "app/win32/acc_values.h"

// The property ids and class ids are defined here, once, not linked in.
#include <initguid.h>
// After initguid.h:
#include <oleacc.h>

#include <algorithm>
#include <iterator>

#include "app/win32/win_ui.h"

namespace zarn::win {
namespace {

// UI Automation's LiveSetting, which IAccPropServices takes for a window
// (Windows 8 and later); the header that names it is not MinGW's.
DEFINE_GUID(kLiveSettingProperty, 0xc12bcd8e, 0x2a8e, 0x4950, 0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d,
            0x58, 0xeb);
constexpr LONG kLivePolite = 1;

}  // namespace

// Starts COM on the calling thread and asks it for the annotation service. Set and MakeLiveRegion
// test that pointer and return false without it, so a failure here costs the annotations and not
// the window.
TAccValues::TAccValues() {
    const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    FComStarted = SUCCEEDED(started);  // S_FALSE too: it must be matched all the same
    void* services = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IAccPropServices, &services))) {
        FServices = static_cast<IAccPropServices*>(services);
    }
}

TAccValues::~TAccValues() {
    if (FServices != nullptr) {
        // Each property this class sets on a window has to be in this list, or its annotation is
        // not cleared here. The service is released before CoUninitialize, as a COM pointer must
        // not be used after it.
        MSAAPROPID properties[] = {PROPID_ACC_VALUE, PROPID_ACC_DESCRIPTION,
                                   PROPID_ACC_KEYBOARDSHORTCUT, kLiveSettingProperty};
        for (HWND control : FAnnotated) {
            FServices->ClearHwndProps(control, OBJID_CLIENT, CHILDID_SELF, properties,
                                      static_cast<int>(std::size(properties)));
        }
        FServices->Release();
    }
    if (FComStarted) {
        CoUninitialize();
    }
}

bool TAccValues::SetValueText(HWND control, const std::string& text) {
    if (!Set(control, PROPID_ACC_VALUE, text)) {
        return false;
    }
    // Raised only once the new text is stored, so a screen reader that asks for the value on this
    // event gets the new one.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    return true;
}

bool TAccValues::SetDescription(HWND control, const std::string& text) {
    return Set(control, PROPID_ACC_DESCRIPTION, text);
}

bool TAccValues::MakeLiveRegion(HWND region) {
    if (FServices == nullptr) {
        return false;
    }
    // The live setting is a number, passed as a VT_I4 variant, while Set handles strings only;
    // hence the separate call and the same bookkeeping below.
    VARIANT polite{};
    polite.vt = VT_I4;
    polite.lVal = kLivePolite;
    if (FAILED(FServices->SetHwndProp(region, OBJID_CLIENT, CHILDID_SELF, kLiveSettingProperty,
                                      polite))) {
        return false;
    }
    if (std::find(FAnnotated.begin(), FAnnotated.end(), region) == FAnnotated.end()) {
        FAnnotated.push_back(region);
    }
    return true;
}

// The text goes in before the event, since a listener reads the region when the event reaches it.
// This path does not use the annotation service.
void TAccValues::Announce(HWND region, const std::string& text) {
    SetText(region, text);
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, region, OBJID_CLIENT, CHILDID_SELF);
}

bool TAccValues::SetShortcut(HWND control, const std::string& key) {
    return Set(control, PROPID_ACC_KEYBOARDSHORTCUT, key);
}

bool TAccValues::Set(HWND control, const GUID& property, const std::string& text) {
    if (FServices == nullptr) {
        return false;
    }
    const std::wstring wide = Widen(text);
    if (FAILED(FServices->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, property,
                                         wide.c_str()))) {
        return false;
    }
    // Reached only after the property was taken, and a window is listed once however often its
    // value changes, so the destructor clears it once.
    if (std::find(FAnnotated.begin(), FAnnotated.end(), control) == FAnnotated.end()) {
        FAnnotated.push_back(control);
    }
    return true;
}

}  // namespace zarn::win
