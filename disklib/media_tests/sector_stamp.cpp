/*
 * Writes the stamp of a sector and verifies it, with both sides using the same field offsets.
 * StampSectors fills the fields before a write, FillFailingSectors prepares a read buffer whose
 * old contents cannot pass, and CheckSectors compares what arrived. A failure it returns is turned
 * into a log line and a result code by the last two functions. The functions that walk a buffer
 * number its sectors upward from firstLba, leave out a partial sector at the end, and do nothing
 * for a null buffer or a sector below the smallest size.
 */
#include "disklib/media_tests/sector_stamp.h"

#include <cstdio>
#include <cstring>

#include "disklib/drive/disk_device.h"

namespace {

constexpr std::uint32_t kLbaField = 0;
constexpr std::uint32_t kTagField = 8;
constexpr std::uint32_t kTimeField = 12;
constexpr std::uint32_t kStampCharacters = 13;
// The 13 characters and a zero byte fill bytes 12 to 25. In a 28-byte sector the checksum follows
// at once, at byte 26.
constexpr std::uint32_t kTimeFieldWithEnd = 14;

// Fills the field from its last byte backwards, so 0x1234 in four bytes becomes 00 00 12 34.
void PutBigEndian(std::uint8_t* field, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        field[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint64_t BigEndian(const std::uint8_t* field) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | field[i];
    return value;
}

// The sector's stamp as text: at most 13 characters, ending at the first zero byte.
std::string ReadStamp(const std::uint8_t* sector) {
    const auto* text = reinterpret_cast<const char*>(sector + kTimeField);
    return std::string(text, strnlen(text, kStampCharacters));
}

// Equal as zero-terminated texts of at most 13 characters.
bool SameStamp(const std::uint8_t* sector, const std::string& stamp) {
    for (std::uint32_t i = 0; i < kStampCharacters; ++i) {
        const char read = static_cast<char>(sector[kTimeField + i]);
        const char written = i < stamp.size() ? stamp[i] : '\0';
        if (read != written) return false;
        // Both texts ended together, so whatever follows the zero in the sector does not matter.
        if (read == '\0') return true;
    }
    return true;
}

// Keeps the low 32 bits: LBA 0x100000010 reads as "10".
std::string LowHex(std::uint64_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(lba & 0xFFFFFFFFu));
    return text;
}

}  // namespace

// 7 March, 09:05:02.045 gives "0307090502045". The year is not part of it, so equal stamps do not
// prove the same year.
std::string StampText(const platform::SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%03u", unsigned{time.wMonth},
                  unsigned{time.wDay}, unsigned{time.wHour}, unsigned{time.wMinute},
                  unsigned{time.wSecond}, unsigned{time.wMilliseconds});
    return text;
}

void StampSectors(DiskDevice& device, std::uint8_t* buffer, std::uint32_t length,
                  std::uint32_t sectorBytes, std::uint64_t firstLba, const std::string& stamp,
                  const StampFields& fields) {
    if (sectorBytes < kSmallestStampedSector || buffer == nullptr) return;
    const std::uint32_t sectors = length / sectorBytes;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::uint8_t* sector = buffer + static_cast<std::size_t>(s) * sectorBytes;
        if (fields.stampLba) {
            PutBigEndian(sector + kLbaField, firstLba + s, 8);
            if (fields.stampTag) PutBigEndian(sector + kTagField, fields.tagValue, 4);
            if (fields.stampTime) {
                // Clearing the field first ends a stamp shorter than 13 characters with zeros and
                // keeps byte 25 zero, as ReadStamp and SameStamp rely on a zero to find the end of
                // a short text.
                std::memset(sector + kTimeField, 0, kTimeFieldWithEnd);
                std::memcpy(sector + kTimeField, stamp.c_str(),
                            strnlen(stamp.c_str(), kStampCharacters));
            }
        }
        // The length passed leaves out the sector's last two bytes, where the checksum itself is
        // kept.
        if (fields.checksum) device.AppendChecksum(sector, sectorBytes - 2);
    }
}

void FillFailingSectors(std::uint8_t* buffer, std::uint32_t length, std::uint32_t sectorBytes,
                        std::uint64_t firstLba) {
    if (sectorBytes < kSmallestStampedSector || buffer == nullptr) return;
    // Covers the whole length, so a partial sector at the end also loses its old contents, though
    // it gets no LBA or checksum.
    std::memset(buffer, 0xA5, length);
    const std::uint32_t sectors = length / sectorBytes;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::uint8_t* sector = buffer + static_cast<std::size_t>(s) * sectorBytes;
        PutBigEndian(sector + kLbaField, ~(firstLba + s), 8);
        // Summed after the LBA is in place, because the sum covers it. A 16-bit value always
        // differs from its complement: a sum of 0x1234 is stored as 0xEDCB, bytes CB ED.
        const auto sum = static_cast<std::uint16_t>(~DiskDevice::WordSum(sector, sectorBytes - 2));
        sector[sectorBytes - 2] = static_cast<std::uint8_t>(sum & 0xFF);
        sector[sectorBytes - 1] = static_cast<std::uint8_t>(sum >> 8);
    }
}

std::optional<SectorCheckFailure> CheckSectors(DiskDevice& device, const std::uint8_t* data,
                                               std::uint32_t length, std::uint32_t sectorBytes,
                                               std::uint64_t firstLba, const CheckFlags& flags,
                                               const std::string* stepStamp,
                                               CheckCounters& counters) {
    // The time check does not count as a reason to go on, since it runs only together with the LBA
    // check.
    if (!flags.checksum && !flags.checkLba) return std::nullopt;
    if (sectorBytes < kSmallestStampedSector || data == nullptr) return std::nullopt;
    const std::uint32_t sectors = length / sectorBytes;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const std::uint8_t* sector = data + static_cast<std::size_t>(s) * sectorBytes;
        const std::uint64_t lba = firstLba + s;
        // With continueOnError a bad checksum does not skip the later checks, so one sector can
        // raise all three counters.
        if (flags.checksum && device.VerifyChecksum(sector, sectorBytes - 2) == 0) {
            ++counters.checksumErrors;
            if (!flags.continueOnError) return SectorCheckFailure{FailedCheck::Checksum, lba, {}};
        }
        if (!flags.checkLba) continue;
        if (BigEndian(sector + kLbaField) != lba) {
            ++counters.lbaErrors;
            if (!flags.continueOnError) return SectorCheckFailure{FailedCheck::Lba, lba, {}};
        }
        if (flags.checkTime && stepStamp != nullptr && !SameStamp(sector, *stepStamp)) {
            ++counters.timeErrors;
            if (!flags.continueOnError)
                return SectorCheckFailure{FailedCheck::Time, lba, ReadStamp(sector)};
        }
    }
    // Also reached after failures that continueOnError let pass; the counters alone tell these
    // from a read without errors.
    return std::nullopt;
}

std::string CheckFailureLine(const SectorCheckFailure& failure, std::uint64_t startLba,
                             const std::string& writtenStamp) {
    const std::string start = "(Start Lba = 0x" + LowHex(startLba) + ")";
    switch (failure.check) {
        case FailedCheck::Checksum:
            return "CheckSum Compare Error - Lba = 0x" + LowHex(failure.sectorLba) + " " + start;
        case FailedCheck::Lba:
            return "Check Lba Error - Lba = 0x" + LowHex(failure.sectorLba) + " " + start;
        // The time check leaves the switch for the return below it, which also gives the function
        // a result on every path.
        case FailedCheck::Time:
            break;
    }
    return "Check Time Stamp Error - Lba = 0x" + LowHex(failure.sectorLba) +
           " , Time[Write - Read] = [" + writtenStamp.substr(0, kStampCharacters) + " - " +
           failure.readStamp + "] " + start;
}

// Maps the failed check to the run's result code, with the time check again handled after the
// switch.
std::uint8_t CheckFailureResult(FailedCheck check) {
    switch (check) {
        case FailedCheck::Checksum:
            return kChecksumError;
        case FailedCheck::Lba:
            return kLbaError;
        case FailedCheck::Time:
            break;
    }
    return kTimeStampError;
}
