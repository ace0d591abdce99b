#include "platform/host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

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

// Files this process made where the file system keeps no mark: known by their identity until
// they are deleted.
std::mutex unmarkedMutex;
std::set<std::pair<dev_t, ino_t>> unmarkedFiles;

bool MarkOwnFile(int fd) {
    if (::fsetxattr(fd, kMarkName, kMarkValue.data(), kMarkValue.size(), 0) == 0) return true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    std::lock_guard lock(unmarkedMutex);
    unmarkedFiles.emplace(info.st_dev, info.st_ino);
    return false;
}

void ForgetOwnFile(const struct stat& info) {
    std::lock_guard lock(unmarkedMutex);
    unmarkedFiles.erase({info.st_dev, info.st_ino});
}

bool IsOwnFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != ::geteuid())
        return false;
    char value[16];
    const ssize_t length = ::fgetxattr(fd, kMarkName, value, sizeof value);
    if (length == static_cast<ssize_t>(kMarkValue.size()) &&
        std::string_view(value, kMarkValue.size()) == kMarkValue)
        return true;
    std::lock_guard lock(unmarkedMutex);
    return unmarkedFiles.count({info.st_dev, info.st_ino}) != 0;
}

}  // namespace platform
