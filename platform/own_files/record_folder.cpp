#include "platform/own_files/record_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr std::size_t kLargestRecord = 16384;

std::mutex folderMutex;
std::string recordFolder;

thread_local TestFileRecordFailure lastRecordFailure;

// The folder at `path`, reached through the walk that follows no user's link; -1 with errno set.
int OpenWalkedFolder(const std::string& path) {
    HostFolder parent;
    if (const int failure = parent.Open(path); failure != 0) {
        errno = failure;
        return -1;
    }
    return ::openat(parent.Descriptor(), parent.Name().c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The record folder, open, when it is the program user's and no one else may write it; -1
// otherwise, with the errno in `failure` (EACCES for a folder that is not the user's alone), and
// when no folder is set (`failure` 0). It is made only when missing.
int OpenRecordFolder(const std::string& folder, int& failure) {
    failure = 0;
    if (folder.empty()) return -1;
    int fd = OpenWalkedFolder(folder);
    if (fd < 0 && errno == ENOENT) {
        if (const int made = MakeFolders(folder, S_IRWXU); made != 0) {
            failure = made;
            return -1;
        }
        fd = OpenWalkedFolder(folder);
    }
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !ProgramsUserAlone(info)) {
        ::close(fd);
        failure = EACCES;
        return -1;
    }
    return fd;
}

// The open file, when it is a regular file of at most 16 KiB: its text.
std::optional<std::string> TextOfRecord(int record) {
    struct stat info {};
    if (::fstat(record, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text(kLargestRecord, '\0');
    std::size_t length = 0;
    for (;;) {
        const ssize_t n =
            ::pread(record, text.data() + length, text.size() - length, static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
        if (length == text.size()) break;
    }
    text.resize(length);
    return text;
}

// Holds the whole open file with a lock of its open file description: no other open of it, in
// this process or another, gets the lock until this one is closed (a killed run's, by the kernel).
bool LockAlone(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return false;
}

// The regular file at `name` in the open folder, opened (made first where `create` is O_CREAT)
// and held while it is still at its name; -1 with errno (EWOULDBLOCK: another open holds it).
int OpenHeld(int folder, const std::string& name, int create) {
    if (folder < 0) {
        errno = EBADF;
        return -1;
    }
    // A file removed by its holder between the open and the lock is not the one at the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd =
            ::openat(folder, name.c_str(),
                     O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create, 0600);
        if (fd < 0) return -1;
        struct stat opened {};
        struct stat atName {};
        int failure = 0;
        if (::fstat(fd, &opened) != 0)
            failure = errno;
        else if (!S_ISREG(opened.st_mode))
            failure = EINVAL;
        else if (!LockAlone(fd))
            failure = errno;
        if (failure != 0) {
            ::close(fd);
            errno = failure;
            return -1;
        }
        if (::fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(atName, opened))
            return fd;
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

std::string CurrentRecordFolder() {
    std::lock_guard lock(folderMutex);
    return recordFolder;
}

// The mount's own line of /proc/self/mountinfo for a device number: its file system type and
// source ("/dev/sdb1", "fusefat").
std::string MountSourceOf(dev_t device) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source;
        return type + " " + source;
    }
    return "";
}

// The file system's UUID as the system's device manager names it, when it names one.
std::string UuidOf(const std::string& source) {
    if (source.rfind("/dev/", 0) != 0) return "";
    std::error_code failure;
    const auto device = std::filesystem::canonical(source, failure);
    if (failure) return "";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", failure)) {
        std::error_code ignored;
        if (std::filesystem::canonical(entry.path(), ignored) == device)
            return entry.path().filename().string();
    }
    return "";
}

}  // namespace

void SetOwnFileRecordFolder(const std::string& folder) {
    std::lock_guard lock(folderMutex);
    recordFolder = folder;
}

std::string OwnFileRecordFolder() {
    return CurrentRecordFolder();
}

TestFileRecordFailure LastTestFileRecordFailure() {
    return lastRecordFailure;
}

RecordFolder::RecordFolder() : path(CurrentRecordFolder()), fd(OpenRecordFolder(path, failure)) {}

RecordFolder::~RecordFolder() {
    if (fd >= 0) ::close(fd);
}

int RecordFolder::NotWritten(int errnoValue) const {
    lastRecordFailure = {path, FileErrorFromErrno(errnoValue)};
    return kRecordNotWritten;
}

std::optional<std::string> RecordFolder::Read(const std::string& name) const {
    if (fd < 0) return std::nullopt;
    // Nothing is waited on (a FIFO at the name).
    const int record =
        ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (record < 0) return std::nullopt;
    std::optional<std::string> text = TextOfRecord(record);
    ::close(record);
    return text;
}

int RecordFolder::Write(const std::string& name, const std::string& text, HeldRecords* hold) const {
    if (fd < 0) return failure != 0 ? failure : EBADF;
    const std::string fresh = name + ".new";
    // Whatever a stopped run left at the fresh name goes; nothing there is opened or waited on.
    // No two runs write one record at once: each record is one run's (a claimed test file's,
    // a folder of the run's own).
    ::unlinkat(fd, fresh.c_str(), 0);
    const int record = ::openat(
        fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (record < 0) return errno;
    int written = hold != nullptr && !LockAlone(record) ? errno : 0;
    std::size_t done = 0;
    while (done < text.size() && written == 0) {
        const ssize_t n = ::write(record, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = n < 0 ? errno : ENOSPC;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (written == 0 && ::fsync(record) != 0) written = errno;
    if (written == 0 && ::renameat(fd, fresh.c_str(), fd, name.c_str()) != 0) written = errno;
    // The rename lasts only once the folder is synced: before, a power cut may undo it.
    if (written == 0 && ::fsync(fd) != 0) written = errno;
    if (written != 0) {
        ::unlinkat(fd, fresh.c_str(), 0);
        ::close(record);
        return written;
    }
    if (hold != nullptr)
        hold->Hold(record);
    else
        ::close(record);
    return 0;
}

int RecordFolder::Remove(const std::string& name) const {
    if (fd < 0) return failure;
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::unique_ptr<TakenRecord> RecordFolder::TakeUnheld(const std::string& name) const {
    const int record = OpenHeld(fd, name, 0);
    if (record < 0) return nullptr;
    std::optional<std::string> text = TextOfRecord(record);
    if (!text) {
        ::close(record);
        return nullptr;
    }
    return std::make_unique<TakenRecord>(record, std::move(*text));
}

int RecordFolder::Claim(const std::string& name) const {
    if (fd < 0) {
        errno = failure != 0 ? failure : EBADF;
        return -1;
    }
    return OpenHeld(fd, name, O_CREAT);
}

void RecordFolder::Unclaim(const std::string& name, int claim) const {
    // Removed while still held: a run that opened it meanwhile finds it no longer at its name.
    struct stat atName {};
    struct stat held {};
    if (fd >= 0 && ::fstatat(fd, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(claim, &held) == 0 && SameFile(atName, held))
        ::unlinkat(fd, name.c_str(), 0);
    ::close(claim);
}

void HeldRecords::Release() {
    for (const int held : fds) ::close(held);
    fds.clear();
}

TakenRecord::~TakenRecord() {
    ::close(fd);
}

std::vector<std::string> RecordFolder::Names(std::string_view suffix) const {
    std::vector<std::string> names;
    if (fd < 0) return names;
    for (const FolderEntry& entry : FolderEntries(fd).value_or(std::vector<FolderEntry>{}))
        if (entry.name.size() > suffix.size() && entry.name.ends_with(suffix))
            names.push_back(entry.name);
    return names;
}

std::optional<std::map<std::string, std::string>> RecordFields(const std::string& text,
                                                               std::string_view heading) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != heading) return std::nullopt;
    std::map<std::string, std::string> fields;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        fields[line.substr(0, space)] = line.substr(space + 1);
    }
    return fields;
}

std::optional<std::uint64_t> NumberField(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || value.front() == '-') return std::nullopt;
    return number;
}

std::string VolumeOf(int folder) {
    struct stat info {};
    struct statfs space {};
    if (::fstat(folder, &info) != 0 || ::fstatfs(folder, &space) != 0) return "";
    const std::string mount = MountSourceOf(info.st_dev);
    const std::string source = mount.substr(mount.find(' ') + 1);
    if (const std::string uuid = UuidOf(source); !uuid.empty()) return "uuid " + uuid;
    return mount + " " +
           std::to_string(static_cast<std::uint64_t>(space.f_blocks) *
                          static_cast<std::uint64_t>(space.f_bsize));
}

std::optional<std::string> BirthTextOf(int fd) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (!BirthTimeOf(fd, seconds, nanoseconds)) return std::nullopt;
    return std::to_string(seconds) + "." + std::to_string(nanoseconds);
}

std::string ToHex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        text += static_cast<char>(value);
    }
    return text;
}

}  // namespace platform
