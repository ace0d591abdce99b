// The controls that ask a storage device about itself instead of carrying a command to its drive:
// geometry, device number, SCSI address and device descriptor. Their answers are written into
// the request blocks here, in one place for every backend; a backend only says, through a small
// source of facts, what it knows of the device it opened.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/storage_descriptor.h"

namespace platform {

// What a device's driver makes of one of these controls.
template <typename Facts>
struct ControlAnswer {
    enum class Kind {
        Unknown,  // the driver does not know the control: it fails before the block is read
        Fails,  // the driver knows it but has no answer: it fails once the block passed its checks
        Answers,
    };
    Kind kind = Kind::Unknown;
    Facts facts{};
    std::uint32_t failure = ERROR_INVALID_FUNCTION;

    static ControlAnswer Unknown() { return {}; }
    static ControlAnswer Fail(std::uint32_t error = ERROR_INVALID_FUNCTION) {
        return {Kind::Fails, Facts{}, error};
    }
    static ControlAnswer With(Facts facts) { return {Kind::Answers, std::move(facts)}; }
};

// Where the disk or volume lies: the N of "\\.\PhysicalDriveN" and the partition (0: the whole
// disk). The device type is always that of a disk.
struct DeviceNumberFacts {
    std::uint32_t deviceNumber = 0;
    std::uint32_t partitionNumber = 0;
};

// What a backend knows of one open device. Each answer is asked for afresh at every control, as
// a disk's facts may change while it is open; a control nobody overrides is unknown.
class StorageFacts {
  public:
    virtual ~StorageFacts() = default;

    virtual ControlAnswer<DISK_GEOMETRY> Geometry();
    virtual ControlAnswer<DeviceNumberFacts> DeviceNumber();
    // The length field is the device's own: 8, or 0 for a driver that leaves it empty.
    virtual ControlAnswer<SCSI_ADDRESS> ScsiAddress();
    virtual ControlAnswer<StorageDescriptor> Descriptor();
};

// IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_STORAGE_GET_DEVICE_NUMBER, IOCTL_SCSI_GET_ADDRESS and
// IOCTL_STORAGE_QUERY_PROPERTY answered from `facts` into `block`; a block too small for the
// answer fails with ERROR_INSUFFICIENT_BUFFER (the descriptor query as storage_descriptor.h
// says). Every other control fails as unknown (ERROR_INVALID_FUNCTION).
bool AnswerStorageControl(StorageFacts& facts, std::uint32_t controlCode, void* block,
                          std::uint32_t blockSize, std::uint32_t* bytesReturned,
                          std::uint32_t& error);

// The geometry a driver reports for a disk of `bytes` bytes: whole cylinders only (none when
// one cylinder would hold more bytes than 64 bits count), fixed media.
DISK_GEOMETRY GeometryFromSize(std::uint64_t bytes, std::uint32_t bytesPerSector,
                               std::uint32_t tracksPerCylinder = 255,
                               std::uint32_t sectorsPerTrack = 63);

// A device that reaches no drive (a volume, a storage controller): it refuses the pass-through
// controls and answers the others from its facts.
std::unique_ptr<Device> MakeFactsOnlyDevice(std::unique_ptr<StorageFacts> facts);

}  // namespace platform
