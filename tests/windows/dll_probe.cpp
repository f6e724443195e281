// SPDX-License-Identifier: MIT
// zarn_dll_probe NAME: loads the DLL NAME the way a careless program would
// (LoadLibraryW, the default search order with the .exe's folder first). The
// control for the planted-DLL check in tools/test-windows.sh: it shows that
// the marker DLL is found and run when a program does not guard against it.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: zarn_dll_probe NAME.dll\n", stderr);
        return 2;
    }
    const HMODULE module = LoadLibraryW(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "zarn_dll_probe: %ls not loaded (error %lu)\n", argv[1],
                     GetLastError());
        return 1;
    }
    FreeLibrary(module);
    return 0;
}
