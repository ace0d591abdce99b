#include "platform/own_file_unlink.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/file_system_types.h"

namespace platform {

namespace {

// What every private folder's name starts with, so that a later run finds what a killed one left.
constexpr std::string_view kPrivatePrefix = ".tarvolin-delete-";
constexpr int kNameAttempts = 16;
constexpr int kRemovalAttempts = 4;
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path the system keeps for the open file (" (deleted)" after it once it lost its name); empty
// where it tells none.
std::string SystemNameOf(int fd) {
    char link[4096];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) return {};
    return std::string(link, static_cast<std::size_t>(length));
}

// A FUSE driver's folders are never taken as private.
bool OnFuse(int folder) {
    struct statfs space {};
    return ::fstatfs(folder, &space) == 0 && static_cast<long>(space.f_type) == kFuseMagic;
}

std::string FreshPrivateName() {
    std::uint8_t bytes[8] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    std::string name(kPrivatePrefix);
    char hex[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return name;
}

// A folder of the program's user that no one else may write, on the volume of `parent`, where the
// kernel enforces that.
bool IsPrivate(int folder, const struct stat& parent) {
    struct stat info {};
    return ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_dev == parent.st_dev &&
           !OnFuse(folder);
}

// The folder at `name` in `parent` goes when it is empty and still the open folder `folder`.
void RemoveFolderIfSame(int parent, const std::string& name, int folder) {
    struct stat atName {};
    struct stat opened {};
    if (::fstatat(parent, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(folder, &opened) == 0 && SameFile(atName, opened))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A folder whose names cannot be removed (append-only, immutable): nothing is made in it either.
bool KeepsItsNames(int folder) {
    const int opened = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return false;
    int flags = 0;
    const bool keeps = ::ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 &&
                       (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    ::close(opened);
    return keeps;
}

// Moves `name` from `from` to the same name in `to` without replacing anything there: true once it
// is there.
bool MoveWithoutReplacing(int from, int to, const std::string& name) {
    if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without RENAME_NOREPLACE: a second name where none is, then the first goes.
    return ::linkat(from, name.c_str(), to, name.c_str(), 0) == 0 &&
           ::unlinkat(from, name.c_str(), 0) == 0;
}

// The names in the open folder `folder` (without "." and ".."), those starting with `prefix`.
std::vector<std::string> NamesIn(int folder, std::string_view prefix) {
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != ".." && name.starts_with(prefix)) names.emplace_back(name);
    }
    ::closedir(entries);
    return names;
}

// The name's file, looked at right before its removal: the open file with no other name.
OwnFileUnlink LookBeforeRemoval(int folder, const std::string& name, int fd) {
    struct stat atName {};
    struct stat held {};
    if (::fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd, &held) != 0) {
        const int failure = errno;
        return {failure == ENOENT ? NameRemoval::NotAtName : NameRemoval::Kept, failure, {}, false};
    }
    if (!SameFile(atName, held)) return {NameRemoval::NotAtName, 0, {}, false};
    if (held.st_nlink != 1) return {NameRemoval::Kept, EMLINK, {}, false};
    return {NameRemoval::Removed, 0, {}, false};
}

// Where no private folder can be had: the name removed right after the look, then the file looked
// at again. A file that still has a name lost none: what was removed was another file's.
OwnFileUnlink RemoveByName(const HostFolder& folder, int fd) {
    OwnFileUnlink result = LookBeforeRemoval(folder.Descriptor(), folder.Name(), fd);
    if (result.removal != NameRemoval::Removed) return result;
    if (::unlinkat(folder.Descriptor(), folder.Name().c_str(), 0) != 0)
        return {NameRemoval::Kept, errno, {}, false};
    if (StillLinked(fd)) return {NameRemoval::NotAtName, 0, {}, true};
    return result;
}

bool NoRoomForAFolder(int failure) {
    return failure == ENOSPC || failure == EDQUOT || failure == EMLINK;
}

}  // namespace

PrivateFolder::PrivateFolder(const HostFolder& folder) : parent(folder.Descriptor()) {
    struct stat parentInfo {};
    if (::fstat(parent, &parentInfo) != 0) {
        failure = errno;
        return;
    }
    if (OnFuse(parent)) return;
    // A name that is taken (by chance, or by a user who saw one) is never used: another is drawn.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = FreshPrivateName();
        if (::mkdirat(parent, name.c_str(), S_IRWXU) == 0) break;
        failure = errno;
        name.clear();
        if (failure != EEXIST) return;
    }
    if (name.empty()) return;
    failure = 0;
    descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        failure = errno;
        return;
    }
    if (!IsPrivate(descriptor, parentInfo)) {
        RemoveFolderIfSame(parent, name, descriptor);
        ::close(descriptor);
        descriptor = -1;
    }
}

PrivateFolder::~PrivateFolder() {
    if (descriptor < 0) return;
    if (!kept) RemoveFolderIfSame(parent, name, descriptor);
    ::close(descriptor);
}

namespace {

// One removal: moved into a private folder, looked at there, removed or put back.
OwnFileUnlink UnlinkOnce(const HostFolder& folder, int fd) {
    const std::string& name = folder.Name();
    OwnFileUnlink result = LookBeforeRemoval(folder.Descriptor(), name, fd);
    if (result.removal != NameRemoval::Removed) return result;
    if (KeepsItsNames(folder.Descriptor())) return {NameRemoval::Kept, EPERM, {}, false};
    PrivateFolder hidden(folder);
    if (hidden.Descriptor() < 0) {
        if (hidden.Failure() == 0 || NoRoomForAFolder(hidden.Failure()))
            return RemoveByName(folder, fd);
        return {NameRemoval::Kept, hidden.Failure(), {}, false};
    }
    // From here on no one but the program can change what the private folder holds.
    if (::renameat(folder.Descriptor(), name.c_str(), hidden.Descriptor(), name.c_str()) != 0) {
        const int failure = errno;
        return {failure == ENOENT ? NameRemoval::NotAtName : NameRemoval::Kept, failure, {}, false};
    }
    result = LookBeforeRemoval(hidden.Descriptor(), name, fd);
    if (result.removal == NameRemoval::Removed) {
        if (::unlinkat(hidden.Descriptor(), name.c_str(), 0) == 0) return result;
        result = {NameRemoval::Kept, errno, {}, false};
    }
    // What is not removed goes back to its name, unless something has taken the name meanwhile.
    if (!MoveWithoutReplacing(hidden.Descriptor(), folder.Descriptor(), name)) {
        hidden.Keep();
        const std::string place = WhereaboutsOf(hidden.Descriptor());
        result.strandedAt = (place.empty() ? hidden.Name() : place) + "/" + name;
    }
    return result;
}

}  // namespace

OwnFileUnlink UnlinkOwnFile(const HostFolder& folder, int fd) {
    // A name given back to the file meanwhile (a user who keeps swapping names) is tried again.
    OwnFileUnlink result;
    for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
        result = UnlinkOnce(folder, fd);
        if (result.removal != NameRemoval::NotAtName || result.otherFileRemoved ||
            !result.strandedAt.empty())
            break;
    }
    return result;
}

void PutBackMovedFiles(const HostFolder& folder) {
    struct stat parentInfo {};
    if (::fstat(folder.Descriptor(), &parentInfo) != 0) return;
    for (const std::string& name : NamesIn(folder.Descriptor(), kPrivatePrefix)) {
        const int hidden = ::openat(folder.Descriptor(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (hidden < 0) continue;
        // Only a folder no one else could have filled: what it holds is what a run moved there.
        if (IsPrivate(hidden, parentInfo)) {
            for (const std::string& moved : NamesIn(hidden, ""))
                MoveWithoutReplacing(hidden, folder.Descriptor(), moved);
            RemoveFolderIfSame(folder.Descriptor(), name, hidden);
        }
        ::close(hidden);
    }
}

std::string WhereaboutsOf(int fd) {
    const std::string name = SystemNameOf(fd);
    if (name.empty() || name.front() != '/' || name.ends_with(kDeletedSuffix)) return {};
    return name;
}

bool StillLinked(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return false;
    // A FUSE driver that keeps a removed open file under a hidden name still counts its link; the
    // system's own view of the name does not.
    return !SystemNameOf(fd).ends_with(kDeletedSuffix);
}

}  // namespace platform
