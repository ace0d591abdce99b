// The lab probe's checks of the chunked transfers on the guest's SATA disk, whose queue takes
// at most 128 KiB per command: 512 KiB transfers through ReadFileATA and WriteFileATA against
// O_DIRECT reads of the same LBAs, and read and write loops through the drive layer timed side
// by side with O_DIRECT pread and pwrite loops of the same offsets.
#pragma once

#include <functional>
#include <string>

#include "disklib/drive/drive_route.h"
#include "tests/disklab/recording_backend.h"

namespace disklab {

// Where a check's outcome goes: its PASS or FAIL line and the count (the probe's report).
using CheckReport =
    std::function<bool(bool ok, const std::string& name, const std::string& detail)>;

// `route` reaches the SATA disk whose block device is `blockDevice`; the disk must be free for
// writes (the probe's scratch disk). Writes only inside LBAs 16384-32767.
void RunTransferChecks(const DriveRoute& route, const std::string& blockDevice,
                       RecordingBackend& backend, const CheckReport& check);

}  // namespace disklab
