/*
 * Turns a StorageDescriptor into the byte layout of STORAGE_DEVICE_DESCRIPTOR and answers a
 * property query with it. AnswerStorageDescriptorQuery checks the query, builds the whole
 * descriptor in a vector of its own, then copies as much as the block holds. Failures leave
 * through RefuseControl, which other controls can use as well.
 */
#include "platform/storage_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/little_endian.h"
#include "platform/platform.h"

namespace platform {

bool RefuseControl(std::uint32_t code, std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    error = code;
    return false;
}

bool AnswerStorageDescriptorQuery(const StorageDescriptor& descriptor, std::uint32_t refusal,
                                  void* block, std::uint32_t blockSize,
                                  std::uint32_t* bytesReturned, std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(STORAGE_PROPERTY_QUERY))
        return RefuseControl(ERROR_INVALID_PARAMETER, bytesReturned, error);
    auto* bytes = static_cast<std::uint8_t*>(block);
    // Query and answer share the block, so both fields are read before anything is written.
    const std::uint32_t propertyId = GetLittleEndian32(bytes);
    const std::uint32_t queryType = GetLittleEndian32(bytes + 4);
    if (refusal != 0) return RefuseControl(refusal, bytesReturned, error);
    // Tested ahead of the query type, so an exists query for another property fails too.
    if (propertyId != StorageDeviceProperty)
        return RefuseControl(ERROR_NOT_SUPPORTED, bytesReturned, error);
    if (queryType == PropertyExistsQuery) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        return true;
    }
    if (queryType != PropertyStandardQuery)
        return RefuseControl(ERROR_INVALID_FUNCTION, bytesReturned, error);

    // The whole descriptor: the fixed part, then the texts in the order of their offsets.
    std::vector<std::uint8_t> whole(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    // `offset` stays 0 for an empty text, which tells the reader that it is absent.
    struct Text {
        const std::string* text;
        std::uint32_t offsetField;
        std::uint32_t offset = 0;
    };
    Text texts[] = {
        {&descriptor.vendorId, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)},
        {&descriptor.productId, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)},
        {&descriptor.revision, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)},
        {&descriptor.serial, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)},
    };
    for (Text& t : texts) {
        if (t.text->empty()) continue;
        // Texts lie back to back, each with a zero byte: if the first starts at 40 and is "ATA",
        // the next starts at 44.
        t.offset = static_cast<std::uint32_t>(whole.size());
        whole.insert(whole.end(), t.text->begin(), t.text->end());
        whole.push_back(0);
    }
    const auto size = static_cast<std::uint32_t>(whole.size());
    // Version holds the size of the fixed part, Size that of everything including the texts.
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, Version)],
                    sizeof(STORAGE_DEVICE_DESCRIPTOR), 4);
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, Size)], size, 4);
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType)] = descriptor.deviceType;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceTypeModifier)] = descriptor.deviceTypeModifier;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] = descriptor.removableMedia ? 1 : 0;
    whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, CommandQueueing)] =
        descriptor.commandQueueing ? 1 : 0;
    PutLittleEndian(&whole[offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType)], descriptor.busType, 4);

    // Only texts that arrive whole keep their offsets, so that no reader runs past the answer.
    const std::uint32_t returned = std::min(size, blockSize);
    for (const Text& t : texts) {
        // The 1 counts the terminator: a text of 8 characters at offset 40 needs 49 returned
        // bytes, and with 48 its offset becomes 0. The offsets are written only now because
        // `returned` has to be known first.
        const bool fits = t.offset != 0 && t.offset + t.text->size() + 1 <= returned;
        PutLittleEndian(&whole[t.offsetField], fits ? t.offset : 0, 4);
    }
    std::memcpy(bytes, whole.data(), returned);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return true;
}

}  // namespace platform
