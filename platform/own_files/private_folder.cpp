/*
 * Makes the private folder a file is moved into before its deletion, and gives back from it what
 * must not be deleted. The PrivateFolder constructor writes a record, makes the folder, opens it,
 * checks that it opened the one it made, then completes the record with the folder's identity.
 * From then on the open descriptor and the inode number stand for the folder, as a user may rename
 * it. Close removes it while it is empty and drops the record only once it is gone. GiveBack needs
 * the folder still open, so it comes before Close.
 */
#include "platform/own_files/private_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/file_system_types.h"

namespace platform {

namespace {

// What every private folder's name starts with.
constexpr std::string_view kPrivatePrefix = ".tarvolin-delete-";
constexpr std::string_view kFolderRecordHeading = "Tarvolin private folder record 2";
// Bounds two loops: the names drawn for a new folder, and the removals Close tries while the
// folder keeps being renamed.
constexpr int kNameAttempts = 16;
// "Test (2).tmp" to "Test (99).tmp" beside a name that is taken.
constexpr int kLastNumberBeside = 99;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::mutex stepHookMutex;
std::function<void(RemovalStep)> stepHook;

// Eight bytes become sixteen hex digits after the prefix, byte 10 as "0a". getrandom may give
// fewer bytes than asked or be interrupted, hence the loop. That a name is unused is settled by
// mkdirat refusing a taken one, not by the bytes.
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

// A folder of the program's user that no one else may write, on the volume of `parent`, where no
// FUSE driver decides who writes.
bool IsPrivate(int folder, const struct stat& parent) {
    struct stat info {};
    // Another st_dev means another file system is mounted there, and a rename into it would fail
    // with EXDEV.
    return ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && ProgramsUserAlone(info) &&
           info.st_dev == parent.st_dev && !OnFuse(folder);
}

// A folder that cannot be listed counts as not empty, so the constructor does not accept it and
// Close does not remove it.
bool IsEmpty(int folder) {
    const std::optional<std::vector<FolderEntry>> entries = FolderEntries(folder);
    return entries && entries->empty();
}

// On false, errno tells why, and GiveBack reads it: EEXIST means a taken target, from renameat2
// and linkat alike.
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
    // The last dot counts: "a.tar.gz" with 2 becomes "a.tar (2).gz", and ".profile" becomes
    // ".profile (2)".
    const std::size_t dot = entry.rfind('.');
    if (dot == std::string::npos || dot == 0) return entry + tag;
    return entry.substr(0, dot) + tag + entry.substr(dot);
}

// The text is two whole numbers, not a decimal fraction. RecordText writes nanoseconds without
// leading zeros, so 5 s and 40 ns stand as "5.40" and must be read back as 40 ns, not as 0.4 s.
std::optional<struct timespec> MomentField(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::optional<std::uint64_t> seconds = NumberField(text.substr(0, dot));
    const std::optional<std::uint64_t> nanoseconds = NumberField(text.substr(dot + 1));
    if (!seconds || !nanoseconds || *nanoseconds >= kNanosecondsPerSecond) return std::nullopt;
    struct timespec moment {};
    moment.tv_sec = static_cast<time_t>(*seconds);
    moment.tv_nsec = static_cast<long>(*nanoseconds);
    return moment;
}

}  // namespace

void SetRemovalStepHook(std::function<void(RemovalStep)> hook) {
    std::lock_guard lock(stepHookMutex);
    stepHook = std::move(hook);
}

// The hook is copied under the lock and run after it is released, so a hook may itself call
// SetRemovalStepHook without a deadlock.
void ReachRemovalStep(RemovalStep step) {
    std::function<void(RemovalStep)> hook;
    {
        std::lock_guard lock(stepHookMutex);
        hook = stepHook;
    }
    if (hook) hook(step);
}

// The name must start with the prefix: substr throws on a shorter one. ParseFolderRecord refuses a
// record whose name lacks it.
std::string RecordNameOfFolder(const std::string& folderName) {
    return folderName.substr(kPrivatePrefix.size()) + std::string(kFolderRecordSuffix);
}

std::string RecordText(const FolderRecord& record) {
    std::ostringstream text;
    // Volume, name and entry are written in hex, as a file name may hold a line break, which would
    // split its line. Inode and birth are "-" in the record written before the folder exists.
    text << kFolderRecordHeading << '\n'
         << "volume " << ToHex(record.volume) << '\n'
         << "parent " << record.parent << '\n'
         << "name " << ToHex(record.name) << '\n'
         << "moment " << record.moment.tv_sec << '.' << record.moment.tv_nsec << '\n'
         << "entry " << ToHex(record.entry) << '\n'
         << "inode " << (record.inode ? std::to_string(*record.inode) : "-") << '\n'
         << "birth " << record.birth.value_or("-") << '\n';
    return text.str();
}

std::optional<FolderRecord> ParseFolderRecord(const std::string& text) {
    const auto fields = RecordFields(text, kFolderRecordHeading);
    if (!fields) return std::nullopt;
    // A missing key reads as empty text, so the checks below judge it like an empty value.
    auto field = [&](const char* key) {
        const auto found = fields->find(key);
        return found == fields->end() ? std::string() : found->second;
    };
    const std::optional<std::string> volume = FromHex(field("volume"));
    const std::optional<std::uint64_t> parent = NumberField(field("parent"));
    const std::optional<std::string> name = FromHex(field("name"));
    const std::optional<struct timespec> moment = MomentField(field("moment"));
    const std::optional<std::string> entry = FromHex(field("entry"));
    if (!volume || !parent || !name || !name->starts_with(kPrivatePrefix) || !moment || !entry ||
        entry->empty())
        return std::nullopt;
    FolderRecord record{*volume, *parent, *name, *moment, *entry, std::nullopt, std::nullopt};
    // "-" is valid here: the run stopped before it knew the folder's inode number. Anything else
    // that is no number refuses the whole record, while a missing birth time only leaves that
    // field unset.
    if (const std::string inode = field("inode"); inode != "-") {
        record.inode = NumberField(inode);
        if (!record.inode) return std::nullopt;
    }
    if (const std::string birth = field("birth"); birth != "-" && !birth.empty())
        record.birth = birth;
    return record;
}

bool MadeAsRecorded(int folder, const struct stat& parent, const FolderRecord& record) {
    if (!IsPrivate(folder, parent)) return false;
    struct statx times {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &times) != 0) return false;
    // No one but root can set either on a folder of root's that no one else may write.
    const struct statx_timestamp& stamp =
        (times.stx_mask & STATX_BTIME) != 0 ? times.stx_btime : times.stx_mtime;
    // A file system with coarse stamps can stamp the folder earlier than the recorded moment, so
    // the moment is rounded down to the same step. With a step of 2 s, a moment of 7.5 s becomes 6
    // s, and a folder stamped 6 s still passes.
    const std::int64_t step = StampStep(folder, stamp.tv_nsec);
    const std::int64_t moment =
        record.moment.tv_sec * kNanosecondsPerSecond + record.moment.tv_nsec;
    const std::int64_t stamped = stamp.tv_sec * kNanosecondsPerSecond + stamp.tv_nsec;
    return stamped >= moment - moment % step;
}

// A removed folder that is still open has a link count of 0. Where fstat fails, the folder counts
// as not removed, which keeps its record.
bool FolderRemoved(int folder) {
    struct stat info {};
    return ::fstat(folder, &info) == 0 && info.st_nlink == 0;
}

// The name is compared with the open folder first. AT_REMOVEDIR then takes nothing but an empty
// folder, whatever came to the name after the comparison.
bool RemoveFolderIfSame(int parent, const std::string& entry, int folder) {
    struct stat atName {};
    struct stat opened {};
    return ::fstatat(parent, entry.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(folder, &opened) == 0 && SameFile(atName, opened) &&
           ::unlinkat(parent, entry.c_str(), AT_REMOVEDIR) == 0;
}

std::string EntryOfInode(const std::vector<FolderEntry>& entries, std::uint64_t inode) {
    for (const FolderEntry& entry : entries)
        if (static_cast<std::uint64_t>(entry.inode) == inode) return entry.name;
    return {};
}

// The descriptor is set in the last line only. Each earlier return leaves its reason in `why`, by
// which Removal chooses between keeping the file and RemoveByName.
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
    record.volume = VolumeOf(parent);
    record.parent = static_cast<std::uint64_t>(parentInfo.st_ino);
    record.entry = folder.Name();
    // A name that is taken (by chance, or by a user who saw one) is never used: another is drawn.
    for (int attempt = 0; attempt < kNameAttempts && record.name.empty(); ++attempt) {
        record.name = FreshPrivateName();
        // The clock file times are taken from: what is made from here on is stamped this or later.
        ::clock_gettime(CLOCK_REALTIME_COARSE, &record.moment);
        // The record comes before the folder: a run killed between the two leaves a record without
        // a folder, not a folder that no record names.
        if (WriteRecord() != 0) {
            why = Failure::NotRecorded;
            return;
        }
        if (::mkdirat(parent, record.name.c_str(), S_IRWXU) == 0) break;
        const int failure = errno;
        if (failure != EEXIST) {
            // NoRoom is the one failure after which Removal may free the file's own blocks and try
            // again, so a full volume, a used-up quota and a parent with too many subfolders are
            // kept apart from a refusal.
            FailWithRecordRemoved(failure == ENOSPC || failure == EDQUOT || failure == EMLINK
                                      ? Failure::NoRoom
                                      : Failure::Refused,
                                  failure);
            return;
        }
        // The record must not go on naming a folder that is someone else's. Clearing the name
        // keeps the loop going, and a name still empty after it means every draw was taken.
        RecordFolder().Remove(RecordNameOfFolder(record.name));
        held.Release();
        recorded = false;
        record.name.clear();
    }
    if (record.name.empty()) {
        FailWithRecordRemoved(Failure::Refused, EEXIST);
        return;
    }
    ReachRemovalStep(RemovalStep::FolderNamed);
    const int opened =
        ::openat(parent, record.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // An empty folder passes in two ways: private and stamped no earlier than the record, or not
    // private on a volume that honours no permissions, where a new folder may look like that.
    // Where permissions are honoured, a folder that is not private was put there by someone else.
    const bool madeThen = opened >= 0 && IsEmpty(opened) &&
                          (MadeAsRecorded(opened, parentInfo, record) ||
                           (!HonoursPermissions(parent) && !IsPrivate(opened, parentInfo)));
    if (!madeThen) {
        // What is at the name now is not the folder made there, which was renamed or removed: both
        // stay as they are.
        if (opened >= 0) ::close(opened);
        // Makes Removal report the path from MadeAt among the lost folders.
        lostBeforeOpen = true;
        FailWithRecordRemoved(Failure::TakenAway);
        return;
    }
    if (!IsPrivate(opened, parentInfo)) {
        // The folder made, shown as the mount's user's: such a volume keeps no one out.
        RemoveFolderIfSame(parent, record.name, opened);
        ::close(opened);
        // NotPrivate sends Removal to RemoveByName.
        FailWithRecordRemoved(Failure::NotPrivate);
        return;
    }
    struct stat info {};
    if (::fstat(opened, &info) != 0) {
        // Saved first, as the removal and the close below may change errno.
        const int failure = errno;
        RemoveFolderIfSame(parent, record.name, opened);
        ::close(opened);
        FailWithRecordRemoved(Failure::Refused, failure);
        return;
    }
    record.inode = static_cast<std::uint64_t>(info.st_ino);
    record.birth = BirthTextOf(opened);
    // Writes the record again, now with inode number and birth time, unless no record folder is
    // set. Nothing has been moved in yet, so on failure the folder can simply go.
    if (recorded && WriteRecord() != 0) {
        RemoveFolderIfSame(parent, record.name, opened);
        ::close(opened);
        FailWithRecordRemoved(Failure::NotRecorded);
        return;
    }
    descriptor = opened;
}

// The result is lost here. A caller that must know of a record left behind calls Close itself
// first, as Removal::CloseFolder does.
PrivateFolder::~PrivateFolder() {
    Close();
}

// Returns 0 with `recorded` still false where no record folder is set: the folder is then made
// without a record.
int PrivateFolder::WriteRecord() {
    const RecordFolder records;
    if (records.KeepsNone()) return 0;
    const int failure = records.Unusable() ? records.failure
                                           : records.Write(RecordNameOfFolder(record.name),
                                                           RecordText(record), &held);
    if (failure != 0) return records.NotWritten(failure);
    recorded = true;
    return 0;
}

// The errno comes in as a value because calls made before this one, such as closing the folder,
// can change errno itself.
void PrivateFolder::FailWithRecordRemoved(Failure failure, int errnoValue) {
    why = failure;
    error = errnoValue;
    // Nothing was moved into a folder that was not had: its record proves nothing more.
    if (recorded) RecordFolder().Remove(RecordNameOfFolder(record.name));
    recorded = false;
    held.Release();
}

// Returns 0 unless the folder went but its record could not be removed. A second call finds no
// descriptor and returns 0.
int PrivateFolder::Close() {
    int ending = 0;
    if (descriptor < 0) return ending;
    // A kept folder is only closed: it stays with what it holds and with its record, so that a
    // later run can give the contents back.
    if (!kept) {
        // A user may rename it within its parent, also in the moment it is removed: it goes from
        // where its inode number is then.
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            if (FolderRemoved(descriptor) || !IsEmpty(descriptor)) break;
            const std::optional<std::vector<FolderEntry>> entries = FolderEntries(parent);
            // The inode number is set whenever the descriptor is, so it can be read unchecked
            // here. No entry with that number means the folder left its parent or the parent could
            // not be listed; folder and record then stay.
            const std::string current = entries ? EntryOfInode(*entries, *record.inode) : "";
            if (current.empty()) break;
            // The result is not needed: the next turn asks the descriptor whether the folder is
            // gone, and looks up its name afresh if a rename came between.
            RemoveFolderIfSame(parent, current, descriptor);
        }
        // One that stays (someone put something in it) keeps its record for a later run.
        if (FolderRemoved(descriptor) && recorded) {
            const RecordFolder records;
            if (const int failure = records.Remove(RecordNameOfFolder(record.name)); failure != 0)
                ending = records.NotWritten(failure);
        }
    }
    ::close(descriptor);
    descriptor = -1;
    held.Release();
    return ending;
}

std::string PrivateFolder::MadeAt() const {
    const std::string place = WhereaboutsOf(parent);
    // A parent at "/" gives an empty start, so that the path does not begin with two slashes.
    return (place == "/" ? "" : place) + "/" + record.name;
}

// Asks where the open folder is now, so a renamed one is told rightly. After Close only the
// recorded name is left, which is why Removal asks before it closes.
std::string PrivateFolder::PathOf(const std::string& entry) const {
    const std::string place = descriptor >= 0 ? WhereaboutsOf(descriptor) : std::string();
    return (place.empty() ? record.name : place) + "/" + entry;
}

std::string GiveBack(int from, const std::string& entry, int to) {
    if (MoveWithoutReplacing(from, entry, to, entry)) return entry;
    // Goes on only while the last move failed because its target was taken; nothing that changes
    // errno may come between that move and this test. After " (99)", or on another error, the
    // empty answer makes Removal keep the folder.
    for (int number = 2; number <= kLastNumberBeside && errno == EEXIST; ++number) {
        const std::string beside = NameBeside(entry, number);
        if (MoveWithoutReplacing(from, entry, to, beside)) return beside;
    }
    return {};
}

}  // namespace platform
