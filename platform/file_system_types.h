// The file-system types (statfs's f_type) whose rules the program's own files follow.
#pragma once

namespace platform {

inline constexpr long kFatMagic = 0x4d44;
inline constexpr long kExfatMagic = 0x2011bab0;
// The kernel's NTFS drivers: ntfs3, and the older read-mostly ntfs.
inline constexpr long kNtfsMagic = 0x7366746e;
inline constexpr long kNtfsClassicMagic = 0x5346544e;
// Any FUSE driver (ntfs-3g among them): the driver, not the kernel, decides who writes what.
inline constexpr long kFuseMagic = 0x65735546;

}  // namespace platform
