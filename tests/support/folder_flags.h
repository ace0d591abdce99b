// A folder's or file's inode flags as chattr sets them (immutable, append-only), for tests that
// need a folder in which a name cannot be made or removed, or a file that cannot be written or
// deleted, root included.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

inline bool SetInodeFlag(const std::string& path, int openFlags, int flag, bool set) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | openFlags);
    int flags = 0;
    const bool done =
        fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = set ? flags | flag : flags & ~flag)) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

// Sets or clears `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL) on the folder; false where its file
// system has no such flag or the caller may not set it.
inline bool SetFolderFlag(const std::string& folder, int flag, bool set) {
    return SetInodeFlag(folder, O_DIRECTORY, flag, set);
}

// The same on a regular file: one made immutable can be neither written nor deleted.
inline bool SetFileFlag(const std::string& file, int flag, bool set) {
    return SetInodeFlag(file, 0, flag, set);
}

}  // namespace testsupport
