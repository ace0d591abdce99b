#include "platform/linux/linux_storage_queries.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/linux/device_names.h"
#include "platform/platform.h"
#include "platform/storage_descriptor.h"

namespace platform::linuxhost {

namespace fs = std::filesystem;

namespace {

bool Refuse(std::uint32_t code, std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    error = code;
    return false;
}

bool PutScsiAddress(std::uint32_t length, unsigned long host, unsigned long channel,
                    unsigned long target, unsigned long lun, void* block, std::uint32_t blockSize,
                    std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(SCSI_ADDRESS))
        return Refuse(ERROR_INSUFFICIENT_BUFFER, bytesReturned, error);
    // The block's fields are single bytes; a larger number keeps its low byte.
    const SCSI_ADDRESS address{length, static_cast<std::uint8_t>(host),
                               static_cast<std::uint8_t>(channel),
                               static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(lun)};
    std::memcpy(block, &address, sizeof address);
    if (bytesReturned != nullptr) *bytesReturned = sizeof address;
    return true;
}

std::string DiskWithNumber(const std::string& sysRoot, const std::string& majorMinor) {
    for (const std::string& disk : ListWholeDisks(sysRoot))
        if (ReadTrimmedAttribute(fs::path(sysRoot) / "block" / disk / "dev") == majorMinor)
            return disk;
    return {};
}

std::string WholeDiskNamed(const std::string& sysRoot, const std::string& name) {
    const std::vector<std::string> disks = ListWholeDisks(sysRoot);
    return std::find(disks.begin(), disks.end(), name) != disks.end() ? name : std::string();
}

class SysfsControllerDevice final : public Device {
  public:
    explicit SysfsControllerDevice(const ControllerAddress& address) : address_(address) {}

    bool ExecuteAta(AtaRequest&, AtaResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool ExecuteScsi(ScsiRequest&, ScsiResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        if (controlCode == IOCTL_SCSI_GET_ADDRESS && address_.hasHost)
            return PutScsiAddress(sizeof(SCSI_ADDRESS), address_.host, 0, 0, 0, block, blockSize,
                                  bytesReturned, error);
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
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
            return blocks.size() == 1 ? WholeDiskNamed(sysRoot, blocks.front()) : std::string();
        }
        case OpenedNode::Kind::Other: {
            const fs::path path(node.path);
            const std::string name = path.filename().string();
            if (path.parent_path().filename() == "block" && name.find(':') != std::string::npos)
                return DiskWithNumber(sysRoot, name);
            return WholeDiskNamed(sysRoot, name);
        }
    }
    return {};
}

bool AnswerDiskScsiAddress(const LinuxDiskFacts& disk, void* block, std::uint32_t blockSize,
                           std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(SCSI_ADDRESS))
        return Refuse(ERROR_INSUFFICIENT_BUFFER, bytesReturned, error);
    if (!disk.address.valid) return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);
    return PutScsiAddress(sizeof(SCSI_ADDRESS), disk.address.host, disk.address.channel,
                          disk.address.target, disk.address.lun, block, blockSize, bytesReturned,
                          error);
}

bool AnswerDiskDescriptor(const LinuxDiskFacts& disk, void* block, std::uint32_t blockSize,
                          std::uint32_t* bytesReturned, std::uint32_t& error) {
    StorageDescriptor descriptor;
    descriptor.deviceType = disk.deviceType;
    descriptor.removableMedia = disk.removable;
    descriptor.commandQueueing = disk.commandQueueing;
    descriptor.busType = disk.busType;
    descriptor.vendorId = disk.vendor;
    descriptor.productId = disk.product;
    descriptor.revision = disk.revision;
    descriptor.serial = disk.serial;
    return AnswerStorageDescriptorQuery(descriptor, 0, block, blockSize, bytesReturned, error);
}

StorageControls WithStorageQueries(std::string sysRoot, OpenedNode node, StorageControls next) {
    return [sysRoot = std::move(sysRoot), node = std::move(node), next = std::move(next)](
               int fd, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
               std::uint32_t* bytesReturned, std::uint32_t& error) {
        if (controlCode == IOCTL_SCSI_GET_ADDRESS || controlCode == IOCTL_STORAGE_QUERY_PROPERTY) {
            const std::string disk = WholeDiskOfNode(sysRoot, node);
            if (!disk.empty()) {
                const LinuxDiskFacts facts = ReadLinuxDiskFacts(sysRoot, disk);
                if (controlCode == IOCTL_SCSI_GET_ADDRESS)
                    return AnswerDiskScsiAddress(facts, block, blockSize, bytesReturned, error);
                return AnswerDiskDescriptor(facts, block, blockSize, bytesReturned, error);
            }
        }
        if (next) return next(fd, controlCode, block, blockSize, bytesReturned, error);
        return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);
    };
}

std::unique_ptr<Device> MakeSysfsControllerDevice(const ControllerAddress& address) {
    return std::make_unique<SysfsControllerDevice>(address);
}

}  // namespace platform::linuxhost
