// The read scan in the lab's guest: the random read test on the SATA disk through its file path
// and through its ATA path, a few seconds each in 512 KiB commands, each beside an O_DIRECT
// pread loop of the same offsets on the same disk in the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/disklab/recording_backend.h"

struct _HARD_DRIVE;

namespace disklab {

struct ReadScanLab {
    _HARD_DRIVE* drive = nullptr;  // the SATA disk's record from the drive scan
    std::string blockDevice;       // its node, for the plain loop
    std::uint64_t sectors = 0;
    std::shared_ptr<RecordingBackend> backend;
    // Reports one check: PASS or FAIL with its name and, on failure, what was seen.
    std::function<bool(bool ok, const std::string& name, const std::string& detail)> check;
    std::function<void(const std::string& title)> section;
};

void CheckReadScans(const ReadScanLab& lab);

}  // namespace disklab
