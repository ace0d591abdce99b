// Keeps commands that can destroy data away from a disk the running system uses. Two questions,
// each answered in one place: does a command destroy data (pure, bytes only), and is a disk in
// use (from a sysfs tree and the mount table and swap list texts, so that tests use fakes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/disk_use.h"

namespace platform::linuxhost {

// ---------------------------------------------------------------------------------------------
// Commands

// An ATA command by its command code and 16-bit features (the subcommand of SANITIZE, DEVICE
// CONFIGURATION OVERLAY and ACCESSIBLE MAX ADDRESS CONFIGURATION). Writes of any kind, TRIM,
// sanitize, erase, microcode download, capacity changes and security passwords count; reads,
// status queries, the log and buffer commands and vendor-unique commands do not.
bool IsDestructiveAtaCommand(std::uint8_t command, std::uint16_t features);

// The command of a request as it would be sent: the features high byte only with lba48.
bool IsDestructiveAta(const AtaRequest& request);

// A SCSI command block of `length` bytes: the SCSI writes, erases and firmware downloads, and an
// ATA PASS-THROUGH (12) or (16) that carries a destructive ATA command. A block too short to
// show what it carries counts as destructive; an empty one does not (it is never sent).
bool IsDestructiveCdb(const std::uint8_t* cdb, std::size_t length);

// ---------------------------------------------------------------------------------------------
// Disks in use

// Why a disk counts as in use (platform/disk_use.h); Unknown here is a disk sysfs does not show.
using platform::DiskUse;

// Whether the whole disk `disk` (a name under `<sysRoot>/block`) or any of its partitions is
// mounted (by major:minor or by the mount source's device name, which also covers btrfs and its
// anonymous device numbers, and any member of a mounted btrfs under `<sysRoot>/fs/btrfs`), is
// swap space, or has holders (device mapper: LVM, dm-crypt; md RAID).
DiskUse FindDiskUse(const std::string& sysRoot, const std::string& disk, std::string_view mountinfo,
                    std::string_view swaps);

// An open node as the backend sees it: a block or character device number from fstat, or for
// anything else (a fake node of a test tree) only the path it was opened by.
struct OpenedNode {
    enum class Kind { Block, Character, Other };
    Kind kind = Kind::Other;
    std::string majorMinor;  // "8:0" for Block and Character
    std::string path;
};

OpenedNode DescribeOpenedNode(int fd, const std::string& path);

struct DisksBehind {
    bool known = true;  // false: a block device that sysfs does not show
    std::vector<std::string> disks;
};

// The whole disks that commands sent through a node reach: the disk of a block device or of a
// partition (pass-through on a partition addresses the whole disk), the disks beneath a stacked
// device (its slaves), the disk of a SCSI generic node; for other nodes, the disk of that name
// or of the "block/M:m" name.
DisksBehind FindDisksBehind(const std::string& sysRoot, const OpenedNode& node);

// The decision for one node: the first use found on the disks behind it, Unknown when sysfs
// cannot be listed or the disk of a device node cannot be found.
DiskUse FindNodeUse(const std::string& sysRoot, const OpenedNode& node, std::string_view mountinfo,
                    std::string_view swaps);

// The decision for a device node named by its path ("/dev/sda", "/dev/block/8:2"), without
// opening it: Unknown also when no disk of sysfs stands behind the name.
DiskUse FindDevicePathUse(const std::string& sysRoot, const std::string& devicePath,
                          std::string_view mountinfo, std::string_view swaps);

// Asked right before each destructive command; true refuses it.
using InUseCheck = std::function<bool()>;

// Reads the mount table and the swap list afresh on every call (mounts change while a device is
// open). An unreadable mount table counts as in use; a missing swap list as no swap.
InUseCheck MakeInUseCheck(std::string sysRoot, std::string mountinfoPath, std::string swapsPath,
                          OpenedNode node);

}  // namespace platform::linuxhost
