// SPDX-License-Identifier: MIT
// Zarn Delay Demo on Windows: asks for the board's port, sets the board up,
// then runs the main window until it is closed, serving the control channel
// meanwhile. From a console also the client (--remote) and the run with no
// window (--headless).
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "app/win32/console_io.h"
#include "app/win32/delay_demo.h"
#include "app/win32/port_names.h"
#include "app/win32/win_ui.h"
#include "board/link_ports.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "control/exit_codes.h"
#include "control/headless_run.h"
#include "control/remote_client.h"
#include "event_loop/io_watch.h"
#include "event_loop/poll_timer.h"
#include "event_loop/poll_timer_win.h"
#include "midi/midi_link.h"
#include "midi/midi_port.h"
#include "winapi/system_library_win.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

namespace {

using zarn::kExitUsage;

constexpr const char* kHelp =
    "Usage: zarn-delay-demo [--port COMn] [--midi N|NAME] [--help] [--version]\n"
    "       zarn-delay-demo --midi list\n"
    "       zarn-delay-demo --remote [--json] COMMAND...|-\n"
    "       zarn-delay-demo --headless --port COMn [--script FILE|-]\n"
    "\n"
    "Two-line audio delay on the Zarn board over a serial link. At start it asks\n"
    "for the COM port the board is on; the list offers COM1 to COM9.\n"
    "\n"
    "  --port COMn  use COMn (COM1 to COM256, e.g. COM12) as COM1, the only\n"
    "               port, for this run: the way to a port above COM9\n"
    "  --midi N|NAME  take MIDI from input N (or the device NAME) and send\n"
    "               feedback to the output of the same name; a control's\n"
    "               right-click menu (or Ctrl+L) learns which knob moves it\n"
    "  --midi list  list the MIDI devices and exit\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Scripting and remote control, from a console (cmd, PowerShell):\n"
    "  --remote [--json] COMMAND...  send one command to the running program\n"
    "  --remote [--json] -           send the commands on stdin, one per line\n"
    "  --headless --port COMn [--script FILE|-]\n"
    "               run with no window: open COMn, set the board up, run the\n"
    "               script (or serve the control channel until Ctrl+C or the\n"
    "               console closes), wait for the line to drain, end\n"
    "Commands: set delay1|delay2 MS (0-1000), set wet PERCENT (0-100),\n"
    "mute on|off, sweep on|off, reset, get [NAME], status, wait MS, drain,\n"
    "observe|unobserve NAME|all. The running program serves them on the named\n"
    "pipe \\\\.\\pipe\\zarn-delay-demo-<your user's SID>, for you alone.\n"
    "\n"
    "Exit status: 0 done, 1 a command was refused or failed (--headless:\n"
    "FILE:LINE: why), 2 a command line that cannot be used or a script that\n"
    "cannot be read, 4 the port did not open (--headless), 5 the board is not\n"
    "responding (the line took nothing for 3 s), 6 no running program (--remote).\n";

// How long a closing console waits for the headless run to drain and end;
// Windows ends the process 5 s after the close anyway.
constexpr DWORD kCloseGraceMs = 4500;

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
    if (const HANDLE console = zarn::win::ConsoleHandle(stream); Write(console, text)) {
        return;
    }
    MessageBoxW(nullptr, zarn::win::Widen(text).c_str(), L"Zarn Delay Demo",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

// For the window: a line on stderr when there is one to see, never a box.
// The console is let go again, so that its Ctrl+C cannot end the window.
void TellConsole(const std::string& text) {
    const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
    if (Usable(given) && GetFileType(given) != FILE_TYPE_UNKNOWN) {
        Write(given, text);
    } else if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        const UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        Write(console.get(), text);
        FreeConsole();
    }
}

// Whole lines for TellConsole, for as long as the window runs: what MIDI
// finds wrong later (a settings file that cannot be written) too.
class TConsoleLines final : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            FLine += traits_type::to_char_type(c);
            if (c == '\n') {
                TellConsole(FLine);
                FLine.clear();
            }
        }
        return traits_type::not_eof(c);
    }

  private:
    std::string FLine;
};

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
    zarn::SetLinkPortOverride(zarn::ComPortPath(port));
    return -1;
}

struct TRunOptions {
    bool headless = false;
    bool portGiven = false;
    std::optional<std::string> script;  // a path, or "-" for stdin
    std::optional<std::string> midi;    // --midi's endpoint, or "list"
};

constexpr const char* kMidiList = "list";

// --midi list: the devices on stdout, or why there are none on stderr.
int ListMidiDevices() {
    zarn::win::TConsoleStreams console;
    const std::unique_ptr<zarn::TMidiPort> port = zarn::MakeMidiPort();
    return zarn::ListMidi(*port, console.Out(), console.Err());
}

// Handles the command line; -1 to go on and start the window (or the
// headless run), else the exit code.
int Arguments(TRunOptions& options) {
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
            options.portGiven = true;
            result = i + 1 < argc ? UsePort(argv[++i])
                                  : Refuse("--port needs a port, e.g. --port COM12");
        } else if (arg.rfind(L"--port=", 0) == 0) {
            options.portGiven = true;
            result = UsePort(arg.substr(std::wstring(L"--port=").size()));
        } else if (arg == L"--midi" || arg.rfind(L"--midi=", 0) == 0) {
            if (arg != L"--midi") {
                options.midi = zarn::win::Narrow(arg.substr(std::wstring(L"--midi=").size()));
            } else if (i + 1 < argc) {
                options.midi = zarn::win::Narrow(argv[++i]);
            }
            if (!options.midi || options.midi->empty()) {
                result = Refuse("--midi needs a MIDI input's number or name, or list");
            }
        } else if (arg == L"--headless") {
            options.headless = true;
        } else if (arg == L"--script") {
            if (i + 1 < argc) {
                options.script = zarn::win::Narrow(argv[++i]);
            } else {
                result = Refuse("--script needs a file, or - for stdin");
            }
        } else if (arg == L"--remote" || arg == L"--json") {
            result = Refuse(arg == L"--remote" ? "--remote must come first"
                                               : "--json goes with --remote");
        } else {
            result = Refuse("unknown argument '" + zarn::win::Narrow(arg) + "' (see --help)");
        }
    }
    LocalFree(argv);
    if (result == -1 && options.script && !options.headless) {
        result = Refuse("--script goes with --headless");
    }
    if (result == -1 && options.headless && !options.portGiven) {
        result = Refuse("--headless needs --port COMn");
    }
    if (result == -1 && options.headless && options.midi) {
        result = Refuse("--midi goes with the window, not with --headless");
    }
    if (result == -1 && options.midi == kMidiList) {
        result = ListMidiDevices();
    }
    return result;
}

// A --remote line runs the client; -1 when the line is no --remote one.
int Remote() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        args.push_back(zarn::win::Narrow(argv[i]));
    }
    LocalFree(argv);
    std::string refusal;
    const std::optional<zarn::TRemoteOptions> options = zarn::RemoteArguments(args, refusal);
    if (!options) {
        return -1;
    }
    if (!refusal.empty()) {
        return Refuse(refusal);
    }
    zarn::win::TConsoleStreams console;
    std::string why;
    const std::unique_ptr<zarn::TChannelStream> stream = zarn::TChannelStream::Connect(why);
    return zarn::RunRemote(*options, stream.get(), why, console.In(), console.Out(), console.Err());
}

// Ctrl+C, Ctrl+Break and a closing console reach the headless run through
// this event, which its message loop waits on; the handler runs on a thread
// of its own.
HANDLE gStopEvent = nullptr;
// Set once the headless run has ended, for a closing console to wait for.
HANDLE gDoneEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    SetEvent(gStopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning ends the process: let the line drain first.
        WaitForSingleObject(gDoneEvent, kCloseGraceMs);
    }
    return TRUE;
}

int Headless(const TRunOptions& options) {
    zarn::win::TConsoleStreams console;
    std::optional<std::string> script;
    std::string name;
    if (options.script) {
        name = zarn::ScriptName(*options.script);
        std::string text;
        const std::filesystem::path file(zarn::win::Widen(*options.script));
        if (!zarn::ReadScript(*options.script, file, console.In(), text)) {
            console.Err() << "zarn-delay-demo: cannot read the script " << name << "\n";
            return kExitUsage;
        }
        script = std::move(text);
    }
    const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    gStopEvent = stop.get();
    gDoneEvent = done.get();
    zarn::THeadlessRun run(
        std::move(script), name, [](int code) { PostQuitMessage(code); }, console.Out(),
        console.Err());
    const zarn::TIoWatch stopWatch(reinterpret_cast<std::intptr_t>(stop.get()),
                                   zarn::TIoWatch::TReady::Signalled, [&run, &stop] {
                                       ResetEvent(stop.get());
                                       run.Stop();
                                   });
    // Ctrl+C and the close button of the console it was started from come
    // to the processes attached to that console only. Found first as the
    // streams find it (attached when no handle was given), then attached for
    // redirected streams too.
    zarn::win::ConsoleHandle(STD_ERROR_HANDLE);
    AttachConsole(ATTACH_PARENT_PROCESS);
    // A program may be started with Ctrl+C ignored (a GUI program's default
    // under Wine): take it back, then handle it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // Once the loop runs, so that a run that ends at once (the port did not
    // open) can end the loop.
    zarn::TOneShotTimer start([&run] { run.Start(); });
    start.Start(0);
    const int code = zarn::win::RunMessageLoop({});
    console.Out().flush();
    console.Err().flush();
    SetEvent(done.get());
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
    zarn::win::SearchDllsInSystem32Only();
    // The client needs no window and no board.
    if (const int remote = Remote(); remote >= 0) {
        return remote;
    }
    TRunOptions options;
    const int early = Arguments(options);
    if (early >= 0) {
        return early;
    }
    if (options.headless) {
        return Headless(options);
    }
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // Before the window, whose MIDI writes here for as long as it runs.
    TConsoleLines consoleLines;
    std::ostream midiProblems(&consoleLines);
    zarn::TfrmMain frmMain;
    frmMain.FormCreate();  // runs the port dialog before the window shows
    // After the start-up: the channel's commands find the board set up. The
    // window runs on without it; a console started from, if any, is told.
    zarn::TControlHub hub(*frmMain.FController);
    zarn::TControlChannel channel(hub);
    if (!channel.Listen()) {
        TellConsole("zarn-delay-demo: control channel off: " + channel.Why() + "\n");
    }
    // MIDI too: a device that does not open is said once and the window runs
    // on without it.
    frmMain.StartMidi(options.midi, midiProblems);
    frmMain.Show(showCommand);
    return zarn::win::RunMessageLoop([&frmMain](MSG& msg) { return frmMain.PreTranslate(msg); });
}
