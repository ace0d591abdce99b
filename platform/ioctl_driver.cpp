// The storage driver's half of the pass-through controls: each request block is checked as the
// system's driver checks it, turned into one ATA or SCSI request for the device, and the outcome
// is written back into the block. Every length and offset is checked against the block and the
// data buffer before the device sees the command, so no backend ever reads or writes outside them.
#include <algorithm>
#include <cstring>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"

namespace platform {

// Calls enter through DispatchIoControl, which shows them to the device, then hands pass-through
// codes to Dispatch and the rest to OtherIoControl. A handler reads the caller's bytes through
// Block, fills one AtaRequest or ScsiRequest, settles its direction in NormaliseTransfer and runs
// it through RunAta or RunScsi. Data and sense pointers lead straight into the caller's block or
// side buffer, so nothing is copied in between and nothing is kept from one call to the next.
// Registers, status and counts are written back only after the device reported success; a refusal
// travels up as an Outcome with its error number.
bool Device::OtherIoControl(std::uint32_t, void*, std::uint32_t, std::uint32_t* bytesReturned,
                            std::uint32_t& error) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    error = ERROR_INVALID_FUNCTION;
    return false;
}

// Ignores the call. DispatchIoControl runs this before it checks anything, so an override must
// expect a null block, or one too short for its code, and also sees calls that are refused
// afterwards.
void Device::Observe(std::uint32_t, const void*, std::uint32_t, const std::uint8_t*,
                     std::uint32_t) {}

// Refuses without touching request or result. RunAta passes the error number on, and the handler
// returns before its write-back, so the caller's block keeps its contents.
bool NoPassThroughDevice::ExecuteAta(AtaRequest&, AtaResult&, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool NoPassThroughDevice::ExecuteScsi(ScsiRequest&, ScsiResult&, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

namespace {

// Byte access to a block that may be unaligned; fields are little-endian.
class Block {
  public:
    // Only the pointer and the size are held, so a Block passed by value still writes to the
    // caller's bytes, and the memory must outlive it.
    Block(void* block, std::uint32_t size) : bytes(static_cast<std::uint8_t*>(block)), size(size) {}

    std::uint32_t Size() const { return size; }
    // Neither this nor the field accessors below check the offset: a handler must have asked Holds
    // for the range first.
    std::uint8_t* At(std::uint32_t offset) const { return bytes + offset; }
    // Lengths are summed in 64 bits so that a huge length cannot wrap round into range.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        // The offset is tested first, so the subtraction cannot go below zero. With a size of 52
        // and an offset of 44, a length of 8 holds and 9 does not; an empty range right at the end
        // holds too.
        return offset <= size && length <= size - offset;
    }

    std::uint8_t U8(std::uint32_t offset) const { return bytes[offset]; }
    std::uint16_t U16(std::uint32_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    std::uint32_t U32(std::uint32_t offset) const {
        // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more
        // would otherwise be shifted into the sign bit of an int.
        return static_cast<std::uint32_t>(bytes[offset]) |
               static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
    }
    void Put8(std::uint32_t offset, std::uint8_t value) { bytes[offset] = value; }
    void Put32(std::uint32_t offset, std::uint32_t value) {
        // Lowest byte first, whatever the host's own order: 0x200 is stored as 00 02 00 00.
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

  private:
    std::uint8_t* bytes;
    std::uint32_t size;
};

// How a call ends: the error number of a refused or failed call, or success.
struct Outcome {
    // The defaults spell success, so an empty initialiser in RunAta and RunScsi means the device
    // did its part; the handler then fills in the byte count.
    bool ok = true;
    std::uint32_t error = ERROR_SUCCESS;
    std::uint32_t bytesReturned = 0;
};

Outcome Refused(std::uint32_t error) {
    return {false, error, 0};
}

// No transfer means no direction, whatever the block claims, so the drive sees one consistent
// request: a data phase of zero bytes is a non-data command.
void NormaliseTransfer(DataDirection& direction, std::uint32_t& length, std::uint8_t*& data) {
    // In with length 0 and None with length 512 both end as None, 0 and a null pointer. Handlers
    // call this after their range checks, so a length that is dropped here still had to fit its
    // buffer. Afterwards Missing yields 0 for such a request.
    if (direction == DataDirection::None || length == 0) {
        direction = DataDirection::None;
        length = 0;
        data = nullptr;
    }
}

// A buffer that travels beside a direct block: present, large enough, and the one whose
// address the block names.
bool SideBufferMatches(std::uint32_t length, std::uint32_t addressField, const std::uint8_t* data,
                       std::uint32_t dataCapacity) {
    // With nothing to transfer, the address field and the buffer are not looked at, so a null side
    // buffer passes.
    if (length == 0) return true;
    return data != nullptr && dataCapacity >= length && addressField == AddressLow32(data);
}

// Bytes that a data-in request asked for but did not receive.
std::uint32_t Missing(DataDirection direction, std::uint32_t length, std::uint32_t transferred) {
    // The count must already be cut to the length, as RunAta and RunScsi do, or the subtraction
    // would wrap. 512 bytes asked for and 100 received gives 412; data-out and non-data requests
    // give 0.
    return direction == DataDirection::In ? length - transferred : 0;
}

Outcome RunAta(Device& device, AtaRequest& request, AtaResult& result) {
    std::uint32_t error = ERROR_SUCCESS;
    // A device that fails without naming an error gets ERROR_GEN_FAILURE, so that a failed call
    // never carries the success number.
    if (!device.ExecuteAta(request, result, error))
        return Refused(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    // The handlers subtract this count from the length and store it in the block, so a device that
    // reports more than was asked is cut back here. For a non-data request the result is 0.
    result.transferred = std::min(result.transferred, request.length);
    return {};
}

Outcome RunScsi(Device& device, ScsiRequest& request, ScsiResult& result) {
    std::uint32_t error = ERROR_SUCCESS;
    if (!device.ExecuteScsi(request, result, error))
        return Refused(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    result.transferred = std::min(result.transferred, request.length);
    // The capacity comes from a one-byte field or is the fixed 32 bytes of the LSILOGIC layout, so
    // the cut value fits the one-byte length that ScsiPassThrough writes back.
    result.senseLength = std::min(result.senseLength, request.senseCapacity);
    return {};
}

// The upper limit of 16 also keeps the handlers' copies inside the 16-byte CDB field of both SCSI
// layouts.
bool ValidCdbLength(std::uint8_t length) {
    return length == 6 || length == 10 || length == 12 || length == 16;
}

// ---------------------------------------------------------------------------------------------
// IDE pass-through: registers, data size, then the returned data.

Outcome IdePassThrough(Device& device, Block block) {
    // The header must be known to fit before the data size at offset 8 is read from it.
    if (!block.Holds(0, kIdeBlockHeaderSize)) return Refused(ERROR_INVALID_PARAMETER);
    const std::uint32_t length = block.U32(8);
    // A data size of 512 needs a block of at least 12 + 512 = 524 bytes.
    if (!block.Holds(kIdeBlockHeaderSize, length)) return Refused(ERROR_INVALID_PARAMETER);

    AtaRequest request;
    request.controlCode = IOCTL_IDE_PASS_THROUGH;
    std::memcpy(request.current, block.At(0), kTaskFileSize);
    // This layout has no direction field, so any data is taken as coming from the device.
    request.direction = DataDirection::In;
    request.length = length;
    request.data = block.At(kIdeBlockHeaderSize);
    NormaliseTransfer(request.direction, request.length, request.data);

    AtaResult result;
    Outcome outcome = RunAta(device, request, result);
    if (!outcome.ok) return outcome;
    // The returned registers replace the ones sent. The data size field keeps the size asked for,
    // so a short transfer shows only in the returned byte count: a 524-byte block with 256 of 512
    // bytes received gives 268.
    std::memcpy(block.At(0), result.current, kTaskFileSize);
    outcome.bytesReturned =
        block.Size() - Missing(request.direction, request.length, result.transferred);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// ATA pass-through, buffered and direct: one 40-byte header, the data inside the block after it
// or beside it.

constexpr std::uint32_t kAtaHeaderSize = sizeof(ATA_PASS_THROUGH_EX);

// Reads the header that both ATA forms share. The length is taken as it stands and the data
// pointer is left unset: the caller must check the length against the block or the side buffer
// before it sets one.
bool DecodeAtaHeader(const Block& block, std::uint32_t controlCode, AtaRequest& request) {
    // The size test comes first, so a block too short for a header is refused before its length
    // field is read. That field must be exactly 40.
    if (!block.Holds(0, kAtaHeaderSize) || block.U16(0) != kAtaHeaderSize) return false;
    const std::uint16_t flags = block.U16(2);
    const bool in = (flags & ATA_FLAGS_DATA_IN) != 0;
    const bool out = (flags & ATA_FLAGS_DATA_OUT) != 0;
    // Both directions at once are refused; neither of them means a command without data.
    if (in && out) return false;

    request.controlCode = controlCode;
    request.pathId = block.U8(4);
    request.targetId = block.U8(5);
    request.lun = block.U8(6);
    request.length = block.U32(8);
    request.timeoutSeconds = block.U32(12);
    std::memcpy(request.previous, block.At(24), kTaskFileSize);
    std::memcpy(request.current, block.At(32), kTaskFileSize);
    request.deviceReadyRequired = (flags & ATA_FLAGS_DRDY_REQUIRED) != 0;
    request.lba48 = (flags & ATA_FLAGS_48BIT_COMMAND) != 0;
    request.dma = (flags & ATA_FLAGS_USE_DMA) != 0;
    request.direction = in ? DataDirection::In : out ? DataDirection::Out : DataDirection::None;
    return true;
}

// The results go to the offsets the request was read from, and the transfer length becomes the
// count really moved. Flags, address fields and data offset stay as the caller set them.
void WriteBackAta(Block& block, const AtaResult& result) {
    block.Put32(8, result.transferred);
    std::memcpy(block.At(24), result.previous, kTaskFileSize);
    std::memcpy(block.At(32), result.current, kTaskFileSize);
}

Outcome AtaPassThrough(Device& device, Block block) {
    AtaRequest request;
    if (!DecodeAtaHeader(block, IOCTL_ATA_PASS_THROUGH, request))
        return Refused(ERROR_INVALID_PARAMETER);
    const std::uint32_t offset = block.U32(20);
    // Data may start right after the header, at 40, or later, but never inside it, where it would
    // overlap the fields written back. Data of 512 bytes at offset 44 needs a 556-byte block. With
    // length 0 the offset is ignored.
    if (request.length > 0 && (offset < kAtaHeaderSize || !block.Holds(offset, request.length)))
        return Refused(ERROR_INVALID_PARAMETER);
    request.data = request.length > 0 ? block.At(offset) : nullptr;
    NormaliseTransfer(request.direction, request.length, request.data);

    AtaResult result;
    Outcome outcome = RunAta(device, request, result);
    if (!outcome.ok) return outcome;
    WriteBackAta(block, result);
    // Counts the block less the data that did not arrive: a 556-byte block with 100 of 512 bytes
    // received gives 144.
    outcome.bytesReturned =
        block.Size() - Missing(request.direction, request.length, result.transferred);
    return outcome;
}

Outcome AtaPassThroughDirect(Device& device, Block block, std::uint8_t* data,
                             std::uint32_t dataCapacity) {
    AtaRequest request;
    // The data lies outside, so the block must be the header and nothing more.
    if (block.Size() != kAtaHeaderSize ||
        !DecodeAtaHeader(block, IOCTL_ATA_PASS_THROUGH_DIRECT, request))
        return Refused(ERROR_INVALID_PARAMETER);
    if (!SideBufferMatches(request.length, block.U32(20), data, dataCapacity))
        return Refused(ERROR_INVALID_PARAMETER);
    request.data = data;
    NormaliseTransfer(request.direction, request.length, request.data);

    AtaResult result;
    Outcome outcome = RunAta(device, request, result);
    if (!outcome.ok) return outcome;
    WriteBackAta(block, result);
    // The side buffer is not part of this count, so a caller learns of a short transfer from the
    // transfer length in the header.
    outcome.bytesReturned = kAtaHeaderSize;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// SCSI pass-through, buffered and direct: one 44-byte header with the CDB; the sense area is
// always inside the block, the data inside (buffered) or beside it (direct).

constexpr std::uint32_t kScsiHeaderSize = sizeof(SCSI_PASS_THROUGH);

Outcome ScsiPassThrough(Device& device, Block block, std::uint32_t controlCode, std::uint8_t* data,
                        std::uint32_t dataCapacity) {
    // The two forms differ in what the field at offset 20 means, an address or an offset into the
    // block, and in how the returned bytes are counted.
    const bool direct = controlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT;
    if (!block.Holds(0, kScsiHeaderSize) || block.U16(0) != kScsiHeaderSize)
        return Refused(ERROR_INVALID_PARAMETER);
    const std::uint8_t cdbLength = block.U8(6);
    const std::uint8_t senseLength = block.U8(7);
    const std::uint8_t dataIn = block.U8(8);
    const std::uint32_t length = block.U32(12);
    const std::uint32_t dataField = block.U32(20);
    const std::uint32_t senseOffset = block.U32(24);
    if (!ValidCdbLength(cdbLength) || dataIn > SCSI_IOCTL_DATA_UNSPECIFIED)
        return Refused(ERROR_INVALID_PARAMETER);
    // A sense area must lie behind the header and inside the block. With a sense length of 0 its
    // offset is ignored and the device gets a null pointer with capacity 0.
    if (senseLength > 0 &&
        (senseOffset < kScsiHeaderSize || !block.Holds(senseOffset, senseLength)))
        return Refused(ERROR_INVALID_PARAMETER);
    if (direct) {
        if (!SideBufferMatches(length, dataField, data, dataCapacity))
            return Refused(ERROR_INVALID_PARAMETER);
    } else if (length > 0 && (dataField < kScsiHeaderSize || !block.Holds(dataField, length))) {
        return Refused(ERROR_INVALID_PARAMETER);
    }

    ScsiRequest request;
    request.controlCode = controlCode;
    request.pathId = block.U8(3);
    request.targetId = block.U8(4);
    request.lun = block.U8(5);
    request.cdbLength = cdbLength;
    std::memcpy(request.cdb, block.At(28), cdbLength);
    // Unspecified becomes None, so NormaliseTransfer drops its length: such a request with 512
    // bytes reaches the device as a non-data command, and its transfer length comes back as 0.
    request.direction = dataIn == SCSI_IOCTL_DATA_IN    ? DataDirection::In
                        : dataIn == SCSI_IOCTL_DATA_OUT ? DataDirection::Out
                                                        : DataDirection::None;
    request.length = length;
    request.data = length == 0 ? nullptr : direct ? data : block.At(dataField);
    NormaliseTransfer(request.direction, request.length, request.data);
    request.sense = senseLength > 0 ? block.At(senseOffset) : nullptr;
    request.senseCapacity = senseLength;
    request.timeoutSeconds = block.U32(16);

    ScsiResult result;
    Outcome outcome = RunScsi(device, request, result);
    if (!outcome.ok) return outcome;
    // The call succeeds whenever ExecuteScsi returns true, whatever status the command ended with,
    // so a caller has to look at this byte as well as at the result of the call.
    block.Put8(2, result.status);
    // The field that gave the room for sense data now tells how much of it was filled.
    block.Put8(7, static_cast<std::uint8_t>(result.senseLength));
    block.Put32(12, result.transferred);
    // A buffered block of 16,496 bytes with 512 of 16,384 received gives 624, which is 112 + 512.
    // The direct form returns its whole block size even after a short transfer.
    outcome.bytesReturned =
        direct ? block.Size()
               : block.Size() - Missing(request.direction, request.length, result.transferred);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// SCSI miniport: a 28-byte header whose signature names the miniport that answers.

constexpr std::uint32_t kSrbHeaderSize = sizeof(SRB_IO_CONTROL);

// "CMD_IDE ": a 44-byte command block after the header, the data at the offset it gives.
Outcome CmdIdeMiniport(Device& device, Block block) {
    constexpr std::uint32_t kCommandBlock = kSrbHeaderSize;
    constexpr std::uint32_t kCommandBlockSize = sizeof(CMD_IDE_REQUEST) - kSrbHeaderSize;
    // Miniport has already made sure of the 28 header bytes, so this field can be read. An unknown
    // code is refused as such even when the block is too short for a command block.
    if (block.U32(16) != CMD_IDE_MINIPORT_CODE) return Refused(ERROR_INVALID_FUNCTION);
    if (!block.Holds(0, sizeof(CMD_IDE_REQUEST))) return Refused(ERROR_INVALID_PARAMETER);
    const std::uint32_t declared = block.U32(24);  // bytes after the header
    const std::uint16_t flags = block.U16(30);
    const std::uint32_t length = block.U32(36);
    const std::uint32_t dataOffset = block.U32(40);  // from the command block
    const bool in = (flags & CMD_IDE_FLAG_DATA_IN) != 0;
    const bool out = (flags & CMD_IDE_FLAG_DATA_OUT) != 0;
    if (in && out) return Refused(ERROR_INVALID_PARAMETER);
    // The length declared in the header must cover the 44-byte command block and must itself fit
    // behind the header.
    if (declared < kCommandBlockSize || !block.Holds(kCommandBlock, declared))
        return Refused(ERROR_INVALID_PARAMETER);
    // Data must lie within the declared length, not just within the block. 512 bytes at offset 44
    // need 556 declared bytes and so a block of 584. The sum is made in 64 bits, so a huge length
    // cannot wrap round.
    if (length > 0 && (dataOffset < kCommandBlockSize ||
                       static_cast<std::uint64_t>(dataOffset) + length > declared))
        return Refused(ERROR_INVALID_PARAMETER);

    AtaRequest request;
    request.controlCode = IOCTL_SCSI_MINIPORT;
    request.pathId = block.U8(32);
    request.targetId = block.U8(33);
    request.lun = block.U8(34);
    request.timeoutSeconds = block.U32(12);
    // Only seven registers are stored here; an eighth byte would already be the previous LBA low
    // at offset 51.
    std::memcpy(request.current, block.At(44), 7);
    // The previous registers lie in another order than the task file, the three LBA bytes before
    // features and count, so they are moved one by one here and on the way back.
    request.previous[kFeatures] = block.U8(54);
    request.previous[kCount] = block.U8(55);
    request.previous[kLbaLow] = block.U8(51);
    request.previous[kLbaMid] = block.U8(52);
    request.previous[kLbaHigh] = block.U8(53);
    request.lba48 = (flags & CMD_IDE_FLAG_48BIT) != 0;
    request.direction = in ? DataDirection::In : out ? DataDirection::Out : DataDirection::None;
    request.length = length;
    // The offset counts from the command block, not from the start: 28 + 44 = 72.
    request.data = length > 0 ? block.At(kCommandBlock + dataOffset) : nullptr;
    NormaliseTransfer(request.direction, request.length, request.data);

    AtaResult result;
    Outcome outcome = RunAta(device, request, result);
    if (!outcome.ok) return outcome;
    std::memcpy(block.At(44), result.current, 7);
    block.Put8(51, result.previous[kLbaLow]);
    block.Put8(52, result.previous[kLbaMid]);
    block.Put8(53, result.previous[kLbaHigh]);
    block.Put8(54, result.previous[kFeatures]);
    block.Put8(55, result.previous[kCount]);
    // Clears the header's return code. It is reached only after success; a refused or failed call
    // leaves the field as the caller set it.
    block.Put32(20, 0);
    block.Put32(36, result.transferred);
    outcome.bytesReturned =
        block.Size() - Missing(request.direction, request.length, result.transferred);
    return outcome;
}

// "LSILOGIC": a SAT command block at 60, its sense area at 156 and the data at 188.
Outcome LsiMiniport(Device& device, Block block) {
    constexpr std::uint32_t kRequestSize = sizeof(LSI_MINIPORT_REQUEST);
    constexpr std::uint32_t kSenseOffset = offsetof(LSI_MINIPORT_REQUEST, sense);
    constexpr std::uint32_t kSenseSize = sizeof(LSI_MINIPORT_REQUEST::sense);
    if (!block.Holds(0, kRequestSize)) return Refused(ERROR_INVALID_PARAMETER);
    const std::uint32_t declared = block.U32(24);  // bytes after the header
    const std::uint8_t cdbLength = block.U8(34);
    const std::uint8_t direction = block.U8(44);
    const std::uint32_t length = block.U32(48);
    const bool in = (direction & LSI_DIRECTION_IN) != 0;
    const bool out = (direction & LSI_DIRECTION_OUT) != 0;
    if (in && out) return Refused(ERROR_INVALID_PARAMETER);
    if (!ValidCdbLength(cdbLength)) return Refused(ERROR_INVALID_PARAMETER);
    // The fixed part behind the header is 188 - 28 = 160 bytes, and the data follows it directly,
    // so 512 bytes of data need at least 672 declared bytes.
    if (declared < kRequestSize - kSrbHeaderSize || !block.Holds(kSrbHeaderSize, declared) ||
        static_cast<std::uint64_t>(kRequestSize - kSrbHeaderSize) + length > declared)
        return Refused(ERROR_INVALID_PARAMETER);
    // The driver writes the sense data where this field points; anything but the block's own
    // sense area would be written blindly, so it is refused.
    if (block.U32(52) != AddressLow32(block.At(kSenseOffset)))
        return Refused(ERROR_INVALID_PARAMETER);

    ScsiRequest request;
    request.controlCode = IOCTL_SCSI_MINIPORT;
    // The port number is handed on as the path. No target is read from this block, so the
    // request's target stays as it was initialised.
    request.pathId = block.U8(32);
    request.lun = block.U8(33);
    request.cdbLength = cdbLength;
    std::memcpy(request.cdb, block.At(60), cdbLength);
    request.direction = in ? DataDirection::In : out ? DataDirection::Out : DataDirection::None;
    request.length = length;
    request.data = length > 0 ? block.At(kRequestSize) : nullptr;
    NormaliseTransfer(request.direction, request.length, request.data);
    // Unlike in the plain SCSI form, the sense area is there for every request, with its fixed 32
    // bytes.
    request.sense = block.At(kSenseOffset);
    request.senseCapacity = kSenseSize;
    request.timeoutSeconds = block.U16(46);

    ScsiResult result;
    Outcome outcome = RunScsi(device, request, result);
    if (!outcome.ok) return outcome;
    // No field of this block is given the sense length, so the caller has only the status and the
    // sense bytes themselves to go by.
    block.Put8(31, result.status);
    block.Put32(48, result.transferred);
    block.Put32(20, 0);
    outcome.bytesReturned =
        block.Size() - Missing(request.direction, request.length, result.transferred);
    return outcome;
}

Outcome Miniport(Device& device, Block block) {
    // The header length must be exactly 28, and the block must hold the header before the
    // signature or the control code is read.
    if (!block.Holds(0, kSrbHeaderSize) || block.U32(0) != kSrbHeaderSize)
        return Refused(ERROR_INVALID_PARAMETER);
    const char* signature = reinterpret_cast<const char*>(block.At(4));
    // The signature fills all eight bytes, with a space as the last one here and no terminating
    // zero, so it is compared by length and not as a string.
    if (std::memcmp(signature, "CMD_IDE ", 8) == 0) return CmdIdeMiniport(device, block);
    if (std::memcmp(signature, "LSILOGIC", 8) == 0) return LsiMiniport(device, block);
    return Refused(ERROR_INVALID_FUNCTION);
}

// Decides which codes reach Dispatch, so the two lists must be kept together: a code added only
// here would fall into the default there and be read as a miniport request.
bool IsPassThrough(std::uint32_t controlCode) {
    switch (controlCode) {
        case IOCTL_IDE_PASS_THROUGH:
        case IOCTL_ATA_PASS_THROUGH:
        case IOCTL_ATA_PASS_THROUGH_DIRECT:
        case IOCTL_SCSI_PASS_THROUGH:
        case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        case IOCTL_SCSI_MINIPORT:
            return true;
        default:
            return false;
    }
}

Outcome Dispatch(Device& device, std::uint32_t controlCode, Block block, std::uint8_t* data,
                 std::uint32_t dataCapacity) {
    switch (controlCode) {
        case IOCTL_IDE_PASS_THROUGH:
            return IdePassThrough(device, block);
        case IOCTL_ATA_PASS_THROUGH:
            return AtaPassThrough(device, block);
        case IOCTL_ATA_PASS_THROUGH_DIRECT:
            return AtaPassThroughDirect(device, block, data, dataCapacity);
        case IOCTL_SCSI_PASS_THROUGH:
        case IOCTL_SCSI_PASS_THROUGH_DIRECT:
            return ScsiPassThrough(device, block, controlCode, data, dataCapacity);
        // Only IOCTL_SCSI_MINIPORT gets here, as IsPassThrough has turned away the codes without a
        // case.
        default:
            return Miniport(device, block);
    }
}

}  // namespace

// Returns true on success and leaves `error` untouched then; it is set only with false. The byte
// count is optional and is 0 after any failure.
bool DispatchIoControl(Device& device, std::uint32_t controlCode, void* block,
                       std::uint32_t blockSize, std::uint32_t* bytesReturned, std::uint8_t* data,
                       std::uint32_t dataCapacity, std::uint32_t& error) {
    device.Observe(controlCode, block, blockSize, data, dataCapacity);
    if (bytesReturned != nullptr) *bytesReturned = 0;

    if (!IsPassThrough(controlCode)) {
        // The device counts into a local, so it gets a valid pointer even when the caller passed
        // none, and a count it left behind on a failed call is dropped.
        std::uint32_t returned = 0;
        std::uint32_t otherError = ERROR_SUCCESS;
        const bool ok = device.OtherIoControl(controlCode, block, blockSize, &returned, otherError);
        if (bytesReturned != nullptr) *bytesReturned = ok ? returned : 0;
        if (!ok) error = otherError != ERROR_SUCCESS ? otherError : ERROR_GEN_FAILURE;
        return ok;
    }

    // Tested only for pass-through codes: a null block is handed on to OtherIoControl as it is,
    // whereas the handlers would read through it.
    if (block == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const Outcome outcome =
        Dispatch(device, controlCode, Block(block, blockSize), data, dataCapacity);
    if (!outcome.ok) {
        error = outcome.error;
        return false;
    }
    if (bytesReturned != nullptr) *bytesReturned = outcome.bytesReturned;
    return true;
}

}  // namespace platform
