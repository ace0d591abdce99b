// The simulated drive answers as a drive and its driver would: IDENTIFY with the fields the
// system reads, data kept on its image, every malformed request refused with the ATA error a
// real drive gives, SAT translation with sense data in both formats, injected faults, and
// the controls each bus answers. Requests are built by hand and run on a device opened from the
// machine, or sent as raw blocks through the platform's IoControl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::FaultSpec;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using Bytes = std::vector<std::uint8_t>;

// A 1 GiB Korvane SSD (2,097,152 sectors, the last one 0x1FFFFF) with a known identity.
constexpr char kOneSsd[] = R"({
  "disks": [ { "drive": {
    "model": "KORVANE SSD 256GB", "serial": "K123", "firmware": "W1X01100",
    "additionalId": "AB1", "wwn": "5002538153B1A0D3", "sectors": 2097152 } } ]
})";

// One ATA command as the ATA pass-through carries it.
class Command {
  public:
    // A new command carries no data and is not marked 48-bit. The setters fill in the rest and
    // each returns the same object, so calls chain. They write fields without checking them, which
    // lets a test build a request that contradicts itself.
    explicit Command(std::uint8_t code, std::uint32_t control = IOCTL_ATA_PASS_THROUGH_DIRECT) {
        request.controlCode = control;
        request.current[kCommand] = code;
    }
    // Bits 0-23 go into the three LBA registers and bits 24-27 into the low half of the device
    // register, beside the 0x40 LBA flag. LBA 0x0200000 gives low 0x00, mid 0x00, high 0x20 and
    // device 0x40.
    Command& Lba28(std::uint32_t lba) {
        request.current[kLbaLow] = static_cast<std::uint8_t>(lba);
        request.current[kLbaMid] = static_cast<std::uint8_t>(lba >> 8);
        request.current[kLbaHigh] = static_cast<std::uint8_t>(lba >> 16);
        request.current[kDevice] = static_cast<std::uint8_t>(0x40 | ((lba >> 24) & 0x0F));
        return *this;
    }
    // The low 24 bits go into the current registers and bits 24-47 into the previous ones. LBA
    // 0x01000010 becomes current 0x10, 0x00, 0x00 and previous 0x01, 0x00, 0x00. Setting lba48
    // here is what marks the command as 48-bit.
    Command& Lba48(std::uint64_t lba) {
        // The mask keeps bits 24-27 out of the device register, because in this form they belong
        // in the previous LBA low register.
        Lba28(static_cast<std::uint32_t>(lba & 0xFFFFFF));
        request.current[kDevice] = 0x40;
        request.previous[kLbaLow] = static_cast<std::uint8_t>(lba >> 24);
        request.previous[kLbaMid] = static_cast<std::uint8_t>(lba >> 32);
        request.previous[kLbaHigh] = static_cast<std::uint8_t>(lba >> 40);
        request.lba48 = true;
        return *this;
    }
    // The high byte matters to 48-bit commands alone. A count of zero stands for the largest
    // transfer, not for an empty one: 256 sectors in the 28-bit form and 65,536 in the 48-bit
    // form.
    Command& Count(std::uint16_t count) {
        request.current[kCount] = static_cast<std::uint8_t>(count);
        request.previous[kCount] = static_cast<std::uint8_t>(count >> 8);
        return *this;
    }
    // Call this after Lba28 or Lba48, because both of them overwrite the device register.
    Command& Device(std::uint8_t value) {
        request.current[kDevice] = value;
        return *this;
    }
    // The request borrows the vector's memory. The vector must outlive the call and must not be
    // resized in between. Copying a Command copies the pointer, so data still lands in the test's
    // own buffer.
    Command& In(Bytes& buffer) {
        request.direction = DataDirection::In;
        request.length = static_cast<std::uint32_t>(buffer.size());
        request.data = buffer.data();
        return *this;
    }
    Command& Out(Bytes& buffer) {
        request.direction = DataDirection::Out;
        request.length = static_cast<std::uint32_t>(buffer.size());
        request.data = buffer.data();
        return *this;
    }
    // The transfer mode is stated separately from the command code, so the two can disagree. The
    // drive refuses READ DMA EXT (0x25) without this flag and READ SECTORS EXT (0x24) with it.
    Command& Dma(bool dma = true) {
        request.dma = dma;
        return *this;
    }
    // Call this after Lba48, which sets the mark. The previous registers keep their values, so the
    // test can see whether the drive ignores them.
    Command& Unmarked48() {
        request.lba48 = false;
        return *this;
    }
    // Public so that tests which expect the call itself to fail can pass the request straight to
    // ExecuteAta instead of going through Run.
    AtaRequest request;
};

// Makes test data in which neighbouring sectors differ.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // Over one sector i * 7 advances by 3,584, which is 14 x 256, so that term alone would repeat
    // in every sector. Adding i >> 9 shifts each sector by one: with seed 3, byte 0 is 3 and byte
    // 512 is 4. A transfer that mixes up sectors therefore shows.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

// Returns the bytes in stored order without undoing the IDENTIFY byte swap, which is why the
// expected strings below look scrambled. The range must lie inside the block, as nothing checks
// it.
std::string Text(const Bytes& bytes, std::size_t offset, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, length);
}

// IDENTIFY words are stored low byte first, so word 217 is made of bytes 434 (low) and 435 (high).
std::uint16_t Word(const Bytes& block, int word) {
    return static_cast<std::uint16_t>(block[2 * word] | block[2 * word + 1] << 8);
}

// Shared steps for talking to a simulated disk. A test first loads a machine description, then
// opens a disk of it, then sends commands through Run or Identify.
class SimDriveTest : public testsupport::SimMachineFixture {
  protected:
    // Access defaults to read and write because the pass-through controls are refused on a handle
    // opened for reading alone.
    std::unique_ptr<platform::Device> Open(int disk = 0,
                                           std::uint32_t access = GENERIC_READ | GENERIC_WRITE) {
        std::uint32_t error = 0;
        auto device = Machine().Open("\\\\.\\PhysicalDrive" + std::to_string(disk), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, error);
        EXPECT_NE(device, nullptr) << "open failed with " << error;
        return device;
    }

    // Separates two kinds of failure. The expectation here covers the control call, which must
    // succeed even when the drive rejects the command; the drive's own verdict comes back in the
    // result registers for the test to check. The command is taken by value, so entries of a const
    // table can be passed.
    AtaResult Run(platform::Device& device, Command command) {
        AtaResult result;
        std::uint32_t error = 0;
        EXPECT_TRUE(device.ExecuteAta(command.request, result, error)) << "call failed " << error;
        return result;
    }

    // Also serves as a check by itself: tests that call it and drop the block rely on the status
    // expectation inside.
    Bytes Identify(platform::Device& device) {
        Bytes block(512, 0);
        AtaResult result = Run(device, Command(0xEC).In(block));
        // On return the command slot holds the ATA status and the features slot holds the error
        // register. 0x50 is the status of a command that ended without error.
        EXPECT_EQ(result.current[kCommand], 0x50);
        return block;
    }
};

// ---------------------------------------------------------------------------------------------
// IDENTIFY DEVICE

TEST_F(SimDriveTest, IdentifyCarriesTheTextFieldsWordSwappedAndBlankPadded) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    Bytes block = Identify(*device);

    // ATA stores text with the two characters of each word swapped, so "K123" is kept as "1K32"
    // and the rest of the 20 bytes is blanks. The model has 17 characters, so its final "B" is
    // paired with a blank and appears as " B".
    EXPECT_EQ(Text(block, 20, 20), "1K32                ");
    EXPECT_EQ(Text(block, 46, 8), "1W0X1100");
    EXPECT_EQ(Text(block, 54, 40), "OKVRNA ESS D52G6 B                      ");
    EXPECT_EQ(Text(block, 340, 8), "BA 1    ");
}

// Numbers are checked as raw bytes where they span several words, so that both the byte order and
// the word order are pinned down.
TEST_F(SimDriveTest, IdentifyCarriesCapacityFeatureWordsWwnAndRotation) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"drive":{
        "wwn": "5002538153B1A0D3", "sectors": 500118192, "rotationRate": 1,
        "security": {"supported": true, "enabled": true}}}]})"),
              nullptr);
    auto device = Open();
    Bytes block = Identify(*device);

    EXPECT_EQ(Bytes(block.begin() + 0, block.begin() + 2), (Bytes{0x40, 0x00}));
    // Words 100-103 hold the 48-bit sector count, lowest word first: 500,118,192 is 0x1DCF32B0,
    // stored as B0 32 CF 1D.
    EXPECT_EQ(Bytes(block.begin() + 200, block.begin() + 208),
              (Bytes{0xB0, 0x32, 0xCF, 0x1D, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Word(block, 82) & 0x0002, 0x0002) << "security feature set supported";
    // The top two bits of word 83 must read 01 for the word to count as valid, so the mask takes
    // in bit 15, which has to be clear, as well as bit 14 and the 48-bit flag 0x0400.
    EXPECT_EQ(Word(block, 83) & 0xC400, 0x4400) << "48-bit supported, word valid";
    EXPECT_EQ(Word(block, 85) & 0x0002, 0x0002) << "security enabled";
    // The WWN runs the other way from the capacity: its highest word comes first, though each word
    // is still stored low byte first. 0x5002 becomes 02 50 and 0xA0D3 becomes D3 A0.
    EXPECT_EQ(Bytes(block.begin() + 216, block.begin() + 224),
              (Bytes{0x02, 0x50, 0x81, 0x53, 0xB1, 0x53, 0xD3, 0xA0}));
    // Bit 0 says security is supported and bit 1 that it is enabled, which together give 0x0003.
    EXPECT_EQ(Word(block, 128), 0x0003);
    // A rotation rate of 1 is the ATA value for a non-rotating drive, not a speed.
    EXPECT_EQ(Word(block, 217), 1);
}

// Word 255 holds the signature 0xA5 in its low byte and the checksum in its high byte, byte 511.
// The checksum brings the sum of all 512 bytes to a multiple of 256: if the first 511 bytes sum to
// 0x37 in the low byte, it must be 0xC9.
TEST_F(SimDriveTest, IdentifyEndsWithTheIntegritySignatureAndAChecksumThatZeroesTheSum) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    Bytes block = Identify(*device);

    EXPECT_EQ(block[510], 0xA5);
    unsigned sum = 0;
    for (std::uint8_t b : block) sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

TEST_F(SimDriveTest, IdentifyWithoutIntegrityLeavesWord255Zero) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"drive":{"integrity": false}}]})"), nullptr);
    auto device = Open();
    Bytes block = Identify(*device);
    // Both bytes must be zero. A leftover 0xA5 would tell a reader that the block has a checksum
    // to verify.
    EXPECT_EQ(block[510], 0x00);
    EXPECT_EQ(block[511], 0x00);
}

// The 28-bit capacity sits in words 60-61 (bytes 120-123) and the 48-bit one in words 100-103. A
// drive without 48-bit addressing must leave the second field zero and clear bit 0x0400 of word
// 83.
TEST_F(SimDriveTest, DriveWithout48BitAddressingReportsOnlyThe28BitCapacity) {
    ASSERT_NE(UseMachineText(
                  R"({"disks":[{"drive":{"kind":"other","lba48":false,"sectors":250069680}}]})"),
              nullptr);
    auto device = Open();
    Bytes block = Identify(*device);
    // 250,069,680 = 0x0EE7C2B0
    EXPECT_EQ(Bytes(block.begin() + 120, block.begin() + 124), (Bytes{0xB0, 0xC2, 0xE7, 0x0E}));
    EXPECT_EQ(Word(block, 83) & 0x0400, 0);
    EXPECT_EQ(Bytes(block.begin() + 200, block.begin() + 208), Bytes(8, 0));
    EXPECT_EQ(Word(block, 217), 7200) << "an other-brand drive defaults to a spinning disk";
}

// The 28-bit field stops at 0x0FFFFFFF, or 268,435,455 sectors. A drive of 500,118,192 sectors
// reports that limit instead of a truncated count, and readers must take the real size from words
// 100-103.
TEST_F(SimDriveTest, DriveBeyond28BitsCapsWords60And61) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"drive":{"sectors":500118192}}]})"), nullptr);
    auto device = Open();
    Bytes block = Identify(*device);
    EXPECT_EQ(Bytes(block.begin() + 120, block.begin() + 124), (Bytes{0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST_F(SimDriveTest, EachSecurityStateSetsItsBitOfWord128) {
    struct Case {
        const char* field;
        std::uint16_t bit;
    };
    // Each bit is written out as a literal, so the table does not depend on constants used by the
    // drive.
    const Case cases[] = {{"enabled", 0x0002},       {"locked", 0x0004},
                          {"frozen", 0x0008},        {"countExpired", 0x0010},
                          {"enhancedErase", 0x0020}, {"levelMaximum", 0x0100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A new machine is loaded in every round, so a bit set by one case cannot carry over into
        // the next.
        ASSERT_NE(UseMachineText(std::string(R"({"disks":[{"drive":{"security":{")") + c.field +
                                 R"(": true}}}]})"),
                  nullptr);
        auto device = Open();
        // Bit 0, security supported, is expected in each case although the description names just
        // one field. "locked" alone therefore gives 0x0001 | 0x0004 = 0x0005.
        EXPECT_EQ(Word(Identify(*device), 128), 0x0001 | c.bit);
    }
}

// Overrides replace whole words of the finished block. The sum can still come to zero only if the
// checksum is worked out after they are applied.
TEST_F(SimDriveTest, RawWordOverridesKeepTheChecksumValid) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"drive":{"identifyWords":{"217": 7200, "0": 4}}}]})"),
              nullptr);
    auto device = Open();
    Bytes block = Identify(*device);
    EXPECT_EQ(Word(block, 217), 7200);
    EXPECT_EQ(Word(block, 0), 4);
    unsigned sum = 0;
    for (std::uint8_t b : block) sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

// ---------------------------------------------------------------------------------------------
// Requests the drive refuses

TEST_F(SimDriveTest, MalformedRequestsAreAbortedWithStatus41AndError04) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    // The table below keeps pointers into these buffers, so they have to be declared before it and
    // stay in place until the loop ends.
    Bytes one(512), two(1024), half(256);

    struct Case {
        const char* what;
        Command command;
    };
    // Each row is close to a valid request and breaks one rule. For instance, count 2 needs 1,024
    // bytes but gets 512, and device 0xA0 is set after Lba28 so that it clears the 0x40 LBA flag.
    const Case cases[] = {
        {"unknown command", Command(0xB0).In(one)},
        {"read with data-out", Command(0x25).Lba48(0).Count(2).Out(two).Dma()},
        {"read whose length is not count x 512", Command(0x25).Lba48(0).Count(2).In(one).Dma()},
        {"DMA command without the DMA flag", Command(0x25).Lba48(0).Count(2).In(two)},
        {"PIO command with the DMA flag", Command(0x24).Lba48(0).Count(2).In(two).Dma()},
        {"LBA command without the LBA bit",
         Command(0xC8).Lba28(0).Count(2).In(two).Dma().Device(0xA0)},
        {"IDENTIFY with 256 bytes", Command(0xEC).In(half)},
        {"IDENTIFY with data-out", Command(0xEC).Out(one)},
        {"non-data command with data-in", Command(0xE7).In(one)},
        {"write without data", Command(0x35).Lba48(0).Count(1).Dma()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaResult result = Run(*device, c.command);
        // Status 0x41 is device ready (0x40) plus error (0x01), and error 0x04 is the ATA abort
        // bit. All rows run on one open device, so a refusal must not disturb the command after
        // it.
        EXPECT_EQ(result.current[kCommand], 0x41);
        EXPECT_EQ(result.current[kFeatures], 0x04);
        EXPECT_EQ(result.transferred, 0u);
    }
}

TEST_F(SimDriveTest, RefusedReadLeavesTheCallersBufferUntouched) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    // The buffer starts with a non-zero fill so that a stray write of zeros would be noticed too.
    Bytes buffer(1024, 0xCF);
    Run(*device, Command(0x25).Lba48(0).Count(2).In(buffer));  // no DMA flag
    EXPECT_EQ(buffer, Bytes(1024, 0xCF));
}

TEST_F(SimDriveTest, The48BitCommandsAreAbortedOnADriveWithout48BitAddressing) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"drive":{"lba48":false,"sectors":1000}}]})"), nullptr);
    auto device = Open();
    Bytes one(512);
    for (std::uint8_t code : {0x25, 0x24}) {
        SCOPED_TRACE(code);
        // 0x25 is a DMA command and 0x24 a PIO one. The flag follows the code so that the missing
        // 48-bit support is the one reason left for the refusal.
        AtaResult result = Run(*device, Command(code).Lba48(0).Count(1).In(one).Dma(code == 0x25));
        EXPECT_EQ(result.current[kCommand], 0x41);
        EXPECT_EQ(result.current[kFeatures], 0x04);
    }
    AtaResult flush = Run(*device, Command(0xEA));
    EXPECT_EQ(flush.current[kCommand], 0x41);
    // The 28-bit read on the same drive must still work, which shows that the refusals above
    // concern the command and not the drive's state.
    AtaResult read28 = Run(*device, Command(0xC8).Lba28(0).Count(1).In(one).Dma());
    EXPECT_EQ(read28.current[kCommand], 0x50);
}

TEST_F(SimDriveTest, ReadPastTheEndFailsWithIdnfNamingTheFirstMissingSector) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    Bytes two(1024, 0xCF);

    // The read starts on the last sector and asks for one more, so the first missing sector is
    // 0x200000.
    AtaResult result = Run(*device, Command(0x25).Lba48(0x1FFFFF).Count(2).In(two).Dma());
    // Register order is error, count, LBA low, mid, high, device, status, reserved. Error 0x10 is
    // IDNF, the count is echoed, and the LBA registers name sector 0x200000: low 0x00, mid 0x00,
    // high 0x20.
    const std::uint8_t current[8] = {0x10, 0x02, 0x00, 0x00, 0x20, 0x40, 0x41, 0x00};
    const std::uint8_t previous[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(result.current, current, 8));
    EXPECT_EQ(0, std::memcmp(result.previous, previous, 8));
    // The first of the two sectors exists, yet it is not delivered either: the range is refused as
    // a whole.
    EXPECT_EQ(two, Bytes(1024, 0xCF));

    Bytes one(512);
    // The same limit in the 28-bit form, where the starting sector itself is the first one
    // missing.
    AtaResult read28 = Run(*device, Command(0xC8).Lba28(0x0200000).Count(1).In(one).Dma());
    const std::uint8_t current28[8] = {0x10, 0x01, 0x00, 0x00, 0x20, 0x40, 0x41, 0x00};
    EXPECT_EQ(0, std::memcmp(read28.current, current28, 8));
}

TEST_F(SimDriveTest, LockedDriveAbortsMediaAccessButStillIdentifies) {
    ASSERT_NE(
        UseMachineText(R"({"disks":[{"drive":{"security":{"enabled":true,"locked":true}}}]})"),
        nullptr);
    auto device = Open();
    Bytes one(512);
    // Sector 0 exists, so the expected error is the abort bit 0x04, not the 0x10 of a missing
    // address.
    AtaResult read = Run(*device, Command(0x25).Lba48(0).Count(1).In(one).Dma());
    EXPECT_EQ(read.current[kCommand], 0x41);
    EXPECT_EQ(read.current[kFeatures], 0x04);
    EXPECT_EQ(Word(Identify(*device), 128) & 0x0004, 0x0004);
}

// ---------------------------------------------------------------------------------------------
// Data on the image

TEST_F(SimDriveTest, WrittenSectorsReadBackAndSuccessEchoesTheRegisters) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    Bytes data = Pattern(8 * 512, 3);
    // LBA 0x16789A has a different value in each of its three bytes, so registers put in the wrong
    // order would show up in the echo below.
    AtaResult write = Run(*device, Command(0x35).Lba48(0x16789A).Count(8).Out(data).Dma());
    EXPECT_EQ(write.current[kCommand], 0x50);
    EXPECT_EQ(write.transferred, 8u * 512);

    Bytes back(8 * 512, 0xCF);
    AtaResult read = Run(*device, Command(0x25).Lba48(0x16789A).Count(8).In(back).Dma());
    EXPECT_EQ(back, data);
    // After success the error register is zero, the count is still 8 and the LBA registers still
    // hold the starting sector: 0x9A, 0x78, 0x16. The address is not moved on to the last sector.
    const std::uint8_t current[8] = {0x00, 0x08, 0x9A, 0x78, 0x16, 0x40, 0x50, 0x00};
    EXPECT_EQ(0, std::memcmp(read.current, current, 8));
    EXPECT_EQ(read.transferred, 8u * 512);

    // Reading the image directly catches an offset mistake that the write and read commands might
    // share, since the two would then agree with each other. The image is addressed in bytes,
    // hence the factor of 512.
    Bytes onImage(8 * 512);
    ASSERT_TRUE(Machine().Disk(0)->Image().Read(0x16789AULL * 512, onImage.data(), onImage.size()));
    EXPECT_EQ(onImage, data);
}

TEST_F(SimDriveTest, EveryReadAndWriteCommandMovesItsSectors) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    struct Case {
        std::uint8_t write, read;
        bool ext, dma;
    };
    // The rows cover both address forms in both transfer modes: 28-bit DMA, 28-bit PIO, 48-bit PIO
    // and 48-bit DMA.
    const Case cases[] = {{0xCA, 0xC8, false, true},
                          {0x30, 0x20, false, false},
                          {0x34, 0x24, true, false},
                          {0x3D, 0x25, true, true}};
    std::uint32_t lba = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        // Using the write code as the seed gives each pair its own data. Together with the step of
        // 10 in the address, this keeps a write that does nothing from passing on the previous
        // pair's sectors.
        Bytes data = Pattern(3 * 512, c.write);
        Bytes back(3 * 512, 0);
        Command write(c.write), read(c.read);
        if (c.ext) {
            write.Lba48(lba);
            read.Lba48(lba);
        } else {
            write.Lba28(lba);
            read.Lba28(lba);
        }
        EXPECT_EQ(Run(*device, write.Count(3).Out(data).Dma(c.dma)).current[kCommand], 0x50);
        EXPECT_EQ(Run(*device, read.Count(3).In(back).Dma(c.dma)).current[kCommand], 0x50);
        EXPECT_EQ(back, data);
        // Three sectors are used per pair, so 5000-5002 and 5010-5012 do not overlap.
        lba += 10;
    }
}

TEST_F(SimDriveTest, CountZeroMeans256SectorsIn28BitAnd65536In48Bit) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    // Buffers must match the meaning of count zero, because a length that disagrees with the count
    // is refused: 256 x 512 = 131,072 bytes here and 65,536 x 512 = 33,554,432 below. Both ranges
    // fit in the drive's 2,097,152 sectors.
    Bytes sectors256(256 * 512);
    EXPECT_EQ(Run(*device, Command(0xC8).Lba28(0).Count(0).In(sectors256).Dma()).current[kCommand],
              0x50);
    Bytes sectors65536(65536 * 512);
    AtaResult big = Run(*device, Command(0x25).Lba48(0).Count(0).In(sectors65536).Dma());
    EXPECT_EQ(big.current[kCommand], 0x50);
    EXPECT_EQ(big.transferred, 65536u * 512);
}

TEST_F(SimDriveTest, A48BitCommandNotMarked48BitSeesItsPreviousRegistersAsZero) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    Bytes data = Pattern(512, 9);
    // This puts known data at sector 0x10, the address that remains once the previous registers
    // are read as zero.
    Run(*device, Command(0x35).Lba48(0x000010).Count(1).Out(data).Dma());

    // LBA 0x01000010 lies beyond this 1 GiB drive; unmarked, only its low 24 bits reach it.
    Bytes back(512, 0);
    AtaResult marked = Run(*device, Command(0x25).Lba48(0x01000010).Count(1).In(back).Dma());
    // Marked as 48-bit, the address is taken whole, so sector 0x01000010 is reported as not found
    // (0x10).
    EXPECT_EQ(marked.current[kFeatures], 0x10);
    AtaResult unmarked =
        Run(*device, Command(0x25).Lba48(0x01000010).Count(1).In(back).Dma().Unmarked48());
    EXPECT_EQ(unmarked.current[kCommand], 0x50);
    EXPECT_EQ(back, data);
    // The returned previous registers are zero as well, although the request carried 0x01 in one
    // of them.
    EXPECT_EQ(0, std::memcmp(unmarked.previous, Bytes(8, 0).data(), 8));
}

TEST_F(SimDriveTest, FlushCacheAndReadBufferSucceed) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    auto device = Open();
    EXPECT_EQ(Run(*device, Command(0xE7)).current[kCommand], 0x50);
    // Lba48 is used here for its 48-bit mark; a flush moves no sectors.
    EXPECT_EQ(Run(*device, Command(0xEA).Lba48(0)).current[kCommand], 0x50);

    Bytes page(512, 0);
    EXPECT_EQ(Run(*device, Command(0xE4).In(page)).current[kCommand], 0x50);
    EXPECT_EQ(Text(page, 0, 27), "SIMULATED DRIVE BUFFER PAGE");
    // Both values equal the low byte of their own position: 32 is 0x20 and 511 is 0x1FF, of which
    // 0xFF remains.
    EXPECT_EQ(page[32], 0x20);
    EXPECT_EQ(page[511], 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Injected faults

TEST_F(SimDriveTest, AtaErrorFaultHitsOnlyItsCommandAndOnlyItsFirstMatches) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"faults":[
        {"type":"ataError","command":"0x25","times":1,"status":"0x51","error":"0x40"}]}]})"),
              nullptr);
    auto device = Open();
    Bytes one(512);
    // IDENTIFY runs before the read to show that a command the fault does not name neither fails
    // nor uses up its single hit.
    Identify(*device);
    AtaResult first = Run(*device, Command(0x25).Lba48(0).Count(1).In(one).Dma());
    EXPECT_EQ(first.current[kCommand], 0x51);
    EXPECT_EQ(first.current[kFeatures], 0x40);
    // The same read again: with "times" at 1 the fault is spent, and the drive answers normally.
    AtaResult second = Run(*device, Command(0x25).Lba48(0).Count(1).In(one).Dma());
    EXPECT_EQ(second.current[kCommand], 0x50);
}

TEST_F(SimDriveTest, FaultLimitedToAnLbaRangeHitsOnlyCommandsTouchingIt) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"faults":[
        {"type":"ataError","firstLba":500,"lastLba":599}]}]})"),
              nullptr);
    auto device = Open();
    Bytes hundred(100 * 512);
    // The three reads probe the edges of 500-599. Sectors 400-499 stop just short of it, 401-500
    // touch its first sector, and 600-699 start just after it. One shared sector is enough to fail
    // the whole command.
    EXPECT_EQ(Run(*device, Command(0x25).Lba48(400).Count(100).In(hundred).Dma()).current[kCommand],
              0x50);
    EXPECT_EQ(Run(*device, Command(0x25).Lba48(401).Count(100).In(hundred).Dma()).current[kCommand],
              0x41);
    EXPECT_EQ(Run(*device, Command(0x25).Lba48(600).Count(100).In(hundred).Dma()).current[kCommand],
              0x50);
    // IDENTIFY addresses no sectors, so a fault tied to an LBA range must pass it by. The check is
    // inside the helper.
    Identify(*device);
}

TEST_F(SimDriveTest, DataMissingReportsSuccessButLeavesTheMarker) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    Machine().AddFault(0, MakeFault(FaultType::DataMissing));
    auto device = Open();
    Bytes block(512, 0);
    // The caller plants a marker before the call. With this fault the status and the byte count
    // both report success, so the surviving marker is the one sign that no data arrived.
    std::fill_n(block.begin(), 4, 0xCF);
    AtaResult result = Run(*device, Command(0xEC).In(block));
    EXPECT_EQ(result.current[kCommand], 0x50);
    EXPECT_EQ(result.transferred, 512u);
    Bytes expected(512, 0);
    std::fill_n(expected.begin(), 4, 0xCF);
    EXPECT_EQ(block, expected);
}

TEST_F(SimDriveTest, ShortDataMovesOnlyThePromisedBytes) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    FaultSpec fault = MakeFault(FaultType::ShortData);
    // The cut falls after byte 99. The firmware text at bytes 46-53 still arrives, while the bytes
    // from 100 on keep the caller's 0xEE.
    fault.bytes = 100;
    Machine().AddFault(0, fault);
    auto device = Open();
    Bytes block(512, 0xEE);
    AtaResult result = Run(*device, Command(0xEC).In(block));
    EXPECT_EQ(result.transferred, 100u);
    EXPECT_EQ(Text(block, 46, 8), "1W0X1100");
    EXPECT_EQ(block[99], 0x03) << "high byte of word 49, the last byte sent";
    EXPECT_EQ(block[100], 0xEE);
    EXPECT_EQ(block[511], 0xEE);
}

// Time is read from the machine's own clock before and after the command, so the delay is measured
// in simulated seconds.
TEST_F(SimDriveTest, DelayedCommandAnswersAfterItsSecondsOfVirtualTime) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"faults":[{"type":"delay","seconds":61}]}]})"), nullptr);
    auto device = Open();
    const std::int64_t before = Machine().NowNanoseconds();
    Bytes block(512);
    AtaResult result = Run(*device, Command(0xEC).In(block));
    const std::int64_t elapsed = Machine().NowNanoseconds() - before;
    EXPECT_EQ(result.current[kCommand], 0x50);
    EXPECT_GE(elapsed, 61'000'000'000);
    // The 10 ms of slack leaves room for the time the command itself may take on top of the delay.
    EXPECT_LT(elapsed, 61'010'000'000);
}

TEST_F(SimDriveTest, CallFailureFailsTheControlWithItsErrorAfterItsSeconds) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"faults":[
        {"type":"callFails","error":121,"seconds":5,"times":1}]}]})"),
              nullptr);
    auto device = Open();
    Bytes block(512, 0xCF);
    // The request is kept in a variable so that the very same one can be sent twice, first into
    // the fault and then past it.
    Command identify = Command(0xEC).In(block);
    AtaResult result;
    std::uint32_t error = 0;
    const std::int64_t before = Machine().NowNanoseconds();
    // ExecuteAta is called directly because Run expects the call to succeed. Here the control
    // itself fails, so there is no drive status to look at, just the Win32 error from the fault.
    EXPECT_FALSE(device->ExecuteAta(identify.request, result, error));
    EXPECT_EQ(error, 121u);
    // The time is compared exactly: the fault's five seconds pass and nothing is added for a
    // command.
    EXPECT_EQ(Machine().NowNanoseconds() - before, 5'000'000'000);
    EXPECT_EQ(block, Bytes(512, 0xCF));
    EXPECT_TRUE(device->ExecuteAta(identify.request, result, error));
}

TEST_F(SimDriveTest, BadChecksumSpoilsOnlyTheIntegrityByte) {
    ASSERT_NE(UseMachineText(R"({"disks":[{"faults":[{"type":"badChecksum","times":1}]}]})"),
              nullptr);
    auto device = Open();
    Bytes bad = Identify(*device);
    Bytes good = Identify(*device);
    EXPECT_EQ(bad[510], 0xA5);
    // The cast makes the difference wrap at 256, so a good checksum of 0xFF spoiled to 0x00 still
    // counts as a step of 1.
    EXPECT_EQ(static_cast<std::uint8_t>(bad[511] - good[511]), 1);
    EXPECT_TRUE(std::equal(bad.begin(), bad.begin() + 511, good.begin()));
}

// ---------------------------------------------------------------------------------------------
// The SCSI side: SAT and plain commands

class SatTest : public SimDriveTest {
  protected:
    // A command block with its own sense area. The request's pointers are left unset until
    // RunScsi, because this object is returned and copied by value and a pointer taken earlier
    // could refer to another copy's buffer. The 0xEE fill shows which sense bytes were really
    // written.
    struct Scsi {
        ScsiRequest request;
        Bytes sense = Bytes(32, 0xEE);
    };

    // The CDB length is taken from the number of bytes listed, so the list must be complete,
    // trailing zeros included: 12 bytes for operation 0xA1 and 16 for 0x85.
    static Scsi Cdb(std::initializer_list<std::uint8_t> bytes,
                    std::uint32_t control = IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        Scsi s;
        s.request.controlCode = control;
        s.request.cdbLength = static_cast<std::uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), s.request.cdb);
        return s;
    }

    // Connects the sense and data buffers just before the call. Without a data buffer the
    // direction argument is ignored and the request stays non-data. As with Run, the call must
    // succeed even if the command fails; the outcome is in the SCSI status and the sense bytes.
    ScsiResult RunScsi(platform::Device& device, Scsi& s, Bytes* data = nullptr,
                       DataDirection direction = DataDirection::None) {
        s.request.sense = s.sense.data();
        s.request.senseCapacity = static_cast<std::uint32_t>(s.sense.size());
        if (data != nullptr) {
            s.request.data = data->data();
            s.request.length = static_cast<std::uint32_t>(data->size());
            s.request.direction = direction;
        }
        ScsiResult result;
        std::uint32_t error = 0;
        EXPECT_TRUE(device.ExecuteScsi(s.request, result, error)) << "call failed " << error;
        return result;
    }

    // Returns the bytes the result says were written, leaving the rest of the fill out of
    // comparisons.
    Bytes Sense(const Scsi& s, const ScsiResult& result) {
        return Bytes(s.sense.begin(), s.sense.begin() + result.senseLength);
    }

    // Loads one USB disk whose bridge may or may not translate ATA commands and reports sense in
    // the chosen format. It returns void because gtest's ASSERT macros can be used only in
    // functions that do.
    void UseBridge(const char* senseFormat = "descriptor", bool sat = true) {
        ASSERT_NE(UseMachineText(std::string(R"({"disks":[{"bus":"usb","sat":)") +
                                 (sat ? "true" : "false") + R"(,"senseFormat":")" + senseFormat +
                                 R"(","drive":{"model":"KORVANE SSD 256GB","serial":"K123",
                                 "firmware":"W1X01100","sectors":2097152}}]})"),
                  nullptr);
    }
};

TEST_F(SatTest, IdentifyThroughAtaPassThrough12WithCountZeroReturnsTheBlock) {
    UseBridge();
    auto device = Open();
    // protocol 4 (PIO data-in), T_DIR 1, BYT_BLOK 1, T_LENGTH 2; every register zero.
    Scsi s = Cdb({0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00});
    // The block names the count register as its transfer length, and that register is zero, yet
    // the bridge must still move the full 512 bytes of an IDENTIFY.
    Bytes block(512, 0);
    ScsiResult result = RunScsi(*device, s, &block, DataDirection::In);
    EXPECT_EQ(result.status, 0x00);
    // A command that succeeds without asking for its registers returns no sense data.
    EXPECT_EQ(result.senseLength, 0u);
    EXPECT_EQ(result.transferred, 512u);
    EXPECT_EQ(Text(block, 46, 8), "1W0X1100");
    EXPECT_EQ(block[510], 0xA5);
}

TEST_F(SatTest, ReadDmaExtThroughAtaPassThrough16ReturnsTheSectors) {
    UseBridge();
    auto device = Open();
    Bytes data = Pattern(2 * 512, 0x41);
    // The sectors are placed on the image directly, so the read is tested without relying on any
    // write command.
    ASSERT_TRUE(Machine().Disk(0)->Image().Write(0x123456ULL * 512, data.data(), data.size()));
    // protocol 6 (DMA) with EXTEND; count 2 at LBA 0x123456.
    Scsi s = Cdb({0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x56, 0x00, 0x34, 0x00, 0x12,
                  0x40, 0x25, 0x00});
    Bytes back(2 * 512, 0);
    ScsiResult result = RunScsi(*device, s, &back, DataDirection::In);
    EXPECT_EQ(result.status, 0x00);
    EXPECT_EQ(back, data);

    // The record keeps the ATA request as the bridge decoded it. Byte 1 of the CDB is 0x0D:
    // protocol 6 in bits 1-4 gives the DMA flag, and bit 0, EXTEND, gives the 48-bit mark.
    auto records = Machine().Records(0);
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(records.back().satAta.has_value());
    EXPECT_TRUE(records.back().satAta->lba48);
    EXPECT_TRUE(records.back().satAta->dma);
}

TEST_F(SatTest, AtaErrorBecomesAbortedCommandWithTheRegistersInAStatusReturnDescriptor) {
    UseBridge("descriptor");
    auto device = Open();
    // The same read past the end as in the ATA test: two sectors from 0x1FFFFF, of which 0x200000
    // is missing.
    Scsi s = Cdb({0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x1F,
                  0x40, 0x25, 0x00});
    Bytes two(1024, 0xCF);
    ScsiResult result = RunScsi(*device, s, &two, DataDirection::In);
    EXPECT_EQ(result.status, 0x02);
    EXPECT_EQ(result.transferred, 0u);
    // In the header, 0x72 is descriptor format, 0x0B the aborted-command key and 0x0E the 14 bytes
    // that follow. The descriptor (type 0x09, length 0x0C) then gives the extend bit, error 0x10,
    // count 2, the LBA as high and low byte pairs ending in 0x20, device 0x40 and status 0x41.
    EXPECT_EQ(Sense(s, result), (Bytes{0x72, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E,  // header
                                       0x09, 0x0C, 0x01, 0x10, 0x00, 0x02, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x20, 0x40, 0x41}));
}

TEST_F(SatTest, AtaErrorInFixedFormatSenseUsesTheSatLayout) {
    UseBridge("fixed");
    auto device = Open();
    Scsi s = Cdb({0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x1F,
                  0x40, 0x25, 0x00});
    Bytes two(1024, 0xCF);
    ScsiResult result = RunScsi(*device, s, &two, DataDirection::In);
    EXPECT_EQ(result.status, 0x02);
    // Fixed format has no descriptor, so the registers go into fields with other uses. Bytes 3-6
    // hold error 0x10, status 0x41, device 0x40 and count 0x02. Byte 8 carries 0x80 for a 48-bit
    // command, and bytes 9-11 the LBA low, mid and high: 0x00, 0x00, 0x20.
    EXPECT_EQ(Sense(s, result), (Bytes{0xF0, 0x00, 0x0B, 0x10, 0x41, 0x40, 0x02, 0x0A, 0x80, 0x00,
                                       0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(SatTest, CheckConditionBitReturnsTheRegistersAsRecoveredErrorWithTheData) {
    UseBridge("descriptor");
    auto device = Open();
    // CK_COND set on a 12-byte IDENTIFY with device 0xA0.
    Scsi s = Cdb({0xA1, 0x08, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00});
    Bytes block(512, 0);
    ScsiResult result = RunScsi(*device, s, &block, DataDirection::In);
    // Check condition does not mean failure here. The status is just the way to return registers
    // on request, so the data must arrive in full beside it.
    EXPECT_EQ(result.status, 0x02);
    EXPECT_EQ(result.transferred, 512u);
    EXPECT_EQ(block[510], 0xA5);
    // Key 0x01 is recovered error, and the code 0x00/0x1D says that ATA registers are attached.
    // The extend byte is zero because the 12-byte block has no 48-bit form, and the last two bytes
    // are device 0xA0 and status 0x50.
    EXPECT_EQ(Sense(s, result),
              (Bytes{0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x50}));
}

TEST_F(SatTest, InconsistentPassThroughBlocksAreIllegalRequestsInvalidField) {
    UseBridge();
    auto device = Open();
    struct Case {
        const char* what;
        Scsi s;
        std::size_t length;
        DataDirection direction;
    };
    // Byte 2 of each block does most of the work: 0x08 is the direction bit, 0x04 counts in blocks
    // and the low two bits choose the length field. 0x0E is the valid form, 0x06 drops the
    // direction and 0x08 drops the length. The first row asks for two sectors with room for one.
    Case cases[] = {
        {"length disagrees with the count",
         Cdb({0x85, 0x0D, 0x0E, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0x40, 0x25, 0}), 512,
         DataDirection::In},
        {"PIO data-in with T_DIR to the device",
         Cdb({0xA1, 0x08, 0x06, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0}), 512, DataDirection::In},
        {"buffer direction against T_DIR", Cdb({0xA1, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0}),
         512, DataDirection::Out},
        {"data protocol without a transfer length",
         Cdb({0xA1, 0x08, 0x08, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0}), 512, DataDirection::In},
        {"non-data protocol with data", Cdb({0xA1, 0x06, 0x0E, 0, 0, 0, 0, 0, 0, 0xE7, 0, 0}), 512,
         DataDirection::In},
        {"reset protocol", Cdb({0xA1, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0, 0}), 0,
         DataDirection::None},
    };
    // The reference is not const because RunScsi fills in the request's pointers and the sense
    // bytes are read back from the same object.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(c.length, 0xCF);
        ScsiResult result = RunScsi(*device, c.s, c.length > 0 ? &data : nullptr, c.direction);
        EXPECT_EQ(result.status, 0x02);
        // Key 0x05 with code 0x24 means an invalid field in the CDB. The sense ends after its
        // 8-byte header, since no ATA command ran that could supply registers.
        EXPECT_EQ(Sense(c.s, result), (Bytes{0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}));
    }
    // A refused block may still be recorded, but no ATA request may have been decoded from it.
    const auto records = Machine().Records(0);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& r) {
        return r.satAta.has_value();
    })) << "no refused block reaches the drive";
}

TEST_F(SatTest, BridgeWithoutSatRefusesAtaPassThroughAsAnUnknownOperation) {
    UseBridge("descriptor", false);
    auto device = Open();
    Scsi s = Cdb({0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00});
    Bytes block(512, 0);
    ScsiResult result = RunScsi(*device, s, &block, DataDirection::In);
    EXPECT_EQ(result.status, 0x02);
    EXPECT_EQ(result.transferred, 0u);
    // Code 0x20 is an invalid operation code, unlike the 0x24 of a malformed block: this bridge
    // does not know the operation at all.
    EXPECT_EQ(Sense(s, result), (Bytes{0x72, 0x05, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(block, Bytes(512, 0));
}

TEST_F(SatTest, InquiryNamesTheTranslatorModelAndFirmwareTail) {
    UseBridge();
    auto device = Open();
    // The caller allows 0x60 = 96 bytes, but the answer is shorter. Byte 4 of it says 0x1F = 31
    // more bytes follow the first five, which makes 36.
    Scsi s = Cdb({0x12, 0x00, 0x00, 0x00, 0x60, 0x00});
    Bytes data(96, 0xCC);
    ScsiResult result = RunScsi(*device, s, &data, DataDirection::In);
    EXPECT_EQ(result.status, 0x00);
    EXPECT_EQ(result.transferred, 36u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), (Bytes{0x00, 0x00, 0x05, 0x02, 0x1F}));
    // The fields have fixed widths: 8 bytes for the vendor, 16 for the product and 4 for the
    // revision. The 17-character model loses its last letter, and the firmware "W1X01100" is cut
    // to its last four characters.
    EXPECT_EQ(Text(data, 8, 28), "ATA     KORVANE SSD 256G1100");
    EXPECT_EQ(data[36], 0xCC);
}

TEST_F(SatTest, ReadCapacityReportsTheLastLbaAnd512ByteBlocks) {
    UseBridge();
    auto device = Open();
    Scsi rc10 = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes data10(8, 0);
    EXPECT_EQ(RunScsi(*device, rc10, &data10, DataDirection::In).status, 0x00);
    // SCSI numbers are stored high byte first. The first four bytes are the last LBA, 0x1FFFFF,
    // not the sector count 0x200000; the next four are the block size, 0x200.
    EXPECT_EQ(data10, (Bytes{0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));

    // The longer form is chosen by service action 0x10 in byte 1, and bytes 10-13 allow 32 bytes
    // of answer.
    Scsi rc16 = Cdb({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20, 0, 0});
    // The non-zero fill proves that the zero bytes of the answer are really written.
    Bytes data16(32, 0xCC);
    EXPECT_EQ(RunScsi(*device, rc16, &data16, DataDirection::In).status, 0x00);
    // The last LBA takes 8 bytes here, so 0x1F FF FF ends at byte 7, and the block size follows in
    // bytes 8-11, which puts the 0x02 of 512 at byte 10.
    Bytes expected(32, 0);
    expected[5] = 0x1F;
    expected[6] = 0xFF;
    expected[7] = 0xFF;
    expected[10] = 0x02;
    EXPECT_EQ(data16, expected);

    Scsi tur = Cdb({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(RunScsi(*device, tur).status, 0x00);
}

TEST_F(SatTest, UnknownOperationIsIllegalRequestInvalidOpcodeInEitherFormat) {
    for (const char* format : {"descriptor", "fixed"}) {
        SCOPED_TRACE(format);
        UseBridge(format);
        auto device = Open();
        // An ordinary SCSI READ(10), which this bridge does not implement.
        Scsi s = Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
        Bytes data(512);
        ScsiResult result = RunScsi(*device, s, &data, DataDirection::In);
        EXPECT_EQ(result.status, 0x02);
        if (std::string(format) == "descriptor") {
            EXPECT_EQ(Sense(s, result), (Bytes{0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0}));
        } else {
            // The first byte is 0x70 rather than the 0xF0 seen with ATA errors, because the
            // information field holds no registers. The code 0x20 sits at byte 12 in this format.
            EXPECT_EQ(Sense(s, result), (Bytes{0x70, 0x00, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20,
                                               0x00, 0, 0, 0, 0}));
        }
    }
}

TEST_F(SatTest, SenseIsCutToTheCallersSenseArea) {
    UseBridge();
    auto device = Open();
    Scsi s = Cdb({0x85, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x1F,
                  0x40, 0x25, 0x00});
    // The whole answer would be 22 bytes, but the caller offers 10.
    s.sense = Bytes(10, 0xEE);
    Bytes two(1024);
    ScsiResult result = RunScsi(*device, s, &two, DataDirection::In);
    EXPECT_EQ(result.senseLength, 10u);
    // Byte 7 still announces 14 further bytes although two of them fit. A reader has to go by the
    // returned length and not by the header.
    EXPECT_EQ(s.sense, (Bytes{0x72, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C}));
}

TEST_F(SatTest, InjectedScsiStatusReplacesTheAnswer) {
    UseBridge();
    FaultSpec busy = MakeFault(FaultType::ScsiStatus);
    busy.status = 0x08;
    busy.sense = {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0x04, 0x01};
    // The fault matches the ATA command carried inside the block, 0xEC, and not the SCSI operation
    // 0xA1 around it.
    busy.command = 0xEC;
    busy.times = 1;
    Machine().AddFault(0, busy);
    auto device = Open();
    Scsi s = Cdb({0xA1, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00});
    Bytes block(512, 0);
    ScsiResult result = RunScsi(*device, s, &block, DataDirection::In);
    EXPECT_EQ(result.status, 0x08);
    // The injected sense is passed on byte for byte, at its own length of 14.
    EXPECT_EQ(Sense(s, result), busy.sense);
    EXPECT_EQ(block, Bytes(512, 0));
    // The same block is sent again once the fault's single hit is used up. The bridge must answer
    // it normally.
    EXPECT_EQ(RunScsi(*device, s, &block, DataDirection::In).status, 0x00);
}

TEST_F(SatTest, ReturnResponseProtocolGivesTheLastCommandsRegisters) {
    UseBridge();
    auto device = Open();
    // The flush has to come first, because the next block asks for the registers it leaves behind.
    // Byte 1 is 0x07: protocol 3, non-data, with EXTEND.
    Scsi flush = Cdb({0x85, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xEA, 0});
    EXPECT_EQ(RunScsi(*device, flush).status, 0x00);
    // Protocol 15 (0x1E >> 1) sends no command to the drive. Its own registers are all zero, so
    // the device 0x40, status 0x50 and extend bit expected below can come only from the flush.
    Scsi response = Cdb({0x85, 0x1E, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ScsiResult result = RunScsi(*device, response);
    EXPECT_EQ(result.status, 0x02);
    EXPECT_EQ(Sense(response, result),
              (Bytes{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x01,
                     0x00, 0,    0,    0,    0, 0, 0, 0,    0,    0x40, 0x50}));
}

// ---------------------------------------------------------------------------------------------
// Which controls each bus answers, and the handle's access

TEST_F(SimDriveTest, EachBusAnswersOnlyTheControlsOfItsDriver) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    // One row per disk of the "mixed" machine, saying which kinds of control its driver accepts.
    // This is about the control call itself, not about whether the command inside it succeeds.
    struct Case {
        int disk;
        const char* bus;
        bool ataPassThrough, idePassThrough, cmdIde, scsiPassThrough, lsiLogic;
    };
    const Case cases[] = {
        {0, "sata", true, true, false, true, false},  {1, "usb", false, false, false, true, false},
        {2, "scsi", false, false, true, true, false}, {3, "raid", false, false, false, true, true},
        {4, "ide", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        auto device = Open(c.disk);
        // Reports whether the driver took the control. A refusal must be Win32 error 1, invalid
        // function, so a call that fails for some other reason is not mistaken for an unsupported
        // control.
        auto ata = [&](std::uint32_t control) {
            Bytes block(512);
            Command identify = Command(0xEC, control).In(block);
            AtaResult result;
            std::uint32_t error = 0;
            bool ok = device->ExecuteAta(identify.request, result, error);
            if (!ok) {
                EXPECT_EQ(error, 1u);
            }
            return ok;
        };
        auto scsi = [&](std::uint32_t control) {
            // An INQUIRY without data or sense buffers is enough, because the SCSI status is not
            // examined here.
            ScsiRequest inquiry;
            inquiry.controlCode = control;
            inquiry.cdbLength = 6;
            inquiry.cdb[0] = 0x12;
            ScsiResult result;
            std::uint32_t error = 0;
            bool ok = device->ExecuteScsi(inquiry, result, error);
            if (!ok) {
                EXPECT_EQ(error, 1u);
            }
            return ok;
        };
        EXPECT_EQ(ata(IOCTL_ATA_PASS_THROUGH_DIRECT), c.ataPassThrough);
        EXPECT_EQ(ata(IOCTL_ATA_PASS_THROUGH), c.ataPassThrough);
        EXPECT_EQ(ata(IOCTL_IDE_PASS_THROUGH), c.idePassThrough);
        // The miniport control is shared by two interfaces under one code. Sent as an ATA request
        // it tests the CMD_IDE path, which the SCSI disk answers; sent as a SCSI request below it
        // tests the path that the RAID disk answers.
        EXPECT_EQ(ata(IOCTL_SCSI_MINIPORT), c.cmdIde);
        EXPECT_EQ(scsi(IOCTL_SCSI_PASS_THROUGH_DIRECT), c.scsiPassThrough);
        EXPECT_EQ(scsi(IOCTL_SCSI_MINIPORT), c.lsiLogic);
    }
}

TEST_F(SatTest, SatOnlyGetsThroughWhereTheDiskHasATranslator) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    struct Case {
        int disk;
        std::uint32_t control;
        std::uint8_t status;
    };
    // The call succeeds in every row, and the SCSI status tells whether the IDENTIFY got through.
    // Disk 3 is the telling case: the ordinary pass-through is refused with 0x02, while the same
    // block through the miniport control works.
    const Case cases[] = {{0, IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x00},
                          {1, IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x00},
                          {2, IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x02},
                          {3, IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x02},
                          {3, IOCTL_SCSI_MINIPORT, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        auto device = Open(c.disk);
        Scsi s = Cdb({0xA1, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0}, c.control);
        Bytes block(512);
        EXPECT_EQ(RunScsi(*device, s, &block, DataDirection::In).status, c.status);
    }
}

TEST_F(SimDriveTest, ReadOnlyHandleCannotSendPassThroughControls) {
    ASSERT_NE(UseMachineText(kOneSsd), nullptr);
    // The request is a valid IDENTIFY, so the handle's access is the one thing that can stop it.
    // Error 5 is access denied.
    auto device = Open(0, GENERIC_READ);
    Bytes block(512);
    Command identify = Command(0xEC).In(block);
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(device->ExecuteAta(identify.request, result, error));
    EXPECT_EQ(error, 5u);
}

TEST_F(SimDriveTest, AddressGeometryAndDeviceNumberDescribeTheDisk) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    auto device = Open(2);
    std::uint8_t address[8] = {};
    std::uint32_t returned = 0, error = 0;
    ASSERT_TRUE(device->OtherIoControl(IOCTL_SCSI_GET_ADDRESS, address, 8, &returned, error));
    EXPECT_EQ(returned, 8u);
    // The address is a 4-byte length of 8 followed by port 3, path 0, target 1 and LUN 0.
    EXPECT_EQ(Bytes(address, address + 8), (Bytes{8, 0, 0, 0, 3, 0, 1, 0}));

    // 976,773,168 sectors / (255 x 63) = 60,801 cylinders (0xED81).
    std::uint8_t geometry[24] = {};
    // The division leaves a remainder, which is dropped, so the geometry describes slightly less
    // than the disk's full size.
    ASSERT_TRUE(
        device->OtherIoControl(IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry, 24, &returned, error));
    // The fields are an 8-byte cylinder count, media type 12 (fixed disk), 255 tracks per
    // cylinder, 63 sectors per track and 512 bytes per sector, each stored low byte first.
    EXPECT_EQ(Bytes(geometry, geometry + 24),
              (Bytes{0x81, 0xED, 0, 0, 0,  0, 0, 0, 12,   0,    0, 0,
                     255,  0,    0, 0, 63, 0, 0, 0, 0x00, 0x02, 0, 0}));

    std::uint8_t number[12] = {};
    ASSERT_TRUE(
        device->OtherIoControl(IOCTL_STORAGE_GET_DEVICE_NUMBER, number, 12, &returned, error));
    // Device type 7 is a disk, followed by disk number 2 and partition 0, which stands for the
    // whole disk.
    EXPECT_EQ(Bytes(number, number + 12), (Bytes{7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    // An output area of 4 bytes cannot hold the 8-byte address. Error 122 is insufficient buffer,
    // kept apart from error 1 for a control the disk does not answer.
    EXPECT_FALSE(device->OtherIoControl(IOCTL_SCSI_GET_ADDRESS, address, 4, &returned, error));
    EXPECT_EQ(error, 122u);
    EXPECT_FALSE(device->OtherIoControl(0x2D0C10, address, 8, &returned, error));
    EXPECT_EQ(error, 1u);
}

// ---------------------------------------------------------------------------------------------
// End to end: raw request blocks through the platform layer

class SimEndToEndTest : public SimDriveTest {
  protected:
    // Opens through the platform's own CreateFile, so the machine must be loaded first. The caller
    // owns the handle and closes it at the end of the test.
    HANDLE OpenPath(const std::string& path) {
        HANDLE handle =
            CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
        return handle;
    }
};

TEST_F(SimEndToEndTest, AtaPassThroughDirectIdentifyReachesTheDriveByteForByte) {
    ASSERT_NE(UseMachine("korvane_sata"), nullptr);
    HANDLE handle = OpenPath("\\\\.\\PhysicalDrive0");
    Bytes data(512, 0);
    std::fill_n(data.begin(), 4, 0xCF);
    // The block uses the layout with a 4-byte buffer address, so it holds just the low half of the
    // pointer. The full pointer is handed to IoControl as a separate argument.
    const std::uint32_t address = AddressLow32(data.data());
    // The previous registers lie at bytes 24-31 and the current ones at bytes 32-39. The command
    // is the seventh register, so it sits at byte 38.
    Bytes block = {40,
                   0,
                   0x03,
                   0x00,
                   0,
                   0,
                   0,
                   0,  // length, flags: DRDY + data-in
                   0x00,
                   0x02,
                   0,
                   0,  // 512 bytes
                   60,
                   0,
                   0,
                   0,  // timeout
                   0,
                   0,
                   0,
                   0,  // reserved
                   static_cast<std::uint8_t>(address),
                   static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address >> 16),
                   static_cast<std::uint8_t>(address >> 24),
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,  // previous task file
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0xEC,
                   0};  // current: IDENTIFY DEVICE
    // A copy is needed because the call writes the returned registers over the block, while the
    // record must match what was sent.
    const Bytes sent = block;
    std::uint32_t returned = 0;
    ASSERT_TRUE(IoControl(handle, IOCTL_ATA_PASS_THROUGH_DIRECT, block.data(),
                          static_cast<std::uint32_t>(block.size()), &returned, data.data(),
                          static_cast<std::uint32_t>(data.size())));
    // The direct form returns the 40-byte block alone; the 512 data bytes travel through the
    // separate buffer and are not counted.
    EXPECT_EQ(returned, 40u);
    // The status comes back in the byte that held the command code.
    EXPECT_EQ(block[38], 0x50) << "status";
    EXPECT_EQ(Text(data, 54, 18), "OKVRNA ESS D52G6 B");
    EXPECT_EQ(Bytes(data.begin() + 216, data.begin() + 224),
              (Bytes{0x02, 0x50, 0x81, 0x53, 0xB1, 0x53, 0xD3, 0xA0}));

    auto records = Machine().Records(0);
    // There is one record and no more, so opening the disk must not leave any of its own.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].controlCode, IOCTL_ATA_PASS_THROUGH_DIRECT);
    EXPECT_EQ(records[0].block, sent);
    ASSERT_TRUE(records[0].ata.has_value());
    EXPECT_EQ(records[0].ata->current[kCommand], 0xEC);
    EXPECT_EQ(records[0].ata->direction, DataDirection::In);
    EXPECT_TRUE(records[0].ata->deviceReadyRequired);
    EXPECT_TRUE(records[0].succeeded);
    CloseHandle(handle);
}

TEST_F(SimEndToEndTest, WriteThroughBufferedAtaPassThroughRecordsTheFirstSectorSent) {
    ASSERT_NE(UseMachine("korvane_sata"), nullptr);
    HANDLE handle = OpenPath("\\\\.\\PhysicalDrive0");
    Bytes payload = Pattern(1024, 0x11);
    // In the buffered form the data travels in the same block. It starts at byte 44, as the header
    // says at byte 20, and the four bytes after the 40-byte header stay zero.
    Bytes block(44 + 1024, 0);
    const Bytes header = {40,   0,    0x1C, 0x00, 0,    0,    0,    0,  // flags: out + 48-bit + DMA
                          0x00, 0x04, 0,    0,    60,   0,    0,    0,
                          0,    0,    0,    0,    44,   0,    0,    0,   // data at 44
                          0,    0x00, 0x00, 0x00, 0x00, 0,    0,    0,   // previous
                          0,    0x02, 0x10, 0x00, 0x00, 0x40, 0x35, 0};  // WRITE DMA EXT, LBA 16
    std::copy(header.begin(), header.end(), block.begin());
    std::copy(payload.begin(), payload.end(), block.begin() + 44);
    std::uint32_t returned = 0;
    ASSERT_TRUE(IoControl(handle, IOCTL_ATA_PASS_THROUGH, block.data(),
                          static_cast<std::uint32_t>(block.size()), &returned));
    EXPECT_EQ(block[38], 0x50);

    auto records = Machine().Records(0);
    ASSERT_EQ(records.size(), 1u);
    // The record keeps the first sector of the data, 512 of the 1,024 bytes sent. The image check
    // that follows is what proves that both sectors were written, from byte 16 x 512 = 8,192.
    EXPECT_EQ(records[0].dataOut, Bytes(payload.begin(), payload.begin() + 512));
    Bytes onImage(1024);
    ASSERT_TRUE(Machine().Disk(0)->Image().Read(16 * 512, onImage.data(), onImage.size()));
    EXPECT_EQ(onImage, payload);
    CloseHandle(handle);
}

TEST_F(SimEndToEndTest, SatThroughScsiPassThroughDirectReachesTheBridgedDrive) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    // The disk is opened by its device interface path instead of its number, so this also covers
    // finding a disk under that kind of name.
    HANDLE handle = OpenPath(
        "\\\\?\\USBSTOR#DISK&VEN_KORVANE&PROD_SSD_64GB&REV_0110#0123456789AB&0#{53F56307-B6BF-"
        "11D0-94F2-00A0C91EFB8B}");
    Bytes data(512, 0);
    const std::uint32_t address = AddressLow32(data.data());
    // The block leaves room for the sense bytes: the structure takes 44 bytes, and the header
    // places 32 bytes of sense at offset 48, which end at byte 80. The CDB starts at byte 28, and
    // its last four bytes stay zero because a 12-byte command is sent.
    Bytes block(112, 0);
    const Bytes header = {44,
                          0,
                          0,
                          0,
                          0,
                          0,
                          12,
                          32,
                          1,
                          0,
                          0,
                          0,  // CDB 12, sense 32, data-in
                          0x00,
                          0x02,
                          0,
                          0,
                          60,
                          0,
                          0,
                          0,
                          static_cast<std::uint8_t>(address),
                          static_cast<std::uint8_t>(address >> 8),
                          static_cast<std::uint8_t>(address >> 16),
                          static_cast<std::uint8_t>(address >> 24),
                          48,
                          0,
                          0,
                          0,
                          0xA1,
                          0x08,
                          0x0E,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0xEC,
                          0,
                          0};
    std::copy(header.begin(), header.end(), block.begin());
    std::uint32_t returned = 0;
    ASSERT_TRUE(IoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, block.data(), 112, &returned,
                          data.data(), 512));
    EXPECT_EQ(block[2], 0x00) << "SCSI status";
    // This is the firmware "W1P01100" of the bridged drive with its bytes swapped, which shows
    // that the answer came from the drive behind the bridge.
    EXPECT_EQ(Text(data, 46, 8), "1W0P1100");
    CloseHandle(handle);
}

TEST_F(SimEndToEndTest, CmdIdeMiniportCarriesAReadToADiskOnAScsiBus) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    HANDLE handle = OpenPath("\\\\.\\PhysicalDrive2");
    Bytes pattern = Pattern(512, 0x77);
    // The data is planted at sector 7, so a read that ignored the address and returned sector 0
    // would not match.
    ASSERT_TRUE(Machine().Disk(2)->Image().Write(7 * 512, pattern.data(), 512));
    Bytes block(72 + 512, 0);
    // Two headers come one after the other: 28 bytes of miniport header with the signature
    // "CMD_IDE ", then 44 bytes of ATA request. The length 0x022C = 556 counts what follows the
    // first header. The data offset of 44 is relative to the second one, so the sector lands at
    // byte 28 + 44 = 72. Target 1 is the address this disk reports for itself.
    const Bytes
        head = {28,   0,    0,    0,    'C',  'M',  'D',  '_',  'I',  'D',
                'E',  ' ',  60,   0,    0,    0,    0x2C, 0x20, 0x04, 0x00,
                0,    0,    0,    0,    0x2C, 0x02, 0,    0,  // 44 + 512
                44,   0,    0x02, 0x00, 0,    1,    0,    0,  // data-in, path 0, target 1, lun 0
                0x00, 0x02, 0,    0,    44,   0,    0,    0,    0x00, 0x01,
                0x07, 0x00, 0x00, 0x40, 0xC8};  // READ DMA, LBA 7
    std::copy(head.begin(), head.end(), block.begin());
    std::uint32_t returned = 0;
    ASSERT_TRUE(IoControl(handle, IOCTL_SCSI_MINIPORT, block.data(),
                          static_cast<std::uint32_t>(block.size()), &returned));
    // The current registers begin at byte 28 + 16 = 44, and the status takes the place of the
    // command, six bytes further on.
    EXPECT_EQ(block[50], 0x50) << "status";
    EXPECT_EQ(Bytes(block.begin() + 72, block.end()), pattern);
    CloseHandle(handle);
}

TEST_F(SimEndToEndTest, UsbDiskRefusesAtaPassThroughWithInvalidFunction) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    HANDLE handle = OpenPath("\\\\.\\PhysicalDrive1");
    Bytes data(512);
    const std::uint32_t address = AddressLow32(data.data());
    // The same well-formed IDENTIFY block that a SATA disk accepts, so the refusal can be put down
    // to the bus.
    Bytes block = {40,
                   0,
                   0x03,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0x00,
                   0x02,
                   0,
                   0,
                   60,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   static_cast<std::uint8_t>(address),
                   static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address >> 16),
                   static_cast<std::uint8_t>(address >> 24),
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0xEC,
                   0};
    std::uint32_t returned = 0;
    EXPECT_FALSE(IoControl(handle, IOCTL_ATA_PASS_THROUGH_DIRECT, block.data(), 40, &returned,
                           data.data(), 512));
    // Error 1 means that the USB driver does not know the control. The call fails as a whole, so
    // no ATA status is returned to inspect.
    EXPECT_EQ(GetLastError(), 1u);
    CloseHandle(handle);
}

}  // namespace
