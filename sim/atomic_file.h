// SPDX-License-Identifier: MIT
// A file replaced in one step: written to a fresh temporary file next to it
// (mkstemp, so no name can be guessed or planted) and renamed over it once
// complete. A reader sees the old file or the new one, never half of one, and
// a failed write leaves the old file as it was.
#pragma once

#include <string>

namespace zarn::sim {

// The path can take an atomic replace: it is missing (a new file) or a
// regular file, not a link, device or folder, and its folder lets us create a
// file there. False with a one-line `error` naming `what` ("the plot").
bool CheckReplaceable(const std::string& path, const std::string& what, std::string& error);

class AtomicFile {
  public:
    AtomicFile(std::string path, std::string what);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false with `error`.
    bool Open(std::string& error);
    // The temporary file, for writers that want a name.
    const std::string& TempPath() const { return temp_; }
    // All of `data` to the temporary file; false with `error`.
    bool Write(const std::string& data, std::string& error);
    // Closes the temporary file and renames it over the path, if the path is
    // still replaceable; false with `error`, the temporary file removed.
    bool Commit(std::string& error);

  private:
    void Discard();

    std::string path_;
    std::string what_;
    std::string temp_;
    int fd_ = -1;
};

// Writes `data` to `path` through an AtomicFile.
bool WriteAtomically(const std::string& path, const std::string& what, const std::string& data,
                     std::string& error);

}  // namespace zarn::sim
