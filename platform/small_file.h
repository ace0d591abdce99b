// Reading a small text file that someone else may control (a machine file, a user's settings
// read by a root process): only a regular file is read, a FIFO is never waited on, and no more
// than a given number of bytes is taken.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct SmallFile {
    enum class Problem { None, Missing, Denied, Folder, NotRegular, TooLarge, Unreadable };
    std::string text;  // the whole file when `problem` is None
    Problem problem = Problem::None;
    int errorNumber = 0;  // the errno of a Missing, Denied or Unreadable file
};

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform
