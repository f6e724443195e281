// SPDX-License-Identifier: MIT
// zarn-delay-demo --headless: the program with no window. Opens COM1 (the
// --port device), sends the start-up stream as the window would, serves the
// control channel, runs the script's commands one by one and ends once the
// script has run and the line has drained. Toolkit-free: the face runs the
// event loop and ends it when `quit` is called.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace zarn {

class TControlHub;
class TDelayController;

// The script a --script argument names, read whole: from `in` for "-", else
// from `file` (the argument as the platform spells a path). False when it
// cannot be read; errno tells why.
bool ReadScript(const std::string& argument, const std::filesystem::path& file, std::istream& in,
                std::string& text);
// How messages name it: "stdin" for "-".
std::string ScriptName(const std::string& argument);

class THeadlessRun {
  public:
    using Quit = std::function<void(int exitCode)>;

    // `script`: its text, and its name for messages ("demo.zarn", "stdin");
    // none to run until Stop. What `get` and `status` lines answer goes to
    // `out`, as --remote prints it; messages go to `err`.
    THeadlessRun(std::optional<std::string> script, std::string scriptName, Quit quit,
                 std::ostream& out, std::ostream& err);
    ~THeadlessRun();
    THeadlessRun(const THeadlessRun&) = delete;
    THeadlessRun& operator=(const THeadlessRun&) = delete;

    // Call once the event loop is about to run: opens the port and sends the
    // start-up stream (quits with kExitPortFailed when the port does not open),
    // then starts the script.
    void Start();
    // SIGINT, SIGTERM, a closed console: lets the line drain (bounded), then quits.
    void Stop();

    TControlHub& Hub();
    TDelayController& Controller();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn
