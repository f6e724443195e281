// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "winapi/utf8_win.h"

namespace zarn {

namespace {

// Reads, replaces and sets aside settings files through the Win32 file calls, taking UTF-8 paths
// and widening them at each call. A write makes the folders first, fills a new temporary file
// beside the target, flushes and closes it, and only then moves it over the target, so a failure
// before the move leaves the old file as it was. Failures come back as text with the Windows error
// number, and an empty string means success.
constexpr const wchar_t* kFolderName = L"Zarn Delay Demo";
constexpr DWORD kReadChunk = 4096;
constexpr std::size_t kWriteChunk = 1 << 20;
// Another run writing at the same moment picks another temporary name.
constexpr int kTempTries = 100;

std::string SystemError(const std::string& what, DWORD error) {
    return what + " (Windows error " + std::to_string(error) + ")";
}

// Closes on every way out.
class THandle {
  public:
    explicit THandle(HANDLE h) : FH(h) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return FH; }
    bool Valid() const { return FH != INVALID_HANDLE_VALUE; }
    // Forgets the handle even when closing fails, so a second call or the destructor does nothing.
    // With no handle to close it reports success.
    bool Close() {
        const bool ok = !Valid() || CloseHandle(FH);
        FH = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE FH;
};

// Cuts at the last separator of either kind: "C:\a\b" gives "C:\a", and "C:\a" gives "C:". A bare
// name gives ".".
std::wstring Folder(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Each missing folder on the way, as CreateDirectoryW makes them (the
// user's profile's own access rules).
std::string MakeFolders(const std::wstring& folder) {
    if (folder.empty() || IsFolder(folder)) {
        return {};
    }
    const std::wstring parent = Folder(folder);
    // "C:" and "\\server\share" end the walk.
    if (parent != folder && parent.size() > 2 && parent != L".") {
        if (std::string problem = MakeFolders(parent); !problem.empty()) {
            return problem;
        }
    }
    // The folder may have appeared since the check above, made by another run; that is no failure.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return SystemError("cannot make the folder " + win::Narrow(folder), GetLastError());
    }
    return {};
}

}  // namespace

std::string SettingsFolder() {
    // With no buffer the call returns the size including the ending null; the second call returns
    // the length without it. A length that reaches the size means the value grew in between.
    const DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> value(size);
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", value.data(), size);
    if (length == 0 || length >= size) {
        return {};
    }
    return win::Narrow(std::wstring(value.data(), length) + L"\\" + kFolderName);
}

char PathSeparator() {
    return '\\';
}

TFileRead ReadSettingsFile(const std::string& path) {
    const THandle file(CreateFileW(win::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        // A missing file or folder leaves both members empty, which tells it apart from a file
        // that could not be read.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return {std::nullopt, SystemError("cannot read " + path, error)};
    }
    std::string bytes;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.Get(), chunk.data(), kReadChunk, &n, nullptr)) {
            return {std::nullopt, SystemError("cannot read " + path, GetLastError())};
        }
        // A successful read of zero bytes is the end of the file, so an empty file gives an empty
        // string, not nullopt.
        if (n == 0) {
            return {std::move(bytes), {}};
        }
        bytes.append(chunk.data(), n);
    }
}

std::string WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::wstring target = win::Widen(path);
    if (std::string problem = MakeFolders(Folder(target)); !problem.empty()) {
        return problem;
    }
    // Beside the file, so the move stays on one volume; CREATE_NEW never
    // takes over a file that is there.
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int i = 0; i < kTempTries && created == INVALID_HANDLE_VALUE; ++i) {
        // With process 12 and tick count 500, "x" is tried as "x.12-500.tmp".
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount() + static_cast<DWORD>(i)) + L".tmp";
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth another try.
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    THandle file(created);
    if (!file.Valid()) {
        return SystemError("cannot write in " + win::Narrow(Folder(target)), GetLastError());
    }
    // The error is saved before the cleanup calls can change it. The file is closed before it is
    // deleted, as it was opened without sharing.
    const auto fail = [&](const std::string& what) {
        const DWORD error = GetLastError();
        file.Close();
        DeleteFileW(temp.c_str());
        return SystemError(what, error);
    };
    std::size_t done = 0;
    // 2.5 MiB goes out as 1, 1 and 0.5 MiB when each write is taken whole; after a shorter one the
    // loop resumes behind the bytes taken.
    while (done < bytes.size()) {
        DWORD n = 0;
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, kWriteChunk));
        if (!WriteFile(file.Get(), bytes.data() + done, want, &n, nullptr) || n == 0) {
            return fail("cannot write " + win::Narrow(temp));
        }
        done += n;
    }
    if (!FlushFileBuffers(file.Get())) {
        return fail("cannot write " + win::Narrow(temp));
    }
    // The open handle shares nothing, so the move below needs it closed first.
    if (!file.Close()) {
        return fail("cannot write " + win::Narrow(temp));
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("cannot replace " + path);
    }
    return {};
}

std::string SetAside(const std::string& path) {
    const std::string aside = path + ".broken";
    if (!MoveFileExW(win::Widen(path).c_str(), win::Widen(aside).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return SystemError("cannot rename " + path + " to " + aside, GetLastError());
    }
    return {};
}

}  // namespace zarn
