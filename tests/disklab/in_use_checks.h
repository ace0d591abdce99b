// The lab probe's checks of the in-use guard and of the cost of opening a drive by the interface
// path the scan recorded, on the guest's SATA disk: a volume mounted on the disk after the device
// was opened makes the next write fail with the in-use error before any command reaches the
// disk, and each open of a status refresh costs under twice an open() and close() of the disk's
// node (the median of alternating rounds).
#pragma once

#include <string>

#include "tests/disklab/check_line.h"
#include "tests/disklab/recording_backend.h"

namespace disklab {

struct SataUnderTest {
    std::string node;           // "/dev/sda"
    std::string interfacePath;  // the device path the scan recorded for it
    std::string work;           // a folder the probe may write (mount points)
};

// The cost of the opens first, then the guard. The guard's checks make a FAT volume over the
// whole disk: what the disk held before is lost (the lab's images are scratch).
void RunInUseChecks(const SataUnderTest& sata, RecordingBackend& backend, WireLog& wire,
                    const CheckLine& check);

}  // namespace disklab
