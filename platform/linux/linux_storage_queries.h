// The storage queries that a whole disk of this machine answers besides the pass-through
// controls, from what sysfs shows of it: IOCTL_SCSI_GET_ADDRESS (host, channel, target and LUN of
// its SCSI device) and IOCTL_STORAGE_QUERY_PROPERTY with the device descriptor (bus type from
// the transport, removable media, inquiry texts, unit serial number). A storage controller
// opened by its interface path answers its SCSI address and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/linux/write_guard.h"

namespace platform::linuxhost {

// The whole disk an opened node is (its name under <sysRoot>/block); empty for a partition, a
// stacked device or a node sysfs does not show.
std::string WholeDiskOfNode(const std::string& sysRoot, const OpenedNode& node);

// IOCTL_SCSI_GET_ADDRESS into an 8-byte block: length 8, then host, channel, target and LUN
// (each the low byte). ERROR_INSUFFICIENT_BUFFER for a smaller block, ERROR_INVALID_FUNCTION for
// a disk without a SCSI address (NVMe, virtio block).
bool AnswerDiskScsiAddress(const LinuxDiskFacts& disk, void* block, std::uint32_t blockSize,
                           std::uint32_t* bytesReturned, std::uint32_t& error);

// IOCTL_STORAGE_QUERY_PROPERTY: reads the query at the start of `block` and writes the answer
// over it. Only the device property is known (ERROR_NOT_SUPPORTED otherwise); an exists query
// succeeds with no bytes. A block too small for the whole descriptor gets its first bytes, with
// the offsets of texts that do not arrive whole set to 0; Size still tells the whole size.
bool AnswerDiskDescriptor(const LinuxDiskFacts& disk, void* block, std::uint32_t blockSize,
                          std::uint32_t* bytesReturned, std::uint32_t& error);

// Adds the two queries to the controls of a node opened as `node`; a node that is not a whole
// disk, and every other control, go to `next`. The disk's facts are read afresh for each query.
StorageControls WithStorageQueries(std::string sysRoot, OpenedNode node, StorageControls next);

// A storage controller opened by its class or storage-port interface path.
std::unique_ptr<Device> MakeSysfsControllerDevice(const ControllerAddress& address);

}  // namespace platform::linuxhost
