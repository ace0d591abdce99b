// What a device of this machine answers besides the pass-through controls, from what the system
// shows of it: any node its geometry (from its size) and its device number (its place among the
// whole disks of sysfs); a whole disk also its SCSI address (host, channel, target and LUN of its
// SCSI device) and its device descriptor (bus type from the transport, removable media, inquiry
// texts, unit serial number). A storage controller opened by its interface path answers its SCSI
// address and nothing else. The answers' bytes are written by platform/storage_controls.h.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/write_guard.h"

namespace platform::linuxhost {

// The whole disk an opened node is (its name under <sysRoot>/block); empty for a partition, a
// stacked device or a node sysfs does not show.
std::string WholeDiskOfNode(const std::string& sysRoot, const OpenedNode& node);

// The controls of a node opened as `node`; its facts are read afresh for each control.
StorageControls MakeStorageControls(std::string sysRoot, OpenedNode node);

// A storage controller opened by its class or storage-port interface path.
std::unique_ptr<Device> MakeSysfsControllerDevice(const ControllerAddress& address);

}  // namespace platform::linuxhost
