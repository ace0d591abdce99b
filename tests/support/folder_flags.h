// A folder's inode flags as chattr sets them (immutable, append-only), for tests that need a
// folder in which a name cannot be made or removed, root included.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Sets or clears `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL) on the folder; false where its file
// system has no such flag or the caller may not set it.
inline bool SetFolderFlag(const std::string& folder, int flag, bool set) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool done =
        fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = set ? flags | flag : flags & ~flag)) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

}  // namespace testsupport
