// The program's record of each test file it makes, kept in a folder only the program's user may
// write, from before the file is made until it is deleted. After a run that never reached its
// clean-up (killed, a crash, a pulled cable, a power cut) the next run knows the file it left by
// this record, also on a file system that keeps no mark and shows every file as the mount's
// user's (FAT32, exFAT, NTFS mounted with uid=).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Where the records are kept; an empty text keeps none. The folder is made (0700) when missing
// and used only while it is a folder of the program's user that no one else may write.
void SetOwnFileRecordFolder(const std::string& folder);
std::string OwnFileRecordFolder();

// What the record says of the open file `fd` at `hostPath` in the open folder `folder`.
enum class RecordedFile {
    None,     // no record names this file on this volume
    Left,     // the file an earlier run made and left: the same volume, name, identity and size
    Changed,  // a run left a file of this name here, but this one is not as it was left
};
RecordedFile CheckRecordedFile(int folder, const std::string& hostPath, int fd);

// Before the file is made: a record of its name and volume, of no size yet.
void RecordFileToMake(int folder, const std::string& hostPath);
// The file is made or taken over: its identity and the bytes it may hold from now on.
void RecordFileMade(int folder, const std::string& hostPath, int fd);
// Before the file grows to `bytes`.
void RecordFileGrowing(const std::string& hostPath, std::uint64_t bytes);
// The file is gone.
void ForgetRecordedFile(const std::string& hostPath);

}  // namespace platform
