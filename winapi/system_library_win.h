// SPDX-License-Identifier: MIT
// Windows DLLs that are not KnownDLLs, loaded at run time from System32 only:
// a DLL of the same name beside the .exe (a Downloads folder) is never run.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace zarn::win {

// Limits every later LoadLibrary of the process to System32. First thing in
// WinMain; without the call (before Windows 8 without KB2533623) nothing
// changes.
void SearchDllsInSystem32Only();

class TSystemLibrary {
  public:
    // `name` as in System32, e.g. L"winmm.dll". Loaded() is false where the
    // DLL or the System32-only search is missing.
    explicit TSystemLibrary(const wchar_t* name);

    bool Loaded() const { return module_ != nullptr; }

    // The function `name` as type Fn, nullptr where there is none.
    template <typename Fn>
    Fn Function(const char* name) const {
        static_assert(std::is_pointer_v<Fn>);
        return module_ ? reinterpret_cast<Fn>(
                             reinterpret_cast<void*>(GetProcAddress(module_.get(), name)))
                       : nullptr;
    }

  private:
    struct Unloader {
        void operator()(HMODULE m) const { FreeLibrary(m); }
    };
    std::unique_ptr<std::remove_pointer_t<HMODULE>, Unloader> module_;
};

}  // namespace zarn::win
