#include "platform/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/file_system_types.h"

namespace platform {

namespace {

// The mark every file the programs make for themselves carries (a test file, a log, a dump).
constexpr const char* kMarkName = "user.tarvolin.own-file";
constexpr std::string_view kMarkValue = "Tarvolin";
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// The names of a path, in order; "" and "." dropped.
void AppendNames(std::string_view path, std::deque<std::string>& names, bool atFront) {
    std::deque<std::string> found;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") found.emplace_back(part);
        start = end + 1;
    }
    if (atFront)
        names.insert(names.begin(), found.begin(), found.end());
    else
        names.insert(names.end(), found.begin(), found.end());
}

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The path the system keeps for the open file (" (deleted)" after it once it lost its name); empty
// where it tells none.
std::string SystemNameOf(int fd) {
    char link[4096];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) return {};
    return std::string(link, static_cast<std::size_t>(length));
}

bool OwnedByUs(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// A link only root or the program's own user could have placed: theirs, in a folder of theirs
// that no one else may write.
bool TrustedLink(int folder, const struct stat& link) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return false;
    return OwnedByUs(link.st_uid) && OwnedByUs(info.st_uid) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int OpenStart(bool absolute) {
    return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

HostFolder::~HostFolder() {
    if (descriptor >= 0) ::close(descriptor);
}

int HostFolder::Open(const std::string& hostPath) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    std::deque<std::string> names;
    AppendNames(hostPath, names, false);
    if (names.empty() || hostPath.back() == '/' || names.back() == "..") return EINVAL;
    name = names.back();
    names.pop_back();

    int folder = OpenStart(hostPath.front() == '/');
    if (folder < 0) return errno;
    int links = 0;
    while (!names.empty()) {
        const std::string next = names.front();
        names.pop_front();
        struct stat info {};
        int failure = 0;
        if (::fstatat(folder, next.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = errno;
        } else if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t length = TrustedLink(folder, info) && ++links <= kMaxLinks
                                       ? ::readlinkat(folder, next.c_str(), target, sizeof target)
                                       : -1;
            if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) {
                failure = ELOOP;
            } else {
                const std::string_view text(target, static_cast<std::size_t>(length));
                AppendNames(text, names, true);
                if (text.front() == '/') {
                    ::close(folder);
                    folder = OpenStart(true);
                    if (folder < 0) return errno;
                }
                continue;
            }
        } else if (!S_ISDIR(info.st_mode)) {
            failure = ENOTDIR;
        } else {
            // A folder swapped for a link since it was looked at fails here.
            const int inner =
                ::openat(folder, next.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                failure = errno == ENOTDIR ? ELOOP : errno;
            } else {
                ::close(folder);
                folder = inner;
            }
        }
        if (failure != 0) {
            ::close(folder);
            return failure;
        }
    }
    descriptor = folder;
    return 0;
}

bool BirthTimeOf(int fd, std::int64_t& seconds, std::uint32_t& nanoseconds) {
    struct statx extended {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) != 0 ||
        (extended.stx_mask & STATX_BTIME) == 0)
        return false;
    seconds = extended.stx_btime.tv_sec;
    nanoseconds = extended.stx_btime.tv_nsec;
    return true;
}

namespace {

// The files this process made or took over, until they are deleted: by device, inode and birth
// time, where the file system tells it, so that a file made later in the place of a deleted one
// (which may get its inode number) is not taken for it. A file without birth time is kept open
// here (`held`) for as long as a handle of the program's is: while it is open, no other file can
// get its number.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    std::optional<std::pair<std::int64_t, std::uint32_t>> birth;
    auto operator<=>(const FileIdentity&) const = default;
};
struct KnownFile {
    int held = -1;
    int handles = 0;
};
std::mutex ownFilesMutex;
std::map<FileIdentity, KnownFile> ownFiles;

std::optional<FileIdentity> FileIdentityOf(int fd, struct stat& info) {
    if (::fstat(fd, &info) != 0) return std::nullopt;
    FileIdentity identity{info.st_dev, info.st_ino, std::nullopt};
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (BirthTimeOf(fd, seconds, nanoseconds)) identity.birth.emplace(seconds, nanoseconds);
    return identity;
}

void Drop(std::map<FileIdentity, KnownFile>::iterator known) {
    if (known->second.held >= 0) ::close(known->second.held);
    ownFiles.erase(known);
}

}  // namespace

bool MarkOwnFile(int fd) {
    struct stat info {};
    if (const std::optional<FileIdentity> identity = FileIdentityOf(fd, info)) {
        std::lock_guard lock(ownFilesMutex);
        KnownFile& known = ownFiles[*identity];
        if (!identity->birth && known.held < 0) known.held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // A number that could not be kept proves nothing.
        if (identity->birth || known.held >= 0)
            ++known.handles;
        else
            ownFiles.erase(*identity);
    }
    return ::fsetxattr(fd, kMarkName, kMarkValue.data(), kMarkValue.size(), 0) == 0;
}

void ReleaseOwnFile(int fd) {
    struct stat info {};
    const std::optional<FileIdentity> identity = FileIdentityOf(fd, info);
    if (!identity) return;
    std::lock_guard lock(ownFilesMutex);
    const auto known = ownFiles.find(*identity);
    if (known == ownFiles.end()) return;
    // A birth time goes on telling the file; a bare number does not once the file was let go.
    if (--known->second.handles <= 0 && !identity->birth) Drop(known);
}

void ForgetOwnFile(int fd) {
    struct stat info {};
    const std::optional<FileIdentity> identity = FileIdentityOf(fd, info);
    if (!identity) return;
    std::lock_guard lock(ownFilesMutex);
    if (const auto known = ownFiles.find(*identity); known != ownFiles.end()) Drop(known);
}

bool IsKnownOwnFile(int fd) {
    struct stat info {};
    const std::optional<FileIdentity> identity = FileIdentityOf(fd, info);
    if (!identity || !S_ISREG(info.st_mode)) return false;
    std::lock_guard lock(ownFilesMutex);
    return ownFiles.count(*identity) != 0;
}

bool IsOwnFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
    if (IsKnownOwnFile(fd)) return true;
    // Setting a user attribute takes only write permission: a mark counts where no one but the
    // program's user could have written it.
    if (!ProgramsUserAlone(info)) return false;
    char value[16];
    const ssize_t length = ::fgetxattr(fd, kMarkName, value, sizeof value);
    return length == static_cast<ssize_t>(kMarkValue.size()) &&
           std::string_view(value, kMarkValue.size()) == kMarkValue;
}

int MakeFolders(const std::string& hostPath, unsigned mode) {
    // Each folder of the path in turn, from the first: its parent is reached by the walk.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = hostPath.find('/', end + 1);
        const std::string part = hostPath.substr(0, end);
        if (part.empty() || part.back() == '/') continue;
        HostFolder parent;
        if (const int failure = parent.Open(part); failure != 0) {
            // "/" and a path that ends in "." or ".." name no new folder.
            if (failure == EINVAL) continue;
            return failure;
        }
        if (::mkdirat(parent.Descriptor(), parent.Name().c_str(), mode) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

std::string WhereaboutsOf(int fd) {
    const std::string name = SystemNameOf(fd);
    if (name.empty() || name.front() != '/' || !StillLinked(fd)) return {};
    // The system ends the path of a name removed from a file that has another (a hard link) in
    // " (deleted)", as a user's name may end too: such a path is told only where it holds the file.
    struct stat atName {};
    struct stat held {};
    if (name.ends_with(kDeletedSuffix) &&
        (::fstatat(AT_FDCWD, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
         ::fstat(fd, &held) != 0 || !SameFile(atName, held)))
        return {};
    return name;
}

bool StillLinked(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return false;
    return !OnFuse(fd) || !SystemNameOf(fd).ends_with(kDeletedSuffix);
}

std::optional<std::vector<FolderEntry>> FolderEntries(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    DIR* opened = ::fdopendir(listing);
    if (opened == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(opened);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_ino});
    }
    const bool whole = errno == 0;
    ::closedir(opened);
    if (!whole) return std::nullopt;
    return entries;
}

std::string PathIn(const std::string& folderPath, const std::string& name) {
    return folderPath == "/" ? "/" + name : folderPath + "/" + name;
}

bool ProgramsUserAlone(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform
