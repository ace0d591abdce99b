// What a machine file says about the device tree: the storage and USB controllers, each disk's
// place and node, what each disk answers to the storage queries, and the tree as a whole
// (docs/simulated-machine.md, "Device tree"). Anything left out takes the defaults of
// sim_device_tree.cpp, which give a plausible tree for a file that names only its disks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_tree.h"

namespace platform::sim {

enum class ControllerKind {
    Ahci,
    IdeController,  // a PCI IDE controller, the parent of two IDE channels
    IdeChannel,
    Scsi,
    Raid,       // LSI MegaRAID
    IntelRaid,  // Intel RAID
    Sas,
    UsbHost,
    UsbHub,
    UsbStorage,  // a USB mass-storage device: the bridge in front of a disk
};

const char* ControllerKindName(ControllerKind kind);

// Names one entry of the "controllers" list by its position or by its `id`.
struct ControllerRef {
    std::optional<std::size_t> index;
    std::string id;
    std::string field;  // where the file named it, for messages
};

// How IOCTL_SCSI_GET_ADDRESS is answered.
enum class ScsiAddressAnswer {
    Address,     // the address, with its length field 8
    Fails,       // the control fails (ERROR_INVALID_FUNCTION)
    ZeroLength,  // the control succeeds with a length field of 0
};

struct NodeScsiAddress {
    std::uint8_t port = 0;
    std::uint8_t path = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
};

// The file's overrides of one device node.
struct NodeOverrides {
    std::optional<std::string> instanceId;
    std::optional<std::uint32_t> status;
    std::optional<std::uint32_t> problem;
    // By CM_DRP_ code; an empty optional removes the property (its read gives "no such value").
    std::map<std::uint32_t, std::optional<DevicePropertyValue>> properties;
    // By CM_DRP_ code: reading the property fails with this result.
    std::map<std::uint32_t, CONFIGRET> failures;
    CONFIGRET instanceIdFailure = CR_SUCCESS;
    CONFIGRET statusFailure = CR_SUCCESS;
    // The allocated configuration: not given (the kind's default), none at all, or these.
    bool resourcesGiven = false;
    bool hasAllocatedConfig = false;
    std::vector<DeviceResource> resources;
};

struct ControllerConfig {
    ControllerKind kind = ControllerKind::Ahci;
    std::string id;
    std::optional<ControllerRef> parent;  // none: the kind's usual parent
    std::optional<std::uint8_t> channel;  // ide-channel: 0 primary, 1 secondary; none: in order
    std::optional<std::uint32_t> port;    // USB hubs and devices: the port of the parent hub
    std::uint32_t ports = 4;              // USB hubs: how many ports the hub has
    std::optional<bool> opens;  // its class and storage-port paths open; none: all but USB kinds
    std::optional<NodeScsiAddress> scsiAddress;  // none: port = its place among the controllers
    ScsiAddressAnswer scsiAddressAnswer = ScsiAddressAnswer::Address;
    NodeOverrides node;
};

// The answer to IOCTL_STORAGE_QUERY_PROPERTY for the device descriptor.
struct StorageDescriptorConfig {
    std::optional<std::uint32_t> busType;  // none: from the disk's bus
    bool removableMedia = false;
    std::optional<bool> commandQueueing;  // none: set for sata, scsi, raid and sas disks
    std::uint8_t deviceType = 0;          // direct-access block device
    std::uint8_t deviceTypeModifier = 0;
    // None: from the drive's model, firmware and serial. An empty text has no offset.
    std::optional<std::string> vendorId;
    std::optional<std::string> productId;
    std::optional<std::string> revision;
    std::optional<std::string> serial;
    std::uint32_t error = 0;  // non-zero: the query fails with this system error number
};

// A disk's place in the tree and its storage answers.
struct DiskTreeConfig {
    std::optional<ControllerRef> controller;  // none: the first controller that fits its bus
    NodeOverrides node;
    StorageDescriptorConfig descriptor;
    ScsiAddressAnswer scsiAddressAnswer = ScsiAddressAnswer::Address;
};

// The tree as a whole.
struct DeviceTreeConfig {
    bool available = true;  // false: the configuration manager cannot connect to the machine
    bool reenumerateFails = false;
    NodeOverrides root;
    NodeOverrides pciBus;
    std::vector<ControllerConfig> controllers;
};

}  // namespace platform::sim
