/*
 * Packs an ATA task file into a SCSI command block, choosing the layout by the `lba48` flag. The
 * block is built locally and returned by value, so it keeps no pointer to the caller's registers.
 * Both layouts share the protocol bits and the transfer byte; they differ in length, opcode and
 * register positions.
 */
#include "disklib/drive/sat_command_block.h"

#include "platform/ioctl_blocks.h"

namespace {

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kAtaPassThrough12 = 0xA1;
constexpr std::uint8_t kExtend = 0x01;

// Byte 2: the transfer length lies in the count field (T_LENGTH 2) and counts blocks
// (BYT_BLOK 1); T_DIR gives the direction. OFF_LINE, CK_COND and T_TYPE stay 0.
std::uint8_t TransferByte(TransferDirection direction) {
    switch (direction) {
        case TransferDirection::Out:
            // The length and block bits alone give 0x02 | 0x04 = 0x06; reading from the drive adds
            // T_DIR, 0x08, which makes 0x0E.
            return 0x06;
        case TransferDirection::In:
            return 0x0E;
        case TransferDirection::None:
            break;
    }
    return 0x00;
}

}  // namespace

SatCommandBlock BuildSatCommandBlock(const std::uint8_t* current, const std::uint8_t* previous,
                                     bool lba48, int protocol, TransferDirection direction) {
    using namespace platform;
    SatCommandBlock block;
    std::uint8_t* cdb = block.bytes;
    // The protocol sits in bits 1 to 4, above the extend bit: PIO in, 4, becomes 0x08, and 0x09 in
    // the 48-bit form.
    const auto protocolBits = static_cast<std::uint8_t>((protocol & 0x0F) << 1);
    if (lba48) {
        block.length = 16;
        cdb[0] = kAtaPassThrough16;
        cdb[1] = protocolBits | kExtend;
        cdb[2] = TransferByte(direction);
        // Each register pair goes out with its previous, high-order byte first.
        cdb[3] = previous[kFeatures];
        cdb[4] = current[kFeatures];
        cdb[5] = previous[kCount];
        cdb[6] = current[kCount];
        cdb[7] = previous[kLbaLow];
        cdb[8] = current[kLbaLow];
        cdb[9] = previous[kLbaMid];
        cdb[10] = current[kLbaMid];
        cdb[11] = previous[kLbaHigh];
        cdb[12] = current[kLbaHigh];
        cdb[13] = current[kDevice];
        cdb[14] = current[kCommand];
    } else {
        // `previous` is not read on this path.
        block.length = 12;
        cdb[0] = kAtaPassThrough12;
        cdb[1] = protocolBits;
        cdb[2] = TransferByte(direction);
        cdb[3] = current[kFeatures];
        cdb[4] = current[kCount];
        cdb[5] = current[kLbaLow];
        cdb[6] = current[kLbaMid];
        cdb[7] = current[kLbaHigh];
        cdb[8] = current[kDevice];
        cdb[9] = current[kCommand];
    }
    return block;
}
