// SPDX-License-Identifier: MIT
#include "winapi/system_library_win.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace zarn::win {

void SearchDllsInSystem32Only() {
    // Looked up, so that the program still starts where kernel32 lacks it.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    // kernel32 is mapped in every Win32 process, so a handle without a reference of its own is
    // enough and needs no FreeLibrary.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefault =
        kernel32 == nullptr ? nullptr
                            : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                  GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefault != nullptr) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

// A Windows that does not know the search flag refuses the call, which leaves module_ null rather
// than falling back to the usual search order.
TSystemLibrary::TSystemLibrary(const wchar_t* name)
    : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

}  // namespace zarn::win
