// The program's record of each test file it makes, kept in the record folder
// (platform/own_files/record_folder.h) from before the file is made until it is deleted. After a
// run that never reached its clean-up (killed, a crash, a pulled cable, a power cut) the next run
// knows the file it left by this record, also on a file system that keeps no mark and shows every
// file as the mount's user's (FAT32, exFAT, NTFS mounted with uid=). A record proves a file only by
// what a user's file cannot have by accident: the file's proof sector
// (platform/own_files/test_file_proof.h) and, where the file system tells them, its inode number
// and birth time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/own_files/record_folder.h"
#include "platform/own_files/test_file_proof.h"
#include "platform/platform.h"

namespace platform {

// What the record says of the open file `fd` at `hostPath` in the open folder `folder`.
enum class RecordedFile {
    None,       // no record names this file on this volume, or the file is known to be another
                // than the one the record names (another inode number or birth time)
    Left,       // the file an earlier run made and left: the same volume, name, identity and proof
    Changed,    // the file a run that never reached its end left here, known by its inode number
                // and birth time, but not as it was left
    Uncertain,  // a run was killed while it made the file, before the file held its proof, or
                // could not delete it at its end, or the file system tells no lasting identity:
                // this may be its file or one put in its place
};
RecordedFile CheckRecordedFile(int folder, const std::string& hostPath, int fd);

// Whose the open regular file `fd` at `hostPath` is: the program's own (made or taken over by
// this run, marked, or, where `consultRecord`, the test file its record says a run left), a
// leftover of an earlier run that has changed since, or anyone else's (FileAtPath::OtherEntry).
FileAtPath OwnerOfOpenFile(int folder, const std::string& hostPath, int fd, bool consultRecord);

// The three calls below return kRecordNotWritten (platform/own_files/record_folder.h) when the
// record could not be written. A test file is never made, taken over or sized without its record,
// as a run killed later would leave a file no later run could prove its own.

// Before the file is made: a record of its name, its volume and the proof it will end in. A file
// found at the name after a run was killed in the moment of the making is taken only when it is
// that file and ends in that proof; anything else there cannot be told from a user's file. 0, or
// kRecordNotWritten (no file may be made then); 0 too where no record folder is set.
int RecordFileToMake(int folder, const std::string& hostPath);
// The file is made or taken over: its proof sector is written at its end (a file whose proof the
// record already holds keeps it, and a proof that a run killed while it moved the proof left
// inside the file's bytes becomes zeros), then the record takes its identity, proof and size. 0,
// the errno that kept the proof from being written, or kRecordNotWritten (a record that still
// proves the file as it was stays).
int RecordFileMade(int folder, const std::string& hostPath, int fd, TestFileProof& proof);
// The file is to hold `dataBytes` bytes before its proof sector: the record allows the new size
// and names both places of the proof before the file changes, the proof sector is written at
// `dataBytes`, the file's blocks up to its new end are taken for it (ReserveFileSpace), then the
// file is cut after its proof; the old proof sector, where it now lies inside the file's bytes,
// is overwritten with zeros. A file that cannot take its new proof or its blocks is set back to
// its old size (which still ends in its proof). A file that keeps its size only has its blocks
// taken. 0, the errno of the failure (ENOSPC: the volume has not the room), or kRecordNotWritten
// (the file unchanged).
int ResizeRecordedFile(int fd, const std::string& hostPath, const TestFileProof& proof,
                       std::uint64_t dataBytes);
// For tests: runs in ResizeRecordedFile once the new proof stands at the file's end, before the
// old one is overwritten (a test kills its process there); null for none.
void SetProofMovedHook(std::function<void()> hook);
// The run has ended but could not delete the file: a later run that finds it changed cannot say
// it was left by a stopped run.
void RecordFileUndeleted(const std::string& hostPath);
// The file is gone, or was never made, or no longer at its name: 0, or kRecordNotWritten where
// its record could not be removed (LastTestFileRecordFailure tells where and why).
int ForgetRecordedFile(const std::string& hostPath);

// Where the file the record of `hostPath` proves lies among `entries` of the open folder under
// another name (a user swapped names with it), told by its recorded inode number and birth time
// and proved by its proof: that name; empty where it is not there or the file system tells no
// lasting identity.
std::string RecordedFileElsewhere(int folder, const std::string& hostPath,
                                  const std::vector<FolderEntry>& entries);

// The name in the record folder of the claim on the test file at `hostPath` (TestFileClaim).
std::string TestFileClaimName(const std::string& hostPath);

}  // namespace platform
