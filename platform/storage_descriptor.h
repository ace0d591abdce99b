// The device descriptor a disk answers IOCTL_STORAGE_QUERY_PROPERTY with, built from a plain
// record of its facts, so that every backend hands the caller the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What the device descriptor says about a disk.
struct StorageDescriptor {
    std::uint8_t deviceType = 0;
    std::uint8_t deviceTypeModifier = 0;
    bool removableMedia = false;
    bool commandQueueing = false;
    std::uint32_t busType = 0;
    std::string vendorId;  // empty: no offset
    std::string productId;
    std::string revision;
    std::string serial;
};

// A control that fails: no bytes returned, `error` set to `code`; false.
bool RefuseControl(std::uint32_t code, std::uint32_t* bytesReturned, std::uint32_t& error);

// IOCTL_STORAGE_QUERY_PROPERTY: reads the query at the start of `block` and writes the answer
// over it. A block smaller than the query fails with ERROR_INVALID_PARAMETER; then a non-zero
// `refusal` fails every query with it. Only the device property is known (ERROR_NOT_SUPPORTED
// otherwise); an exists query succeeds with no bytes. A block too small for the whole descriptor
// gets its first bytes, with the offsets of texts that do not arrive whole set to 0; Size still
// tells the whole size.
bool AnswerStorageDescriptorQuery(const StorageDescriptor& descriptor, std::uint32_t refusal,
                                  void* block, std::uint32_t blockSize,
                                  std::uint32_t* bytesReturned, std::uint32_t& error);

}  // namespace platform
