// The lab probe's checks of the chunked transfers on the guest's SATA disk, whose queue takes
// at most 128 KiB per command: 512 KiB transfers through ReadFileATA and WriteFileATA against
// O_DIRECT reads of the same LBAs, and read and write loops through the drive layer timed side
// by side with O_DIRECT pread and pwrite loops of the same offsets.
#pragma once

#include <string>

#include "disklib/drive/drive_route.h"
#include "tests/disklab/check_line.h"
#include "tests/disklab/recording_backend.h"

namespace disklab {

// `route` reaches the SATA disk whose block device is `blockDevice`; the disk must be free for
// writes (the probe's scratch disk). Writes only inside LBAs 16384-32767.
void RunTransferChecks(const DriveRoute& route, const std::string& blockDevice,
                       RecordingBackend& backend, const CheckLine& check);

}  // namespace disklab
