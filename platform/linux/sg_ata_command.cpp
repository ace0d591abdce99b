#include "platform/linux/sg_ata_command.h"

#include <algorithm>
#include <limits>

#include "platform/ioctl_blocks.h"
#include "platform/linux/sg_errors.h"
#include "platform/platform.h"

namespace platform::linuxhost {

namespace {

constexpr std::uint8_t kReadFpdmaQueued = 0x60;
constexpr std::uint8_t kWriteFpdmaQueued = 0x61;

constexpr std::uint8_t kSenseValidBit = 0x80;

bool HasDataPhase(const AtaRequest& request) {
    return request.direction != DataDirection::None;
}

std::uint8_t ProtocolOf(const AtaRequest& request) {
    if (!HasDataPhase(request)) return kSatNonData;
    const std::uint8_t command = request.current[kCommand];
    if (request.dma) {
        // Queued commands are DMA on the wire but need their own protocol in the translator.
        if (command == kReadFpdmaQueued || command == kWriteFpdmaQueued) return kSatFpdma;
        return kSatDma;
    }
    return request.direction == DataDirection::In ? kSatPioDataIn : kSatPioDataOut;
}

bool IsCheckCondition(std::uint8_t status) {
    const std::uint8_t code = status & 0x7E;
    return code == kScsiCheckCondition || code == kScsiCommandTerminated;
}

// The translator refused the command block itself, so the drive never saw the command.
bool IsRefusedCommandBlock(const SenseSummary& sense) {
    return sense.present && sense.senseKey == kSenseIllegalRequest &&
           (sense.asc == kAscInvalidOpcode || sense.asc == kAscInvalidFieldInCdb ||
            sense.asc == kAscInvalidFieldInParameterList);
}

void DecodeDescriptorSense(const std::uint8_t* sense, std::size_t length, SenseSummary& out) {
    if (length < 4) return;
    out.present = true;
    out.senseKey = sense[1] & 0x0F;
    out.asc = sense[2];
    out.ascq = sense[3];
    if (length < 8) return;
    const std::size_t end = std::min<std::size_t>(length, 8 + std::size_t{sense[7]});
    std::size_t offset = 8;
    while (offset + 2 <= end) {
        const std::uint8_t* descriptor = sense + offset;
        const std::size_t size = 2 + std::size_t{descriptor[1]};
        if (offset + size > end) break;  // cut short: nothing of it is trusted
        if (descriptor[0] == kAtaStatusReturnDescriptor && size >= kAtaStatusReturnSize) {
            ReturnedRegisters& r = out.registers;
            r.extend = (descriptor[2] & 0x01) != 0;
            r.error = descriptor[3];
            r.count = static_cast<std::uint16_t>(descriptor[4] << 8 | descriptor[5]);
            r.lba = std::uint64_t{descriptor[10]} << 40 | std::uint64_t{descriptor[8]} << 32 |
                    std::uint64_t{descriptor[6]} << 24 | std::uint64_t{descriptor[11]} << 16 |
                    std::uint64_t{descriptor[9]} << 8 | std::uint64_t{descriptor[7]};
            r.device = descriptor[12];
            r.status = descriptor[13];
            r.highBytesKnown = r.extend;
            if (!r.extend) {
                // Without the extend bit the high-order bytes are not defined.
                r.count &= 0xFF;
                r.lba &= 0xFFFFFF;
            }
            out.layout = RegisterLayout::Descriptor;
            return;
        }
        offset += size;
    }
}

// Fixed-format sense carries the registers in one of two layouts. The translation standard puts
// error, status, device and count in the INFORMATION bytes 3-6, the flags in byte 8 and the LBA
// in bytes 9-11; newer kernels also set the VALID bit. Older libata (6.1) wrote the same fields
// five bytes further on (error 8, status 9, device 10, count 11, flags 16, LBA 17-19) and left
// bytes 3-6 zero. A finished ATA command never returns a status of 0 (DRDY at least is set), so a
// zero status in byte 4 with zero bytes 3-6 and a non-zero byte 9 marks the older layout.
void DecodeFixedSense(const std::uint8_t* sense, std::size_t length, SenseSummary& out) {
    if (length < 3) return;
    out.present = true;
    out.senseKey = sense[2] & 0x0F;
    if (length >= 14) {
        out.asc = sense[12];
        out.ascq = sense[13];
    }
    if (length < 12 || IsRefusedCommandBlock(out)) return;

    const bool valid = (sense[0] & kSenseValidBit) != 0;
    const bool informationZero = sense[3] == 0 && sense[4] == 0 && sense[5] == 0 && sense[6] == 0;
    ReturnedRegisters& r = out.registers;
    if (valid || sense[4] != 0) {
        r.error = sense[3];
        r.status = sense[4];
        r.device = sense[5];
        r.count = sense[6];
        r.extend = (sense[8] & 0x80) != 0;
        r.lba = std::uint64_t{sense[11]} << 16 | std::uint64_t{sense[10]} << 8 | sense[9];
        out.layout = RegisterLayout::SatFixed;
    } else if (informationZero && sense[9] != 0) {
        r.error = sense[8];
        r.status = sense[9];
        r.device = sense[10];
        r.count = sense[11];
        // The LBA bytes lie past the 18 bytes the kernel reports; read only what arrived.
        if (length > 16) r.extend = (sense[16] & 0x80) != 0;
        if (length > 17) r.lba |= sense[17];
        if (length > 18) r.lba |= std::uint64_t{sense[18]} << 8;
        if (length > 19) r.lba |= std::uint64_t{sense[19]} << 16;
        out.layout = RegisterLayout::LegacyFixed;
    }
}

void PutRegisters(const ReturnedRegisters& registers, AtaResult& result) {
    std::fill(std::begin(result.current), std::end(result.current), std::uint8_t{0});
    std::fill(std::begin(result.previous), std::end(result.previous), std::uint8_t{0});
    result.current[kFeatures] = registers.error;
    result.current[kCount] = static_cast<std::uint8_t>(registers.count);
    result.current[kLbaLow] = static_cast<std::uint8_t>(registers.lba);
    result.current[kLbaMid] = static_cast<std::uint8_t>(registers.lba >> 8);
    result.current[kLbaHigh] = static_cast<std::uint8_t>(registers.lba >> 16);
    result.current[kDevice] = registers.device;
    result.current[kCommand] = registers.status;
    if (registers.highBytesKnown) {
        result.previous[kCount] = static_cast<std::uint8_t>(registers.count >> 8);
        result.previous[kLbaLow] = static_cast<std::uint8_t>(registers.lba >> 24);
        result.previous[kLbaMid] = static_cast<std::uint8_t>(registers.lba >> 32);
        result.previous[kLbaHigh] = static_cast<std::uint8_t>(registers.lba >> 40);
    }
}

// A translator that ignores CK_COND returns no registers for a good command: report what a
// drive returns after a good command, the sent registers with status DRDY|DSC and no error.
void PutGoodCompletion(const AtaRequest& request, AtaResult& result) {
    std::copy(std::begin(request.current), std::end(request.current), result.current);
    std::fill(std::begin(result.previous), std::end(result.previous), std::uint8_t{0});
    if (request.lba48) {
        std::copy(std::begin(request.previous), std::begin(request.previous) + kDevice,
                  result.previous);
    }
    result.current[kFeatures] = 0;
    result.current[kCommand] = 0x50;
    result.current[kReserved] = 0;
}

}  // namespace

std::uint32_t CheckAtaRequest(const AtaRequest& request) {
    if (!HasDataPhase(request)) return ERROR_SUCCESS;
    if (request.length == 0) return ERROR_INVALID_PARAMETER;
    if (request.data == nullptr) return ERROR_INVALID_USER_BUFFER;
    return ERROR_SUCCESS;
}

std::uint32_t TimeoutMilliseconds(std::uint32_t timeoutSeconds) {
    const std::uint64_t seconds = timeoutSeconds == 0 ? kDefaultTimeoutSeconds : timeoutSeconds;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(seconds * 1000, std::numeric_limits<std::uint32_t>::max()));
}

SgCommand BuildAtaPassThrough(const AtaRequest& request) {
    SgCommand command;
    command.cdbLength = 16;
    std::uint8_t* cdb = command.cdb;
    cdb[0] = kAtaPassThrough16;
    const std::uint8_t protocol = ProtocolOf(request);
    cdb[1] = static_cast<std::uint8_t>(protocol << 1 | (request.lba48 ? 1 : 0));
    cdb[2] = kSatCheckCondition;
    if (HasDataPhase(request)) {
        // Queued commands carry their sector count in the features register.
        cdb[2] |=
            kSatLengthInBlocks | (protocol == kSatFpdma ? kSatLengthInFeatures : kSatLengthInCount);
        if (request.direction == DataDirection::In) cdb[2] |= kSatToHost;
    }
    // The high-order bytes mean something only with the extend bit; otherwise they stay 0.
    if (request.lba48) {
        cdb[3] = request.previous[kFeatures];
        cdb[5] = request.previous[kCount];
        cdb[7] = request.previous[kLbaLow];
        cdb[9] = request.previous[kLbaMid];
        cdb[11] = request.previous[kLbaHigh];
    }
    cdb[4] = request.current[kFeatures];
    cdb[6] = request.current[kCount];
    cdb[8] = request.current[kLbaLow];
    cdb[10] = request.current[kLbaMid];
    cdb[12] = request.current[kLbaHigh];
    cdb[13] = request.current[kDevice];
    cdb[14] = request.current[kCommand];

    switch (request.direction) {
        case DataDirection::In:
            command.direction = kSgDxferFromDevice;
            command.length = request.length;
            break;
        case DataDirection::Out:
            command.direction = kSgDxferToDevice;
            command.length = request.length;
            break;
        case DataDirection::None:
            command.direction = kSgDxferNone;
            command.length = 0;
            break;
    }
    command.timeoutMs = TimeoutMilliseconds(request.timeoutSeconds);
    return command;
}

std::size_t UsableSenseLength(int written, std::size_t capacity) {
    if (written <= 0) return 0;
    return std::min(static_cast<std::size_t>(written), capacity);
}

SenseSummary DecodeSense(const std::uint8_t* sense, std::size_t length) {
    SenseSummary out;
    if (sense == nullptr || length == 0) return out;
    out.responseCode = sense[0] & 0x7F;
    switch (out.responseCode) {
        case 0x70:
        case 0x71:
            DecodeFixedSense(sense, length, out);
            break;
        case 0x72:
        case 0x73:
            DecodeDescriptorSense(sense, length, out);
            break;
        default:
            break;
    }
    return out;
}

std::uint32_t TransferredBytes(std::uint32_t length, int resid) {
    if (resid <= 0) return length;
    return static_cast<std::uint32_t>(
        length - std::min<std::uint64_t>(static_cast<std::uint64_t>(resid), length));
}

bool JudgeAtaReply(const AtaRequest& request, const SgReply& reply, AtaResult& result,
                   std::uint32_t& error) {
    error = ErrorFromTransport(reply.hostStatus, reply.driverStatus);
    if (error == ERROR_SUCCESS) error = ErrorFromScsiStatus(reply.status & 0x7E);
    if (error != ERROR_SUCCESS) return false;

    const SenseSummary sense =
        DecodeSense(reply.sense, UsableSenseLength(reply.senseWritten, reply.senseCapacity));
    // A bridge without ATA tunnelling refuses the command; its empty data is no reply.
    if (IsRefusedCommandBlock(sense)) {
        error = ErrorFromSense(sense.senseKey, sense.asc);
        return false;
    }

    const bool checkCondition = IsCheckCondition(reply.status);
    const std::uint32_t senseError =
        checkCondition && sense.present ? ErrorFromSense(sense.senseKey, sense.asc) : 0;
    const std::uint32_t transferred =
        HasDataPhase(request) ? TransferredBytes(request.length, reply.resid) : 0;

    if (sense.layout == RegisterLayout::None) {
        if (senseError != ERROR_SUCCESS) {
            error = senseError;
            return false;
        }
        if (checkCondition && !sense.present) {
            error = ERROR_IO_DEVICE;
            return false;
        }
        PutGoodCompletion(request, result);
        result.transferred = transferred;
        return true;
    }

    PutRegisters(sense.registers, result);
    result.transferred = transferred;
    std::uint8_t& status = result.current[kCommand];
    if ((status & kAtaStatusErr) != 0) return true;  // the drive's own error: a completed call

    if ((status & kAtaStatusDrq) != 0) {
        // Some emulations end a PIO data-in command with DRQ still set although every byte
        // arrived; the command is then done, and the status reads as a drive leaves it.
        const bool pioIn = request.direction == DataDirection::In && !request.dma;
        const bool clean = (status & (kAtaStatusDf | kAtaStatusBsy)) == 0;
        if (pioIn && clean && transferred == request.length) {
            status = static_cast<std::uint8_t>(status & ~kAtaStatusDrq);
            return true;
        }
        error = ERROR_IO_DEVICE;
        return false;
    }
    // A failing sense key while the registers show no error: the transport failed underneath.
    if (senseError != ERROR_SUCCESS) {
        error = senseError;
        return false;
    }
    return true;
}

}  // namespace platform::linuxhost
