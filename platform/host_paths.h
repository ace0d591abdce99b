// Host paths as a root process walks them: the folder part opened one name at a time without
// following a link that anyone but root or the program's own user could have placed, the last
// name never followed, and the program's mark on the files it makes for itself, by which a later
// run tells them from a user's files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A host path's folder, open, and the last name of the path inside it.
class HostFolder {
  public:
    HostFolder() = default;
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    // Opens the folder part of `hostPath` (relative paths from the working folder): 0, or the
    // errno of the failure: ENOENT or ENOTDIR for a folder that is not there, ELOOP for a link
    // the walk refused, EINVAL for a path without a last name ("", "/", "x/", "x/..").
    int Open(const std::string& hostPath);

    int Descriptor() const { return descriptor; }
    const std::string& Name() const { return name; }

  private:
    int descriptor = -1;
    std::string name;
};

// Whether two looks found the same file: its device and inode number (the caller keeps one of them
// open, so that the number cannot pass to another file meanwhile).
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open file's birth time, where its file system tells it; false otherwise.
bool BirthTimeOf(int fd, std::int64_t& seconds, std::uint32_t& nanoseconds);

// Gives the open file the program's mark, where its file system keeps one, and remembers it by
// its identity until it is deleted: a file made in this run is the program's own whatever owner
// the file system shows. Where the file system tells a birth time, device, inode and birth time
// know the file for the rest of the run. Where it tells none (exFAT and NTFS through FUSE), a file
// made later in the place of a deleted one may be given its inode number: there the program keeps
// the file open itself, so that its number cannot be handed out again, and knows it only as long
// as one of its handles of the file is open. False where no mark was kept.
bool MarkOwnFile(int fd);
// One of the program's handles of the open file is about to be closed (ReleaseOwnFile) or the file
// is about to be deleted (ForgetOwnFile). Once the last handle of a file without birth time is
// closed, nothing but its record can make it the program's own again.
void ReleaseOwnFile(int fd);
void ForgetOwnFile(int fd);

// Whether the open file (a regular file with one name) is one the program made or took over, and
// still knows as such (MarkOwnFile); or carries the mark where only the program's user could have
// set it (the file is that user's and no one else may write it).
bool IsOwnFile(int fd);
// Whether the open file is one the program knows as made or taken over (MarkOwnFile), whatever
// names it has since been given.
bool IsKnownOwnFile(int fd);

// Where the system says the open file or folder is now (a text for a message, never a proof);
// empty where that name does not hold it (it has no name any more) or the system does not tell.
std::string WhereaboutsOf(int fd);
// Whether the open file or folder still has a name, by its link count: only on FUSE, whose
// driver may keep counting the link of a removed open file, does the system's own view of the
// name count too.
bool StillLinked(int fd);

// The entries of the open folder (without "." and ".."), with the inode number each names; none
// where the folder could not be read whole.
struct FolderEntry {
    std::string name;
    ino_t inode;
};
std::optional<std::vector<FolderEntry>> FolderEntries(int folder);

// `name` in the folder whose host path is `folderPath`.
std::string PathIn(const std::string& folderPath, const std::string& name);

// Whether the file or folder is the program's user's and no one else may write it.
bool ProgramsUserAlone(const struct stat& info);

// Makes every missing folder of `hostPath` (mode `mode`), each reached through the walk of
// HostFolder::Open, so that a link a user placed on the way gets nothing made at its target: 0,
// or the errno of the walk or of the folder that could not be made.
int MakeFolders(const std::string& hostPath, unsigned mode);

}  // namespace platform
