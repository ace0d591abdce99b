#include "platform/own_files/own_file_unlink.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/file_system_types.h"
#include "platform/host_file.h"
#include "platform/own_files/own_file_record.h"
#include "platform/own_files/private_folder.h"

namespace platform {

namespace {

// Removals tried whatever the name holds meanwhile (a user who swaps names now and then).
constexpr int kRemovalAttempts = 4;
// While the file keeps coming back to its name (a user who swaps names all the while).
constexpr int kMostAttempts = 32;
// Folders made beside the name, each removed or replaced as it appeared.
constexpr int kFolderAttempts = 4;
// A test file's last sector holds its proof, which a file kept at its name must keep.
constexpr off_t kLastSectorBytes = 512;

OwnFileUnlink KeptAtName(KeptBecause why, int error = 0) {
    OwnFileUnlink kept;
    kept.removal = NameRemoval::Kept;
    kept.kept = why;
    kept.error = error;
    return kept;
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

// The name's file, looked at right before its removal: the open file with no other name.
OwnFileUnlink LookBeforeRemoval(int folder, const std::string& name, int fd) {
    struct stat atName {};
    struct stat held {};
    if (::fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd, &held) != 0) {
        const int failure = errno;
        if (failure == ENOENT) return {};
        return KeptAtName(KeptBecause::Refused, failure);
    }
    if (!SameFile(atName, held)) return {};
    if (held.st_nlink != 1) return KeptAtName(KeptBecause::Refused, EMLINK);
    OwnFileUnlink removed;
    removed.removal = NameRemoval::Removed;
    return removed;
}

// Where no private folder can be had and the volume honours no permissions: the name removed
// right after the look, then the file looked at again. A file that still has a name lost none:
// what was removed was another file's.
OwnFileUnlink RemoveByName(const HostFolder& folder, int fd) {
    OwnFileUnlink result = LookBeforeRemoval(folder.Descriptor(), folder.Name(), fd);
    if (result.removal != NameRemoval::Removed) return result;
    ReachRemovalStep(RemovalStep::Looked);
    if (::unlinkat(folder.Descriptor(), folder.Name().c_str(), 0) != 0)
        return KeptAtName(KeptBecause::Refused, errno);
    if (StillLinked(fd)) {
        result.removal = NameRemoval::NotAtName;
        result.otherFileRemoved = true;
    }
    return result;
}

// The blocks of the open file but its last sector go back to the volume: a volume full to the
// last block has room for the folder then. The file keeps its size and its last sector.
bool FreeBlocksOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= kLastSectorBytes)
        return false;
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                       info.st_size - kLastSectorBytes) == 0;
}

// One removal of a name after another, through one private folder for as long as it stands.
class Removal {
  public:
    Removal(const HostFolder& folder, int fd) : folder(folder), fd(fd) {}

    // One removal: moved into the private folder, looked at there, removed or given back.
    OwnFileUnlink Once() {
        const std::string& name = folder.Name();
        OwnFileUnlink result = LookBeforeRemoval(folder.Descriptor(), name, fd);
        if (result.removal != NameRemoval::Removed) return result;
        if (KeepsItsNames(folder.Descriptor())) return KeptAtName(KeptBecause::Refused, EPERM);
        if (const std::optional<OwnFileUnlink> none = WithoutPrivateFolder()) return *none;
        ReachRemovalStep(RemovalStep::Looked);
        // From here on no one but the program can change what the private folder holds.
        if (::renameat2(folder.Descriptor(), name.c_str(), hidden->Descriptor(), name.c_str(),
                        RENAME_NOREPLACE) != 0) {
            const int failure = errno;
            if (hidden->TakenAway()) return KeptAtName(KeptBecause::FolderTakenAway);
            if (failure == ENOENT) return {};
            return KeptAtName(KeptBecause::Refused, failure);
        }
        ReachRemovalStep(RemovalStep::Moved);
        result = LookBeforeRemoval(hidden->Descriptor(), name, fd);
        if (result.removal == NameRemoval::Removed) {
            if (::unlinkat(hidden->Descriptor(), name.c_str(), 0) == 0) return result;
            result = KeptAtName(KeptBecause::Refused, errno);
        }
        // What is not removed goes back to its name, or beside it where something took the name.
        const std::string back = GiveBack(hidden->Descriptor(), name, folder.Descriptor());
        ReachRemovalStep(RemovalStep::GivenBack);
        const bool other = result.removal == NameRemoval::NotAtName;
        if (back.empty()) {
            hidden->Keep();
            if (other)
                result.otherFileKeptAt = hidden->PathOf(name);
            else
                result.fileAt = hidden->PathOf(name);
            CloseFolder();
        } else if (back != name) {
            const std::string place = PathIn(WhereaboutsOf(folder.Descriptor()), back);
            if (other)
                otherFilesAt.push_back(place);
            else
                result.fileAt = place;
        }
        return result;
    }

    // The last result, with what the removal did beside it: the files found at the name and
    // given back beside it, the folders lost, a record that could not be removed.
    OwnFileUnlink& Told(OwnFileUnlink& result) {
        CloseFolder();
        result.otherFilesAt = otherFilesAt;
        result.foldersLostAt = foldersLostAt;
        result.recordNotRemoved = recordNotRemoved;
        return result;
    }

  private:
    // The private folder made (or kept from the last removal); where none can be had, what the
    // removal comes to without it.
    std::optional<OwnFileUnlink> WithoutPrivateFolder() {
        if (hidden && !hidden->TakenAway()) return std::nullopt;
        CloseFolder();
        hidden.emplace(folder);
        if (hidden->Descriptor() >= 0) {
            ReachRemovalStep(RemovalStep::FolderMade);
            return std::nullopt;
        }
        const PrivateFolder::Failure why = hidden->Why();
        const int error = hidden->Error();
        if (hidden->LostBeforeOpen()) foldersLostAt.push_back(hidden->MadeAt());
        hidden.reset();
        switch (why) {
            case PrivateFolder::Failure::None:
            case PrivateFolder::Failure::NotPrivate:
                return RemoveByName(folder, fd);
            case PrivateFolder::Failure::TakenAway:
                return KeptAtName(KeptBecause::FolderTakenAway);
            case PrivateFolder::Failure::NotRecorded:
                return KeptAtName(KeptBecause::FolderNotRecorded);
            case PrivateFolder::Failure::Refused:
                return KeptAtName(KeptBecause::Refused, error);
            case PrivateFolder::Failure::NoRoom:
                break;
        }
        if (!HonoursPermissions(folder.Descriptor())) return RemoveByName(folder, fd);
        // The file's own blocks make the room, once: it is to go anyway.
        if (!freedBlocks) {
            freedBlocks = true;
            if (FreeBlocksOf(fd)) return WithoutPrivateFolder();
        }
        return KeptAtName(KeptBecause::NoRoomForFolder, error);
    }

    void CloseFolder() {
        if (hidden && hidden->Close() != 0) recordNotRemoved = true;
        hidden.reset();
    }

    const HostFolder& folder;
    const int fd;
    std::optional<PrivateFolder> hidden;
    std::vector<std::string> otherFilesAt;
    std::vector<std::string> foldersLostAt;
    bool recordNotRemoved = false;
    bool freedBlocks = false;
};

}  // namespace

OwnFileUnlink UnlinkOwnFile(const HostFolder& folder, int fd) {
    Removal removal(folder, fd);
    const std::string ownPath = PathIn(WhereaboutsOf(folder.Descriptor()), folder.Name());
    OwnFileUnlink result;
    int foldersTakenAway = 0;
    for (int attempt = 0; attempt < kMostAttempts;) {
        result = removal.Once();
        if (result.removal == NameRemoval::Kept && result.kept == KeptBecause::FolderTakenAway) {
            if (++foldersTakenAway < kFolderAttempts) continue;
            return removal.Told(result);
        }
        ++attempt;
        if (result.removal != NameRemoval::NotAtName || result.otherFileRemoved ||
            !result.otherFileKeptAt.empty() || !StillLinked(fd))
            break;
        // The file is at another name, or back at its own after a user swapped names with it.
        result.fileAt = WhereaboutsOf(fd);
        if (result.fileAt != ownPath && attempt >= kRemovalAttempts) break;
    }
    if (result.removal != NameRemoval::NotAtName || !StillLinked(fd)) return removal.Told(result);
    // A file that has its own name again was not moved: it stays at it.
    const std::string at = result.fileAt.empty() ? WhereaboutsOf(fd) : result.fileAt;
    if (at == ownPath) {
        OwnFileUnlink kept = KeptAtName(KeptBecause::NameSwapped);
        kept.otherFileRemoved = result.otherFileRemoved;
        kept.otherFileKeptAt = result.otherFileKeptAt;
        return removal.Told(kept);
    }
    result.fileAt = at;
    return removal.Told(result);
}

TestFileEnding EndOwnFile(const HostFolder& folder, const std::string& hostPath, int fd) {
    const OwnFileUnlink unlinked = UnlinkOwnFile(folder, fd);
    TestFileEnding ending;
    ending.testFileAt = unlinked.fileAt;
    ending.otherFilesAt = unlinked.otherFilesAt;
    ending.otherFileKeptAt = unlinked.otherFileKeptAt;
    ending.otherFileDeleted = unlinked.otherFileRemoved;
    ending.foldersLostAt = unlinked.foldersLostAt;
    ending.recordNotRemoved = unlinked.recordNotRemoved;
    switch (unlinked.removal) {
        case NameRemoval::Removed:
            ForgetOwnFile(fd);
            if (ForgetRecordedFile(hostPath) != 0) ending.recordNotRemoved = true;
            ending.end = TestFileEnd::Deleted;
            break;
        case NameRemoval::Kept:
            ending.end = TestFileEnd::Kept;
            ending.why = unlinked.kept;
            // A second name refuses the removal as any other refusal does.
            ending.error = unlinked.error == EMLINK || unlinked.error == 0
                               ? ERROR_ACCESS_DENIED
                               : FileErrorFromErrno(unlinked.error);
            if (unlinked.kept == KeptBecause::FolderNotRecorded)
                ending.error = ERROR_TEST_FILE_RECORD;
            SetLastError(ending.error);
            // Back beside its name, it is no longer the file the record names.
            if (unlinked.fileAt.empty())
                RecordFileUndeleted(hostPath);
            else if (ForgetRecordedFile(hostPath) != 0)
                ending.recordNotRemoved = true;
            break;
        case NameRemoval::NotAtName:
            // A record kept would refuse what is at the name now as a stopped scan's.
            if (ForgetRecordedFile(hostPath) != 0) ending.recordNotRemoved = true;
            ending.end = StillLinked(fd) ? TestFileEnd::MovedAway : TestFileEnd::NotThere;
            break;
    }
    return ending;
}

}  // namespace platform
