// Removing the name of a file the program proved its own, so that no other file loses its name in
// its place. A look at the file at a name and then a removal of the name leave a moment in which
// a user can put a file of theirs at that name (a rename, or renameat2 with RENAME_EXCHANGE) and
// have root remove it. Here the file is moved by its name into a folder that the program makes
// beside it and that no one else may write, looked at there, and removed only when it is the
// proved file with no other name; anything else goes back to its name. Where no such folder can be
// had (a volume that honours no permissions: FAT, exFAT and NTFS mounted with uid=, a FUSE driver;
// a volume without room for one more folder), the name is looked at right before the removal and
// the file right after it, and a change is told.
#pragma once

#include <string>

#include "platform/host_paths.h"

namespace platform {

enum class NameRemoval {
    Removed,    // the name held the file, which has lost it
    NotAtName,  // the name did not hold the file: nothing of the file's was removed
    Kept,       // the name holds the file, which keeps it (`error`): the folder refuses the move or
                // the removal (EPERM, EROFS, ...), or the file has a second name (EMLINK)
};

struct OwnFileUnlink {
    NameRemoval removal = NameRemoval::NotAtName;
    int error = 0;
    // A file found at the name and not removed (another file, or the proved one with a second
    // name) that could not go back to its name, which something took meanwhile: where it lies
    // now. Nothing is removed from there; the next look at the folder (PutBackMovedFiles) puts
    // it back once its name is free.
    std::string strandedAt;
    // Without a private folder only: the name was given to another file in the moment of the
    // removal, and that file lost it; the proved file keeps its own new name.
    bool otherFileRemoved = false;
};

// Removes the last name of the path whose folder `folder` holds open when, at the moment of the
// removal, it names the open file `fd` and the file has no other name. The caller has proved `fd`
// the program's own and keeps it open meanwhile, so that no other file can take its identity.
OwnFileUnlink UnlinkOwnFile(const HostFolder& folder, int fd);

// What a run killed between its move and its removal left in `folder`: every entry of a private
// folder of the program's goes back to its name where that is free, and the emptied folder goes.
void PutBackMovedFiles(const HostFolder& folder);

// Whether the open file still has a name, and where the system says it is (a text for a message,
// never a proof); empty where it has none or the system does not tell.
bool StillLinked(int fd);
std::string WhereaboutsOf(int fd);

// The folder the program makes beside a name to remove it: a fresh name no one can foresee,
// made 0700, and used only while it is a folder of the program's user that no one else may
// write, on the same volume, where the volume honours permissions.
class PrivateFolder {
  public:
    explicit PrivateFolder(const HostFolder& folder);
    // Removes the folder when it is empty and still at its name, unless `Keep` was called.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // -1 when none could be had: `Failure` says why (0 where one was made but is not private).
    int Descriptor() const { return descriptor; }
    int Failure() const { return failure; }
    const std::string& Name() const { return name; }
    // It holds a file that must stay there.
    void Keep() { kept = true; }

  private:
    int parent;
    int descriptor = -1;
    int failure = 0;
    bool kept = false;
    std::string name;
};

}  // namespace platform
