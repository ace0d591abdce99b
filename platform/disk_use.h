// Whether the system itself uses a disk: a destructive operation (a secure erase) must not run on
// a disk that holds a mounted volume, swap space or a stacked device built on it, nor on one that
// something else has claimed.
#pragma once

#include <string>

namespace platform {

// Why a disk counts as in use; Free when it does not. Claimed: the system refuses to let anyone
// have the disk to itself although no mount, swap or holder of its own shows why (a volume
// mounted where this program cannot see it, a file system still alive after a lazy unmount,
// another program's exclusive use). Unknown (a disk the system cannot tell about) is treated as
// in use.
enum class DiskUse { Free, Mounted, Swap, Held, Claimed, Unknown };

// Asks the active backend about the disk that `devicePath` names ("\\.\PhysicalDriveN" or a
// device interface path). Decided afresh on every call: mounts come and go.
DiskUse QueryDiskUse(const std::string& devicePath);

}  // namespace platform
