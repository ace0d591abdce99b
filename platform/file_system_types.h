// What the program's own files need to know of the file system an open file or folder lies on:
// one list of the file systems for each rule.
#pragma once

#include <cstdint>

namespace platform {

// Whether the kernel decides who may write: not FAT, exFAT or NTFS, which show every file as the
// mount's user's (uid=), nor a FUSE driver, which decides itself. A file system that cannot be
// asked counts as one that does.
bool HonoursPermissions(int fd);
// Whether a file keeps its inode number across mounts: not FAT or exFAT, which number a file by
// where its entry lies, nor a FUSE driver, which numbers names in the order it met them.
bool KeepsInodeNumbers(int fd);
// Served by a FUSE driver (ntfs-3g among them).
bool OnFuse(int fd);
// Copies a block on each write (btrfs).
bool CopiesOnWrite(int fd);
// The step in which the file system stamps a time, in nanoseconds, for a stamp read of it with
// `stampNanoseconds`: FAT's two seconds, exFAT's ten milliseconds, NTFS's hundred nanoseconds,
// a second where the stamp holds none (a file system that keeps whole seconds), else one.
std::int64_t StampStep(int fd, std::uint32_t stampNanoseconds);

}  // namespace platform
