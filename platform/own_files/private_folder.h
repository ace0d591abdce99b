// The folder the program makes beside a name to remove the name's file
// (platform/own_files/own_file_unlink.h): once a file is moved into it, no one but the program can
// swap, rename or remove what it holds. It has a fresh name no one can foresee, is made 0700, and
// is used only while it is a folder of the program's user that no one else may write, on the same
// volume. Its record (platform/own_files/record_folder.h) is written before it is made: the volume,
// the parent folder, the folder's name, the moment before it was made and the one entry a removal
// moves into it; once it is open and proved the one made then, also its inode number and birth
// time. The run holds the record while it lives. A run killed at any step leaves a folder that a
// later run proves by that record alone (platform/own_files/left_folders.h); a folder is never
// taken for the program's by its name, owner, rights or age.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/own_files/record_folder.h"

namespace platform {

// For tests: the moments of a removal at which a test acts as a user would (null for none).
enum class RemovalStep {
    FolderNamed,  // a private folder was made at its name, not yet opened
    FolderMade,   // a private folder was made for the removal and proved the program's
    Looked,       // the name was found to hold the file, which is about to be taken
    Moved,        // what the name held was moved into the private folder
    GivenBack,    // what was not removed was given back
};
void SetRemovalStepHook(std::function<void(RemovalStep)> hook);
void ReachRemovalStep(RemovalStep step);

// What a private folder's record says.
struct FolderRecord {
    std::string volume;  // VolumeOf its parent
    std::uint64_t parent = 0;
    std::string name;
    struct timespec moment {};  // read just before it was made
    std::string entry;          // what a removal moves into it
    // Once it was opened and proved made then.
    std::optional<std::uint64_t> inode;
    std::optional<std::string> birth;
};
std::string RecordNameOfFolder(const std::string& folderName);
std::string RecordText(const FolderRecord& record);
// None for a text of another layout.
std::optional<FolderRecord> ParseFolderRecord(const std::string& text);
// The names of the folder records.
inline constexpr std::string_view kFolderRecordSuffix = ".folder";

// Whether the open folder is one the program made where and when its record says: a folder of the
// program's user that no one else may write, on its parent's volume, born (where the file system
// tells it; else last changed) at the recorded moment or after, to the step in which the volume
// stamps times.
bool MadeAsRecorded(int folder, const struct stat& parent, const FolderRecord& record);
// Whether the open folder was removed: it has no link left.
bool FolderRemoved(int folder);
// The folder at `entry` in `parent` goes when it is empty and still the open folder `folder`.
bool RemoveFolderIfSame(int parent, const std::string& entry, int folder);

class PrivateFolder {
  public:
    // What kept a folder from being had.
    enum class Failure {
        None,
        NotPrivate,   // made, but the volume shows it as another's or lets others write it: the
                      // volume honours no permissions (FAT, exFAT, NTFS with uid=, a FUSE driver)
        TakenAway,    // removed, renamed or replaced in the moment it was made (LostBeforeOpen)
        NoRoom,       // no room on the volume for one more folder (`Error`: ENOSPC, EDQUOT, ...)
        NotRecorded,  // its record could not be written (LastTestFileRecordFailure)
        Refused,      // the volume refuses it (`Error`)
    };

    // A folder beside the name of `folder`, for the entry of that name.
    explicit PrivateFolder(const HostFolder& folder);
    // Close, unless it was called.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Removes the folder while it is empty, wherever in its parent it is now (moving it elsewhere
    // takes the right to write it), unless `Keep` was called; its record goes once it is gone.
    // An empty folder someone swaps in at its name in the moment of the removal can go in its
    // place, as its owner could remove it too. 0, or kRecordNotWritten where the record could not
    // be removed (LastTestFileRecordFailure).
    int Close();

    // -1 when none could be had (`Why`, `Error`).
    int Descriptor() const { return descriptor; }
    Failure Why() const { return why; }
    int Error() const { return error; }
    const std::string& Name() const { return record.name; }
    // TakenAway: the folder was made but was not at its name when it was opened: it stays
    // wherever it was put, empty (`MadeAt` names where it was made).
    bool LostBeforeOpen() const { return lostBeforeOpen; }
    std::string MadeAt() const;
    // Removed since it was made: nothing more can be moved into it.
    bool TakenAway() const { return descriptor < 0 || FolderRemoved(descriptor); }
    // Where `entry` inside it is, for a message.
    std::string PathOf(const std::string& entry) const;
    // It holds a file that must stay there: it stays, and its record with it.
    void Keep() { kept = true; }

  private:
    int WriteRecord();
    void FailWithRecordRemoved(Failure failure, int errnoValue = 0);

    int parent;
    int descriptor = -1;
    Failure why = Failure::None;
    int error = 0;
    bool kept = false;
    bool recorded = false;
    bool lostBeforeOpen = false;
    FolderRecord record;
    HeldRecords held;
};

// Gives `entry` of the private folder `from` back to the folder `to`: at its own name where that
// is free, else at a free name beside it ("Test (2).tmp"), never replacing anything. The name it
// got there; empty where none could be had, and it stays where it is.
std::string GiveBack(int from, const std::string& entry, int to);

// Where the folder whose inode number is `inode` is among `parent`'s entries now: its name, or
// empty where none of them is it.
std::string EntryOfInode(const std::vector<FolderEntry>& entries, std::uint64_t inode);

}  // namespace platform
