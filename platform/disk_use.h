// Whether the system itself uses a disk: a destructive operation (a secure erase) must not run on
// a disk that holds a mounted volume, swap space or a stacked device built on it.
#pragma once

#include <string>

namespace platform {

// Why a disk counts as in use; Free when it does not. Unknown (a disk the system cannot tell
// about) is treated as in use.
enum class DiskUse { Free, Mounted, Swap, Held, Unknown };

// Asks the active backend about the disk that `devicePath` names ("\\.\PhysicalDriveN" or a
// device interface path). Read afresh on every call: mounts come and go.
DiskUse QueryDiskUse(const std::string& devicePath);

}  // namespace platform
