// Whether the system uses a disk of this machine: one decision, asked by the window before a
// secure erase and by the write guard of an open device before its destructive commands. It
// reads a sysfs tree, the mount table and swap list texts it is given, the loop devices' backing
// files, and what a short exclusive open of each node of the disk tells, so that tests use
// fakes for all of them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_use.h"

namespace platform::linuxhost {

using platform::DiskUse;

// How a short exclusive open (O_EXCL, on a descriptor of its own) of a device node ended. The
// kernel refuses it as busy while anything has claimed the device: a mount in any mount
// namespace, a file system still alive after a lazy unmount, swap, a stacked device, or another
// program's exclusive open.
enum class ClaimAnswer { Free, Claimed, CannotTell };

// Asks about the node at `nodePath`, which should be the block device `majorMinor` ("8:1").
using ClaimProbe =
    std::function<ClaimAnswer(const std::string& nodePath, const std::string& majorMinor)>;

// The kernel's answer. CannotTell when the node cannot be opened for another reason or is not
// that block device.
ClaimAnswer ProbeNodeClaim(const std::string& nodePath, const std::string& majorMinor);

// Where the decision looks. Device nodes named "/dev/..." (a loop device's backing device) are
// looked up under `devRoot`, as the disk's own nodes are.
struct DiskUseView {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    ClaimProbe claim = ProbeNodeClaim;
};

// The use of the whole disk `disk` (a name under `<sysRoot>/block`), first found first:
// - Mounted: it or a partition is mounted (by major:minor, or by the mount source's device name,
//   which also covers btrfs and its anonymous device numbers), or is a member of a mounted btrfs
//   (`<sysRoot>/fs/btrfs`);
// - Swap: it or a partition is swap space;
// - Held: it or a partition has holders (device mapper: LVM, dm-crypt; md RAID), or backs a loop
//   device (a backing device or file that lies on it);
// - Claimed: the kernel refuses an exclusive open of it or of a partition;
// - Unknown: sysfs does not show it, or a node of it cannot be asked.
DiskUse FindDiskUse(const DiskUseView& view, const std::string& disk, std::string_view mountinfo,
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
DiskUse FindNodeUse(const DiskUseView& view, const OpenedNode& node, std::string_view mountinfo,
                    std::string_view swaps);

// The decision for a device node named by its path ("/dev/sda", "/dev/block/8:2"), without
// opening it: Unknown also when no disk of sysfs stands behind the name.
DiskUse FindDevicePathUse(const DiskUseView& view, const std::string& devicePath,
                          std::string_view mountinfo, std::string_view swaps);

}  // namespace platform::linuxhost
