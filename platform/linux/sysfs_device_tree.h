// The device tree of this machine as the configuration manager of the other system would show
// it, read from sysfs: the root, each PCI root bus, the bridges on the way to the storage and USB
// controllers, the controllers (AHCI, IDE with its channels, SCSI/SAS/RAID host adapters, NVMe,
// virtio, USB host controllers), their disks, and the USB hubs and devices with the USB mass
// storage devices and their disks. Every node carries the instance id, class, service,
// enumerator, driver key, properties and resources that the other system gives such a device,
// so that the discovery's rules name the bus and route of each disk as they would there.
// The tree also knows which device-interface paths open which disk or controller.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/device_tree.h"

namespace platform::linuxhost {

// What a storage controller's interface path opens: a controller that answers its SCSI address
// (the lowest SCSI host number beneath it, when it has one).
struct ControllerAddress {
    bool hasHost = false;
    unsigned long host = 0;
};

struct SysfsDeviceTree {
    std::shared_ptr<DeviceTreeSnapshot> snapshot;
    // The canonical sysfs folder of a device -> its node. A USB 3 host controller's two root hubs
    // (high speed and SuperSpeed) both lead to the controller's one root hub node.
    std::map<std::string, int> nodeOfFolder;
    std::map<std::string, std::string> diskPaths;  // lower-case disk interface path -> "sda"
    std::map<std::string, ControllerAddress> controllerPaths;  // lower-case controller paths
};

// Reads the tree afresh under `sysRoot` ("/sys"). Without a readable sysfs the tree is the root
// alone.
SysfsDeviceTree ReadSysfsDeviceTree(const std::string& sysRoot);

// ---- Driver keys of the USB devices, shared with the USB topology walk so that a port's driver
//      key names the same node as the device tree's "Driver" property.

// The node of a USB host controller, root hub, hub or device: its instance id (a hub's name is
// made from it), its driver key "{36fc9e60-c465-11cf-8056-444553540000}\NNNN" and description.
struct UsbNodeIdentity {
    std::string instanceId;
    std::string driverKey;
    std::string description;
};

// The canonical sysfs folder of every USB host controller (the PCI function), root hub ("usb1")
// and USB device ("1-2.1") -> its node.
std::map<std::string, UsbNodeIdentity> UsbNodeIdentities(const std::string& sysRoot);

// The same folders -> their driver keys only.
std::map<std::string, std::string> UsbDriverKeys(const std::string& sysRoot);

// The driver key of the USB device, root hub or host controller at `sysfsPath` (absolute, or
// relative to `sysRoot`; links such as "bus/usb/devices/1-2" are followed); empty when the tree
// has no such USB node.
std::string UsbDriverKeyFor(const std::string& sysRoot, const std::string& sysfsPath);

// ---- Opening device-interface paths

// True for "\\?\...#{guid}" and "\\.\...#{guid}".
bool IsInterfacePath(std::string_view path);

struct InterfacePathTarget {
    enum class Kind { None, Disk, Controller };
    Kind kind = Kind::None;
    std::string disk;  // Disk: the whole disk's name under <sysRoot>/block
    ControllerAddress controller;
};

// What a disk or controller interface path (either case) stands for on this machine now.
InterfacePathTarget ResolveInterfacePath(const std::string& sysRoot, const std::string& path);

}  // namespace platform::linuxhost
