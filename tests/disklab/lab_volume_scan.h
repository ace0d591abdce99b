// The diagnostic scan in a second guest whose SATA disk carries one partition with a mounted
// ext4 volume, as a desktop's disk does: the read scan on the raw drive, the write scan on
// "Test.tmp" in the volume's root, the raw write refused while the volume is mounted, and, once
// it is unmounted, a raw random write through the drive layer beside an O_DIRECT loop of the
// same offsets.
#pragma once

#include <string>

namespace disklab {

struct VolumeScanOptions {
    std::string sata;        // the SATA disk's node, /dev/sdX
    std::string mountPoint;  // where the guest mounted its first partition
    std::string work;        // a folder the probe may write (the event log)
};

// Runs the checks and prints "lab probe: N passed, M failed"; 0 when all passed.
int RunVolumeScanProbe(const VolumeScanOptions& options);

}  // namespace disklab
