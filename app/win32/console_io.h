// SPDX-License-Identifier: MIT
// Standard input, output and error for a GUI program started from a shell:
// a redirected stream (a pipe, a file, Wine's terminal) as it is given, else
// the console of the program that started this one, attached on first use.
// A program started from a shortcut has neither: its streams then take
// nothing and give nothing.
#pragma once

#include <windows.h>

#include <iosfwd>
#include <memory>

namespace zarn::win {

// STD_INPUT_HANDLE, STD_OUTPUT_HANDLE or STD_ERROR_HANDLE as found above;
// INVALID_HANDLE_VALUE when there is none.
HANDLE ConsoleHandle(DWORD which);

class TConsoleStreams {
  public:
    TConsoleStreams();
    ~TConsoleStreams();
    TConsoleStreams(const TConsoleStreams&) = delete;
    TConsoleStreams& operator=(const TConsoleStreams&) = delete;

    std::istream& In();
    std::ostream& Out();
    std::ostream& Err();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zarn::win
