// The storage queries a simulated disk or controller answers besides the pass-through controls:
// IOCTL_SCSI_GET_ADDRESS and IOCTL_STORAGE_QUERY_PROPERTY with the device descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/sim/device_tree_config.h"
#include "platform/storage_descriptor.h"

namespace platform::sim {

// What the device descriptor says about a disk, with every default already applied.
struct StorageDescriptorFacts : StorageDescriptor {
    std::uint32_t error = 0;  // non-zero: the query fails with it
};

// IOCTL_SCSI_GET_ADDRESS into an 8-byte block. False with ERROR_INSUFFICIENT_BUFFER for a
// smaller block and ERROR_INVALID_FUNCTION when the answer is to fail.
bool AnswerScsiAddress(const NodeScsiAddress& address, ScsiAddressAnswer answer, void* block,
                       std::uint32_t blockSize, std::uint32_t* bytesReturned, std::uint32_t& error);

// IOCTL_STORAGE_QUERY_PROPERTY: reads the query at the start of `block` and writes the answer
// over it. A block too small for the whole descriptor gets its first bytes, with the offsets of
// texts that do not fit wholly set to 0; Size still tells the whole size.
bool AnswerStorageQuery(const StorageDescriptorFacts& facts, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error);

// An open storage controller (by its class or storage-port interface path): it answers
// IOCTL_SCSI_GET_ADDRESS and refuses everything else with ERROR_INVALID_FUNCTION.
std::unique_ptr<Device> MakeControllerDevice(const NodeScsiAddress& address,
                                             ScsiAddressAnswer answer);

}  // namespace platform::sim
