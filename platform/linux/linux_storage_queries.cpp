/*
 * Answers storage controls for an opened node from sysfs and its file descriptor. The callable
 * from MakeStorageControls builds a NodeFacts for each control and hands it to
 * AnswerStorageControl together with the caller's block. The SCSI address and the descriptor first
 * go through WholeDiskOfNode, and a node that is no whole disk gets Unknown for both. Storage
 * controllers take a separate path through ControllerFacts, which holds an address and needs no
 * file descriptor.
 */
#include "platform/linux/linux_storage_queries.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/linux/device_names.h"
#include "platform/linux/linux_volumes.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/storage_controls.h"

namespace platform::linuxhost {

namespace fs = std::filesystem;

namespace {

// Compares device numbers ("8:0") instead of names, so a node opened under another path is still
// found. A partition has a number of its own and matches no whole disk, which gives the empty
// string.
std::string DiskWithNumber(const std::string& sysRoot, const std::string& majorMinor) {
    for (const std::string& disk : ListWholeDisks(sysRoot))
        if (ReadTrimmedAttribute(fs::path(sysRoot) / "block" / disk / "dev") == majorMinor)
            return disk;
    return {};
}

// Returns the name only if it is among the listed whole disks, so callers can treat empty as "not
// a whole disk".
std::string WholeDiskNamed(const std::string& sysRoot, const std::string& name) {
    const std::vector<std::string> disks = ListWholeDisks(sysRoot);
    return std::find(disks.begin(), disks.end(), name) != disks.end() ? name : std::string();
}

// The block's fields are single bytes; a larger number keeps its low byte.
SCSI_ADDRESS AddressBlock(unsigned long host, unsigned long channel, unsigned long target,
                          unsigned long lun) {
    // The first member is the block's own length. Host number 258 would be reported as 2.
    return {sizeof(SCSI_ADDRESS), static_cast<std::uint8_t>(host),
            static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(target),
            static_cast<std::uint8_t>(lun)};
}

// Keeps references to the root and the node, so it must not outlive them. MakeStorageControls
// creates it as a local inside the call, while the closure owns both.
class NodeFacts final : public StorageFacts {
  public:
    NodeFacts(const std::string& sysRoot, const OpenedNode& node, int fd)
        : sysRoot_(sysRoot), node_(node), fd_(fd) {}

    ControlAnswer<DISK_GEOMETRY> Geometry() override {
        std::uint64_t bytes = 0;
        std::uint32_t sectorSize = 0;
        // The size comes through the open descriptor with no whole-disk lookup, so this answer
        // does not depend on WholeDiskOfNode.
        if (!ReadNodeSize(fd_, bytes, sectorSize)) return ControlAnswer<DISK_GEOMETRY>::Fail();
        return ControlAnswer<DISK_GEOMETRY>::With(GeometryFromSize(bytes, sectorSize));
    }

    ControlAnswer<DeviceNumberFacts> DeviceNumber() override {
        const int number = PhysicalDriveNumberOf(sysRoot_, node_);
        // A negative number means the node has no drive number. It must be caught before the cast
        // below, which would turn -1 into 4294967295.
        if (number < 0) return ControlAnswer<DeviceNumberFacts>::Fail();
        return ControlAnswer<DeviceNumberFacts>::With(
            {static_cast<std::uint32_t>(number), PartitionNumberOf(sysRoot_, node_)});
    }

    // NVMe and virtio disks have no SCSI address.
    ControlAnswer<SCSI_ADDRESS> ScsiAddress() override {
        const std::string disk = WholeDiskOfNode(sysRoot_, node_);
        // Two different refusals: Unknown when the node is no whole disk, Fail when it is one but
        // has no valid SCSI address.
        if (disk.empty()) return ControlAnswer<SCSI_ADDRESS>::Unknown();
        const ScsiAddressFacts address = ReadLinuxDiskFacts(sysRoot_, disk).address;
        if (!address.valid) return ControlAnswer<SCSI_ADDRESS>::Fail();
        return ControlAnswer<SCSI_ADDRESS>::With(
            AddressBlock(address.host, address.channel, address.target, address.lun));
    }

    ControlAnswer<StorageDescriptor> Descriptor() override {
        const std::string disk = WholeDiskOfNode(sysRoot_, node_);
        if (disk.empty()) return ControlAnswer<StorageDescriptor>::Unknown();
        const LinuxDiskFacts facts = ReadLinuxDiskFacts(sysRoot_, disk);
        StorageDescriptor descriptor;
        descriptor.deviceType = facts.deviceType;
        descriptor.removableMedia = facts.removable;
        descriptor.commandQueueing = facts.commandQueueing;
        descriptor.busType = facts.busType;
        descriptor.vendorId = facts.vendor;
        descriptor.productId = facts.product;
        descriptor.revision = facts.revision;
        descriptor.serial = facts.serial;
        return ControlAnswer<StorageDescriptor>::With(descriptor);
    }

  private:
    const std::string& sysRoot_;
    const OpenedNode& node_;
    int fd_;
};

// Holds a copy of the address, because the device that owns this object can outlive the argument
// it was made from.
class ControllerFacts final : public StorageFacts {
  public:
    explicit ControllerFacts(const ControllerAddress& address) : address_(address) {}

    ControlAnswer<SCSI_ADDRESS> ScsiAddress() override {
        if (!address_.hasHost) return ControlAnswer<SCSI_ADDRESS>::Unknown();
        // Only the host number describes a controller; channel, target and LUN are filled with 0.
        return ControlAnswer<SCSI_ADDRESS>::With(AddressBlock(address_.host, 0, 0, 0));
    }

  private:
    ControllerAddress address_;
};

}  // namespace

std::string WholeDiskOfNode(const std::string& sysRoot, const OpenedNode& node) {
    switch (node.kind) {
        case OpenedNode::Kind::Block:
            return DiskWithNumber(sysRoot, node.majorMinor);
        case OpenedNode::Kind::Character: {
            // A SCSI generic node stands for the one disk of its SCSI device.
            const std::vector<std::string> blocks =
                SortedEntries(fs::path(sysRoot) / "dev/char" / node.majorMinor / "device/block");
            // Exactly one block entry is required. With none or several the generic node cannot be
            // tied to one disk, and the result is empty.
            return blocks.size() == 1 ? WholeDiskNamed(sysRoot, blocks.front()) : std::string();
        }
        case OpenedNode::Kind::Other: {
            const fs::path path(node.path);
            const std::string name = path.filename().string();
            // A path ending in "block/8:0" names the device by number and is looked up that way;
            // one ending in "block/sda" goes on to the lookup by name.
            if (path.parent_path().filename() == "block" && name.find(':') != std::string::npos)
                return DiskWithNumber(sysRoot, name);
            return WholeDiskNamed(sysRoot, name);
        }
    }
    return {};
}

// Root and node are moved into the closure, which can therefore be kept after the caller's objects
// are gone. The file descriptor is not kept but passed with each control.
StorageControls MakeStorageControls(std::string sysRoot, OpenedNode node) {
    return [sysRoot = std::move(sysRoot), node = std::move(node)](
               int fd, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
               std::uint32_t* bytesReturned, std::uint32_t& error) {
        NodeFacts facts(sysRoot, node, fd);
        return AnswerStorageControl(facts, controlCode, block, blockSize, bytesReturned, error);
    };
}

std::unique_ptr<Device> MakeSysfsControllerDevice(const ControllerAddress& address) {
    return MakeFactsOnlyDevice(std::make_unique<ControllerFacts>(address));
}

}  // namespace platform::linuxhost
