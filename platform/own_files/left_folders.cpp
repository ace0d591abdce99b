#include "platform/own_files/left_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/own_files/own_file_record.h"
#include "platform/own_files/private_folder.h"
#include "platform/own_files/record_folder.h"

namespace platform {

namespace {

// A recorded folder as a later look finds it: open where its record proves it; `gone` where the
// look shows it is no longer there; neither where it cannot tell (the record stays).
struct FoundFolder {
    int fd = -1;
    std::string name;
    bool gone = false;
};

FoundFolder FindRecordedFolder(int parent, const struct stat& parentInfo,
                               const FolderRecord& record,
                               const std::vector<FolderEntry>& entries) {
    FoundFolder found;
    found.name = record.inode ? EntryOfInode(entries, *record.inode) : record.name;
    const int fd = found.name.empty() ? -1
                                      : ::openat(parent, found.name.c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No entry of its number, or its number or name now holds something else than a folder.
        found.gone = found.name.empty() || errno == ENOTDIR || errno == ELOOP ||
                     (!record.inode && errno == ENOENT);
        return found;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 ||
        (record.inode && static_cast<std::uint64_t>(info.st_ino) != *record.inode)) {
        ::close(fd);
        return found;
    }
    const bool sameBirth = !record.birth || BirthTextOf(fd) == record.birth;
    if (sameBirth && MadeAsRecorded(fd, parentInfo, record)) {
        found.fd = fd;
        return found;
    }
    ::close(fd);
    // Another folder has its number now, or stands at the name of one never opened.
    found.gone = !sameBirth || !record.inode;
    return found;
}

// The entry the killed run moved into its folder, where it still is: the program's own test file
// goes, as that run was about to remove it; anything else goes back to its name or beside it.
void TakeBackEntry(int parent, const std::string& folderPath, const FoundFolder& found,
                   const std::string& entry, const std::vector<FolderEntry>& entries,
                   std::vector<LeftoverAction>& actions) {
    const int fd = ::openat(found.fd, entry.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return;
    const std::string hostPath = PathIn(folderPath, entry);
    struct stat info {};
    const bool own = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     OwnerOfOpenFile(parent, hostPath, fd, true) == FileAtPath::OwnFile;
    if (fd >= 0) ::close(fd);
    if (own && ::unlinkat(found.fd, entry.c_str(), 0) == 0) {
        ForgetRecordedFile(hostPath);
        actions.push_back({LeftoverAction::Kind::TestFileDeleted, hostPath});
        return;
    }
    const std::string back = GiveBack(found.fd, entry, parent);
    if (back.empty()) {
        actions.push_back(
            {LeftoverAction::Kind::KeptInFolder, PathIn(PathIn(folderPath, found.name), entry)});
        return;
    }
    actions.push_back({LeftoverAction::Kind::GivenBack, PathIn(folderPath, back)});
    // The run's own file may have been swapped away to a name of the user's as it was killed.
    if (const std::string elsewhere = RecordedFileElsewhere(parent, hostPath, entries);
        !elsewhere.empty()) {
        actions.push_back({LeftoverAction::Kind::TestFileElsewhere, PathIn(folderPath, elsewhere)});
        ForgetRecordedFile(hostPath);
    }
}

}  // namespace

std::vector<LeftoverAction> TakeBackLeftFolders(const HostFolder& folder,
                                                const std::string& folderPath) {
    std::vector<LeftoverAction> actions;
    const RecordFolder records;
    const std::vector<std::string> recordNames = records.Names(kFolderRecordSuffix);
    if (recordNames.empty()) return actions;
    const int parent = folder.Descriptor();
    struct stat parentInfo {};
    if (::fstat(parent, &parentInfo) != 0) return actions;
    const std::string volume = VolumeOf(parent);
    for (const std::string& recordName : recordNames) {
        // A record its run still holds is that run's, in this process or another.
        const std::unique_ptr<TakenRecord> taken = records.TakeUnheld(recordName);
        const std::optional<FolderRecord> record =
            taken ? ParseFolderRecord(taken->text) : std::nullopt;
        if (!record || record->volume != volume ||
            record->parent != static_cast<std::uint64_t>(parentInfo.st_ino))
            continue;
        const std::optional<std::vector<FolderEntry>> entries = FolderEntries(parent);
        if (!entries) continue;
        const FoundFolder found = FindRecordedFolder(parent, parentInfo, *record, *entries);
        if (found.gone) records.Remove(recordName);
        if (found.fd < 0) continue;
        // Nothing is moved into a folder before its number is recorded.
        if (record->inode)
            TakeBackEntry(parent, folderPath, found, record->entry, *entries, actions);
        const std::optional<std::vector<FolderEntry>> inside = FolderEntries(found.fd);
        if (inside && inside->empty()) RemoveFolderIfSame(parent, found.name, found.fd);
        if (FolderRemoved(found.fd))
            records.Remove(recordName);
        else if (inside && !inside->empty() &&
                 (inside->size() > 1 || inside->front().name != record->entry))
            actions.push_back({LeftoverAction::Kind::FolderKept, PathIn(folderPath, found.name)});
        ::close(found.fd);
    }
    return actions;
}

}  // namespace platform
