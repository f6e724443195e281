// SPDX-License-Identifier: MIT
// A whole string to a POSIX descriptor (a file, a pipe, a blocking socket):
// short writes carried on, interrupted ones retried. Unix builds only.
#pragma once

#include <string>

namespace zarn::posix {

// False on an error or when the descriptor takes no more.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace zarn::posix
