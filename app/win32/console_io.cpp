// SPDX-License-Identifier: MIT
// The streams of console_io.h.
#include "app/win32/console_io.h"

#include <array>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "winapi/utf8_win.h"

namespace zarn::win {
namespace {

constexpr std::size_t kInChunk = 4096;

// GetStdHandle gives null where the process has no such stream and INVALID_HANDLE_VALUE on
// failure; both count as none.
bool Usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Writes through to a handle at every line's end and on flush; a console
// gets the UTF-8 text as UTF-16, whatever its code page.
class THandleOut final : public std::streambuf {
  public:
    explicit THandleOut(DWORD which) : which_(which) {}
    // Writes out a last line that had no newline.
    ~THandleOut() override { sync(); }

  protected:
    // No put area is ever set, so each single character put comes here. The result of sync is not
    // passed on: only a flush reports a failed write.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            pending_ += traits_type::to_char_type(c);
            if (c == '\n') {
                sync();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        // A newline anywhere sends all that is pending: "a\nb" goes out whole, the "b" too.
        if (pending_.find('\n') != std::string::npos) {
            sync();
        }
        return n;
    }
    int sync() override {
        if (pending_.empty()) {
            return 0;
        }
        const HANDLE h = ConsoleHandle(which_);
        bool done = false;
        DWORD mode = 0;
        // GetConsoleMode succeeds only on a console, which tells it from a pipe or file; those get
        // the bytes unchanged below.
        if (Usable(h) && GetConsoleMode(h, &mode)) {
            const std::wstring text = Widen(pending_);
            DWORD written = 0;
            done = WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written,
                                 nullptr) != FALSE;
        } else if (Usable(h)) {
            DWORD written = 0;
            done = WriteFile(h, pending_.data(), static_cast<DWORD>(pending_.size()), &written,
                             nullptr) != FALSE;
        }
        // Cleared after a failed write too, so text does not pile up where there is no console.
        pending_.clear();
        return done ? 0 : -1;
    }

  private:
    DWORD which_;
    std::string pending_;
};

class THandleIn final : public std::streambuf {
  protected:
    // Called when the last chunk is used up. A failed read and one of zero bytes both end the
    // input.
    int_type underflow() override {
        const HANDLE h = ConsoleHandle(STD_INPUT_HANDLE);
        DWORD got = 0;
        if (!Usable(h) || !ReadFile(h, buffer_.data(), kInChunk, &got, nullptr) || got == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        // Through to_int_type, so that a byte 0xFF is not taken for eof.
        return traits_type::to_int_type(buffer_[0]);
    }

  private:
    std::array<char, kInChunk> buffer_{};
};

}  // namespace

HANDLE ConsoleHandle(DWORD which) {
    const HANDLE given = GetStdHandle(which);
    if (Usable(given) && GetFileType(given) != FILE_TYPE_UNKNOWN) {
        return given;
    }
    // The console of the shell that started us, once for all three streams.
    static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    // The attach is tried once; if it failed, later calls end here too.
    if (!attached) {
        return INVALID_HANDLE_VALUE;
    }
    static const HANDLE in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // Output and error share this handle. GetConsoleMode in sync needs the read access.
    static const HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return which == STD_INPUT_HANDLE ? in : out;
}

// The buffers stand before the streams that point to them, so they are built first and destroyed
// last.
struct TConsoleStreams::Impl {
    THandleIn inBuf;
    THandleOut outBuf{STD_OUTPUT_HANDLE};
    THandleOut errBuf{STD_ERROR_HANDLE};
    std::istream in{&inBuf};
    std::ostream out{&outBuf};
    std::ostream err{&errBuf};
};

TConsoleStreams::TConsoleStreams() : d(std::make_unique<Impl>()) {}

TConsoleStreams::~TConsoleStreams() {
    d->out.flush();
    d->err.flush();
}

// Not tied to Out: a prompt without a newline needs a flush before reading.
std::istream& TConsoleStreams::In() {
    return d->in;
}
std::ostream& TConsoleStreams::Out() {
    return d->out;
}
std::ostream& TConsoleStreams::Err() {
    return d->err;
}

}  // namespace zarn::win
