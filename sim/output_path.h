// Output files are checked before a session starts, so that a typo in a path
// does not cost the session it was meant to keep.
#pragma once

#include <string>

namespace zarn::sim {

// False with a one-line `error` when `path` cannot be written: its folder is
// missing or not writable, or `path` is a folder or a file we may not write.
// `what` names the file in the message ("the plot").
bool CheckOutputPath(const std::string& path, const std::string& what, std::string& error);

}  // namespace zarn::sim
