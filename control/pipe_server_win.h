// SPDX-License-Identifier: MIT
// The Windows end of the control channel without the hub: a named pipe of the
// current user, served from the GUI thread's message loop. Reads and writes
// are overlapped with completion routines, which the loop's alertable wait
// runs, so any number of clients costs the loop no wait handle; only the one
// connect in progress is waited for, as an event (io_watch.h). Each
// connection has its own output queue, and nothing here ever blocks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "control/control_hub.h"

namespace zarn::win {

// Where the connections go: the hub, or a test's stand-in.
class TPeerSink {
  public:
    virtual ~TPeerSink() = default;
    virtual TSessionId Connect(TControlPeer& peer) = 0;
    virtual void Receive(TSessionId id, std::string_view bytes) = 0;
    virtual void Disconnect(TSessionId id) = 0;
};

// The pipe's name for the user who runs this process
// (\\.\pipe\zarn-delay-demo-<the user's SID>); empty, with `why`, when the
// process cannot tell its user.
std::wstring ControlPipeName(std::string& why);

// The words for a system error of the pipe, with its code.
std::string PipeErrorWords(DWORD error);

class TPipeServer {
  public:
    TPipeServer(std::wstring name, TPeerSink& sink);
    // Cancels and closes every connection without telling the sink.
    ~TPipeServer();
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;

    // Makes the first instance of the pipe (FILE_FLAG_FIRST_PIPE_INSTANCE,
    // remote clients rejected, a DACL for this user alone) and waits for
    // clients. False, with `why`, when another process has the name.
    bool Listen(std::string& why);
    std::size_t Connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn::win
