#include "platform/sim/storage_queries.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ioctl_blocks.h"

namespace platform::sim {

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

class SimControllerDevice final : public Device {
  public:
    SimControllerDevice(const NodeScsiAddress& address, ScsiAddressAnswer answer)
        : address_(address), answer_(answer) {}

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
        if (controlCode == IOCTL_SCSI_GET_ADDRESS)
            return AnswerScsiAddress(address_, answer_, block, blockSize, bytesReturned, error);
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    }

  private:
    NodeScsiAddress address_;
    ScsiAddressAnswer answer_;
};

}  // namespace

bool AnswerScsiAddress(const NodeScsiAddress& address, ScsiAddressAnswer answer, void* block,
                       std::uint32_t blockSize, std::uint32_t* bytesReturned,
                       std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(SCSI_ADDRESS))
        return Refuse(ERROR_INSUFFICIENT_BUFFER, bytesReturned, error);
    if (answer == ScsiAddressAnswer::Fails)
        return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);
    const std::uint32_t length = answer == ScsiAddressAnswer::ZeroLength ? 0 : sizeof(SCSI_ADDRESS);
    const SCSI_ADDRESS answered{length, address.port, address.path, address.target, address.lun};
    std::memcpy(block, &answered, sizeof answered);
    if (bytesReturned != nullptr) *bytesReturned = sizeof answered;
    return true;
}

bool AnswerStorageQuery(const StorageDescriptorFacts& facts, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(STORAGE_PROPERTY_QUERY))
        return Refuse(ERROR_INVALID_PARAMETER, bytesReturned, error);
    auto* bytes = static_cast<std::uint8_t*>(block);
    const std::uint32_t propertyId = GetLittleEndian(bytes);
    const std::uint32_t queryType = GetLittleEndian(bytes + 4);
    if (facts.error != 0) return Refuse(facts.error, bytesReturned, error);
    if (propertyId != StorageDeviceProperty)
        return Refuse(ERROR_NOT_SUPPORTED, bytesReturned, error);
    if (queryType == PropertyExistsQuery) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        return true;
    }
    if (queryType != PropertyStandardQuery)
        return Refuse(ERROR_INVALID_FUNCTION, bytesReturned, error);

    // The whole descriptor: the fixed part, then the texts in the order of their offsets.
    std::vector<std::uint8_t> whole(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    struct Text {
        const std::string* text;
        std::uint32_t offsetField;
        std::uint32_t offset = 0;
    };
    Text texts[] = {
        {&facts.vendorId, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)},
        {&facts.productId, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)},
        {&facts.revision, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)},
        {&facts.serial, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)},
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
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType)] = facts.deviceType;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceTypeModifier)] = facts.deviceTypeModifier;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] = facts.removableMedia ? 1 : 0;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing)] = facts.commandQueueing ? 1 : 0;
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType)], facts.busType);

    // Only texts that arrive whole keep their offsets, so no reader runs past the answer.
    const std::uint32_t returned = std::min(size, blockSize);
    for (const Text& t : texts) {
        const bool fits = t.offset != 0 && t.offset + t.text->size() + 1 <= returned;
        PutLittleEndian(&whole[t.offsetField], fits ? t.offset : 0);
    }
    std::memcpy(bytes, whole.data(), returned);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return true;
}

std::unique_ptr<Device> MakeControllerDevice(const NodeScsiAddress& address,
                                             ScsiAddressAnswer answer) {
    return std::make_unique<SimControllerDevice>(address, answer);
}

}  // namespace platform::sim
