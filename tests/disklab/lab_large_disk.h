// The lab's third guest: a SATA disk of 130 GiB (a sparse image the guest writes only under
// --snapshot), beyond the 2^28 sectors that 28-bit commands reach. The media tests write and read
// its last sectors and a range across LBA 2^28 through the ATA path; the commands on the wire
// are checked, and an O_DIRECT read checks what reached the disk.
#pragma once

#include <string>

namespace disklab {

struct LargeDiskOptions {
    std::string sata;  // the SATA disk's node, /dev/sdX
    std::string work;  // a folder the probe may write (the event log)
};

// Runs the checks and prints "lab probe: N passed, M failed"; 0 when all passed.
int RunLargeDiskProbe(const LargeDiskOptions& options);

}  // namespace disklab
