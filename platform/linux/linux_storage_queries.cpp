#include "platform/linux/linux_storage_queries.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/linux/device_names.h"
#include "platform/platform.h"

namespace platform::linuxhost {

namespace fs = std::filesystem;

namespace {

void PutLittleEndian(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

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
    if (block == nullptr || blockSize < sizeof(STORAGE_PROPERTY_QUERY))
        return Refuse(ERROR_INVALID_PARAMETER, bytesReturned, error);
    auto* bytes = static_cast<std::uint8_t*>(block);
    const std::uint32_t propertyId = GetLittleEndian(bytes);
    const std::uint32_t queryType = GetLittleEndian(bytes + 4);
    if (propertyId != StorageDeviceProperty)
        return Refuse(ERROR_NOT_SUPPORTED, bytesReturned, error);
    if (queryType == PropertyExistsQuery) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        return true;
    }
    if (queryType != PropertyStandardQuery)
        return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);

    // The fixed part, then the texts in the order of their offsets.
    std::vector<std::uint8_t> whole(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    struct Text {
        const std::string* text;
        std::uint32_t offsetField;
        std::uint32_t offset = 0;
    };
    Text texts[] = {
        {&disk.vendor, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)},
        {&disk.product, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)},
        {&disk.revision, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)},
        {&disk.serial, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)},
    };
    for (Text& t : texts) {
        if (t.text->empty()) continue;
        t.offset = static_cast<std::uint32_t>(whole.size());
        whole.insert(whole.end(), t.text->begin(), t.text->end());
        whole.push_back(0);
    }
    const auto size = static_cast<std::uint32_t>(whole.size());
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, Version)],
                    sizeof(STORAGE_DEVICE_DESCRIPTOR));
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, Size)], size);
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType)] = disk.deviceType;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] = disk.removable ? 1 : 0;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing)] = disk.commandQueueing ? 1 : 0;
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType)], disk.busType);

    // Only texts that arrive whole keep their offsets, so that no reader runs past the answer.
    const std::uint32_t returned = std::min(size, blockSize);
    for (const Text& t : texts) {
        const bool fits = t.offset != 0 && t.offset + t.text->size() + 1 <= returned;
        PutLittleEndian(&whole[t.offsetField], fits ? t.offset : 0);
    }
    std::memcpy(bytes, whole.data(), returned);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return true;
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
