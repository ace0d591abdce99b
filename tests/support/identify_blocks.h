// IDENTIFY DEVICE blocks for tests, built from the fields a test cares about. Text fields are
// stored as a drive stores them: two characters per word, the first in the high byte, padded
// with blanks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace testsupport {

using IdentifyBlock = std::array<std::uint8_t, 512>;

struct IdentifyFields {
    std::string serial = "KV0123456789";  // words 10-19
    std::string firmware = "KV10A001";    // words 23-26
    std::string model = "KORVANE SSD1";   // words 27-46
    std::string additionalId;             // words 170-173
    std::uint32_t maxLba28 = 0x0FFFFFFF;  // words 60-61
    std::uint64_t maxLba48 = 500118192;   // words 100-103
    bool lba48 = true;                    // word 83 bit 10
    std::uint16_t word82 = 0x0002;        // bit 1: security feature set supported
    std::uint16_t word85 = 0x0000;
    std::uint16_t word128 = 0x0001;  // bit 0: security supported
    std::uint16_t word217 = 1;       // nominal rotation rate: 1 = solid state
    std::array<std::uint8_t, 8> wwn = {0x02, 0x50, 0x81, 0x53, 0xB1, 0xA0, 0xD3, 0xC2};
    bool integrityWord = true;  // 0xA5 and a checksum in word 255
};

IdentifyBlock BuildIdentifyBlock(const IdentifyFields& fields);

// Writes `text` padded with blanks to `length` bytes as an ATA text field at `offset`.
void PutAtaText(IdentifyBlock& block, int offset, const std::string& text, int length);
void PutWord(IdentifyBlock& block, int word, std::uint16_t value);
// Sets the signature 0xA5 and the checksum byte so that all 512 bytes sum to 0.
void SealIdentifyBlock(IdentifyBlock& block);

}  // namespace testsupport
