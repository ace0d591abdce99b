/*
 * Answers four storage queries from a StorageFacts object and writes the results into the caller's
 * block field by field. AnswerStorageControl picks the fact by control code; three go through
 * AnswerFixedSize with a writer for their layout, the descriptor goes on to
 * AnswerStorageDescriptorQuery. FactsOnlyDevice puts this behind the Device interface. When a
 * fixed-size answer succeeds, `error` is left as it was.
 */
#include "platform/storage_controls.h"

#include "platform/little_endian.h"

namespace platform {

namespace {

// The steps every fixed-size answer takes: an unknown control fails first, then a block too
// small for the answer, then a driver without an answer; else `write` fills the block.
template <typename Facts, typename Write>
bool AnswerFixedSize(const ControlAnswer<Facts>& answer, std::uint32_t size, void* block,
                     std::uint32_t blockSize, std::uint32_t* bytesReturned, std::uint32_t& error,
                     Write write) {
    using Kind = typename ControlAnswer<Facts>::Kind;
    if (answer.kind == Kind::Unknown)
        return RefuseControl(ERROR_INVALID_FUNCTION, bytesReturned, error);
    // Checked before the driver's own failure, so a short block hides it: a Fails answer gives its
    // code only when the block could have held the result.
    if (block == nullptr || blockSize < size)
        return RefuseControl(ERROR_INSUFFICIENT_BUFFER, bytesReturned, error);
    if (answer.kind == Kind::Fails) return RefuseControl(answer.failure, bytesReturned, error);
    // The writers rely on the size check above: they store at fixed offsets with no bounds check
    // of their own.
    write(static_cast<std::uint8_t*>(block), answer.facts);
    if (bytesReturned != nullptr) *bytesReturned = size;
    return true;
}

void WriteGeometry(std::uint8_t* out, const DISK_GEOMETRY& geometry) {
    PutLittleEndian(out, static_cast<std::uint64_t>(geometry.Cylinders), 8);
    PutLittleEndian(out + 8, geometry.MediaType, 4);
    PutLittleEndian(out + 12, geometry.TracksPerCylinder, 4);
    PutLittleEndian(out + 16, geometry.SectorsPerTrack, 4);
    PutLittleEndian(out + 20, geometry.BytesPerSector, 4);
}

void WriteDeviceNumber(std::uint8_t* out, const DeviceNumberFacts& number) {
    PutLittleEndian(out, FILE_DEVICE_DISK, 4);
    PutLittleEndian(out + 4, number.deviceNumber, 4);
    PutLittleEndian(out + 8, number.partitionNumber, 4);
}

// Four bytes of length, then one byte each for port, path, target and lun: 8 bytes.
void WriteScsiAddress(std::uint8_t* out, const SCSI_ADDRESS& address) {
    PutLittleEndian(out, address.Length, 4);
    out[4] = address.PortNumber;
    out[5] = address.PathId;
    out[6] = address.TargetId;
    out[7] = address.Lun;
}

bool AnswerDescriptor(const ControlAnswer<StorageDescriptor>& answer, void* block,
                      std::uint32_t blockSize, std::uint32_t* bytesReturned, std::uint32_t& error) {
    using Kind = ControlAnswer<StorageDescriptor>::Kind;
    if (answer.kind == Kind::Unknown)
        return RefuseControl(ERROR_INVALID_FUNCTION, bytesReturned, error);
    // Unlike the fixed-size path, a failure code of 0 here means no refusal, so a Fails answer
    // must carry a non-zero code or its empty facts are sent as an answer.
    const std::uint32_t refusal = answer.kind == Kind::Fails ? answer.failure : ERROR_SUCCESS;
    return AnswerStorageDescriptorQuery(answer.facts, refusal, block, blockSize, bytesReturned,
                                        error);
}

// Owns its facts, which must not be null since each control dereferences them.
class FactsOnlyDevice final : public NoPassThroughDevice {
  public:
    explicit FactsOnlyDevice(std::unique_ptr<StorageFacts> facts) : facts_(std::move(facts)) {}

    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        return AnswerStorageControl(*facts_, controlCode, block, blockSize, bytesReturned, error);
    }

  private:
    std::unique_ptr<StorageFacts> facts_;
};

}  // namespace

// An empty answer has the kind Unknown, so a backend that does not override this has the control
// refused with ERROR_INVALID_FUNCTION; the three defaults below work alike.
ControlAnswer<DISK_GEOMETRY> StorageFacts::Geometry() {
    return {};
}

ControlAnswer<DeviceNumberFacts> StorageFacts::DeviceNumber() {
    return {};
}

ControlAnswer<SCSI_ADDRESS> StorageFacts::ScsiAddress() {
    return {};
}

ControlAnswer<StorageDescriptor> StorageFacts::Descriptor() {
    return {};
}

bool AnswerStorageControl(StorageFacts& facts, std::uint32_t controlCode, void* block,
                          std::uint32_t blockSize, std::uint32_t* bytesReturned,
                          std::uint32_t& error) {
    switch (controlCode) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY:
            // The fact is fetched before the block is looked at, so the source is asked even when
            // the block turns out null or too small.
            return AnswerFixedSize(facts.Geometry(), sizeof(DISK_GEOMETRY), block, blockSize,
                                   bytesReturned, error, WriteGeometry);
        case IOCTL_STORAGE_GET_DEVICE_NUMBER:
            return AnswerFixedSize(facts.DeviceNumber(), sizeof(STORAGE_DEVICE_NUMBER), block,
                                   blockSize, bytesReturned, error, WriteDeviceNumber);
        case IOCTL_SCSI_GET_ADDRESS:
            return AnswerFixedSize(facts.ScsiAddress(), sizeof(SCSI_ADDRESS), block, blockSize,
                                   bytesReturned, error, WriteScsiAddress);
        case IOCTL_STORAGE_QUERY_PROPERTY:
            return AnswerDescriptor(facts.Descriptor(), block, blockSize, bytesReturned, error);
        default:
            return RefuseControl(ERROR_INVALID_FUNCTION, bytesReturned, error);
    }
}

DISK_GEOMETRY GeometryFromSize(std::uint64_t bytes, std::uint32_t bytesPerSector,
                               std::uint32_t tracksPerCylinder, std::uint32_t sectorsPerTrack) {
    DISK_GEOMETRY geometry{};
    geometry.MediaType = kFixedMedia;
    geometry.TracksPerCylinder = tracksPerCylinder;
    geometry.SectorsPerTrack = sectorsPerTrack;
    geometry.BytesPerSector = bytesPerSector;
    // Widened first: two 32-bit factors fit in 64 bits, so only the next product can wrap.
    const std::uint64_t sectorsPerCylinder =
        static_cast<std::uint64_t>(tracksPerCylinder) * sectorsPerTrack;
    const std::uint64_t perCylinder = sectorsPerCylinder * bytesPerSector;
    // The product of three 32-bit values may exceed 64 bits; such a cylinder holds more than
    // any disk, so the disk has no whole cylinder.
    const bool overflow = bytesPerSector != 0 && perCylinder / bytesPerSector != sectorsPerCylinder;
    // With 255 tracks, 63 sectors and 512 bytes a cylinder holds 8225280 bytes; a disk of
    // 1000204886016 bytes has 121601 of them and the 2612736 bytes left over are dropped. A zero
    // factor gives 0 cylinders instead of a division by zero.
    geometry.Cylinders =
        perCylinder == 0 || overflow ? 0 : static_cast<std::int64_t>(bytes / perCylinder);
    return geometry;
}

std::unique_ptr<Device> MakeFactsOnlyDevice(std::unique_ptr<StorageFacts> facts) {
    return std::make_unique<FactsOnlyDevice>(std::move(facts));
}

}  // namespace platform
