// Removing the name of a file the program proved its own, so that no other file loses its name in
// its place. A look at the file at a name and then a removal of the name leave a moment in which
// a user can put a file of theirs at that name (a rename, or renameat2 with RENAME_EXCHANGE) and
// have root remove it. Here the file is moved by its name into a folder that the program makes
// beside it and that no one else may write (platform/own_files/private_folder.h), looked at there,
// and removed only when it is the proved file with no other name; anything else goes back to its
// name, or beside it where the name was taken meanwhile. Where no such folder can be had, a
// volume that honours permissions keeps the file at its name, and says why; only a volume that
// honours none (FAT, exFAT and NTFS mounted with uid=, a FUSE driver), where every file is the
// mount's user's to remove anyway, has the name looked at right before its removal and the file
// right after it, and a change told.
#pragma once

#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/own_files/private_folder.h"
#include "platform/platform.h"

namespace platform {

enum class NameRemoval {
    Removed,    // the name held the file, which has lost it
    NotAtName,  // the name did not hold the file: nothing of the file's was removed
    Kept,       // the name holds the file, which keeps it (`kept` says why, KeptBecause)
};

struct OwnFileUnlink {
    NameRemoval removal = NameRemoval::NotAtName;
    KeptBecause kept = KeptBecause::Refused;
    int error = 0;
    // NotAtName, where the file still has a name elsewhere: where the system says it is (never
    // the name itself); empty where it does not tell.
    std::string fileAt;
    // Files found at the name that were not the proved one and went back beside it, as the name
    // was taken meanwhile: where each is now.
    std::vector<std::string> otherFilesAt;
    // A file found at the name that could go back neither to it nor beside it: where it is kept,
    // in the program's folder, until a later look at the folder gives it back
    // (TakeBackLeftFolders).
    std::string otherFileKeptAt;
    // Without a private folder only: the name was given to another file in the moment of the
    // removal, and that file lost it; the proved file keeps its own new name.
    bool otherFileRemoved = false;
    // Private folders renamed or removed before they could be opened: where each was made.
    std::vector<std::string> foldersLostAt;
    // A private folder's record could not be removed (LastTestFileRecordFailure).
    bool recordNotRemoved = false;
};

// Removes the last name of the path whose folder `folder` holds open when, at the moment of the
// removal, it names the open file `fd` and the file has no other name. The caller has proved `fd`
// the program's own and keeps it open meanwhile, so that no other file can take its identity.
OwnFileUnlink UnlinkOwnFile(const HostFolder& folder, int fd);

// UnlinkOwnFile for the file at `hostPath`, and what the program knows of the file brought up to
// date: a file that lost its name is forgotten with its record; one that keeps its name has its
// record say the run could not delete it (the last error set); one no longer at its name has its
// record go, as the name may hold another's file now.
TestFileEnding EndOwnFile(const HostFolder& folder, const std::string& hostPath, int fd);

}  // namespace platform
