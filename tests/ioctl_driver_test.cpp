// The storage driver's half of the pass-through controls: request blocks written by hand, byte by
// byte, are decoded into the request the drive receives, the drive's answer lands at the right
// offsets, and malformed blocks are refused before any command reaches the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// Copies what fits; an empty source copies nothing.
void CopyInto(std::uint8_t* target, std::size_t capacity, const Bytes& source) {
    // The smaller of the two sizes wins, so a long answer is cut at the capacity. An empty vector
    // may have a null data pointer, which memcpy must not be given even for zero bytes.
    const std::size_t n = std::min(capacity, source.size());
    if (n > 0) std::memcpy(target, source.data(), n);
}

// A drive that keeps every request it receives and answers as the test sets it up.
class ScriptedDevice : public Device {
  public:
    // The stored request is a shallow copy: its data pointer still points into the caller's block
    // or buffer. That lets the tests compare addresses. The bytes of a data-out phase are copied
    // at once into dataSeen, because the memory can change later.
    bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) override {
        ata.push_back(request);
        // The request is recorded before this check, so a command that fails still counts as one
        // that reached the drive.
        if (failWith != 0) {
            error = failWith;
            return false;
        }
        if (request.direction == DataDirection::Out)
            dataSeen.assign(request.data, request.data + request.length);
        if (request.direction == DataDirection::In) CopyInto(request.data, request.length, dataIn);
        result = ataAnswer;
        // Must follow the assignment of ataAnswer, which would otherwise overwrite the transferred
        // count.
        result.transferred = transferred.value_or(request.length);
        return true;
    }

    bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) override {
        scsi.push_back(request);
        if (failWith != 0) {
            error = failWith;
            return false;
        }
        if (request.direction == DataDirection::Out)
            dataSeen.assign(request.data, request.data + request.length);
        if (request.direction == DataDirection::In) CopyInto(request.data, request.length, dataIn);
        // The copy stops at the sense area's capacity, while the length reported below is that of
        // the full sense data. A test can thus play a device that claims more than the area holds.
        CopyInto(request.sense, request.senseCapacity, sense);
        result.status = scsiStatus;
        result.senseLength = static_cast<std::uint32_t>(sense.size());
        result.transferred = transferred.value_or(request.length);
        return true;
    }

    // Notes the control code and block size of each call, including calls refused before a command
    // is issued.
    void Observe(std::uint32_t controlCode, const void*, std::uint32_t blockSize,
                 const std::uint8_t*, std::uint32_t) override {
        observed.push_back({controlCode, blockSize});
    }

    // Counts both kinds of command, so zero means that neither execute method was entered.
    int Commands() const { return static_cast<int>(ata.size() + scsi.size()); }

    // What the drive answers.
    AtaResult ataAnswer;
    std::uint8_t scsiStatus = 0;
    Bytes sense;
    Bytes dataIn;
    std::optional<std::uint32_t> transferred;  // default: every byte asked for
    // Any nonzero value makes both execute methods fail with that error and leave result, data and
    // sense untouched.
    std::uint32_t failWith = 0;

    // What the drive saw.
    std::vector<AtaRequest> ata;
    std::vector<ScsiRequest> scsi;
    Bytes dataSeen;
    struct Seen {
        std::uint32_t controlCode;
        std::uint32_t blockSize;
    };
    std::vector<Seen> observed;
};

// Block fields are little-endian and are written byte by byte, so the tests do not depend on a
// structure's layout in the host compiler.
void Put16(Bytes& b, std::size_t offset, std::uint16_t value) {
    b[offset] = static_cast<std::uint8_t>(value);
    b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
// Lowest byte first: 0x4202C becomes 2C 20 04 00. The caller makes sure that offset + 3 lies
// inside the block.
void Put32(Bytes& b, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The top byte is widened to an unsigned type before the shift, because a value of 0x80 or more
// shifted left by 24 does not fit in an int.
std::uint32_t Get32(const Bytes& b, std::size_t offset) {
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 |
           static_cast<std::uint32_t>(b[offset + 3]) << 24;
}
// The range is not checked, so offset + length must lie within the vector.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t length) {
    return Bytes(b.begin() + offset, b.begin() + offset + length);
}
// Values wrap at 256: starting at 0x10, byte 239 is 0xFF and byte 240 is 0x00. The different
// starting values in the tests keep one payload from being mistaken for another.
Bytes Counting(std::size_t length, std::uint8_t first) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// One control call: the block, the buffer beside it, and what came back.
struct Call {
    Call(std::uint32_t control, Bytes block, Bytes side = {})
        : control(control), block(std::move(block)), side(std::move(side)) {}

    std::uint32_t control = 0;
    Bytes block;
    Bytes side;
    // When false, the call gets a null data pointer, yet the capacity passed still follows
    // side.size(). This tells a missing buffer apart from one that is too short.
    bool giveSide = true;
    // Replaces the capacity that is claimed for the side buffer; the buffer itself is not resized.
    std::optional<std::uint32_t> sideCapacity;
    // The block's address field (direct forms, "LSILOGIC" sense area): filled in with the right
    // address at call time unless a test sets a wrong one.
    std::optional<std::uint32_t> addressField;
    // Replaces the claimed block size. Setting it below the real size plays a truncated block
    // without any memory being released.
    std::optional<std::uint32_t> blockSize;

    bool ok = false;
    std::uint32_t error = 0;
    // Starts at a value that no call should return, so a result of 0 after a refusal proves that
    // the dispatcher wrote it.
    std::uint32_t bytesReturned = 0xFFFFFFFF;

    // Addresses are filled in here and not by the builders, because a test may resize or replace a
    // vector between building and running, and that can move its memory.
    bool Run(Device& device) {
        std::uint8_t* data = giveSide && !side.empty() ? side.data() : nullptr;
        const bool isDirect =
            control == IOCTL_ATA_PASS_THROUGH_DIRECT || control == IOCTL_SCSI_PASS_THROUGH_DIRECT;
        // Position 4 holds the miniport signature, after the 4-byte header length. Requiring 56
        // bytes first keeps both the comparison and the 4-byte write at position 52 inside the
        // block.
        const bool isLsi = control == IOCTL_SCSI_MINIPORT && block.size() >= 56 &&
                           std::memcmp(block.data() + 4, "LSILOGIC", 8) == 0;
        // Both direct forms keep the data address at position 20. The field is 32 bits wide, so it
        // takes the low half of the pointer; with no buffer it is 0.
        if (isDirect) Put32(block, 20, addressField.value_or(data ? AddressLow32(data) : 0));
        // The sense area of this block begins at 156, and its address is stored in the request
        // itself.
        if (isLsi) Put32(block, 52, addressField.value_or(AddressLow32(block.data() + 156)));
        ok = DispatchIoControl(
            device, control, block.data(),
            blockSize.value_or(static_cast<std::uint32_t>(block.size())), &bytesReturned, data,
            sideCapacity.value_or(static_cast<std::uint32_t>(side.size())), error);
        return ok;
    }
};

// ---------------------------------------------------------------------------------------------
// Blocks as the transports build them, written out field by field.

// IDENTIFY DEVICE through the IDE pass-through: registers, size 512, room for the data.
Call IdeIdentify() {
    // The 12-byte header is eight registers followed by the data size at position 8. The data
    // comes directly after it, which is why 512 bytes of room are added.
    Call call{IOCTL_IDE_PASS_THROUGH, Bytes(12 + 512)};
    const std::uint8_t registers[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00};
    std::memcpy(call.block.data(), registers, 8);
    Put32(call.block, 8, 512);
    return call;
}

// READ DMA EXT of one sector at LBA 0x0504030201 (48-bit, DMA, data-in), buffered.
Call AtaBufferedReadDmaExt() {
    Call call{IOCTL_ATA_PASS_THROUGH, Bytes(44 + 512)};
    Bytes& b = call.block;
    Put16(b, 0, 40);
    // The flags are data-in (0x02), 48-bit (0x08) and DMA (0x10).
    Put16(b, 2, 0x02 | 0x08 | 0x10);
    b[4] = 1;  // path id
    b[5] = 2;  // target id
    b[6] = 3;  // lun
    Put32(b, 8, 512);
    Put32(b, 12, 60);
    // The data offset is counted from the start of the block. It is 44, although the header is 40
    // bytes long, so the decoder must read the field and not assume that data follows the header.
    Put32(b, 20, 44);
    // The previous registers hold the upper half of the address. LBA low, mid and high are 04 05
    // 00 here and 01 02 03 in the current set, which together give 0x0504030201.
    const std::uint8_t previous[8] = {0x00, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t current[8] = {0x00, 0x01, 0x01, 0x02, 0x03, 0x40, 0x25, 0x00};
    std::memcpy(b.data() + 24, previous, 8);
    std::memcpy(b.data() + 32, current, 8);
    return call;
}

// WRITE SECTORS of one sector (data-out, device ready required), direct.
Call AtaDirectWrite() {
    Call call{IOCTL_ATA_PASS_THROUGH_DIRECT, Bytes(40), Counting(512, 0x10)};
    Bytes& b = call.block;
    Put16(b, 0, 40);
    // 0x05 joins the device-ready flag (0x01) with data-out (0x04). The address at position 20 is
    // left for Run to fill in.
    Put16(b, 2, 0x05);
    Put32(b, 8, 512);
    Put32(b, 12, 30);
    const std::uint8_t current[8] = {0x00, 0x01, 0x08, 0x00, 0x00, 0xE0, 0x30, 0x00};
    std::memcpy(b.data() + 32, current, 8);
    return call;
}

// IDENTIFY DEVICE wrapped in a 12-byte SAT CDB, buffered SCSI block.
Call ScsiBufferedIdentify() {
    // The areas follow one another: a 44-byte header whose CDB field starts at 28, the sense area
    // from 48 to 112, then 16384 bytes of data room, 16496 in all. Only 512 of those data bytes
    // are asked for, so the block is much larger than the transfer.
    Call call{IOCTL_SCSI_PASS_THROUGH, Bytes(16496)};
    Bytes& b = call.block;
    Put16(b, 0, 44);
    b[3] = 4;  // path id
    b[4] = 5;  // target id
    b[5] = 6;  // lun
    b[6] = 12;
    b[7] = 64;
    b[8] = 1;  // data-in
    Put32(b, 12, 512);
    Put32(b, 16, 60);
    Put32(b, 20, 112);
    Put32(b, 24, 48);
    const std::uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00,
                                  0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00};
    // In the 12-byte form the ATA command, 0xEC, sits at index 9 of the CDB.
    std::memcpy(b.data() + 28, cdb, 12);
    return call;
}

// A 16-byte SAT CDB carrying WRITE SECTORS EXT, direct SCSI block, data beside it.
Call ScsiDirectWrite() {
    // The block carries no data, just the header and the sense area from 48. That area has room
    // for 64 bytes, but the block declares 32.
    Call call{IOCTL_SCSI_PASS_THROUGH_DIRECT, Bytes(112), Counting(1024, 0x40)};
    Bytes& b = call.block;
    Put16(b, 0, 44);
    b[6] = 16;
    b[7] = 32;
    b[8] = 0;  // data-out
    Put32(b, 12, 1024);
    Put32(b, 16, 20);
    Put32(b, 24, 48);
    // Index 6 holds the sector count: 2 sectors of 512 bytes match the 1024 bytes beside the
    // block. The ATA command, 0x34, is at index 14.
    const std::uint8_t cdb[16] = {0x85, 0x0B, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00,
                                  0x10, 0x00, 0x00, 0x00, 0x00, 0x40, 0x34, 0x00};
    std::memcpy(b.data() + 28, cdb, 16);
    return call;
}

// READ SECTORS EXT of one sector through the "CMD_IDE " miniport.
Call CmdIdeRead48() {
    // A 28-byte miniport header comes first, then a 44-byte command block, then the data at 72.
    Call call{IOCTL_SCSI_MINIPORT, Bytes(72 + 512)};
    Bytes& b = call.block;
    Put32(b, 0, 28);
    std::memcpy(b.data() + 4, "CMD_IDE ", 8);
    Put32(b, 12, 45);
    Put32(b, 16, 0x4202C);
    // This length counts what follows the header, so it leaves out the 28 bytes and is 556, not
    // 584.
    Put32(b, 24, 44 + 512);
    Put16(b, 28, 44);
    // Flag values differ from those of the ATA pass-through: here 2 is data-in and 4 marks a
    // 48-bit command.
    Put16(b, 30, 2 | 4);
    b[32] = 7;  // path id
    b[33] = 8;  // target id
    b[34] = 9;  // lun
    Put32(b, 36, 512);
    // The offset is relative to the command block at 28, so 44 leads to 28 + 44 = 72.
    Put32(b, 40, 44);
    const std::uint8_t current[7] = {0x11, 0x01, 0x21, 0x22, 0x23, 0x40, 0x24};
    std::memcpy(b.data() + 44, current, 7);
    // The previous registers are stored as LBA low, mid, high, then features and count, which is
    // not register order. The distinct values 0x31 to 0x35 reveal a swap.
    b[51] = 0x31;  // previous LBA low
    b[52] = 0x32;  // previous LBA mid
    b[53] = 0x33;  // previous LBA high
    b[54] = 0x34;  // previous features
    b[55] = 0x35;  // previous count
    return call;
}

// IDENTIFY DEVICE in a 12-byte SAT CDB through the "LSILOGIC" miniport.
Call LsiIdentify() {
    // The 28-byte header is followed by 160 bytes of request, whose last 32 bytes, from 156 to
    // 188, are the sense area. The data starts at 188.
    Call call{IOCTL_SCSI_MINIPORT, Bytes(188 + 512)};
    Bytes& b = call.block;
    Put32(b, 0, 28);
    std::memcpy(b.data() + 4, "LSILOGIC", 8);
    Put32(b, 12, 60);
    Put32(b, 24, 160 + 512);
    b[28] = 4;
    b[29] = 32;
    b[32] = 2;  // port number
    b[33] = 1;  // lun
    b[34] = 12;
    // 0x10 selects data-in and 0x08 data-out. With neither bit set there is no data phase.
    b[44] = 0x10;
    Put16(b, 46, 60);
    Put32(b, 48, 512);
    const std::uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00,
                                  0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00};
    std::memcpy(b.data() + 60, cdb, 12);
    return call;
}

// Compares as vectors, so a mismatch prints both register sets in full. The length comes from the
// expected list.
void ExpectRegisters(const std::uint8_t* actual, std::initializer_list<std::uint8_t> expected) {
    EXPECT_EQ(Bytes(actual, actual + expected.size()), Bytes(expected));
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(IdePassThrough, CarriesTheRegistersAndADataInPhaseOfTheGivenSize) {
    ScriptedDevice drive;
    Call call = IdeIdentify();
    ASSERT_TRUE(call.Run(drive));
    ASSERT_EQ(drive.ata.size(), 1u);
    const AtaRequest& rq = drive.ata[0];
    EXPECT_EQ(rq.controlCode, 0x4D028u);
    ExpectRegisters(rq.current, {0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00});
    ExpectRegisters(rq.previous, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(rq.lba48);
    EXPECT_EQ(rq.direction, DataDirection::In);
    EXPECT_EQ(rq.length, 512u);
    EXPECT_EQ(rq.data, call.block.data() + 12);
}

// This form has no direction flag, so a data size of zero alone makes the command one without
// data. The pointer must then be null, and just the 12 header bytes are returned.
TEST(IdePassThrough, ABlockWithoutDataIsANonDataCommand) {
    ScriptedDevice drive;
    Call call{IOCTL_IDE_PASS_THROUGH, Bytes(12)};
    call.block[6] = 0xE7;  // FLUSH CACHE
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(drive.ata[0].direction, DataDirection::None);
    EXPECT_EQ(drive.ata[0].length, 0u);
    EXPECT_EQ(drive.ata[0].data, nullptr);
    EXPECT_EQ(call.bytesReturned, 12u);
}

// Path, target and lun carry three different values, so that exchanged fields are noticed.
TEST(AtaPassThrough, BufferedBlockCarriesFlagsAddressTimeoutAndBothTaskFiles) {
    ScriptedDevice drive;
    Call call = AtaBufferedReadDmaExt();
    ASSERT_TRUE(call.Run(drive));
    ASSERT_EQ(drive.ata.size(), 1u);
    const AtaRequest& rq = drive.ata[0];
    EXPECT_EQ(rq.controlCode, 0x4D02Cu);
    EXPECT_EQ(rq.direction, DataDirection::In);
    EXPECT_TRUE(rq.lba48);
    EXPECT_TRUE(rq.dma);
    EXPECT_FALSE(rq.deviceReadyRequired);
    EXPECT_EQ(rq.pathId, 1);
    EXPECT_EQ(rq.targetId, 2);
    EXPECT_EQ(rq.lun, 3);
    EXPECT_EQ(rq.timeoutSeconds, 60u);
    EXPECT_EQ(rq.length, 512u);
    EXPECT_EQ(rq.data, call.block.data() + 44);
    ExpectRegisters(rq.previous, {0x00, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00});
    ExpectRegisters(rq.current, {0x00, 0x01, 0x01, 0x02, 0x03, 0x40, 0x25, 0x00});
}

// Setting the flags to 0x04 also clears the 48-bit and DMA bits of the builder. The 16 bytes at
// offset 48 still end inside the 556-byte block.
TEST(AtaPassThrough, BufferedDataOutIsTheDataInsideTheBlockAtItsOffset) {
    ScriptedDevice drive;
    Call call = AtaBufferedReadDmaExt();
    Put16(call.block, 2, 0x04);
    Put32(call.block, 8, 16);
    Put32(call.block, 20, 48);  // the offset is honoured, not assumed
    const Bytes payload = Counting(16, 0xC0);
    std::memcpy(call.block.data() + 48, payload.data(), 16);
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(drive.ata[0].direction, DataDirection::Out);
    EXPECT_FALSE(drive.ata[0].lba48);
    EXPECT_FALSE(drive.ata[0].dma);
    EXPECT_EQ(drive.dataSeen, payload);
}

// The drive must be given the caller's own buffer, which the address comparison proves; an equal
// copy would not pass.
TEST(AtaPassThrough, DirectBlockCarriesTheBufferBesideIt) {
    ScriptedDevice drive;
    Call call = AtaDirectWrite();
    ASSERT_TRUE(call.Run(drive));
    const AtaRequest& rq = drive.ata[0];
    EXPECT_EQ(rq.controlCode, 0x4D030u);
    EXPECT_EQ(rq.direction, DataDirection::Out);
    EXPECT_TRUE(rq.deviceReadyRequired);
    EXPECT_EQ(rq.timeoutSeconds, 30u);
    EXPECT_EQ(rq.data, call.side.data());
    EXPECT_EQ(rq.length, 512u);
    ExpectRegisters(rq.current, {0x00, 0x01, 0x08, 0x00, 0x00, 0xE0, 0x30, 0x00});
    EXPECT_EQ(drive.dataSeen, Counting(512, 0x10));
}

// With no direction flag and length 0, the missing buffer is no error, unlike the same omission
// with a data phase, which the table of malformed blocks covers.
TEST(AtaPassThrough, DirectBlockWithoutDataNeedsNoBuffer) {
    ScriptedDevice drive;
    Call call = AtaDirectWrite();
    Put16(call.block, 2, 0x00);
    Put32(call.block, 8, 0);
    call.giveSide = false;
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(drive.ata[0].direction, DataDirection::None);
    EXPECT_EQ(drive.ata[0].data, nullptr);
}

// Data and sense pointers both lead into the block, at the offsets its own fields name, 112 and
// 48.
TEST(ScsiPassThrough, BufferedBlockCarriesTheCdbDataAndSenseAreaInsideIt) {
    ScriptedDevice drive;
    Call call = ScsiBufferedIdentify();
    ASSERT_TRUE(call.Run(drive));
    ASSERT_EQ(drive.scsi.size(), 1u);
    const ScsiRequest& rq = drive.scsi[0];
    EXPECT_EQ(rq.controlCode, 0x4D004u);
    EXPECT_EQ(rq.cdbLength, 12);
    EXPECT_EQ(Bytes(rq.cdb, rq.cdb + 12),
              (Bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00}));
    EXPECT_EQ(rq.direction, DataDirection::In);
    EXPECT_EQ(rq.length, 512u);
    EXPECT_EQ(rq.data, call.block.data() + 112);
    EXPECT_EQ(rq.sense, call.block.data() + 48);
    EXPECT_EQ(rq.senseCapacity, 64u);
    EXPECT_EQ(rq.timeoutSeconds, 60u);
    EXPECT_EQ(rq.pathId, 4);
    EXPECT_EQ(rq.targetId, 5);
    EXPECT_EQ(rq.lun, 6);
}

// The sense capacity is the declared 32 bytes and not the 64 that the block has room for.
TEST(ScsiPassThrough, DirectBlockCarriesTheBufferBesideIt) {
    ScriptedDevice drive;
    Call call = ScsiDirectWrite();
    ASSERT_TRUE(call.Run(drive));
    const ScsiRequest& rq = drive.scsi[0];
    EXPECT_EQ(rq.controlCode, 0x4D014u);
    EXPECT_EQ(rq.cdbLength, 16);
    EXPECT_EQ(rq.cdb[0], 0x85);
    EXPECT_EQ(rq.cdb[14], 0x34);
    EXPECT_EQ(rq.direction, DataDirection::Out);
    EXPECT_EQ(rq.data, call.side.data());
    EXPECT_EQ(rq.senseCapacity, 32u);
    EXPECT_EQ(rq.timeoutSeconds, 20u);
    EXPECT_EQ(drive.dataSeen, Counting(1024, 0x40));
}

// The codes are not in the order one might expect: 0 is data-out, so a zeroed field does not mean
// that there is no data.
TEST(ScsiPassThrough, DataDirectionCodesMapToTheRequestsDirection) {
    const struct {
        std::uint8_t code;
        DataDirection direction;
    } cases[] = {{0, DataDirection::Out}, {1, DataDirection::In}, {2, DataDirection::None}};
    for (const auto& c : cases) {
        ScriptedDevice drive;
        Call call = ScsiBufferedIdentify();
        call.block[8] = c.code;
        ASSERT_TRUE(call.Run(drive)) << int(c.code);
        EXPECT_EQ(drive.scsi[0].direction, c.direction) << int(c.code);
    }
}

TEST(Miniport, CmdIdeRequestCarriesBothTaskFilesFromTheirOwnOffsets) {
    ScriptedDevice drive;
    Call call = CmdIdeRead48();
    ASSERT_TRUE(call.Run(drive));
    ASSERT_EQ(drive.ata.size(), 1u);
    const AtaRequest& rq = drive.ata[0];
    EXPECT_EQ(rq.controlCode, 0x4D008u);
    // The block stores seven current registers and the next byte already belongs to the previous
    // set. The eighth must therefore come out as 0x00, not as the 0x31 stored at position 51.
    ExpectRegisters(rq.current, {0x11, 0x01, 0x21, 0x22, 0x23, 0x40, 0x24, 0x00});
    // previous task file in register order: features, count, LBA low, mid, high
    ExpectRegisters(rq.previous, {0x34, 0x35, 0x31, 0x32, 0x33, 0x00, 0x00, 0x00});
    EXPECT_TRUE(rq.lba48);
    EXPECT_FALSE(rq.dma);
    EXPECT_EQ(rq.direction, DataDirection::In);
    EXPECT_EQ(rq.length, 512u);
    EXPECT_EQ(rq.data, call.block.data() + 72);
    EXPECT_EQ(rq.timeoutSeconds, 45u);
    EXPECT_EQ(rq.pathId, 7);
    EXPECT_EQ(rq.targetId, 8);
    EXPECT_EQ(rq.lun, 9);
}

// The block's port number arrives as the path id, since the request has no field for a port.
TEST(Miniport, LsiLogicRequestCarriesTheSatCdbWithDataAndSenseInside) {
    ScriptedDevice drive;
    Call call = LsiIdentify();
    ASSERT_TRUE(call.Run(drive));
    ASSERT_EQ(drive.scsi.size(), 1u);
    const ScsiRequest& rq = drive.scsi[0];
    EXPECT_EQ(rq.controlCode, 0x4D008u);
    EXPECT_EQ(rq.cdbLength, 12);
    EXPECT_EQ(Bytes(rq.cdb, rq.cdb + 12),
              (Bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00}));
    EXPECT_EQ(rq.direction, DataDirection::In);
    EXPECT_EQ(rq.length, 512u);
    EXPECT_EQ(rq.data, call.block.data() + 188);
    EXPECT_EQ(rq.sense, call.block.data() + 156);
    EXPECT_EQ(rq.senseCapacity, 32u);
    EXPECT_EQ(rq.timeoutSeconds, 60u);
    EXPECT_EQ(rq.pathId, 2);
    EXPECT_EQ(rq.lun, 1);
}

// Only the direction is checked. The block keeps its length of 512 even in the case without a data
// phase.
TEST(Miniport, LsiLogicDirectionBitsSelectTheDataPhase) {
    const struct {
        std::uint8_t bits;
        DataDirection direction;
    } cases[] = {
        {0x10, DataDirection::In}, {0x08, DataDirection::Out}, {0x00, DataDirection::None}};
    for (const auto& c : cases) {
        ScriptedDevice drive;
        Call call = LsiIdentify();
        call.block[44] = c.bits;
        ASSERT_TRUE(call.Run(drive)) << int(c.bits);
        EXPECT_EQ(drive.scsi[0].direction, c.direction) << int(c.bits);
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes written back

TEST(IdePassThrough, ReturnedRegistersAndDataLandInTheBlock) {
    ScriptedDevice drive;
    const std::uint8_t answer[8] = {0x04, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x51, 0x00};
    std::memcpy(drive.ataAnswer.current, answer, 8);
    drive.dataIn = Counting(512, 0x80);
    Call call = IdeIdentify();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(Slice(call.block, 0, 8), (Bytes{0x04, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x51, 0x00}));
    EXPECT_EQ(Slice(call.block, 12, 512), Counting(512, 0x80));
    EXPECT_EQ(call.bytesReturned, 524u);
}

// All bytes arrived, so the whole block counts as returned: 44 + 512 = 556. The previous registers
// must be written back as well, as they hold the upper address bytes of a 48-bit command.
TEST(AtaPassThrough, BufferedOutcomeFillsTaskFilesTransferLengthAndData) {
    ScriptedDevice drive;
    const std::uint8_t current[8] = {0x40, 0x00, 0x09, 0x0A, 0x0B, 0x40, 0x51, 0x00};
    const std::uint8_t previous[8] = {0x00, 0x00, 0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x00};
    std::memcpy(drive.ataAnswer.current, current, 8);
    std::memcpy(drive.ataAnswer.previous, previous, 8);
    drive.dataIn = Counting(512, 0x00);
    Call call = AtaBufferedReadDmaExt();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(Slice(call.block, 24, 8), (Bytes{0x00, 0x00, 0x0C, 0x0D, 0x0E, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Slice(call.block, 32, 8), (Bytes{0x40, 0x00, 0x09, 0x0A, 0x0B, 0x40, 0x51, 0x00}));
    EXPECT_EQ(call.block[32], 0x40);  // error register in the features position
    EXPECT_EQ(call.block[38], 0x51);  // status in the command position
    EXPECT_EQ(Get32(call.block, 8), 512u);
    EXPECT_EQ(Slice(call.block, 44, 512), Counting(512, 0x00));
    EXPECT_EQ(call.bytesReturned, 556u);
    EXPECT_EQ(Get32(call.block, 0) & 0xFFFF, 40u);  // the header is left as it was
}

// A direct block holds no data, so the bytes returned stay at 40 however much was moved. The short
// count of 256 appears in the length field alone.
TEST(AtaPassThrough, DirectOutcomeReportsTheTransferredLengthAndFortyBytes) {
    ScriptedDevice drive;
    drive.ataAnswer.current[6] = 0x50;
    drive.transferred = 256;
    Call call = AtaDirectWrite();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(call.block[38], 0x50);
    EXPECT_EQ(Get32(call.block, 8), 256u);
    EXPECT_EQ(call.bytesReturned, 40u);
}

// The sense length field goes in as the room available, 64, and comes back as the bytes written,
// 18. With nothing transferred, the 512 requested bytes are taken off the block size. The control
// call itself succeeds even though the SCSI status is 0x02.
TEST(ScsiPassThrough, OutcomeFillsStatusSenseAndTransferLength) {
    ScriptedDevice drive;
    drive.scsiStatus = 0x02;
    drive.sense = {0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x09,
                   0x0C, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51};
    drive.transferred = 0;
    Call call = ScsiBufferedIdentify();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(call.block[2], 0x02);
    EXPECT_EQ(call.block[7], 18);
    EXPECT_EQ(Slice(call.block, 48, 18), drive.sense);
    EXPECT_EQ(Get32(call.block, 12), 0u);
    EXPECT_EQ(call.bytesReturned, 16496u - 512u);
}

// The drive reports 40 bytes, and the length written back must be cut to 32 so that a caller
// reading that many bytes stays within the declared area.
TEST(ScsiPassThrough, SenseLongerThanTheAreaIsCutToTheArea) {
    ScriptedDevice drive;
    drive.scsiStatus = 0x02;
    drive.sense = Counting(40, 1);  // the device claims more than the 32-byte area holds
    Call call = ScsiDirectWrite();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(call.block[7], 32);
    EXPECT_EQ(call.bytesReturned, 112u);
}

// The way back needs the same reordering as the way in: 0x74 and 0x75, features and count, are
// first in the drive's answer but last in the block.
TEST(Miniport, CmdIdeOutcomeWritesCurrentAndPreviousRegistersBack) {
    ScriptedDevice drive;
    const std::uint8_t current[8] = {0x04, 0x02, 0x61, 0x62, 0x63, 0x40, 0x51, 0x00};
    const std::uint8_t previous[8] = {0x74, 0x75, 0x71, 0x72, 0x73, 0x00, 0x00, 0x00};
    std::memcpy(drive.ataAnswer.current, current, 8);
    std::memcpy(drive.ataAnswer.previous, previous, 8);
    drive.dataIn = Counting(512, 0x20);
    Call call = CmdIdeRead48();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(Slice(call.block, 44, 12),
              (Bytes{0x04, 0x02, 0x61, 0x62, 0x63, 0x40, 0x51,  // current, status at 50
                     0x71, 0x72, 0x73,                          // previous LBA low, mid, high
                     0x74, 0x75}));                             // previous features, count
    EXPECT_EQ(Slice(call.block, 72, 512), Counting(512, 0x20));
    EXPECT_EQ(call.bytesReturned, 584u);
}

// Here the status is at position 31 and the transfer length at 48, unlike the plain SCSI block,
// where they are at 2 and 12.
TEST(Miniport, LsiLogicOutcomeWritesStatusSenseAndData) {
    ScriptedDevice drive;
    drive.scsiStatus = 0x02;
    drive.sense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                   0x0A, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
    drive.dataIn = Counting(512, 0x55);
    Call call = LsiIdentify();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(call.block[31], 0x02);
    EXPECT_EQ(Slice(call.block, 156, 14), drive.sense);
    EXPECT_EQ(Slice(call.block, 188, 512), Counting(512, 0x55));
    EXPECT_EQ(Get32(call.block, 48), 512u);
    EXPECT_EQ(call.bytesReturned, 700u);
}

// ---------------------------------------------------------------------------------------------
// Short transfers: what did not arrive is visible to the caller.

TEST(ShortTransfer, BufferedBlocksReturnTheBlockSizeLessTheMissingBytes) {
    const struct {
        const char* name;
        std::function<Call()> build;
        std::uint32_t expectedReturned;
    } cases[] = {
        {"IDE pass-through", IdeIdentify, 12 + 512 - 312},
        {"ATA pass-through", AtaBufferedReadDmaExt, 44 + 512 - 312},
        {"SCSI pass-through", ScsiBufferedIdentify, 16496 - 312},
        {"CMD_IDE miniport", CmdIdeRead48, 72 + 512 - 312},
        {"LSILOGIC miniport", LsiIdentify, 188 + 512 - 312},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice drive;
        drive.transferred = 200;
        Call call = c.build();
        ASSERT_TRUE(call.Run(drive));
        EXPECT_EQ(call.bytesReturned, c.expectedReturned);
    }
}

// For a direct block the caller learns of a short transfer from its length field: 100 of the 1024
// bytes requested.
TEST(ShortTransfer, DirectBlocksReportTheBytesThatMovedInTheirLengthField) {
    ScriptedDevice drive;
    drive.transferred = 100;
    Call call = ScsiDirectWrite();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(Get32(call.block, 12), 100u);
}

// The claimed 4096 bytes must be limited to the 512 requested. Subtracting the larger count from
// the request would wrap an unsigned number, and the caller would be told of data beyond its
// block.
TEST(ShortTransfer, ADeviceClaimingMoreThanAskedIsHeldToTheRequest) {
    ScriptedDevice drive;
    drive.transferred = 4096;
    Call call = AtaBufferedReadDmaExt();
    ASSERT_TRUE(call.Run(drive));
    EXPECT_EQ(Get32(call.block, 8), 512u);
    EXPECT_EQ(call.bytesReturned, 556u);
}

// ---------------------------------------------------------------------------------------------
// Malformed blocks are refused before the drive sees a command.

struct Malformed {
    Malformed(const char* name, std::function<Call()> build, std::function<void(Call&)> spoil,
              std::uint32_t error = ERROR_INVALID_PARAMETER)
        : name(name), build(std::move(build)), spoil(std::move(spoil)), error(error) {}

    const char* name;
    std::function<Call()> build;
    std::function<void(Call&)> spoil;
    std::uint32_t error;
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of the raw bytes
// of the object.
void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.name;
}

class MalformedBlock : public ::testing::TestWithParam<Malformed> {};

// The spoiling step changes the call before Run, so addresses are still filled in correctly unless
// the step sets a wrong one. Each row must end with its error, zero bytes returned and no command
// at the drive.
TEST_P(MalformedBlock, IsRefusedWithoutReachingTheDrive) {
    ScriptedDevice drive;
    Call call = GetParam().build();
    GetParam().spoil(call);
    EXPECT_FALSE(call.Run(drive));
    EXPECT_EQ(call.error, GetParam().error);
    EXPECT_EQ(call.bytesReturned, 0u);
    EXPECT_EQ(drive.Commands(), 0);
    ASSERT_EQ(drive.observed.size(), 1u);  // the drive's observer still saw the attempt
    EXPECT_EQ(drive.observed[0].controlCode, call.control);
}

// Many rows lie just past a limit: 513 data bytes where 512 fit, or a 65-byte sense area at 48 in
// a block of 112. Others target 32-bit arithmetic: 12 + 0xFFFFFFF8 wraps to 4 and 44 + 0xFFFFFFF0
// to 28, so a plain sum would seem to fit. Offsets pointing into a header are refused too, because
// the data would overwrite the fields being read.
const Malformed kMalformed[] = {
    {"IDE block shorter than its header", IdeIdentify, [](Call& c) { c.blockSize = 11; }},
    {"IDE data size beyond the block", IdeIdentify, [](Call& c) { Put32(c.block, 8, 513); }},
    {"IDE data size that wraps round", IdeIdentify, [](Call& c) { Put32(c.block, 8, 0xFFFFFFF8); }},

    {"ATA buffered length field not 40", AtaBufferedReadDmaExt,
     [](Call& c) { Put16(c.block, 0, 44); }},
    {"ATA buffered block shorter than its header", AtaBufferedReadDmaExt,
     [](Call& c) { c.blockSize = 39; }},
    {"ATA buffered with both data-in and data-out", AtaBufferedReadDmaExt,
     [](Call& c) { Put16(c.block, 2, 0x02 | 0x04); }},
    {"ATA buffered data reaching past the block", AtaBufferedReadDmaExt,
     [](Call& c) { Put32(c.block, 8, 513); }},
    {"ATA buffered data offset past the block", AtaBufferedReadDmaExt,
     [](Call& c) { Put32(c.block, 20, 0x1000); }},
    {"ATA buffered data overlapping the header", AtaBufferedReadDmaExt,
     [](Call& c) { Put32(c.block, 20, 8); }},
    {"ATA buffered length that wraps round", AtaBufferedReadDmaExt,
     [](Call& c) { Put32(c.block, 8, 0xFFFFFFF0); }},

    {"ATA direct block longer than 40", AtaDirectWrite, [](Call& c) { c.block.resize(44); }},
    {"ATA direct length field not 40", AtaDirectWrite, [](Call& c) { Put16(c.block, 0, 0); }},
    {"ATA direct with both data-in and data-out", AtaDirectWrite,
     [](Call& c) { Put16(c.block, 2, 0x07); }},
    {"ATA direct data without a buffer", AtaDirectWrite, [](Call& c) { c.giveSide = false; }},
    {"ATA direct buffer shorter than the length", AtaDirectWrite,
     [](Call& c) { c.sideCapacity = 511; }},
    {"ATA direct address naming another buffer", AtaDirectWrite,
     [](Call& c) { c.addressField = AddressLow32(c.side.data()) + 512; }},

    {"SCSI buffered length field not 44", ScsiBufferedIdentify,
     [](Call& c) { Put16(c.block, 0, 40); }},
    {"SCSI buffered CDB length 11", ScsiBufferedIdentify, [](Call& c) { c.block[6] = 11; }},
    {"SCSI buffered CDB length 0", ScsiBufferedIdentify, [](Call& c) { c.block[6] = 0; }},
    {"SCSI buffered direction code 3", ScsiBufferedIdentify, [](Call& c) { c.block[8] = 3; }},
    {"SCSI buffered data reaching past the block", ScsiBufferedIdentify,
     [](Call& c) { Put32(c.block, 12, 16385); }},
    {"SCSI buffered data overlapping the header", ScsiBufferedIdentify,
     [](Call& c) { Put32(c.block, 20, 0); }},
    {"SCSI buffered sense area past the block", ScsiBufferedIdentify,
     [](Call& c) { Put32(c.block, 24, 16480); }},
    {"SCSI buffered sense area overlapping the header", ScsiBufferedIdentify,
     [](Call& c) { Put32(c.block, 24, 20); }},
    {"SCSI buffered block shorter than its header", ScsiBufferedIdentify,
     [](Call& c) { c.blockSize = 43; }},

    {"SCSI direct data without a buffer", ScsiDirectWrite, [](Call& c) { c.giveSide = false; }},
    {"SCSI direct buffer shorter than the length", ScsiDirectWrite,
     [](Call& c) { c.sideCapacity = 1000; }},
    {"SCSI direct address naming another buffer", ScsiDirectWrite,
     [](Call& c) { c.addressField = 0x1000; }},
    {"SCSI direct sense area past the block", ScsiDirectWrite, [](Call& c) { c.block[7] = 65; }},

    {"miniport block shorter than its header", CmdIdeRead48, [](Call& c) { c.blockSize = 27; }},
    {"miniport header length not 28", CmdIdeRead48, [](Call& c) { Put32(c.block, 0, 24); }},
    {"miniport with an unknown signature", CmdIdeRead48,
     [](Call& c) { std::memcpy(c.block.data() + 4, "SCSIDISK", 8); }, ERROR_INVALID_FUNCTION},
    {"CMD_IDE with another control code", CmdIdeRead48,
     [](Call& c) { Put32(c.block, 16, 0x1B0501); }, ERROR_INVALID_FUNCTION},
    {"CMD_IDE with both data directions", CmdIdeRead48, [](Call& c) { Put16(c.block, 30, 1 | 2); }},
    {"CMD_IDE data reaching past the block", CmdIdeRead48,
     [](Call& c) { c.block.resize(72 + 256); }},
    {"CMD_IDE data length beyond the declared length", CmdIdeRead48,
     [](Call& c) { Put32(c.block, 36, 513); }},
    {"CMD_IDE data offset inside the command block", CmdIdeRead48,
     [](Call& c) { Put32(c.block, 40, 16); }},
    {"CMD_IDE block shorter than the request", CmdIdeRead48, [](Call& c) { c.blockSize = 71; }},
    {"LSILOGIC with both data directions", LsiIdentify, [](Call& c) { c.block[44] = 0x18; }},
    {"LSILOGIC CDB length 0", LsiIdentify, [](Call& c) { c.block[34] = 0; }},
    {"LSILOGIC data reaching past the block", LsiIdentify,
     [](Call& c) { Put32(c.block, 48, 513); }},
    {"LSILOGIC block shorter than the request", LsiIdentify, [](Call& c) { c.blockSize = 187; }},
    {"LSILOGIC sense address elsewhere", LsiIdentify,
     [](Call& c) { c.addressField = AddressLow32(c.block.data() + 188); }},
};

// Leaves out the blanks and other signs instead of replacing them, so "SCSI buffered CDB length 0"
// becomes SCSIbufferedCDBlength0. Two rows must still differ in their letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryControl, MalformedBlock, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The size claims a full 40-byte block, so the size check alone would pass; the pointer has to be
// tested before the length field is read.
TEST(NullBlock, IsRefusedForAPassThroughControl) {
    ScriptedDevice drive;
    std::uint32_t error = 0, returned = 0;
    EXPECT_FALSE(DispatchIoControl(drive, IOCTL_ATA_PASS_THROUGH, nullptr, 40, &returned, nullptr,
                                   0, error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(drive.Commands(), 0);
}

// ---------------------------------------------------------------------------------------------
// Failures and other controls

TEST(DeviceFailure, ADrivesFailedCallLeavesTheBlockAsItWasAndPassesTheErrorOn) {
    ScriptedDevice drive;
    drive.failWith = ERROR_SEM_TIMEOUT;
    Call call = AtaBufferedReadDmaExt();
    const Bytes before = call.block;
    EXPECT_FALSE(call.Run(drive));
    EXPECT_EQ(call.error, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(call.bytesReturned, 0u);
    EXPECT_EQ(call.block, before);
}

TEST(OtherControls, GoToTheDevicesHandlerWhichByDefaultDoesNotKnowThem) {
    ScriptedDevice drive;
    Bytes block(24);
    // Starts at 7 to show that the dispatcher resets the count even when nobody handles the
    // control.
    std::uint32_t error = 0, returned = 7;
    EXPECT_FALSE(DispatchIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY, block.data(), 24,
                                   &returned, nullptr, 0, error));
    EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
    EXPECT_EQ(returned, 0u);
    // The observer is told about controls outside the pass-through group as well.
    ASSERT_EQ(drive.observed.size(), 1u);
    EXPECT_EQ(drive.observed[0].controlCode, 0x70000u);
}

TEST(OtherControls, AnAnsweringHandlerSetsTheBytesReturned) {
    // Answers one control and inherits the rest from ScriptedDevice. It is a local type because no
    // other test needs a drive with a handler.
    struct GeometryDevice : ScriptedDevice {
        bool OtherIoControl(std::uint32_t code, void* block, std::uint32_t size,
                            std::uint32_t* bytes, std::uint32_t&) override {
            // The size is checked before the block is touched, and returning false declines the
            // control.
            if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY || size < 24) return false;
            static_cast<std::uint8_t*>(block)[0] = 0x99;
            *bytes = 24;
            return true;
        }
    } drive;
    Bytes block(24);
    std::uint32_t error = 0, returned = 0;
    EXPECT_TRUE(DispatchIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY, block.data(), 24, &returned,
                                  nullptr, 0, error));
    // The mark proves that the handler was given the caller's block itself, and the count of 24
    // that its own value is passed on unchanged.
    EXPECT_EQ(block[0], 0x99);
    EXPECT_EQ(returned, 24u);
}

}  // namespace
