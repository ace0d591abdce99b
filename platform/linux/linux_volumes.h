// Volumes, geometry and device numbers of this machine. The volumes are the lettered block-device
// volumes of the mount table (device_names.h gives the letters); each root is its mount point.
// Everything reads the sysfs tree and the mount table text it is given, so that tests use fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/write_guard.h"

namespace platform::linuxhost {

// ---- Volumes. `root` is "X:\" (upper case), as the backend receives it.

// "C:\", "D:\", ... for the lettered volumes of `mountinfo`, in letter order.
std::vector<std::string> VolumeRootsOf(std::string_view mountinfo);

// DRIVE_REMOVABLE when a disk beneath the volume is marked removable in sysfs, else DRIVE_FIXED;
// DRIVE_NO_ROOT_DIR for a letter no volume has.
std::uint32_t VolumeDriveTypeOf(const std::string& sysRoot, std::string_view mountinfo,
                                const std::string& root);

// The mount point of the volume; empty for a letter no volume has.
std::string VolumeFolderOf(std::string_view mountinfo, const std::string& root);

// Free and total bytes of the file system mounted at the volume's root (statvfs).
bool VolumeFreeSpaceOf(std::string_view mountinfo, const std::string& root, VolumeSpace& space,
                       std::uint32_t& error);

// ---- Size and place of an open node (the facts of its geometry and device number)

// Size and logical sector size of an open node: BLKGETSIZE64 and BLKSSZGET for a block device;
// a regular file (the node of a test tree) counts its bytes in 512-byte sectors.
bool ReadNodeSize(int fd, std::uint64_t& bytes, std::uint32_t& sectorSize);

// The N of "\\.\PhysicalDriveN" for the one whole disk beneath a node; -1 when there is none or
// the node spans several disks.
int PhysicalDriveNumberOf(const std::string& sysRoot, const OpenedNode& node);

// The partition number of a node (0 for a whole disk or a node that sysfs does not show).
std::uint32_t PartitionNumberOf(const std::string& sysRoot, const OpenedNode& node);

}  // namespace platform::linuxhost
