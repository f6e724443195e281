// SPDX-License-Identifier: MIT
// Zarn Delay Demo on Windows: asks for the board's port, sets the board up,
// then runs the main window until it is closed.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "delay_demo.h"
#include "poll_timer_win.h"
#include "port_names.h"
#include "simple232.h"
#include "system_library_win.h"
#include "win_ui.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: zarn-delay-demo [--port COMn] [--help] [--version]\n"
    "\n"
    "Two-line audio delay on the Zarn board over a serial link. At start it asks\n"
    "for the COM port the board is on; the list offers COM1 to COM9.\n"
    "\n"
    "  --port COMn  use COMn (COM1 to COM256, e.g. COM12) as COM1, the only\n"
    "               port, for this run: the way to a port above COM9\n"
    "  --help       this text\n"
    "  --version    the program's version\n";

bool Usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (Usable(h)) {
            CloseHandle(h);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool Write(HANDLE h, const std::string& text) {
    DWORD written = 0;
    return Usable(h) &&
           WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
           written == text.size();
}

// A GUI program has no console of its own. An answer goes where its caller
// reads it: a redirected stream (a pipe, a file), else the console it was
// started from, else a message box, as for a shortcut with a bad argument.
void Answer(DWORD stream, const std::string& text, bool isError) {
    const HANDLE given = GetStdHandle(stream);
    const DWORD type = Usable(given) ? GetFileType(given) : FILE_TYPE_UNKNOWN;
    if ((type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) && Write(given, text)) {
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        const UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        if (Write(console.get(), text)) {
            return;
        }
    }
    MessageBoxW(nullptr, zarn::win::Widen(text).c_str(), L"Zarn Delay Demo",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

int Refuse(const std::string& why) {
    Answer(STD_ERROR_HANDLE, "zarn-delay-demo: " + why + "\n", true);
    return kExitUsage;
}

// --port COMn: COMn becomes COM1, the only port. An exit code when it cannot.
int UsePort(const std::wstring& value) {
    const std::string name = zarn::win::Narrow(value);
    const int port = zarn::ComPortNumber(name);
    if (port == 0) {
        return Refuse("--port: not a COM port: '" + name + "' (COM1 to COM256, e.g. --port COM12)");
    }
    if (!zarn::ComPortExists(port)) {
        return Refuse("--port: no such port: COM" + std::to_string(port));
    }
    zarn::SetComPortOverride(zarn::ComPortPath(port));
    return -1;
}

// Handles the command line; -1 to go on and start the window, else the exit code.
int Arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int result = -1;
    for (int i = 1; argv != nullptr && i < argc && result == -1; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            Answer(STD_OUTPUT_HANDLE, kHelp, false);
            result = 0;
        } else if (arg == L"--version") {
            Answer(STD_OUTPUT_HANDLE, std::string("zarn-delay-demo ") + ZARN_VERSION + "\n", false);
            result = 0;
        } else if (arg == L"--port") {
            result = i + 1 < argc ? UsePort(argv[++i])
                                  : Refuse("--port needs a port, e.g. --port COM12");
        } else if (arg.rfind(L"--port=", 0) == 0) {
            result = UsePort(arg.substr(std::wstring(L"--port=").size()));
        } else {
            result = Refuse("unknown argument '" + zarn::win::Narrow(arg) + "' (see --help)");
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
