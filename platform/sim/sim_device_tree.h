// The device tree of a simulated machine, built once from its machine file: the root, the PCI
// bus, the storage and USB controllers and every disk under its controller, with the instance
// ids, registry properties and resources Windows would give them (overridable node by node).
// It also knows which device-interface paths open which disk or controller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/device_tree.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/storage_queries.h"

namespace platform::sim {

// A USB host controller, hub or device as the tree placed it, for the USB topology.
struct UsbNodeFacts {
    ControllerKind kind = ControllerKind::UsbHost;
    int node = 0;             // index in the snapshot
    int parent = -1;          // index of the parent in the topology list; -1 for a host controller
    int hostNumber = 0;       // the host controllers counted from 0, in tree order
    std::uint32_t port = 0;   // on the parent hub (hubs and devices other than root hubs)
    std::uint32_t ports = 0;  // hubs
    bool rootHub = false;
    std::string instanceId;
    std::string driverKey;    // the node's "Driver" property
    std::string description;  // the node's "DeviceDesc" property
};

class SimDeviceTree {
  public:
    // Null with a message naming the field when a controller reference cannot be resolved.
    static std::unique_ptr<SimDeviceTree> Build(const MachineConfig& config, std::string& error);

    // The tree; null when the machine file made it unavailable.
    std::shared_ptr<const DeviceTreeSnapshot> Snapshot() const;
    // The snapshot even when it is unavailable to the configuration manager.
    const DeviceTreeSnapshot& Nodes() const { return *snapshot_; }

    // The number of the disk whose interface path `path` is (either case, "\\?\" or "\\.\");
    // -1 when it is none. Two disks with one instance id: the first in file order.
    int DiskNumberOfPath(const std::string& path) const;
    // Opens the controller whose class or storage-port interface path `path` is; null when no
    // controller that opens has it.
    std::unique_ptr<Device> OpenController(const std::string& path) const;

    // A disk's node: its instance id and interface path; empty for an unknown number.
    std::string DiskInstanceId(int diskNumber) const;
    std::string DiskInterfacePath(int diskNumber) const;
    // Its device descriptor; null for an unknown number.
    const StorageDescriptorFacts* Descriptor(int diskNumber) const;
    // The USB hosts, hubs and devices in tree order.
    const std::vector<UsbNodeFacts>& UsbTopology() const { return usb_; }

  private:
    struct OpenableController {
        NodeScsiAddress address;
        ScsiAddressAnswer answer = ScsiAddressAnswer::Address;
    };
    struct DiskFacts {
        std::string instanceId;
        StorageDescriptorFacts descriptor;
    };
    friend class TreeBuilder;

    bool available_ = true;
    std::shared_ptr<DeviceTreeSnapshot> snapshot_;
    std::map<std::string, int> diskPaths_;  // lower-case interface path -> disk number
    std::map<std::string, OpenableController> controllerPaths_;
    std::map<int, DiskFacts> disks_;
    std::vector<UsbNodeFacts> usb_;
};

}  // namespace platform::sim
