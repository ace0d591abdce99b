// The sector stamp the write tests leave and the read tests check, byte for byte.
#include "disklib/media_tests/sector_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "tests/support/fake_backend.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a copy, so a part of a sector can be compared with a literal Bytes value. The range
// isn't checked: from + count must not pass the end of bytes.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class SectorStampTest : public ::testing::Test {
  protected:
    // The declaration order matters: installed takes fake in its initializer, and device is built
    // while that backend is in place and destroyed before it is taken out.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
};

TEST_F(SectorStampTest, TheLbaTagAndTimeStandInTheirFieldsMostSignificantByteFirst) {
    // The fill EEh differs from the bytes expected in the stamp, so a byte left unwritten shows
    // up.
    Bytes sectors(2 * 512, 0xEE);
    StampFields fields;
    fields.stampLba = fields.stampTag = fields.stampTime = true;
    fields.tagValue = 0x1234;
    StampSectors(device, sectors.data(), 1024, 512, 74565, "0703140509007", fields);
    // LBA 74,565 is 12345h; the second sector is 12346h.
    EXPECT_EQ(Slice(sectors, 0, 8), (Bytes{0, 0, 0, 0, 0, 0x01, 0x23, 0x45}));
    EXPECT_EQ(Slice(sectors, 512, 8), (Bytes{0, 0, 0, 0, 0, 0x01, 0x23, 0x46}));
    EXPECT_EQ(Slice(sectors, 8, 4), (Bytes{0, 0, 0x12, 0x34}));
    // Thirteen characters and a closing zero fill bytes 12 to 25, so the pattern must start again
    // at 26: 26 + 486 = 512.
    EXPECT_EQ(Slice(sectors, 12, 14),
              (Bytes{'0', '7', '0', '3', '1', '4', '0', '5', '0', '9', '0', '0', '7', 0}));
    // Without the checksum flag the data pattern stays in the rest of the sector.
    EXPECT_EQ(Slice(sectors, 26, 486), Bytes(486, 0xEE));
}

TEST_F(SectorStampTest, TheChecksumIsTheWordSumOfTheFirst510BytesStoredLowByteFirst) {
    const struct {
        std::uint8_t fill;
        Bytes checksum;
    } cases[] = {
        {0x01, {0xFF, 0xFF}},  // 255 words of 0101h
        {0x02, {0xFE, 0xFF}},  // 255 words of 0202h pass 16 bits and wrap to FFFEh
        {0x00, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes sector(512, c.fill);
        StampFields fields;
        fields.checksum = true;
        StampSectors(device, sector.data(), 512, 512, 0, "", fields);
        // The cast to int makes a failure print the fill as a number; a uint8_t would come out as
        // a character.
        EXPECT_EQ(Slice(sector, 510, 2), c.checksum) << int{c.fill};
        EXPECT_EQ(Slice(sector, 0, 510), Bytes(510, c.fill));
    }
}

TEST_F(SectorStampTest, TheChecksumCoversTheStampAndTagAndTimeNeedTheLbaStamp) {
    Bytes sector(512, 0);
    StampFields fields;
    fields.stampLba = fields.checksum = true;
    StampSectors(device, sector.data(), 512, 512, 0x0102, "", fields);
    // The only non-zero word of the first 510 bytes is bytes 6-7, 01h 02h: 0201h.
    EXPECT_EQ(Slice(sector, 510, 2), (Bytes{0x01, 0x02}));

    // With stampLba off, neither the tag nor the time may be written, so all 512 bytes keep their
    // fill.
    Bytes untouched(512, 0x55);
    fields = StampFields{};
    fields.stampTag = fields.stampTime = true;
    fields.tagValue = 0x1234;
    StampSectors(device, untouched.data(), 512, 512, 7, "0703140509007", fields);
    EXPECT_EQ(untouched, Bytes(512, 0x55));
}

TEST_F(SectorStampTest, OnlyWholeSectorsOfACommandAreStamped) {
    Bytes sectors(1024 + 100, 0xAA);
    StampFields fields;
    fields.stampLba = true;
    // 1124 bytes hold two whole sectors and 100 bytes over. An LBA stamp would fit into that rest,
    // so the check below would notice one.
    StampSectors(device, sectors.data(), 1024 + 100, 512, 1, "", fields);
    EXPECT_EQ(Slice(sectors, 1024, 100), Bytes(100, 0xAA));
}

TEST(StampText, IsMonthDayHourMinuteSecondAndMilliseconds) {
    platform::SYSTEMTIME time;
    time.wYear = 2024;
    time.wMonth = 7;
    time.wDay = 3;
    time.wHour = 14;
    time.wMinute = 5;
    time.wSecond = 9;
    time.wMilliseconds = 7;
    // Two digits for each part and three for the milliseconds: 07 03 14 05 09 007. The year is
    // left out.
    EXPECT_EQ(StampText(time), "0703140509007");
    time.wMonth = 12;
    time.wDay = 31;
    time.wHour = 23;
    time.wMinute = 59;
    time.wSecond = 58;
    time.wMilliseconds = 999;
    EXPECT_EQ(StampText(time), "1231235958999");
}

TEST_F(SectorStampTest, TheChecksOfAReadCountEveryFailureOrStopAtTheFirst) {
    // Eight sectors read from LBA 100h; the third carries a wrong LBA and the fifth a wrong
    // checksum as well.
    Bytes sectors(8 * 512, 0x3C);
    StampFields fields;
    fields.stampLba = fields.stampTime = fields.checksum = true;
    StampSectors(device, sectors.data(), 4096, 512, 0x100, "0703140509007", fields);
    // Byte 7 is the lowest byte of the LBA, so the third sector now claims 112h instead of 102h.
    sectors[2 * 512 + 7] ^= 0x10;
    // The checksum is renewed over the changed bytes, so this sector fails the LBA check alone.
    device.AppendChecksum(sectors.data() + 2 * 512, 510);
    // Here the checksum is left stale, so the fifth sector fails both checks.
    sectors[4 * 512 + 7] ^= 0x10;

    CheckFlags flags;
    flags.checksum = flags.checkLba = true;
    CheckCounters counters;
    // The check stops at the third sector, so the errors of the fifth don't reach the counters.
    auto failure = CheckSectors(device, sectors.data(), 4096, 512, 0x100, flags, nullptr, counters);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->check, FailedCheck::Lba);
    EXPECT_EQ(CheckFailureLine(*failure, 0x100, ""),
              "Check Lba Error - Lba = 0x102 (Start Lba = 0x100)");
    EXPECT_EQ(CheckFailureResult(failure->check), 73);
    EXPECT_EQ(counters.lbaErrors, 1u);
    EXPECT_EQ(counters.checksumErrors, 0u);

    flags.continueOnError = true;
    counters = CheckCounters{};
    // With continueOnError the result is empty in spite of the errors, so a caller has to look at
    // the counters. They are reset above because they would otherwise start from the first run's
    // count.
    EXPECT_FALSE(CheckSectors(device, sectors.data(), 4096, 512, 0x100, flags, nullptr, counters));
    EXPECT_EQ(counters.lbaErrors, 2u);
    EXPECT_EQ(counters.checksumErrors, 1u);
}

TEST_F(SectorStampTest, TheTimeStampIsComparedOnlyWithTheLbaCheckAndAReplayedStep) {
    Bytes sector(512, 0);
    StampFields fields;
    fields.stampLba = fields.stampTime = true;
    // The sector gets a time one millisecond later than the one in written, so a real comparison
    // must fail.
    StampSectors(device, sector.data(), 512, 512, 9, "0703140509008", fields);
    const std::string written = "0703140509007";
    CheckCounters counters;
    CheckFlags flags;
    flags.checkTime = true;
    flags.checksum = false;
    // Without checkLba the differing time isn't looked at.
    EXPECT_FALSE(CheckSectors(device, sector.data(), 512, 512, 9, flags, &written, counters));
    flags.checkLba = true;
    // A null pointer means there is no written time to compare with, so this passes too.
    EXPECT_FALSE(CheckSectors(device, sector.data(), 512, 512, 9, flags, nullptr, counters));
    const auto failure =
        CheckSectors(device, sector.data(), 512, 512, 9, flags, &written, counters);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(CheckFailureLine(*failure, 9, written),
              "Check Time Stamp Error - Lba = 0x9 , Time[Write - Read] = [0703140509007 - "
              "0703140509008] (Start Lba = 0x9)");
    EXPECT_EQ(CheckFailureResult(failure->check), 121);
    // An empty stamp matches only a sector whose time field starts with a zero byte.
    const std::string empty;
    Bytes blank(512, 0);
    StampFields lbaOnly;
    lbaOnly.stampLba = true;
    StampSectors(device, blank.data(), 512, 512, 9, "", lbaOnly);
    EXPECT_FALSE(CheckSectors(device, blank.data(), 512, 512, 9, flags, &empty, counters));
    // This time field starts with the character '0' (30h), not a zero byte, so the empty stamp
    // doesn't match.
    EXPECT_TRUE(CheckSectors(device, sector.data(), 512, 512, 9, flags, &empty, counters));
}

TEST_F(SectorStampTest, LbasOfFourGigaSectorsAndMoreShowTheirLow32Bits) {
    // 100000003h loses its upper 32 bits in the line and shows as 0x3; the start LBA 100000000h
    // shows as 0x0.
    SectorCheckFailure failure{FailedCheck::Checksum, 0x100000003ull, {}};
    EXPECT_EQ(CheckFailureLine(failure, 0x100000000ull, ""),
              "CheckSum Compare Error - Lba = 0x3 (Start Lba = 0x0)");
    EXPECT_EQ(CheckFailureResult(FailedCheck::Checksum), 67);
}

}  // namespace
