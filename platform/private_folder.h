// The folder the program makes beside a name to remove the name's file
// (platform/own_file_unlink.h): once a file is moved into it, no one but the program can swap,
// rename or remove what it holds. It has a fresh name no one can foresee, is made 0700, and is used
// only while it is a folder of the program's user that no one else may write, on the same volume,
// where the volume honours permissions. Before anything is moved into it, its identity (volume,
// parent folder, inode number and birth time) is written to the record folder
// (platform/record_folder.h): a run killed while the folder held a file leaves a folder that a
// later run can prove the program's own, and no other folder (a look-alike name, a user's folder, a
// folder put at its name) is ever emptied or removed. The record goes with the folder.
#pragma once

#include <functional>
#include <string>

#include "platform/host_paths.h"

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

// Whether the kernel decides who may write on the open folder's volume: not FAT, exFAT or NTFS,
// which show every file as the mount's user's (uid=), nor a FUSE driver, which decides itself.
bool HonoursPermissions(int folder);

class PrivateFolder {
  public:
    // What kept a folder from being had.
    enum class Failure {
        None,
        NotPrivate,   // made, but the volume shows it as another's or lets others write it: the
                      // volume honours no permissions (FAT, exFAT, NTFS with uid=, a FUSE driver)
        TakenAway,    // removed, or replaced by another folder, in the moment it was made
        NoRoom,       // no room on the volume for one more folder (`Error`: ENOSPC, EDQUOT, ...)
        NotRecorded,  // its record could not be written (LastTestFileRecordFailure)
        Refused,      // the volume refuses it (`Error`)
    };

    explicit PrivateFolder(const HostFolder& folder);
    // Removes the folder when it is empty, wherever in its parent a user renamed it, and its
    // record once it is gone; unless `Keep` was called.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // -1 when none could be had (`Why`, `Error`).
    int Descriptor() const { return descriptor; }
    Failure Why() const { return why; }
    int Error() const { return error; }
    const std::string& Name() const { return name; }
    // Removed or replaced since it was made: nothing more can be moved into it.
    bool TakenAway() const;
    // Where `entry` inside it is, for a message.
    std::string PathOf(const std::string& entry) const;
    // It holds a file that must stay there: it stays, and its record with it.
    void Keep() { kept = true; }

  private:
    int parent;
    int descriptor = -1;
    Failure why = Failure::None;
    int error = 0;
    bool kept = false;
    bool recorded = false;
    std::string name;
};

// Gives `entry` of the private folder `from` back to the folder `to`: at its own name where that
// is free, else at a free name beside it ("Test (2).tmp"), never replacing anything. The name it
// got there; empty where none could be had, and it stays where it is.
std::string GiveBack(int from, const std::string& entry, int to);

// What a run killed in the middle of a removal left in the open folder `folder` (its host path
// `folderPath`): in each folder of the program's that its record names and that still matches it,
// a file the program proves its own (as a leftover is proved) is removed there, as that run was
// about to, and anything else is given back (GiveBack); the emptied folder goes with its record.
// A folder that is gone takes its record with it. Every other folder is left as it is.
void PutBackMovedFiles(const HostFolder& folder, const std::string& folderPath);

}  // namespace platform
