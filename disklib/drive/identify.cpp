// Opening a drive by path, IDENTIFY DEVICE and the parse of its 512-byte block.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/open_query_close.h"
#include "disklib/drive/vendor_text.h"

namespace {

// Counts tries, not retries: four opens have at most three waits between them.
constexpr int kOpenAttempts = 4;
constexpr int kIdentifyAttempts = 4;
constexpr int kIdentifyRetries = 3;

// Words are stored low byte first: word n sits at bytes 2n and 2n + 1, so word 217 comes from
// bytes 434 and 435.
std::uint16_t Word(const std::uint8_t* block, int index) {
    return static_cast<std::uint16_t>(block[2 * index] | (block[2 * index + 1] << 8));
}

bool Bit(std::uint16_t word, int bit) {
    return ((word >> bit) & 1) != 0;
}

// Works from the last byte down so that the first ends up lowest: 00 10 00 00 gives 0x1000. With a
// count above 8 the high bytes would be shifted out.
std::uint64_t LittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

bool IsAsciiLetterOrDigit(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An ATA text field: two characters per word, the first in the high byte.
std::string AtaText(const std::uint8_t* block, int offset, int length) {
    // The explicit length keeps zero bytes inside the field, and the swap works on this copy, so
    // the block stays as the drive sent it.
    std::string text(reinterpret_cast<const char*>(block + offset), length);
    SwapBytePairs(text, length);
    return text;
}

std::string UpToFirstZero(std::string text) {
    const std::size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Replaces byte for byte, so the length and column positions hold; zero padding shows as question
// marks, unlike in UpToFirstZero.
std::string Printable(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126) c = '?';
    }
    return text;
}

std::string HexBytes(const std::uint8_t* bytes, int count) {
    std::string text;
    char digits[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Words 89 and 90: with bit 15 set, bits 0-14 count 2-minute units (the extended format);
// otherwise bits 0-7 do. 0 means no estimate.
int EraseEstimateMinutes(std::uint16_t word) {
    // 0x8100 gives 256 units, 512 minutes; 0x0100 without the top bit gives 0, as only the low
    // byte counts there.
    const int units = (word & 0x8000) != 0 ? (word & 0x7FFF) : (word & 0x00FF);
    return units * 2;
}

std::string ResultRowLine(std::uint8_t result) {
    // A code past the end of the table has no row to read, so it is shown as a bare number.
    if (result >= kResultCodeCount) return "Result " + std::to_string(result);
    const _RESULT_CODE& row = ResultCodeTable[result];
    return std::string(row.message) + " - " + "Error Code = " + row.code;
}

}  // namespace

HANDLE DiskDevice::OpenDevice(const std::string& path, ReplyLog& reply, double waitSeconds,
                              std::uint8_t& result) {
    HiTimer retryTimer;
    for (int attempt = 1;; ++attempt) {
        const HANDLE opened =
            platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                 platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        // Success empties the whole log, including lines the caller had put there before the call.
        if (opened != INVALID_HANDLE_VALUE) {
            // From here on the log tells what the operation itself did.
            reply.clear();
            result = kExecutionPass;
            return opened;
        }
        AppendReply(reply, "CreateFile " + GetLastErrorText(), kColourError);
        // Tested before the wait, so the last failure returns at once. With the 3.0 seconds
        // Identify passes, a drive that stays shut costs three waits, nine seconds in all.
        if (attempt == kOpenAttempts) {
            AppendReply(reply, "CreateFile Retry Count : " + std::to_string(kOpenAttempts - 1),
                        kColourError);
            AppendReply(reply, "Device Path : " + path, kColourError);
            result = kOpenDeviceFailed;
            return INVALID_HANDLE_VALUE;
        }
        retryTimer.WaitSeconds(waitSeconds);
    }
}

std::uint8_t DiskDevice::Identify(const std::string& path, ReplyLog& reply, _IDENTIFY* out,
                                  int force48, int fillRandomSector, const DriveRoute& route) {
    const OpenQueryTexts texts{"DiskDevice-Identify(CreateFile) Exception Error : ",
                               "DiscDevice-Identify(Identify) Exception Error : "};
    // The lambda holds references to this call's arguments, which is sound because OpenQueryClose
    // runs it before returning.
    return OpenQueryClose(*this, path, reply, 3.0, texts, [&](HANDLE opened) {
        return Identify(opened, reply, out, force48, fillRandomSector, route);
    });
}

// Sends the command on a handle that stays the caller's to close. The block reaches IdentifyTable
// through dataInBuffer and readLength, not as an argument, so no other command may come between
// ATA and the parse.
std::uint8_t DiskDevice::Identify(HANDLE deviceHandle, ReplyLog& reply, _IDENTIFY* out, int force48,
                                  int fillRandomSector, const DriveRoute& route) {
    try {
        AtaArgs args = AtaArgs::On(route);
        args.force48 = force48;
        args.fillRandomSector = fillRandomSector;
        args.dataInLength = static_cast<int>(kIdentifyBytes);
        args.command = kIdentifyDevice;

        std::uint8_t result = kExecutionFail;
        int retries = 0;
        for (int attempt = 1; attempt <= kIdentifyAttempts; ++attempt) {
            result = ATA(deviceHandle, reply, args);
            // Only the command is retried; a block that IdentifyTable rejects ends the call with
            // that result.
            if (result == kExecutionPass) return IdentifyTable(reply, out);
            // The first failure gets no result row here. Four failures add retry count 1, row,
            // count 2, row, count 3, row, and the last result is returned.
            if (attempt >= 2) AppendReply(reply, ResultRowLine(result), kColourError);
            if (retries < kIdentifyRetries) {
                ++retries;
                AppendReply(reply, "Identify Retry Count : " + std::to_string(retries),
                            kColourHeading);
            }
        }
        return result;
    } catch (...) {
        lastErrorText = GetLastErrorText();
        lastMessage =
            _MESSAGE_REPLY{"DiskDevice-Identify Exception Error : " + lastErrorText, kColourError};
        reply.push_back(lastMessage);
        return kExceptionOccur;
    }
}

// Parses the block into the drive object's text members, then into out when one is given, then
// into the log. A short block returns before out is touched.
std::uint8_t DiskDevice::IdentifyTable(ReplyLog& reply, _IDENTIFY* out) {
    try {
        // Cleared up front because the split below is skipped for a blank model, which would
        // otherwise keep the previous drive's parts.
        modelPrefixText.clear();
        modelSuffixText.clear();
        // The parse reads a whole block; a shorter reply is not an identification.
        if (dataInBuffer == nullptr || readLength < kIdentifyBytes) {
            AppendReply(reply,
                        "DiskDevice-IdentifyTable Error : Identify Data Shorter Than 512 Bytes",
                        kColourError);
            return kExecutionFail;
        }
        const std::uint8_t* block = dataInBuffer;
        // Points into the data-in buffer instead of copying it, so it describes this drive only
        // until that buffer is reused.
        identifyBlock = block;

        // Word 217 is the rotation rate, where exactly 1 means non-rotating; 0 (not reported) or a
        // speed such as 7200 gives 0.
        const std::uint8_t solidState = Word(block, 217) == 1 ? 1 : 0;

        serialText.clear();
        // Before the swap, bytes 20 and 22 hold the second and fourth characters of the serial. If
        // either is not a letter or digit, the serial stays empty.
        if (IsAsciiLetterOrDigit(block[20]) && IsAsciiLetterOrDigit(block[22]))
            serialText = Printable(AtaText(block, 20, 20));
        // Offsets are in bytes, twice the word number: 46 is word 23 and 340 is word 170.
        firmwareText = UpToFirstZero(AtaText(block, 46, 8));
        additionalIdText = UpToFirstZero(AtaText(block, 340, 8));
        modelText = Printable(AtaText(block, 54, 40));

        if (!vendortext::Trimmed(modelText).empty()) {
            // "AB CD12" splits into "AB" and "CD12". The field is normally padded with blanks, so
            // a one-word name becomes the prefix with an empty suffix; only a field with no blank
            // at all goes whole into the suffix.
            const std::size_t blank = modelText.find(' ');
            if (blank == std::string::npos) {
                modelSuffixText = vendortext::Trimmed(modelText);
            } else {
                modelPrefixText = vendortext::Trimmed(modelText.substr(0, blank + 1));
                modelSuffixText = vendortext::Trimmed(modelText.substr(blank + 1));
            }
        }
        wwnText = HexBytes(block + 216, 8);

        const std::uint16_t word82 = Word(block, 82);
        const std::uint16_t word83 = Word(block, 83);
        const std::uint16_t word85 = Word(block, 85);
        const std::uint16_t word128 = Word(block, 128);
        const std::uint64_t maxLba28 = LittleEndian(block + 120, 4);
        const std::uint64_t maxLba48 = LittleEndian(block + 200, 8);
        const bool lba48 = Bit(word83, 10);
        // The fields serve as counts of 512-byte sectors, and GB is decimal and rounded down:
        // 1953525168 sectors give 1000. The 48-bit field is preferred because the 28-bit one tops
        // out near 137 GB.
        const auto capacityGB =
            static_cast<std::int64_t>((lba48 ? maxLba48 : maxLba28) * 512 / 1000000000ull);

        if (out != nullptr) {
            // Lowered before the string copies, which can throw, so a record left half filled is
            // not marked valid.
            out->valid = 0;
            out->solidState = solidState;
            out->model = modelText;
            out->firmware = firmwareText;
            out->additionalId = additionalIdText;
            out->serial = serialText;
            out->modelPrefix = modelPrefixText;
            out->modelSuffix = modelSuffixText;
            out->wwn = wwnText;
            // The order must match SecurityBit, which indexes the copied array: entry 4, word 128
            // bit 2, is kSecurityLocked.
            const bool bits[8] = {Bit(word82, 1),  Bit(word128, 0), Bit(word85, 1),
                                  Bit(word128, 1), Bit(word128, 2), Bit(word128, 3),
                                  Bit(word128, 4), Bit(word128, 8)};
            for (int i = 0; i < 8; ++i) out->securityBits[i] = bits[i] ? 1 : 0;
            out->valid = 1;
            out->maxLba28 = maxLba28;
            out->maxLba48 = maxLba48;
            out->lba48 = lba48 ? 1 : 0;
            out->securityEraseMinutes = EraseEstimateMinutes(Word(block, 89));
            out->enhancedEraseMinutes = EraseEstimateMinutes(Word(block, 90));
        }

        char number[64];
        AppendReply(reply, "Serial Number     : " + serialText, kColourSummary);
        AppendReply(reply, "Firmware Revision : " + firmwareText, kColourSummary);
        AppendReply(reply, "Model Number      : " + modelText, kColourSummary);
        AppendReply(reply, "  World Wide Name : " + wwnText, kColourSummary);
        std::snprintf(number, sizeof number, "%08" PRIX64, maxLba28);
        AppendReply(reply, std::string("  28-bit Command Max Lba : 0x") + number, kColourSummary);
        AppendReply(reply,
                    lba48 ? "48-bit Command Supported : Yes" : "48-bit Command Supported : No",
                    kColourSummary);
        std::snprintf(number, sizeof number, "%016" PRIX64, maxLba48);
        AppendReply(reply, std::string("  48-bit Command Max Lba : 0x") + number, kColourSummary);
        AppendReply(reply, "                Disk Qty : " + std::to_string(capacityGB) + " GB",
                    kColourSummary);

        if (out != nullptr) out->capacityGB = static_cast<int>(capacityGB);
        return kExecutionPass;
    } catch (...) {
        lastErrorText = GetLastErrorText();
        lastMessage = _MESSAGE_REPLY{"DiskDevice-IdentifyTable Exception Error : " + lastErrorText,
                                     kColourError};
        reply.push_back(lastMessage);
        return kExceptionOccur;
    }
}

// Returns the byte sum modulo 256, not a result code. A 512-byte block whose last byte is a
// correct ATA checksum sums to 0.
std::uint8_t DiskDevice::IdentifyChecksum(ReplyLog& reply, const std::uint8_t* block,
                                          std::uint32_t length) {
    // Without data there is nothing to vouch for: report it as damaged.
    if (block == nullptr) return 0xFF;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
    char line[32];
    std::snprintf(line, sizeof line, "Check Sum = %.2X", sum);
    AppendReply(reply, line, kColourNormal);
    return sum;
}
