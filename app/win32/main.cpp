// Zarn Delay Demo on Windows: asks for the board's port, sets the board up,
// then runs the main window until it is closed.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "delay_demo.h"
#include "poll_timer_win.h"
#include "system_library_win.h"
#include "win_ui.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: zarn-delay-demo [--help] [--version]\n"
    "\n"
    "Two-line audio delay on the Zarn board over a serial link. At start it asks\n"
    "for the COM port the board is on.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

// A GUI program has no console of its own: answers go to the one it was
// started from, if any.
void Answer(FILE* stream, const std::string& text) {
    if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        FILE* reopened = nullptr;
        freopen_s(&reopened, "CONOUT$", "w", stream);
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// Handles the command line; -1 to go on and start the window, else the exit code.
int Arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int result = -1;
    for (int i = 1; argv != nullptr && i < argc && result == -1; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            Answer(stdout, kHelp);
            result = 0;
        } else if (arg == L"--version") {
            Answer(stdout, std::string("zarn-delay-demo ") + ZARN_VERSION + "\n");
            result = 0;
        } else {
            Answer(stderr, "zarn-delay-demo: unknown argument '" + zarn::win::Narrow(arg) +
                               "' (see --help)\n");
            result = kExitUsage;
        }
    }
    LocalFree(argv);
    return result;
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
    zarn::win::SearchDllsInSystem32Only();
    const int early = Arguments();
    if (early >= 0) {
        return early;
    }
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    zarn::TfrmMain frmMain;
    frmMain.FormCreate();  // runs the port dialog before the window shows
    frmMain.Show(showCommand);
    return zarn::win::RunMessageLoop([&frmMain](MSG& msg) { return frmMain.PreTranslate(msg); });
}
