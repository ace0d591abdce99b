// What a simulated disk or controller answers besides the pass-through controls, as its machine
// file says: the geometry, the device number, the SCSI address (or its failure, or an empty
// length field) and the device descriptor (or its failure). The answers' bytes are written by
// platform/storage_controls.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/backend.h"
#include "platform/sim/device_tree_config.h"
#include "platform/sim/machine_config.h"
#include "platform/storage_controls.h"
#include "platform/storage_descriptor.h"

namespace platform::sim {

// What the device descriptor says about a disk, with every default already applied.
struct StorageDescriptorFacts : StorageDescriptor {
    std::uint32_t error = 0;  // non-zero: the query fails with it
};

// A disk's facts; `descriptor` is null for a disk without a node in the device tree.
class SimDiskFacts final : public StorageFacts {
  public:
    SimDiskFacts(const DiskConfig& disk, const StorageDescriptorFacts* descriptor)
        : disk_(disk), descriptor_(descriptor) {}

    ControlAnswer<DISK_GEOMETRY> Geometry() override;
    ControlAnswer<DeviceNumberFacts> DeviceNumber() override;
    ControlAnswer<SCSI_ADDRESS> ScsiAddress() override;
    ControlAnswer<StorageDescriptor> Descriptor() override;

  private:
    const DiskConfig& disk_;
    const StorageDescriptorFacts* descriptor_;
};

// An open storage controller (by its class or storage-port interface path): it answers
// IOCTL_SCSI_GET_ADDRESS and refuses everything else with ERROR_INVALID_FUNCTION.
std::unique_ptr<Device> MakeControllerDevice(const NodeScsiAddress& address,
                                             ScsiAddressAnswer answer);

}  // namespace platform::sim
