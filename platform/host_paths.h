// Host paths as a root process walks them: the folder part opened one name at a time without
// following a link that anyone but root or the program's own user could have placed, the last
// name never followed, and the program's mark on the files it makes for itself, by which a later
// run tells them from a user's files.
#pragma once

#include <cstdint>
#include <string>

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

// The open file's birth time, where its file system tells it; false otherwise.
bool BirthTimeOf(int fd, std::int64_t& seconds, std::uint32_t& nanoseconds);

// Gives the open file the program's mark, where its file system keeps one, and remembers it by
// its identity (device and inode) until it is deleted: a file made in this run is the program's
// own whatever owner the file system shows. False where no mark was kept.
bool MarkOwnFile(int fd);
// The open file is about to be deleted: it is no longer the program's own.
void ForgetOwnFile(int fd);

// How the program knows the open file (a regular file with one name) as its own.
enum class OwnFileEvidence {
    None,
    // This run made or took over a file of this device and inode number, but the file system
    // tells no birth time: a file made later in its place may have been given the same number.
    SameNumber,
    // This run made or took over this very file (device, inode and birth time), or it carries
    // the mark where only the program's user could have set it (the file is that user's and no
    // one else may write it).
    Proven,
};
OwnFileEvidence EvidenceOfOwnFile(int fd);

// Whether the open file is one the program made, on any evidence of EvidenceOfOwnFile.
bool IsOwnFile(int fd);

// Makes every missing folder of `hostPath` (mode `mode`), each reached through the walk of
// HostFolder::Open, so that a link a user placed on the way gets nothing made at its target: 0,
// or the errno of the walk or of the folder that could not be made.
int MakeFolders(const std::string& hostPath, unsigned mode);

}  // namespace platform
