/*
 * Answers SCSI commands on behalf of a simulated ATA drive. Execute is the entry point: an
 * injected fault can answer first, then come the opcode and length checks, and then the handler
 * for the opcode. ATA pass-through commands are unpacked into registers, run on drive_, and
 * reported back through status and sense data, while inquiry and capacity are answered from the
 * drive's configuration. The registers of the last ATA command that ran are kept under lastMutex_,
 * so a later pass-through command can ask for them without running the drive.
 */
#include "platform/sim/sat_translator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ioctl_blocks.h"
#include "platform/sat_pass_through.h"

namespace platform::sim {

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReadCapacity10 = 0x25;
constexpr std::uint8_t kServiceActionIn16 = 0x9E;
constexpr std::uint8_t kReadCapacity16Action = 0x10;

constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidField = 0x24;
constexpr std::uint8_t kAscqAtaInformationAvailable = 0x1D;

// Every command starts from this cost of 20 microseconds, including refused ones and those
// answered by a fault; a pass-through command adds the drive's own time to it.
constexpr double kPlainCommandSeconds = 20e-6;

// The CDB length each operation-code group needs.
std::uint8_t CdbLengthOf(std::uint8_t opcode) {
    // The top three bits of the opcode are its group: 0x12 gives group 0 and 6 bytes, 0x25 group 1
    // and 10, 0x9E group 4 and 16. Groups 3, 6 and 7 fall to the default, so a shorter CDB there
    // is refused for its length before its opcode is looked at.
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 16;
    }
}

// Fills from the last byte backwards, so 512 in 4 bytes becomes 00 00 02 00. High bytes of a value
// that does not fit are dropped silently; callers must clamp first.
void PutBigEndian(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace

// Returns the number of valid bytes: 8 for a descriptor header, 18 for fixed format. The whole
// buffer is cleared first because callers pass it uninitialized and BuildAtaSense sets flags in it
// with OR.
std::size_t BuildSense(SenseFormat format, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                       std::uint8_t (&sense)[kMaxSenseLength]) {
    std::memset(sense, 0, sizeof sense);
    if (format == SenseFormat::Descriptor) {
        sense[0] = 0x72;
        sense[1] = key & 0x0F;
        sense[2] = asc;
        sense[3] = ascq;
        return 8;
    }
    sense[0] = 0x70;
    sense[2] = key & 0x0F;
    // Additional length, counted from byte 8: 18 bytes in all less the first 8.
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return 18;
}

std::size_t BuildAtaSense(SenseFormat format, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                          const AtaResult& registers, bool extend,
                          std::uint8_t (&sense)[kMaxSenseLength]) {
    const std::uint8_t* current = registers.current;
    const std::uint8_t* previous = registers.previous;
    std::size_t length = BuildSense(format, key, asc, ascq, sense);
    if (format == SenseFormat::Descriptor) {
        // The header's additional length has to cover the appended descriptor, or a host would
        // stop reading before the registers.
        sense[7] = kAtaStatusReturnSize;
        std::uint8_t* d = sense + 8;
        d[0] = kAtaStatusReturnDescriptor;
        d[1] = 0x0C;
        d[2] = extend ? 0x01 : 0x00;
        d[3] = current[kFeatures];
        d[5] = current[kCount];
        d[7] = current[kLbaLow];
        d[9] = current[kLbaMid];
        d[11] = current[kLbaHigh];
        d[12] = current[kDevice];
        d[13] = current[kCommand];
        // Without extend the upper bytes stay zero from BuildSense, matching the cleared flag in
        // d[2].
        if (extend) {
            d[4] = previous[kCount];
            d[6] = previous[kLbaLow];
            d[8] = previous[kLbaMid];
            d[10] = previous[kLbaHigh];
        }
        return length + kAtaStatusReturnSize;
    }
    sense[0] |= 0x80;  // the information field holds the registers
    sense[3] = current[kFeatures];
    sense[4] = current[kCommand];
    sense[5] = current[kDevice];
    sense[6] = current[kCount];
    // Fixed format has no room for the upper register bytes, so it only flags that they are
    // nonzero. With extend set, a previous LBA low of 0x01 and a previous count of 0, byte 8
    // becomes 0x80 | 0x20 = 0xA0.
    if (extend) {
        sense[8] |= 0x80;
        if (previous[kCount] != 0) sense[8] |= 0x40;
        if (previous[kLbaLow] != 0 || previous[kLbaMid] != 0 || previous[kLbaHigh] != 0)
            sense[8] |= 0x20;
    }
    sense[9] = current[kLbaLow];
    sense[10] = current[kLbaMid];
    sense[11] = current[kLbaHigh];
    return length;
}

// Copies registers only and judges nothing: protocol, direction, length and buffer are left for
// AtaPassThrough to fill in. Other opcodes return false, with just the control code set.
bool SatTranslator::CarriedAta(const ScsiRequest& request, AtaRequest& ata) {
    const std::uint8_t* cdb = request.cdb;
    ata = AtaRequest{};
    ata.controlCode = request.controlCode;
    if (cdb[0] == kAtaPassThrough16) {
        const bool extend = (cdb[1] & 0x01) != 0;
        ata.current[kFeatures] = cdb[4];
        ata.current[kCount] = cdb[6];
        ata.current[kLbaLow] = cdb[8];
        ata.current[kLbaMid] = cdb[10];
        ata.current[kLbaHigh] = cdb[12];
        ata.current[kDevice] = cdb[13];
        ata.current[kCommand] = cdb[14];
        // Without EXTEND the translator sends a 28-bit register set: no previous bytes.
        if (extend) {
            ata.previous[kFeatures] = cdb[3];
            ata.previous[kCount] = cdb[5];
            ata.previous[kLbaLow] = cdb[7];
            ata.previous[kLbaMid] = cdb[9];
            ata.previous[kLbaHigh] = cdb[11];
        }
        ata.lba48 = extend;
        return true;
    }
    if (cdb[0] == kAtaPassThrough12) {
        // The 12-byte form holds its seven registers side by side in bytes 3 to 9, so this copy
        // depends on the register indexes running 0 to 6 in that same order. There are no previous
        // bytes in this form.
        for (int i = 0; i < 7; ++i) ata.current[i] = cdb[3 + i];
        return true;
    }
    return false;
}

void SatTranslator::CopySense(const ScsiRequest& request, ScsiResult& result,
                              const std::uint8_t* sense, std::size_t length) {
    result.senseLength = 0;
    if (request.sense == nullptr) return;
    // Sense is cut to the host's buffer: 18 bytes into a buffer of 8 leave senseLength at 8.
    std::size_t n = std::min<std::size_t>(length, request.senseCapacity);
    std::memcpy(request.sense, sense, n);
    result.senseLength = static_cast<std::uint32_t>(n);
}

void SatTranslator::CheckCondition(const ScsiRequest& request, ScsiResult& result, std::uint8_t key,
                                   std::uint8_t asc, std::uint8_t ascq) {
    std::uint8_t sense[kMaxSenseLength];
    std::size_t length = BuildSense(format_, key, asc, ascq, sense);
    result.status = kScsiCheckCondition;
    result.transferred = 0;
    CopySense(request, result, sense, length);
}

// Unlike CheckCondition, this leaves result.transferred alone, because a successful command that
// asked for its registers has still moved its data. A caller reporting a failure must clear the
// count itself.
void SatTranslator::CheckConditionWithRegisters(const ScsiRequest& request, ScsiResult& result,
                                                std::uint8_t key, std::uint8_t asc,
                                                std::uint8_t ascq, const AtaResult& registers,
                                                bool extend) {
    std::uint8_t sense[kMaxSenseLength];
    std::size_t length = BuildAtaSense(format_, key, asc, ascq, registers, extend, sense);
    result.status = kScsiCheckCondition;
    CopySense(request, result, sense, length);
}

// Reports good status even when the host gave no buffer or did not ask for input; the transferred
// count of 0 then shows that nothing was copied.
void SatTranslator::SendData(const ScsiRequest& request, ScsiResult& result,
                             const std::uint8_t* data, std::size_t length) {
    result.status = kScsiGood;
    result.transferred = 0;
    if (request.direction != DataDirection::In || request.data == nullptr) return;
    std::size_t n = std::min<std::size_t>(length, request.length);
    std::memcpy(request.data, data, n);
    result.transferred = static_cast<std::uint32_t>(n);
}

SatTranslator::Outcome SatTranslator::Execute(const ScsiRequest& request, ScsiResult& result,
                                              bool tunnelsAta) {
    Outcome outcome;
    outcome.busySeconds = kPlainCommandSeconds;
    result = ScsiResult{};
    const std::uint8_t opcode = request.cdb[0];

    CommandFacts facts;
    AtaRequest carried;
    // Lets a fault be matched on the ATA command inside the CDB. The SCSI opcode is set afterwards
    // because this assignment replaces the whole of facts.
    if (CarriedAta(request, carried)) facts = SimDrive::FactsOf(carried);
    facts.scsiOpcode = opcode;
    // A fault ends the command here, before the checks and the drive, so the saved registers stay
    // as they were. Explicit sense bytes take precedence over the key and codes, which are
    // otherwise built in this translator's format.
    if (auto injected = faults_.Take(FaultType::ScsiStatus, facts)) {
        result.status = injected->status;
        if (!injected->sense.empty()) {
            CopySense(request, result, injected->sense.data(), injected->sense.size());
        } else {
            std::uint8_t sense[kMaxSenseLength];
            std::size_t length =
                BuildSense(format_, injected->senseKey, injected->asc, injected->ascq, sense);
            CopySense(request, result, sense, length);
        }
        return outcome;
    }

    const bool isAta = opcode == kAtaPassThrough16 || opcode == kAtaPassThrough12;
    // Tested ahead of the CDB length, so a path that does not tunnel ATA refuses these opcodes as
    // unknown whatever their length.
    if (isAta && !tunnelsAta) {
        CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidOpcode, 0);
        return outcome;
    }
    if (request.cdbLength < CdbLengthOf(opcode)) {
        CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidField, 0);
        return outcome;
    }
    switch (opcode) {
        case kAtaPassThrough16:
        case kAtaPassThrough12:
            AtaPassThrough(request, result, outcome);
            break;
        case kTestUnitReady:
            result.status = kScsiGood;
            break;
        case kInquiry:
            Inquiry(request, result);
            break;
        case kReadCapacity10:
            ReadCapacity10(request, result);
            break;
        case kServiceActionIn16:
            // This opcode is shared by several commands; the low five bits of byte 1 select which
            // one.
            if ((request.cdb[1] & 0x1F) == kReadCapacity16Action)
                ReadCapacity16(request, result);
            else
                CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidField, 0);
            break;
        default:
            CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidOpcode, 0);
            break;
    }
    return outcome;
}

void SatTranslator::AtaPassThrough(const ScsiRequest& request, ScsiResult& result,
                                   Outcome& outcome) {
    const std::uint8_t* cdb = request.cdb;
    const bool is16 = cdb[0] == kAtaPassThrough16;
    // Bits 1 to 4 hold the protocol and bit 0 the extend flag: 0x0D gives protocol 6 with extend
    // set. The flag counts only in the 16-byte form.
    const std::uint8_t protocol = (cdb[1] >> 1) & 0x0F;
    const bool extend = is16 && (cdb[1] & 0x01) != 0;
    const bool checkCondition = (cdb[2] & kSatCheckCondition) != 0;
    const bool toHost = (cdb[2] & kSatToHost) != 0;
    const bool inBlocks = (cdb[2] & kSatLengthInBlocks) != 0;
    const std::uint8_t lengthField = cdb[2] & kSatLengthField;

    auto invalidField = [&] {
        CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidField, 0);
    };

    if (protocol == kSatReturnResponse) {
        AtaResult last;
        bool lastExtend = false;
        {
            // Both values are copied under one lock so that they belong to the same command; the
            // sense is built after the lock is released.
            std::lock_guard<std::mutex> lock(lastMutex_);
            last = lastRegisters_;
            lastExtend = lastExtend_;
        }
        CheckConditionWithRegisters(request, result, kSenseRecoveredError, 0,
                                    kAscqAtaInformationAvailable, last, lastExtend);
        return;
    }

    AtaRequest ata;
    CarriedAta(request, ata);

    DataDirection direction = DataDirection::None;
    switch (protocol) {
        case kSatNonData:
            if (lengthField != 0 || request.length != 0) return invalidField();
            break;
        case kSatPioDataIn:
        case kSatUdmaIn:
            direction = DataDirection::In;
            if (!toHost) return invalidField();
            break;
        case kSatPioDataOut:
        case kSatUdmaOut:
            direction = DataDirection::Out;
            if (toHost) return invalidField();
            break;
        case kSatDma:
        case kSatFpdma:
            // The DMA protocols do not state a direction themselves, so the CDB's direction bit
            // decides it.
            direction = toHost ? DataDirection::In : DataDirection::Out;
            break;
        default:
            return invalidField();
    }
    if (direction != DataDirection::None) {
        // Value 1 takes the length from the features register and 2 from the count register. A
        // data command with 0 or 3 here is refused.
        if (lengthField == 0 || lengthField == 3) return invalidField();
        if (request.direction != direction) return invalidField();
        std::uint32_t field = lengthField == 1 ? ata.current[kFeatures] : ata.current[kCount];
        // The previous register is the high byte: previous 0x01 with current 0x00 gives 256, which
        // in blocks of 512 bytes must match a buffer of 131072.
        if (extend) {
            field |= static_cast<std::uint32_t>(lengthField == 1 ? ata.previous[kFeatures]
                                                                 : ata.previous[kCount])
                     << 8;
        }
        // A zero field states no length (IDENTIFY and SMART READ DATA send their registers
        // as zero); the host's buffer then sets it, and the drive judges it.
        if (field != 0 && field * (inBlocks ? kSectorSize : 1u) != request.length)
            return invalidField();
    }

    ata.direction = direction;
    ata.length = direction == DataDirection::None ? 0 : request.length;
    ata.data = request.data;
    ata.dma = protocol == kSatDma || protocol == kSatUdmaIn || protocol == kSatUdmaOut ||
              protocol == kSatFpdma;
    ata.timeoutSeconds = request.timeoutSeconds;
    ata.pathId = request.pathId;
    ata.targetId = request.targetId;
    ata.lun = request.lun;

    AtaResult registers;
    AtaOutcome ran = drive_.Execute(ata, registers, AtaCarrier{true}, faults_);
    outcome.busySeconds += ran.busySeconds;
    outcome.carriedAta = true;
    outcome.ata = ata;
    outcome.ataResult = registers;
    {
        // Failed commands are saved too, so their registers can be fetched later. Requests refused
        // above never get here and leave the earlier registers in place.
        std::lock_guard<std::mutex> lock(lastMutex_);
        lastRegisters_ = registers;
        lastExtend_ = extend;
    }

    result.transferred = registers.transferred;
    const std::uint8_t status = registers.current[kCommand];
    // On return the command register holds the status. 0x51 & 0x21 is 0x01, a failure; 0x50 gives
    // 0. An error is tested first, so it wins over a request to return the registers.
    if ((status & 0x21) != 0) {  // ERR or DF
        result.transferred = 0;
        CheckConditionWithRegisters(request, result, kSenseAbortedCommand, 0, 0, registers, extend);
    } else if (checkCondition) {
        CheckConditionWithRegisters(request, result, kSenseRecoveredError, 0,
                                    kAscqAtaInformationAvailable, registers, extend);
    } else {
        result.status = kScsiGood;
    }
}

void SatTranslator::Inquiry(const ScsiRequest& request, ScsiResult& result) {
    const std::uint8_t* cdb = request.cdb;
    // Just the standard inquiry data is offered; a request for vital product data or a page code
    // is refused.
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
        CheckCondition(request, result, kSenseIllegalRequest, kAscInvalidField, 0);
        return;
    }
    const DriveConfig& drive = drive_.Config();
    std::uint8_t data[36] = {};
    data[2] = 0x05;  // SPC-3
    data[3] = 0x02;
    // Additional length, the bytes after this one: 36 - 5 = 31. It keeps this value even when the
    // reply is cut short.
    data[4] = sizeof data - 5;
    std::memcpy(data + 8, "ATA     ", 8);
    std::string product = drive.model.substr(0, 16);
    product.resize(16, ' ');
    std::memcpy(data + 16, product.data(), 16);
    // Translators give the last four characters of the firmware revision.
    std::string firmware = drive.firmware;
    firmware.resize(8, ' ');
    std::string revision = firmware.substr(4, 4);
    // A revision of four characters or fewer leaves the last four blank, so the first four are
    // used: "AB12" gives "AB12", while "CC43XY01" gives "XY01".
    if (revision == "    ") revision = firmware.substr(0, 4);
    std::memcpy(data + 32, revision.data(), 4);
    const std::uint32_t allocation = static_cast<std::uint32_t>(cdb[3] << 8 | cdb[4]);
    SendData(request, result, data, std::min<std::size_t>(sizeof data, allocation));
}

void SatTranslator::ReadCapacity10(const ScsiRequest& request, ScsiResult& result) {
    std::uint8_t data[8] = {};
    const std::uint64_t last = drive_.Config().sectors - 1;
    // The reply holds the last block address, not the count: 1000 sectors give 999. A larger
    // address is clamped to 0xFFFFFFFF, the sign for a host to use the 16-byte command instead.
    PutBigEndian(data, std::min<std::uint64_t>(last, 0xFFFFFFFFu), 4);
    PutBigEndian(data + 4, kSectorSize, 4);
    SendData(request, result, data, sizeof data);
}

void SatTranslator::ReadCapacity16(const ScsiRequest& request, ScsiResult& result) {
    std::uint8_t data[32] = {};
    PutBigEndian(data, drive_.Config().sectors - 1, 8);
    PutBigEndian(data + 8, kSectorSize, 4);
    const std::uint8_t* cdb = request.cdb;
    // The allocation length is big-endian in bytes 10 to 13. A smaller one shortens the 32-byte
    // reply, and SendData then limits it again to the host's buffer.
    const std::uint32_t allocation =
        static_cast<std::uint32_t>(cdb[10] << 24 | cdb[11] << 16 | cdb[12] << 8 | cdb[13]);
    SendData(request, result, data, std::min<std::size_t>(sizeof data, allocation));
}

}  // namespace platform::sim
