// SPDX-License-Identifier: MIT
// Output files are checked before a session starts, so that a typo in a path
// does not cost the session it was meant to keep.
#pragma once

#include <string>
#include <vector>

namespace zarn::sim {

// False with a one-line `error` when `path` cannot be written: its folder is
// missing or not writable, or `path` is a folder or a file we may not write.
// `what` names the file in the message ("the plot").
bool CheckOutputPath(const std::string& path, const std::string& what, std::string& error);

struct NamedFile {
    std::string path;
    std::string what;  // "the plot"
    int fd = -1;       // >= 0: the file open there (standard input), not `path`
};

// No output is an input or another output, however each is spelled: the same
// file by device and inode, through symbolic links and hard links, or the same
// new name in the same folder. Inputs may repeat.
bool CheckDistinctFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                        std::string& error);

}  // namespace zarn::sim
