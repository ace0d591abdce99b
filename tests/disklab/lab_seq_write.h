// The sequential write in the lab's guest: a stamped range of the SATA disk's raw device (no
// volume on it) written, read back and compared by the test, once through its file path and once
// through its ATA path, then read again by a plain O_DIRECT pread and checked sector by sector.
#pragma once

#include <functional>
#include <string>

struct _HARD_DRIVE;

namespace disklab {

struct SeqWriteLab {
    _HARD_DRIVE* drive = nullptr;  // the SATA disk's record from the drive scan
    std::string blockDevice;       // its node, for the plain read
    std::function<bool(bool ok, const std::string& name, const std::string& detail)> check;
    std::function<void(const std::string& title)> section;
};

void CheckSeqWrites(const SeqWriteLab& lab);

}  // namespace disklab
