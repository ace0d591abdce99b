#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system_types.h"
#include "platform/own_file_record.h"
#include "platform/record_folder.h"

namespace platform {

namespace {

// What every private folder's name starts with.
constexpr std::string_view kPrivatePrefix = ".tarvolin-delete-";
constexpr std::string_view kRecordSuffix = ".folder";
constexpr std::string_view kFolderRecordHeading = "Tarvolin private folder record 1";
constexpr int kNameAttempts = 16;
// "Test (2).tmp" to "Test (99).tmp" beside a name that is taken.
constexpr int kLastNumberBeside = 99;
constexpr time_t kStampSlackSeconds = 2;

std::mutex stepHookMutex;
std::function<void(RemovalStep)> stepHook;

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

// The folder at `entry` in `parent` goes when it is empty and still the open folder `folder`.
bool RemoveFolderIfSame(int parent, const std::string& entry, int folder) {
    struct stat atName {};
    struct stat opened {};
    return ::fstatat(parent, entry.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(folder, &opened) == 0 && SameFile(atName, opened) &&
           ::unlinkat(parent, entry.c_str(), AT_REMOVEDIR) == 0;
}

// Whether the open folder was made at `since` or later: its birth time, and its last change of
// entries, which no one but root can set on a folder of root's that others may not write. A
// folder that was there before (lost+found, renamed to the name just made free) is older.
bool MadeSince(int folder, const struct timespec& since) {
    struct statx times {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &times) != 0) return false;
    auto atOrAfter = [&](const struct statx_timestamp& stamp) {
        return stamp.tv_sec > since.tv_sec ||
               (stamp.tv_sec == since.tv_sec && stamp.tv_nsec >= since.tv_nsec);
    };
    return atOrAfter(times.stx_mtime) &&
           ((times.stx_mask & STATX_BTIME) == 0 || atOrAfter(times.stx_btime));
}

// The folder just made, which a user renamed in the moment before it was opened: among the
// entries of `parent`, an empty folder of the program's user that no one else may write, made
// since `since`, goes. Only the program's user makes such a folder there, and only the program
// makes one at the moment of a removal.
void RemoveFolderRenamedAway(int parent, const struct stat& parentInfo,
                             const struct timespec& since) {
    for (const FolderEntry& entry : FolderEntries(parent)) {
        struct stat info {};
        if (::fstatat(parent, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const int folder =
            ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        if (IsPrivate(folder, parentInfo) && MadeSince(folder, since))
            RemoveFolderIfSame(parent, entry.name, folder);
        ::close(folder);
    }
}

// The open folder's last name as the system keeps it; empty where it has none.
std::string CurrentNameOf(int folder) {
    const std::string path = WhereaboutsOf(folder);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

bool MoveWithoutReplacing(int from, const std::string& entry, int to, const std::string& target) {
    if (::renameat2(from, entry.c_str(), to, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without RENAME_NOREPLACE: a second name where none is, then the first goes.
    return ::linkat(from, entry.c_str(), to, target.c_str(), 0) == 0 &&
           ::unlinkat(from, entry.c_str(), 0) == 0;
}

// "Test.tmp" as "Test (2).tmp"; a name without an extension, or a dot file, gets the number last.
std::string NameBeside(const std::string& entry, int number) {
    const std::string tag = " (" + std::to_string(number) + ")";
    const std::size_t dot = entry.rfind('.');
    if (dot == std::string::npos || dot == 0) return entry + tag;
    return entry.substr(0, dot) + tag + entry.substr(dot);
}

// What a record says of one private folder.
struct FolderRecord {
    std::string volume;
    std::uint64_t parent = 0;
    std::uint64_t inode = 0;
    std::optional<std::string> birth;
};

std::string RecordNameOf(const std::string& folderName) {
    return folderName.substr(kPrivatePrefix.size()) + std::string(kRecordSuffix);
}

std::string RecordText(const FolderRecord& record) {
    std::ostringstream text;
    text << kFolderRecordHeading << '\n'
         << "volume " << ToHex(record.volume) << '\n'
         << "parent " << record.parent << '\n'
         << "inode " << record.inode << '\n'
         << "birth " << record.birth.value_or("-") << '\n';
    return text.str();
}

std::optional<FolderRecord> ParseRecord(const std::string& text) {
    const auto fields = RecordFields(text, kFolderRecordHeading);
    if (!fields || !fields->contains("volume") || !fields->contains("parent") ||
        !fields->contains("inode"))
        return std::nullopt;
    const std::optional<std::string> volume = FromHex(fields->at("volume"));
    const std::optional<std::uint64_t> parent = NumberField(fields->at("parent"));
    const std::optional<std::uint64_t> inode = NumberField(fields->at("inode"));
    if (!volume || !parent || !inode) return std::nullopt;
    FolderRecord record{*volume, *parent, *inode, std::nullopt};
    if (fields->contains("birth") && fields->at("birth") != "-") record.birth = fields->at("birth");
    return record;
}

// The folder of `parent` that the record names and that still matches it, open; -1 when there is
// none (`entryName` then empty).
int FindRecordedFolder(int parent, const struct stat& parentInfo, const FolderRecord& record,
                       std::string& entryName) {
    for (const FolderEntry& entry : FolderEntries(parent)) {
        if (static_cast<std::uint64_t>(entry.inode) != record.inode) continue;
        const int folder =
            ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        struct stat info {};
        const bool same = ::fstat(folder, &info) == 0 &&
                          static_cast<std::uint64_t>(info.st_ino) == record.inode &&
                          (!record.birth || BirthTextOf(folder) == record.birth) &&
                          IsPrivate(folder, parentInfo);
        if (same) {
            entryName = entry.name;
            return folder;
        }
        ::close(folder);
    }
    return -1;
}

// One entry of a proved folder: the program's own file goes, as the killed run was about to
// remove it; anything else is given back.
void EmptyEntry(int parent, int folder, const std::string& folderPath, const std::string& entry) {
    const int fd =
        ::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    const std::string hostPath = folderPath + "/" + entry;
    const bool own = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     OwnerOfOpenFile(parent, hostPath, fd, true) == FileAtPath::OwnFile;
    if (fd >= 0) ::close(fd);
    if (own && ::unlinkat(folder, entry.c_str(), 0) == 0) {
        ForgetRecordedFile(hostPath);
        return;
    }
    GiveBack(folder, entry, parent);
}

}  // namespace

void SetRemovalStepHook(std::function<void(RemovalStep)> hook) {
    std::lock_guard lock(stepHookMutex);
    stepHook = std::move(hook);
}

void ReachRemovalStep(RemovalStep step) {
    std::function<void(RemovalStep)> hook;
    {
        std::lock_guard lock(stepHookMutex);
        hook = stepHook;
    }
    if (hook) hook(step);
}

bool HonoursPermissions(int folder) {
    struct statfs space {};
    if (::fstatfs(folder, &space) != 0) return true;
    const long type = static_cast<long>(space.f_type);
    return type != kFatMagic && type != kExfatMagic && type != kNtfsMagic &&
           type != kNtfsClassicMagic && type != kFuseMagic;
}

PrivateFolder::PrivateFolder(const HostFolder& folder) : parent(folder.Descriptor()) {
    struct stat parentInfo {};
    if (::fstat(parent, &parentInfo) != 0) {
        why = Failure::Refused;
        error = errno;
        return;
    }
    if (OnFuse(parent)) {
        why = Failure::NotPrivate;
        return;
    }
    // The clock file times are taken from, less the coarsest stamp a file system keeps (FAT's
    // two seconds): what is made from here on is stamped this or later.
    struct timespec before {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    before.tv_sec -= kStampSlackSeconds;
    // A name that is taken (by chance, or by a user who saw one) is never used: another is drawn.
    for (int attempt = 0; attempt < kNameAttempts && name.empty(); ++attempt) {
        name = FreshPrivateName();
        if (::mkdirat(parent, name.c_str(), S_IRWXU) == 0) break;
        error = errno;
        name.clear();
        if (error == EEXIST) continue;
        why = error == ENOSPC || error == EDQUOT || error == EMLINK ? Failure::NoRoom
                                                                    : Failure::Refused;
        return;
    }
    if (name.empty()) {
        why = Failure::Refused;
        return;
    }
    error = 0;
    ReachRemovalStep(RemovalStep::FolderNamed);
    const int opened =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        // What is at the name now is not the folder made there: it stays as it is.
        why = Failure::TakenAway;
        RemoveFolderRenamedAway(parent, parentInfo, before);
        return;
    }
    const bool isPrivate = IsPrivate(opened, parentInfo);
    if (!isPrivate && !HonoursPermissions(parent)) {
        // The folder made, shown as the mount's user's: such a volume keeps no one out.
        RemoveFolderIfSame(parent, name, opened);
        why = Failure::NotPrivate;
        ::close(opened);
        return;
    }
    if (!isPrivate || !MadeSince(opened, before)) {
        // Another's folder, or one that was there before, put at the name as it appeared: it
        // stays as it is.
        why = Failure::TakenAway;
        RemoveFolderRenamedAway(parent, parentInfo, before);
        ::close(opened);
        return;
    }
    const RecordFolder records;
    if (!records.KeepsNone()) {
        struct stat info {};
        ::fstat(opened, &info);
        const FolderRecord record{VolumeOf(parent), static_cast<std::uint64_t>(parentInfo.st_ino),
                                  static_cast<std::uint64_t>(info.st_ino), BirthTextOf(opened)};
        const int failure = records.Unusable()
                                ? records.failure
                                : records.Write(RecordNameOf(name), RecordText(record));
        if (failure != 0) {
            records.NotWritten(failure);
            RemoveFolderIfSame(parent, name, opened);
            ::close(opened);
            why = Failure::NotRecorded;
            return;
        }
        recorded = true;
    }
    descriptor = opened;
}

PrivateFolder::~PrivateFolder() {
    if (descriptor < 0) return;
    if (!kept) {
        // A user may have renamed it within its parent (moving it elsewhere takes the right to
        // write it), also in the moment it is removed: it goes from where it is now.
        for (int attempt = 0; attempt < kNameAttempts && !TakenAway(); ++attempt) {
            const std::string current = CurrentNameOf(descriptor);
            if (RemoveFolderIfSame(parent, current.empty() ? name : current, descriptor)) break;
        }
        if (recorded && TakenAway()) RecordFolder().Remove(RecordNameOf(name));
    }
    ::close(descriptor);
}

bool PrivateFolder::TakenAway() const {
    return descriptor < 0 || !StillLinked(descriptor);
}

std::string PrivateFolder::PathOf(const std::string& entry) const {
    const std::string place = descriptor >= 0 ? WhereaboutsOf(descriptor) : std::string();
    return (place.empty() ? name : place) + "/" + entry;
}

std::string GiveBack(int from, const std::string& entry, int to) {
    if (MoveWithoutReplacing(from, entry, to, entry)) return entry;
    for (int number = 2; number <= kLastNumberBeside && errno == EEXIST; ++number) {
        const std::string beside = NameBeside(entry, number);
        if (MoveWithoutReplacing(from, entry, to, beside)) return beside;
    }
    return {};
}

void PutBackMovedFiles(const HostFolder& folder, const std::string& folderPath) {
    const RecordFolder records;
    const std::vector<std::string> recordNames = records.Names(kRecordSuffix);
    if (recordNames.empty()) return;
    struct stat parentInfo {};
    if (::fstat(folder.Descriptor(), &parentInfo) != 0) return;
    const std::string volume = VolumeOf(folder.Descriptor());
    for (const std::string& recordName : recordNames) {
        const std::optional<std::string> text = records.Read(recordName);
        const std::optional<FolderRecord> record = text ? ParseRecord(*text) : std::nullopt;
        if (!record || record->volume != volume ||
            record->parent != static_cast<std::uint64_t>(parentInfo.st_ino))
            continue;
        std::string entryName;
        const int hidden = FindRecordedFolder(folder.Descriptor(), parentInfo, *record, entryName);
        if (hidden >= 0) {
            for (const FolderEntry& entry : FolderEntries(hidden))
                EmptyEntry(folder.Descriptor(), hidden, folderPath, entry.name);
            RemoveFolderIfSame(folder.Descriptor(), entryName, hidden);
        }
        // A folder that is gone (emptied and removed, by the program or another) needs no record.
        if (hidden < 0 || !StillLinked(hidden)) records.Remove(recordName);
        if (hidden >= 0) ::close(hidden);
    }
}

}  // namespace platform
