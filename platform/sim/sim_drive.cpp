/*
 * Answers ATA commands against a disk image the way a drive would, with faults injected on
 * request. Execute looks the command up in kCommands, decodes the registers, checks protocol,
 * length, security and range, asks the fault set, and only then calls the row's handler. Handlers
 * move data and report through a Transfer; Execute turns that into result registers and a busy
 * time. TransferMedia is the shorter path for plain reads and writes by byte offset, with the same
 * security lock and fault types. IdentifyBlock builds the identity page afresh from the
 * configuration and the live security state.
 */
#include "platform/sim/sim_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/ioctl_blocks.h"

namespace platform::sim {

namespace {

// A failed command's answer time (a good one's: DriveAnswerSeconds).
constexpr double kErrorSeconds = 200e-6;

// The largest sector count the 28-bit capacity words can state; IdentifyBlock clamps larger drives
// to it.
constexpr std::uint64_t kMaxLba28Sectors = 0x0FFFFFFF;

// Words are stored low byte first: 16383 (0x3FFF) in word 1 puts 0xFF in byte 2 and 0x3F in byte
// 3. The word must lie inside the block, 0 to 255 for a sector.
void PutWord(std::uint8_t* block, int word, std::uint16_t value) {
    block[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    block[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// ATA text fields hold the first character of each pair in the high byte.
void PutText(std::uint8_t* block, int firstWord, int words, const std::string& text) {
    // Short text is filled with spaces and long text is cut, so the field is always written whole.
    // "AB1" in two words becomes the bytes 'B', 'A', ' ', '1'.
    std::string padded = text;
    padded.resize(static_cast<std::size_t>(words) * 2, ' ');
    for (int i = 0; i < words; ++i) {
        block[2 * (firstWord + i)] = static_cast<std::uint8_t>(padded[2 * i + 1]);
        block[2 * (firstWord + i) + 1] = static_cast<std::uint8_t>(padded[2 * i]);
    }
}

// Any other character counts as 0, so a malformed digit in a WWN yields a zero nibble rather than
// a failure.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Execute compares this with the request's direction for equality, so a non-data command has to
// arrive with None.
DataDirection DirectionOf(SimDrive::Protocol protocol) {
    switch (protocol) {
        case SimDrive::Protocol::PioIn:
        case SimDrive::Protocol::DmaIn:
            return DataDirection::In;
        case SimDrive::Protocol::PioOut:
        case SimDrive::Protocol::DmaOut:
            return DataDirection::Out;
        case SimDrive::Protocol::NonData:
            break;
    }
    return DataDirection::None;
}

bool IsDma(SimDrive::Protocol protocol) {
    return protocol == SimDrive::Protocol::DmaIn || protocol == SimDrive::Protocol::DmaOut;
}

// Turns the raw task file into one features, count and LBA value. The caller takes ext from the
// command row, since the same registers mean different things to 28-bit and 48-bit commands.
SimDrive::Registers Decode(const AtaRequest& request, bool ext) {
    SimDrive::Registers regs;
    std::memcpy(regs.current, request.current, sizeof regs.current);
    regs.current[kReserved] = 0;
    regs.ext = ext;
    // Only features, count and the three LBA bytes have a previous value; device and command do
    // not, hence 5 bytes.
    if (ext && request.lba48) std::memcpy(regs.previous, request.previous, 5);
    regs.command = regs.current[kCommand];
    regs.device = regs.current[kDevice];
    if (ext) {
        regs.features =
            static_cast<std::uint16_t>(regs.previous[kFeatures] << 8 | regs.current[kFeatures]);
        regs.count = static_cast<std::uint16_t>(regs.previous[kCount] << 8 | regs.current[kCount]);
        // The previous registers hold bits 24 to 47: previous low 0x01 with current low 0x10 and
        // the rest zero is sector 0x01000010.
        regs.lba = std::uint64_t{regs.previous[kLbaHigh]} << 40 |
                   std::uint64_t{regs.previous[kLbaMid]} << 32 |
                   std::uint64_t{regs.previous[kLbaLow]} << 24 |
                   std::uint64_t{regs.current[kLbaHigh]} << 16 |
                   std::uint64_t{regs.current[kLbaMid]} << 8 | regs.current[kLbaLow];
        // A count of 0 asks for the maximum, here 65536 sectors and 256 in the 28-bit form below.
        // Later code uses sectors, while count keeps the raw register.
        regs.sectors = regs.count == 0 ? 65536u : regs.count;
    } else {
        regs.features = regs.current[kFeatures];
        regs.count = regs.current[kCount];
        // The low four bits of the device register are LBA bits 24 to 27: device 0xE1 with high,
        // mid and low 0x02, 0x03, 0x04 is sector 0x01020304.
        regs.lba = std::uint64_t{regs.device & 0x0Fu} << 24 |
                   std::uint64_t{regs.current[kLbaHigh]} << 16 |
                   std::uint64_t{regs.current[kLbaMid]} << 8 | regs.current[kLbaLow];
        regs.sectors = regs.count == 0 ? 256u : regs.count;
    }
    return regs;
}

}  // namespace

// The command set. Rows are kept in code order; FindCommand indexes them once.
const SimDrive::Command SimDrive::kCommands[] = {
    {0x20, "READ SECTORS", false, true, Protocol::PioIn, Length::Sectors, &SimDrive::ReadSectors},
    {0x24, "READ SECTORS EXT", true, true, Protocol::PioIn, Length::Sectors,
     &SimDrive::ReadSectors},
    {0x25, "READ DMA EXT", true, true, Protocol::DmaIn, Length::Sectors, &SimDrive::ReadSectors},
    {0x30, "WRITE SECTORS", false, true, Protocol::PioOut, Length::Sectors,
     &SimDrive::WriteSectors},
    {0x34, "WRITE SECTORS EXT", true, true, Protocol::PioOut, Length::Sectors,
     &SimDrive::WriteSectors},
    {0x35, "WRITE DMA EXT", true, true, Protocol::DmaOut, Length::Sectors, &SimDrive::WriteSectors},
    {0x3D, "WRITE DMA FUA EXT", true, true, Protocol::DmaOut, Length::Sectors,
     &SimDrive::WriteSectors},
    {0xC8, "READ DMA", false, true, Protocol::DmaIn, Length::Sectors, &SimDrive::ReadSectors},
    {0xB0, "SMART", false, false, Protocol::NonData, Length::None, &SimDrive::Smart,
     &SimDrive::SmartPhase},
    {0xCA, "WRITE DMA", false, true, Protocol::DmaOut, Length::Sectors, &SimDrive::WriteSectors},
    {0xE4, "READ BUFFER", false, false, Protocol::PioIn, Length::OneBlock, &SimDrive::ReadBuffer},
    {0xE7, "FLUSH CACHE", false, false, Protocol::NonData, Length::None, &SimDrive::Flush},
    {0xEA, "FLUSH CACHE EXT", true, false, Protocol::NonData, Length::None, &SimDrive::Flush},
    {0xEC, "IDENTIFY DEVICE", false, false, Protocol::PioIn, Length::OneBlock, &SimDrive::Identify},
    {0xF1, "SECURITY SET PASSWORD", false, false, Protocol::PioOut, Length::OneBlock,
     &SimDrive::SecurityCommand},
    {0xF2, "SECURITY UNLOCK", false, false, Protocol::PioOut, Length::OneBlock,
     &SimDrive::SecurityCommand},
    {0xF3, "SECURITY ERASE PREPARE", false, false, Protocol::NonData, Length::None,
     &SimDrive::SecurityCommand},
    {0xF4, "SECURITY ERASE UNIT", false, false, Protocol::PioOut, Length::OneBlock,
     &SimDrive::SecurityCommand},
    {0xF5, "SECURITY FREEZE LOCK", false, false, Protocol::NonData, Length::None,
     &SimDrive::SecurityCommand},
    {0xF6, "SECURITY DISABLE PASSWORD", false, false, Protocol::PioOut, Length::OneBlock,
     &SimDrive::SecurityCommand},
    {0xFF, "VENDOR UNIQUE", false, false, Protocol::NonData, Length::None, &SimDrive::Vendor,
     &SimDrive::VendorPhase},
};

// The table is built on the first call, and C++ makes that initialization thread-safe. A code
// without a row gives null, which callers must check; if two rows shared a code, the later one
// would win.
const SimDrive::Command* SimDrive::FindCommand(std::uint8_t code) {
    static const auto index = [] {
        std::array<const Command*, 256> table{};
        for (const Command& command : kCommands) table[command.code] = &command;
        return table;
    }();
    return index[code];
}

SimDrive::SimDrive(const DriveConfig& config, DiskImage& image)
    : config_(config),
      image_(image),
      smart_(config.smart, config.kind),
      vendor_(config),
      security_(config.security) {
    // A page that reads as what it is, until a command set gives the buffer other contents.
    static const char kTitle[] = "SIMULATED DRIVE BUFFER PAGE";
    // The title is 27 bytes without its terminator, so it ends before the counting pattern that
    // starts at byte 32.
    std::memcpy(bufferPage_.data(), kTitle, sizeof kTitle - 1);
    // The pattern wraps at 256: byte 300 holds 44.
    for (std::size_t i = 32; i < bufferPage_.size(); ++i)
        bufferPage_[i] = static_cast<std::uint8_t>(i);
}

// Describes a command for matching against faults. An unknown code is decoded as a 28-bit command,
// and the LBA range is filled in only for commands that address sectors.
CommandFacts SimDrive::FactsOf(const AtaRequest& request) {
    const Command* command = FindCommand(request.current[kCommand]);
    Registers regs = Decode(request, command != nullptr && command->ext);
    CommandFacts facts;
    facts.ataCommand = regs.command;
    facts.features = regs.features;
    if (command != nullptr && command->usesLba) {
        facts.hasLba = true;
        facts.firstLba = regs.lba;
        facts.sectorCount = regs.sectors;
    }
    return facts;
}

// Presents a file read or write as the DMA command of the same effect, so a fault aimed at that
// command can match it too. Offset and count are divided down to whole sectors: offset 1000 with
// 1024 bytes is sector 1, count 2.
CommandFacts SimDrive::MediaFacts(bool write, std::uint64_t offset, std::uint32_t count) const {
    CommandFacts facts;
    const std::uint8_t command = config_.lba48 ? (write ? 0x35 : 0x25) : (write ? 0xCA : 0xC8);
    facts.ataCommand = command;
    facts.features = 0;
    facts.hasLba = true;
    facts.firstLba = offset / kSectorSize;
    facts.sectorCount = count / kSectorSize;
    return facts;
}

// Serves a transfer that arrived without a task file. It makes up just enough registers for
// Answer, then follows Execute's order: security, range, faults, data.
AtaOutcome SimDrive::TransferMedia(bool write, std::uint64_t offset, std::uint8_t* data,
                                   std::uint32_t count, AtaResult& result, FaultSet& faults) {
    result = AtaResult{};
    AtaOutcome outcome;
    Registers regs;
    regs.lba = offset / kSectorSize;
    regs.command = config_.lba48 ? (write ? 0x35 : 0x25) : (write ? 0xCA : 0xC8);
    regs.current[kCommand] = regs.command;
    // Bit 0x40 selects LBA addressing, the same bit Execute demands of sector commands.
    regs.current[kDevice] = 0x40;
    security_.BeginCommand(regs.command);
    if (security_.Locked()) {
        Answer(regs, kStatusError, kErrorAbort, result);
        outcome.busySeconds = kErrorSeconds;
        return outcome;
    }
    const std::uint64_t mediaBytes = config_.sectors * kSectorSize;
    // A transfer is cut at the end of the media instead of refused. With 1000 sectors (512000
    // bytes), 4096 bytes at offset 511488 become 512, and anything from 512000 on becomes 0 and
    // still succeeds. Testing the offset first keeps the subtraction from wrapping.
    const std::uint32_t bytes =
        offset >= mediaBytes
            ? 0
            : static_cast<std::uint32_t>(std::min<std::uint64_t>(count, mediaBytes - offset));

    const CommandFacts facts = MediaFacts(write, offset, bytes);
    // A delay only adds time and lets the transfer go on; an error fault ends it before any data
    // moves.
    if (auto delay = faults.Take(FaultType::Delay, facts)) outcome.busySeconds += delay->seconds;
    if (auto error = faults.Take(FaultType::AtaError, facts)) {
        Answer(regs, error->status, error->ataErrorRegister, result);
        outcome.busySeconds += kErrorSeconds;
        return outcome;
    }
    std::uint32_t moved = bytes;
    bool missing = false;
    // The drive claims the full count but neither the buffer nor the image is touched. Data faults
    // are not asked for when nothing would move, and ShortData only when DataMissing did not
    // apply.
    if (bytes > 0 && faults.Take(FaultType::DataMissing, facts)) {
        missing = true;
    } else if (auto shortData =
                   bytes > 0 ? faults.Take(FaultType::ShortData, facts) : std::nullopt) {
        moved = std::min(shortData->bytes, bytes);
    }
    // The image is skipped for a missing or empty transfer. A short one moves its first bytes and
    // still ends with ready status, so only the transferred count shows the loss.
    const bool ok = missing || moved == 0 ||
                    (write ? image_.Write(offset, data, moved) : image_.Read(offset, data, moved));
    if (!ok) {
        Answer(regs, kStatusError, kErrorAbort, result);
        outcome.busySeconds += kErrorSeconds;
        return outcome;
    }
    Answer(regs, kStatusReady, 0, result);
    result.transferred = moved;
    outcome.busySeconds += DriveAnswerSeconds(moved);
    return outcome;
}

// Echoes the request's registers, then puts the error where features was and the status where the
// command was, as an ATA drive returns them. The transferred count is left alone for the caller to
// set.
void SimDrive::Answer(const Registers& regs, std::uint8_t status, std::uint8_t error,
                      AtaResult& result) {
    std::memcpy(result.current, regs.current, sizeof result.current);
    std::memset(result.previous, 0, sizeof result.previous);
    if (regs.ext) std::memcpy(result.previous, regs.previous, 5);
    result.current[kFeatures] = error;
    result.current[kCommand] = status;
    result.current[kReserved] = 0;
}

// The order of checks decides what a caller sees: a refused command never reaches the fault set or
// a handler, so it cannot trigger a fault or change the image.
AtaOutcome SimDrive::Execute(const AtaRequest& request, AtaResult& result,
                             const AtaCarrier& carrier, FaultSet& faults) {
    const Command* command = FindCommand(request.current[kCommand]);
    Registers regs = Decode(request, command != nullptr && command->ext);
    result = AtaResult{};
    AtaOutcome outcome;
    // Every command the drive sees, refused or not, ends a pending ERASE PREPARE.
    security_.BeginCommand(regs.command);

    // Ends the command with an error status and the fixed error time; the outcome is captured by
    // reference, so earlier busy time is kept.
    auto fail = [&](std::uint8_t error) {
        Answer(regs, kStatusError, error, result);
        outcome.busySeconds += kErrorSeconds;
        return outcome;
    };

    if (command == nullptr) return fail(kErrorAbort);
    // Without 48-bit support the EXT commands are aborted like unknown ones.
    if (command->ext && !config_.lba48) return fail(kErrorAbort);

    // Copies, because the phase function receives them below and the command table is shared and
    // constant. It has to run before the expected length and direction are derived from them.
    Protocol protocol = command->protocol;
    Length length = command->length;
    if (command->phase != nullptr && !(this->*command->phase)(regs, protocol, length))
        return fail(kErrorAbort);

    // What the driver and the drive check before any data moves.
    const std::uint32_t expectedLength = length == Length::Sectors    ? regs.sectors * kSectorSize
                                         : length == Length::OneBlock ? kSectorSize
                                                                      : 0;
    // Direction and length must match exactly, with no rounding or partial transfer: 8 sectors
    // need 4096 bytes, and a 28-bit count of 0 needs 256 * 512 = 131072.
    if (request.direction != DirectionOf(protocol)) return fail(kErrorAbort);
    if (request.length != expectedLength) return fail(kErrorAbort);
    // Only a carrier that marks DMA can be held to it; with the others the request's flag is
    // ignored.
    if (carrier.marksDma && request.dma != IsDma(protocol)) return fail(kErrorAbort);
    if (command->usesLba) {
        // Cylinder addressing is refused: device 0xE0 passes, 0xA0 does not.
        if ((regs.device & 0x40) == 0) return fail(kErrorAbort);
        // The lock is tested here only for sector commands, so IDENTIFY DEVICE still answers on a
        // locked drive.
        if (security_.Locked()) return fail(kErrorAbort);
        // The last sector must exist too. On 1000 sectors, 20 from 990 fail with bad = 1000, and a
        // start at 2000 fails with bad = 2000. The sum cannot wrap, as an LBA has at most 48 bits.
        if (regs.lba + regs.sectors > config_.sectors) {
            // The error registers name the first sector that does not exist.
            std::uint64_t bad = std::max<std::uint64_t>(regs.lba, config_.sectors);
            // Answer comes first because it copies the requested LBA, which the lines below
            // replace. For 1000 (0x3E8) the low register becomes 0xE8 and the mid one 0x03.
            Answer(regs, kStatusError, kErrorIdNotFound, result);
            result.current[kLbaLow] = static_cast<std::uint8_t>(bad);
            result.current[kLbaMid] = static_cast<std::uint8_t>(bad >> 8);
            result.current[kLbaHigh] = static_cast<std::uint8_t>(bad >> 16);
            if (regs.ext) {
                result.previous[kLbaLow] = static_cast<std::uint8_t>(bad >> 24);
                result.previous[kLbaMid] = static_cast<std::uint8_t>(bad >> 32);
                result.previous[kLbaHigh] = static_cast<std::uint8_t>(bad >> 40);
            } else {
                // A 28-bit answer has room for bits 24 to 27 only in the device register, whose
                // upper four bits are kept.
                result.current[kDevice] =
                    static_cast<std::uint8_t>((regs.device & 0xF0) | ((bad >> 24) & 0x0F));
            }
            outcome.busySeconds += kErrorSeconds;
            return outcome;
        }
    }

    const CommandFacts facts = FactsOf(request);
    // A delay can combine with any fault below, since it does not end the command.
    if (auto delay = faults.Take(FaultType::Delay, facts)) outcome.busySeconds += delay->seconds;
    if (auto error = faults.Take(FaultType::AtaError, facts)) {
        Answer(regs, error->status, error->ataErrorRegister, result);
        outcome.busySeconds += kErrorSeconds;
        return outcome;
    }

    // Carries the buffer and the chosen data faults to the handler, and brings back the bytes
    // moved and any extra time.
    Transfer transfer;
    transfer.data = request.data;
    transfer.length = request.length;
    transfer.faults = &faults;
    transfer.facts = facts;
    // Commands without data never ask for data faults.
    if (request.length > 0) {
        if (faults.Take(FaultType::DataMissing, facts)) {
            transfer.dataMissing = true;
        } else if (auto shortData = faults.Take(FaultType::ShortData, facts)) {
            transfer.shortData = true;
            // Capped at the request's length, so a large configured value cannot make a handler
            // run past the buffer.
            transfer.shortBytes = std::min(shortData->bytes, request.length);
        }
    }
    // Only IDENTIFY DEVICE asks for this fault here.
    if (regs.command == 0xEC && faults.Take(FaultType::BadChecksum, facts))
        transfer.badChecksum = true;

    // A handler that returns false has already written its own error registers, which a ready
    // answer would overwrite.
    if ((this->*command->handler)(regs, transfer, result)) Answer(regs, kStatusReady, 0, result);
    result.transferred = transfer.transferred;
    outcome.busySeconds += DriveAnswerSeconds(transfer.transferred);
    outcome.busySeconds += transfer.extraSeconds;
    return outcome;
}

// With DataMissing the full length is reported while the caller's buffer keeps its old contents;
// with ShortData only the first bytes are read. An image failure aborts and leaves transferred
// unset.
bool SimDrive::ReadSectors(const Registers& regs, Transfer& transfer, AtaResult& result) {
    std::uint32_t bytes = transfer.length;
    if (transfer.dataMissing) {
        transfer.transferred = transfer.length;
        return true;
    }
    if (transfer.shortData) bytes = transfer.shortBytes;
    if (!image_.Read(regs.lba * kSectorSize, transfer.data, bytes)) {
        Answer(regs, kStatusError, kErrorAbort, result);
        return false;
    }
    transfer.transferred = bytes;
    return true;
}

// Mirrors ReadSectors: with DataMissing the write is reported as complete though the image is
// unchanged, and with ShortData only the leading bytes reach it.
bool SimDrive::WriteSectors(const Registers& regs, Transfer& transfer, AtaResult& result) {
    std::uint32_t bytes = transfer.length;
    if (transfer.dataMissing) {
        transfer.transferred = transfer.length;
        return true;
    }
    if (transfer.shortData) bytes = transfer.shortBytes;
    if (!image_.Write(regs.lba * kSectorSize, transfer.data, bytes)) {
        Answer(regs, kStatusError, kErrorAbort, result);
        return false;
    }
    transfer.transferred = bytes;
    return true;
}

// Delivers a block a handler has built, with the data faults applied. The block must hold at least
// transfer.length bytes and transfer.data must point to a buffer of that size.
void SimDrive::SendBlock(const std::uint8_t* block, Transfer& transfer) {
    if (transfer.dataMissing) {
        transfer.transferred = transfer.length;
        return;
    }
    std::uint32_t bytes = transfer.shortData ? transfer.shortBytes : transfer.length;
    std::memcpy(transfer.data, block, bytes);
    transfer.transferred = bytes;
}

// Takes in a block sent by the host. It starts as zeros, so bytes that did not arrive read as 0: a
// short transfer of 100 leaves 100 to 511 zero, and DataMissing gives an all-zero block while
// still reporting the full length.
std::array<std::uint8_t, kSectorSize> SimDrive::ReceiveBlock(Transfer& transfer) {
    std::array<std::uint8_t, kSectorSize> block{};
    std::uint32_t bytes = std::min<std::uint32_t>(transfer.length, kSectorSize);
    if (transfer.dataMissing) bytes = 0;
    if (transfer.shortData) bytes = std::min(bytes, transfer.shortBytes);
    if (transfer.data != nullptr) std::memcpy(block.data(), transfer.data, bytes);
    transfer.transferred = transfer.dataMissing ? transfer.length : bytes;
    return block;
}

// Returns false so that a handler can end with it directly and Execute keeps the abort.
bool SimDrive::Refuse(const Registers& regs, AtaResult& result) {
    Answer(regs, kStatusError, kErrorAbort, result);
    return false;
}

bool SimDrive::Identify(const Registers&, Transfer& transfer, AtaResult&) {
    std::array<std::uint8_t, kSectorSize> block = IdentifyBlock();
    // Changes the last byte of this copy only, so the byte sum is off by one and the next IDENTIFY
    // starts fresh.
    if (transfer.badChecksum) ++block[511];
    SendBlock(block.data(), transfer);
    return true;
}

bool SimDrive::ReadBuffer(const Registers& regs, Transfer& transfer, AtaResult& result) {
    // The LBA registers decide which data this command returns; values the vendor set does not
    // claim fall through to the ordinary page.
    if (vendor_.IsEepromAccess(regs.current[kLbaLow], regs.current[kLbaMid],
                               regs.current[kLbaHigh]))
        return ReadEeprom(regs, transfer, result);
    std::array<std::uint8_t, kSectorSize> page;
    {
        // The page is copied under the lock and sent after it is released, so SetBufferPage cannot
        // produce a mixed page and the lock is not held during the send.
        std::lock_guard<std::mutex> lock(stateMutex_);
        page = bufferPage_;
    }
    SendBlock(page.data(), transfer);
    return true;
}

bool SimDrive::Flush(const Registers&, Transfer&, AtaResult&) {
    // WriteSectors hands its data straight to the image, so the drive holds nothing back to flush.
    return true;
}

// The live security state is kept by the security feature set.
SecurityConfig SimDrive::Security() const {
    return security_.Snapshot();
}

void SimDrive::SetSecurity(const SecurityConfig& security) {
    security_.Reset(security);
}

void SimDrive::SetBufferPage(const std::array<std::uint8_t, kSectorSize>& page) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    bufferPage_ = page;
}

// Fills in defaults from the configuration first, then the word overrides, and last the checksum,
// which must cover everything before it.
std::array<std::uint8_t, kSectorSize> SimDrive::IdentifyBlock() const {
    std::array<std::uint8_t, kSectorSize> b{};
    std::uint8_t* block = b.data();
    // One snapshot serves every security word, so words 82, 85 and 128 cannot disagree if the
    // state changes meanwhile.
    const SecurityConfig security = Security();
    // A WWN of any other length than 16 digits is left out, along with its feature bits.
    const bool hasWwn = config_.wwn.size() == 16;

    PutWord(block, 0, 0x0040);  // fixed, non-removable ATA device
    // Words 1, 3 and 6 give the customary cylinder geometry of 16383, 16 and 63; the real size is
    // in the LBA words.
    PutWord(block, 1, 16383);
    PutWord(block, 3, 16);
    PutWord(block, 6, 63);
    PutText(block, 10, 10, config_.serial);
    PutText(block, 23, 4, config_.firmware);
    PutText(block, 27, 20, config_.model);
    PutWord(block, 47, 0x8010);
    PutWord(block, 49, 0x0300);  // LBA and DMA
    PutWord(block, 50, 0x4000);
    // Bits 1 and 2 declare words 64 to 70 and word 88 valid, without which a host may ignore the
    // timings and UDMA modes below.
    PutWord(block, 53, 0x0007);
    PutWord(block, 59, 0x0110);
    // A drive of 1953525168 sectors is too large for 28 bits, so words 60 and 61 read 0xFFFF and
    // 0x0FFF; its true size appears in words 100 to 103.
    const std::uint64_t lba28 = std::min(config_.sectors, kMaxLba28Sectors);
    PutWord(block, 60, static_cast<std::uint16_t>(lba28));
    PutWord(block, 61, static_cast<std::uint16_t>(lba28 >> 16));
    PutWord(block, 63, 0x0007);
    PutWord(block, 64, 0x0003);
    for (int w = 65; w <= 68; ++w) PutWord(block, w, 120);
    // The queue depth is stored minus one, so 31 means 32 commands.
    PutWord(block, 75, 31);
    PutWord(block, 80, 0x01F0);
    // SMART, power management, write cache, look-ahead, WRITE/READ BUFFER, NOP; security.
    PutWord(block, 82, static_cast<std::uint16_t>(0x7069 | (security.supported ? 0x0002 : 0)));
    // 0x2400 announces 48-bit addressing and FLUSH CACHE EXT, which Execute accepts only when
    // lba48 is set. Words 82 to 84 state what is supported, 85 to 87 what is enabled.
    PutWord(block, 83, static_cast<std::uint16_t>(0x5000 | (config_.lba48 ? 0x2400 : 0)));
    PutWord(block, 84, static_cast<std::uint16_t>(0x4000 | (hasWwn ? 0x0100 : 0)));
    PutWord(block, 85, static_cast<std::uint16_t>(0x7069 | (security.enabled ? 0x0002 : 0)));
    PutWord(block, 86, static_cast<std::uint16_t>(0x1000 | (config_.lba48 ? 0x2400 : 0)));
    PutWord(block, 87, static_cast<std::uint16_t>(0x4000 | (hasWwn ? 0x0100 : 0)));
    PutWord(block, 88, 0x407F);  // UDMA 0-6, mode 6 selected
    if (security.supported) {
        PutWord(block, 89, security.normalEraseUnits);
        if (security.enhancedErase) PutWord(block, 90, security.enhancedEraseUnits);
        PutWord(block, 92, security.masterRevision);
    }
    if (config_.lba48) {
        // The low 16 bits go first: 1953525168 (0x74706DB0) gives 0x6DB0 in word 100, 0x7470 in
        // word 101 and zeros after.
        for (int i = 0; i < 4; ++i)
            PutWord(block, 100 + i, static_cast<std::uint16_t>(config_.sectors >> (16 * i)));
    }
    PutWord(block, 106, 0x4000);
    if (hasWwn) {
        for (int i = 0; i < 4; ++i) {
            std::uint16_t word = 0;
            // Four digits make one word with the first digit on top, so a WWN starting "5000" puts
            // 0x5000 in word 108.
            for (int d = 0; d < 4; ++d)
                word = static_cast<std::uint16_t>(word << 4 | HexValue(config_.wwn[4 * i + d]));
            PutWord(block, 108 + i, word);
        }
    }
    // Each flag has its own bit; a supported, enabled and locked drive reads 0x0007, and maximum
    // level adds 0x0100.
    std::uint16_t securityWord = 0;
    if (security.supported) securityWord |= 0x0001;
    if (security.enabled) securityWord |= 0x0002;
    if (security.locked) securityWord |= 0x0004;
    if (security.frozen) securityWord |= 0x0008;
    if (security.countExpired) securityWord |= 0x0010;
    if (security.enhancedErase) securityWord |= 0x0020;
    if (security.levelMaximum) securityWord |= 0x0100;
    PutWord(block, 128, securityWord);
    // A rotation rate of 1 means a non-rotating drive, and only that kind offers TRIM; other rates
    // go into word 217 unchanged.
    if (config_.rotationRate == 1) PutWord(block, 169, 0x0001);  // TRIM
    if (!config_.additionalId.empty()) PutText(block, 170, 4, config_.additionalId);
    PutWord(block, 217, config_.rotationRate);

    // Overrides can replace any word above, and they precede the checksum so that it includes
    // them.
    for (const auto& [word, value] : config_.identifyWords) PutWord(block, word, value);
    // An explicit word 255 wins over the computed one, which lets a configuration set its own
    // signature and checksum.
    if (config_.integrity && config_.identifyWords.count(255) == 0) {
        block[510] = 0xA5;
        std::uint8_t sum = 0;
        for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
        // Makes all 512 bytes add up to 0 modulo 256: a sum of 0x37 gives 0xC9, and a sum of 0
        // gives 0 after the cast.
        block[511] = static_cast<std::uint8_t>(0x100 - sum);
    }
    return b;
}

}  // namespace platform::sim
