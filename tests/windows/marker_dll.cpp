// SPDX-License-Identifier: MIT
// A stand-in for a planted DLL: loaded into a process, it leaves
// "<its own path>.loaded" behind. tools/test-windows.sh puts it beside
// zarn-delay-demo.exe as winmm.dll and setupapi.dll, where the program must
// never load it. It exports what a real winmm.dll would be asked for, so that
// a static import would bind to it and run it.
#include <windows.h>

#include <string>

extern "C" {

__declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT /*period*/) {
    return 0;
}

__declspec(dllexport) UINT WINAPI timeEndPeriod(UINT /*period*/) {
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            const std::wstring marker = std::wstring(path, n) + L".loaded";
            const HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}

}  // extern "C"
