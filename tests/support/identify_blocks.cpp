/*
 * Starts from a zeroed block, places the fields through the text and word writers, and seals last,
 * because changing a byte afterwards would break the checksum.
 */
#include "tests/support/identify_blocks.h"

namespace testsupport {

void PutAtaText(IdentifyBlock& block, int offset, const std::string& text, int length) {
    std::string padded = text.substr(0, static_cast<std::size_t>(length));
    padded.resize(static_cast<std::size_t>(length), ' ');
    // Swaps each pair, so "KV10" is stored as V, K, 0, 1; an odd length would leave its last byte
    // unwritten.
    for (int i = 0; i + 1 < length; i += 2) {
        block[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(padded[i + 1]);
        block[static_cast<std::size_t>(offset + i + 1)] = static_cast<std::uint8_t>(padded[i]);
    }
}

void PutWord(IdentifyBlock& block, int word, std::uint16_t value) {
    block[static_cast<std::size_t>(2 * word)] = static_cast<std::uint8_t>(value & 0xFF);
    block[static_cast<std::size_t>(2 * word + 1)] = static_cast<std::uint8_t>(value >> 8);
}

void SealIdentifyBlock(IdentifyBlock& block) {
    block[510] = 0xA5;
    std::uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
    // A sum of 0xA5 gives 0x5B; for a sum of 0 the cast turns 0x100 into 0.
    block[511] = static_cast<std::uint8_t>(0x100 - sum);
}

IdentifyBlock BuildIdentifyBlock(const IdentifyFields& fields) {
    IdentifyBlock block{};
    PutWord(block, 0, 0x0040);
    PutAtaText(block, 20, fields.serial, 20);
    PutAtaText(block, 46, fields.firmware, 8);
    PutAtaText(block, 54, fields.model, 40);
    // An empty id leaves these words zero, not blank.
    if (!fields.additionalId.empty()) PutAtaText(block, 340, fields.additionalId, 8);
    PutWord(block, 60, static_cast<std::uint16_t>(fields.maxLba28 & 0xFFFF));
    PutWord(block, 61, static_cast<std::uint16_t>(fields.maxLba28 >> 16));
    PutWord(block, 82, fields.word82);
    PutWord(block, 83, static_cast<std::uint16_t>(fields.lba48 ? 0x0400 : 0));
    PutWord(block, 85, fields.word85);
    // Lowest word first: 500118192 is 0x1DCF32B0, so word 100 gets 0x32B0 and word 101 gets
    // 0x1DCF.
    for (int i = 0; i < 4; ++i)
        PutWord(block, 100 + i, static_cast<std::uint16_t>(fields.maxLba48 >> (16 * i)));
    // Copied unswapped, so 0x02, 0x50 reads back as word 0x5002.
    for (int i = 0; i < 8; ++i) block[static_cast<std::size_t>(216 + i)] = fields.wwn[i];
    PutWord(block, 128, fields.word128);
    PutWord(block, 217, fields.word217);
    if (fields.integrityWord) SealIdentifyBlock(block);
    return block;
}

}  // namespace testsupport
