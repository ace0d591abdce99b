// SMART attributes: the three SMART commands as the drive receives them, the rows built from the
// data and thresholds pages, the scaled raw texts, the listing in the reply log and the failure
// orders, against scripted drives and simulated ones.
#include "disklib/drive/smart_attributes.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "platform/sim/machine_config.h"
#include "tests/support/comma_locale.h"
#include "tests/support/fake_backend.h"
#include "tests/support/reply_lines.h"
#include "tests/support/sim_fixture.h"

namespace {

// SetUp registers the fake device under this path and gives the route the same one, so both have
// to change together.
constexpr const char* kDrivePath = "\\\\.\\PhysicalDrive0";
// Colours are stored with red in the low byte, then green, then blue: 255 is pure red, and 0xFFFF
// is red plus green, which makes yellow.
constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
constexpr int kYellow = 0xFFFF;

using Page = std::array<std::uint8_t, 512>;

// Padding is written as a count, so the column widths can be checked by adding numbers instead of
// counting spaces inside literals.
std::string Blanks(std::size_t count) {
    return std::string(count, ' ');
}

const std::string kRule(77, '=');
const std::string kHeader =
    "ID  Description                               Raw       Normalized  Threshold";

// One 12-byte entry of the data page in decoded form. The defaults give a healthy attribute, so a
// test names just the members it is about. An id left at 0 marks the end of the list.
struct Entry {
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint8_t current = 100;
    std::uint8_t worst = 100;
    std::uint64_t raw = 0;  // 48 bits
    std::uint8_t reserved = 0;
};

// Entries start after the two-byte page header and are 12 bytes apart, so index 0 starts at byte 2
// and index 29 fills bytes 350 to 361. The index is not checked; the caller keeps it within 0 to
// 29.
void PutEntry(Page& page, int index, const Entry& entry) {
    std::uint8_t* at = page.data() + 2 + 12 * index;
    at[0] = entry.id;
    // Multi-byte members go in low byte first: flags 0x0132 become 0x32 then 0x01, and a raw value
    // of 4660 (0x1234) becomes 0x34, 0x12 and four zero bytes.
    at[1] = static_cast<std::uint8_t>(entry.flags);
    at[2] = static_cast<std::uint8_t>(entry.flags >> 8);
    at[3] = entry.current;
    at[4] = entry.worst;
    // Six bytes are written, so bits of raw above the 48th are dropped.
    for (int i = 0; i < 6; ++i) at[5 + i] = static_cast<std::uint8_t>(entry.raw >> (8 * i));
    at[11] = entry.reserved;
}

// Uses the same two-byte header and 12-byte spacing as the data page, but writes just the id and
// the threshold. The other ten bytes of the entry keep what the page held, which is zero in a
// fresh fixture.
void PutThreshold(Page& page, int index, std::uint8_t id, std::uint8_t threshold) {
    page[2 + 12 * index] = id;
    page[3 + 12 * index] = threshold;
}

// Drops the colours, for tests that compare the wording of the whole log at once.
std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

// A drive that answers SMART with the test's pages; any of the three SMART features can be
// made to fail, as an I/O failure or as an aborted command.
class SmartDriveTest : public ::testing::Test {
  protected:
    // IoError makes the request itself fail with a system error, while Aborted lets the request
    // succeed and reports the error in the returned registers. The two lead to different return
    // codes, 39 and 40.
    enum class Failure { None, IoError, Aborted };

    void SetUp() override {
        fake->AddDevice(kDrivePath);
        // The handler captures the fixture and reads the pages and failure switches when a command
        // arrives, so a test may fill or change them after SetUp, even between two runs.
        fake->SetAta(kDrivePath, [this](platform::AtaRequest& rq, platform::AtaResult& rs,
                                        std::uint32_t& error) {
            const std::uint8_t feature = rq.current[platform::kFeatures];
            // Features 0xD8 is enable and 0xD0 is the data read. Any other value, 0xD1 in these
            // tests, falls to the thresholds switch.
            const Failure failure = feature == 0xD8   ? enableFailure
                                    : feature == 0xD0 ? dataFailure
                                                      : thresholdsFailure;
            // Returns before the default answer is filled in, so neither result registers nor data
            // are written for a failed request.
            if (failure == Failure::IoError) {
                error = platform::ERROR_IO_DEVICE;
                return false;
            }
            // The default answer has to come first, because the abort below overwrites two of the
            // registers it sets.
            testsupport::DefaultAtaAnswer(rq, rs);
            if (failure == Failure::Aborted) {
                // On return the command slot holds the status and the features slot the error
                // register. 0x51 has the error bit (0x01) set, and 0x04 is the aborted-command
                // bit.
                rs.current[platform::kCommand] = 0x51;
                rs.current[platform::kFeatures] = 0x04;
            }
            // The length test keeps the enable command, which has no data, away from the copy. The
            // page is copied even after an abort, so a test that then finds no rows or thresholds
            // shows that the status was respected, not that the data was missing.
            if (rq.current[platform::kCommand] == 0xB0 && rq.length == 512) {
                std::memcpy(rq.data, feature == 0xD0 ? dataPage.data() : thresholdPage.data(), 512);
            }
            return true;
        });
        route.devicePath = kDrivePath;
        route.windowsRelease = 13;
        route.timeoutSeconds = 60;
    }

    // The default arguments select the plain scaling for every id: platform 0 is not the platform
    // 22 that gives id F1 its own factors. The reply and the rows are members, so a second call in
    // the same test starts with what the first one left. A return value of 1 is success.
    std::uint8_t Run(int productCode = 13, int capacityClass = 256, int platformCode = 0) {
        return device.GetSmartAttributeData(std::string(kDrivePath), reply, rows, productCode,
                                            capacityClass, platformCode, route);
    }

    // Declaration order matters here: installed is built from fake, so fake has to come first.
    // Members are destroyed in reverse, so the device goes before the backend it was used with.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    DriveRoute route;
    ReplyLog reply;
    std::vector<_SMART_ATTRIBUTE_DATA> rows;
    // Both pages start zeroed. An untouched data page therefore begins with id 0 and describes a
    // drive without attributes, which is enough for tests that look at the commands alone.
    Page dataPage{};
    Page thresholdPage{};
    Failure enableFailure = Failure::None;
    Failure dataFailure = Failure::None;
    Failure thresholdsFailure = Failure::None;
};

// ---------------------------------------------------------------------------------------------
// The commands as the drive receives them

TEST_F(SmartDriveTest, SendsEnableThenDataThenThresholdsWithTheSmartSignature) {
    // Starts as zeros, so the nonzero status and signature bytes checked at the end can only have
    // come from the drive's answer.
    std::uint8_t returned[8] = {};
    route.taskFileOut = returned;
    // Differs from the 60 seconds of the fixture, which shows that each command takes its timeout
    // from the route.
    route.timeoutSeconds = 17;
    ASSERT_EQ(Run(), 1);

    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 3u);
    struct Expected {
        std::array<std::uint8_t, 8> taskFile;
        platform::DataDirection direction;
        std::uint32_t length;
    };
    // Register order is features, sector count, LBA low, mid and high, device, command, reserved.
    // The three commands share 0xB0 and the signature 0x4F, 0xC2 in LBA mid and high; they differ
    // in the features byte and in whether 512 bytes come back.
    const Expected expected[] = {
        {{0xD8, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00}, platform::DataDirection::None, 0},
        {{0xD0, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00}, platform::DataDirection::In, 512},
        {{0xD1, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00}, platform::DataDirection::In, 512},
    };
    for (int i = 0; i < 3; ++i) {
        const platform::AtaRequest& request = executed[i].request;
        EXPECT_EQ(std::memcmp(request.current, expected[i].taskFile.data(), 8), 0) << i;
        EXPECT_FALSE(request.lba48) << i;
        EXPECT_EQ(request.direction, expected[i].direction) << i;
        EXPECT_EQ(request.length, expected[i].length) << i;
        EXPECT_EQ(request.timeoutSeconds, 17u) << i;
    }
    // The route's output pointer received the registers the drive returned.
    EXPECT_EQ(returned[platform::kCommand], 0x50);
    EXPECT_EQ(returned[platform::kLbaMid], 0x4F);
}

// The first and last byte of each page are marked with values of their own, so a shifted,
// shortened or stale page is noticed. The thresholds read replaces the data page in the same
// buffer, so a caller has to take what it needs from the data before it reads the thresholds.
TEST_F(SmartDriveTest, EachReadLeavesItsPageAtTheStartOfTheDataInBuffer) {
    dataPage[0] = 0x10;
    dataPage[511] = 0xDA;
    thresholdPage[0] = 0x20;
    thresholdPage[511] = 0x7E;
    // The three single commands work on an open handle instead of a path, so the test opens the
    // drive and closes it again itself.
    const platform::HANDLE handle =
        platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);

    EXPECT_EQ(device.SmartReadData(handle, reply, route), 1);
    EXPECT_EQ(device.GetReadBuffer()[0], 0x10);
    EXPECT_EQ(device.GetReadBuffer()[511], 0xDA);
    EXPECT_EQ(device.SmartReadAttributeThresholds(handle, reply, route), 1);
    EXPECT_EQ(device.GetReadBuffer()[0], 0x20);
    EXPECT_EQ(device.GetReadBuffer()[511], 0x7E);
    EXPECT_EQ(device.SmartEnableOperations(handle, reply, route), 1);
    platform::CloseHandle(handle);
}

TEST_F(SmartDriveTest, BridgedDriveGetsTheSmartRegistersInASatCommandBlock) {
    // With the flag set the commands arrive as SCSI requests, so the ATA handler from SetUp is not
    // used and a SCSI handler has to be installed.
    route.bridgeFlag = 1;
    std::vector<std::array<std::uint8_t, 12>> blocks;
    fake->SetScsi(kDrivePath,
                  [&](platform::ScsiRequest& rq, platform::ScsiResult& rs, std::uint32_t&) {
                      std::array<std::uint8_t, 12> block{};
                      std::memcpy(block.data(), rq.cdb, 12);
                      blocks.push_back(block);
                      testsupport::DefaultScsiAnswer(rq, rs);
                      // Both reads receive the data page here. That is enough, because the test
                      // compares the command blocks and not the rows.
                      if (rq.length == 512) std::memcpy(rq.data, dataPage.data(), 512);
                      return true;
                  });
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(blocks.size(), 3u);
    // ATA PASS-THROUGH (12): protocol in byte 1, registers from byte 3.
    const std::array<std::uint8_t, 12> expected[] = {
        {0xA1, 0x06, 0x00, 0xD8, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00},
        {0xA1, 0x08, 0x0E, 0xD0, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00},
        {0xA1, 0x08, 0x0E, 0xD1, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00},
    };
    // Byte 1 is the protocol number shifted left by one: 3, no data, gives 0x06 and 4, PIO
    // data-in, gives 0x08. Byte 2 describes the transfer and is zero for enable. Bytes 3 to 9
    // repeat the registers of the direct commands in the same order, from features to command.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(blocks[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST_F(SmartDriveTest, RowCarriesEveryMemberOfItsEntry) {
    // Current, worst and reserved differ from one another, so swapped members would show. Flags
    // use both of their bytes: 0x0132 is 306 in decimal, which is the form the row stores.
    PutEntry(
        dataPage, 0,
        {.id = 0x09, .flags = 0x0132, .current = 100, .worst = 98, .raw = 4660, .reserved = 7});
    PutThreshold(thresholdPage, 0, 0x09, 0);
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 1u);
    const _SMART_ATTRIBUTE_DATA& row = rows[0];
    EXPECT_EQ(row.status, 1);
    EXPECT_EQ(row.id, "09");
    // The row keeps the name padded to 63 characters, here 20 plus 43. The listing shows its first
    // 40.
    EXPECT_EQ(row.name, "Power-On Hours Count" + Blanks(43));
    EXPECT_EQ(row.flags, "306");
    EXPECT_EQ(row.current.number, 100);
    // The texts follow different rules: current is padded to 10 characters and raw to 12, worst is
    // not padded, and the threshold has one blank in front of its number.
    EXPECT_EQ(row.current.text, "100       ");
    EXPECT_EQ(row.worst.number, 98);
    EXPECT_EQ(row.worst.text, "98");
    EXPECT_EQ(row.raw.number, 4660);
    EXPECT_EQ(row.raw.text, "4660        ");
    EXPECT_EQ(row.threshold.number, 0);
    EXPECT_EQ(row.threshold.text, " 0");
    EXPECT_EQ(row.reserved, "7");
    EXPECT_EQ(row.stateText, "");
}

// Each raw byte has its own value, so a lost or swapped byte changes the number. The result needs
// more than 32 bits, and its 13 digits are one more than the width raw texts are padded to: the
// row keeps them all, while the listing cuts the last one.
TEST_F(SmartDriveTest, RawValueUsesAllSixRawBytesAndALongTextStaysWhole) {
    PutEntry(dataPage, 0, {.id = 0x0C, .current = 100, .raw = 0x060504030201});
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "0C");
    EXPECT_EQ(rows[0].raw.number, 6618611909121);
    EXPECT_EQ(rows[0].raw.text, "6618611909121");
    // The listing shows the first twelve characters.
    EXPECT_EQ(reply[3].text,
              "0C  Power Cycle Count" + Blanks(23) + "  661861190912  100" + Blanks(9));
}

// An id of 0 ends the list even when a later entry is filled in. The stale row and the stale red
// line show that a run replaces the contents of both outputs instead of adding to them.
TEST_F(SmartDriveTest, DataWhoseFirstIdIsZeroGivesNoRowsAndAnEmptyListing) {
    PutEntry(dataPage, 1, {.id = 0x09, .raw = 5});  // behind the end of the list
    rows.push_back(_SMART_ATTRIBUTE_DATA{});
    reply.push_back({"line of an earlier operation", kRed});
    ASSERT_EQ(Run(), 1);
    EXPECT_TRUE(rows.empty());
    // An empty listing still has its frame: rule, header, rule, and the closing rule.
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(Texts(reply), (std::vector<std::string>{kRule, kHeader, kRule, kRule}));
    for (const auto& line : reply) EXPECT_EQ(line.colour, kYellow);
}

TEST_F(SmartDriveTest, ThirtyEntriesWithoutAZeroIdGiveThirtyRowsAndNothingBeyond) {
    // Ids run from 0x10 to 0x2D (0x10 + 29), none of them 0, so only the limit of 30 entries can
    // stop the reading.
    for (int i = 0; i < 30; ++i)
        PutEntry(dataPage, i, {.id = static_cast<std::uint8_t>(0x10 + i), .raw = 1});
    // The vendor area after entry 29 looks like more entries; it is not one.
    for (std::size_t i = 362; i < 512; ++i) dataPage[i] = 0x77;
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front().id, "10");
    EXPECT_EQ(rows.back().id, "2D");
    // Three heading lines, one line for each row and the closing rule make 34.
    EXPECT_EQ(reply.size(), 3u + 30u + 1u);
}

// A listing line is built from the id, the name in 40 characters, raw in 12, current in 10 and the
// threshold text, with two blanks between columns. Without a name the 40 blanks keep the later
// columns in place, and without a threshold the line ends in the two separating blanks.
TEST_F(SmartDriveTest, UnknownIdHasAnEmptyNameAndFortyBlanksInItsListingLine) {
    PutEntry(dataPage, 0, {.id = 0x42, .current = 200, .raw = 7});
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "");
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[3].text, "42  " + Blanks(40) + "  7" + Blanks(11) + "  200" + Blanks(7) + "  ");
    EXPECT_EQ(reply[3].colour, kWhite);
}

// ---------------------------------------------------------------------------------------------
// Raw scaling

struct RawCase {
    // Becomes the name of the generated test, so it has to be unique in the table and made of
    // letters and digits, without spaces.
    const char* what;
    std::uint8_t id;
    std::uint64_t raw;
    // This and the next two members matter for id F1. On platform 22 with product 13 the table
    // expects raw times a factor divided by 1024, where the factor is 64 for class 128, 256 for
    // class 256, and 32 for classes 64 and 512. So raw 100 in class 128 gives 6400 / 1024 = 6,
    // remainder dropped. Product 8 or another platform gives raw times 32.
    int productCode;
    int capacityClass;
    int platformCode;
    // The value after scaling, in megabytes for the ids E1, F1 and F2; for the other ids it equals
    // raw.
    std::int64_t number;
    // Includes the padding to 12 characters. A longer text such as 8589934592.00 TB stays whole.
    const char* text;
    // Filled for id E9 with raw 253, 254 or 255; the value just outside, 252, expects an empty
    // text. The comparison is letter for letter, spelling included.
    const char* state;
};

// SmartDriveTest already derives from the gtest Test class, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class SmartRawTest : public SmartDriveTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(SmartRawTest, RawValueIsScaledAndWrittenByItsId) {
    const RawCase& c = GetParam();
    PutEntry(dataPage, 0, {.id = c.id, .raw = c.raw});
    ASSERT_EQ(Run(c.productCode, c.capacityClass, c.platformCode), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw.number, c.number);
    EXPECT_EQ(rows[0].raw.text, c.text);
    EXPECT_EQ(rows[0].stateText, c.state);
}

// For E1 and F2 one raw unit is 32 MB. Below 1024 MB the text is whole megabytes (31 gives 992
// MB), from there gigabytes with two decimals, and from 1048576 MB terabytes. Raw 2500 is 80000
// MB, or 78.125 GB, and is written as 78.13. The largest 48-bit raw gives 2^53 - 32 MB, just short
// of 8589934592 TB, and rounds up to it.
INSTANTIATE_TEST_SUITE_P(
    Table, SmartRawTest,
    ::testing::Values(
        RawCase{"HostWritesBelowAGigabyteInMegabytes", 0xE1, 31, 13, 256, 0, 992, "992 MB      ",
                ""},
        RawCase{"HostWritesOfOneGigabyte", 0xE1, 32, 13, 256, 0, 1024, "1.00 GB     ", ""},
        RawCase{"HostWritesJustBelowATerabyte", 0xE1, 32767, 13, 256, 0, 1048544, "1023.97 GB  ",
                ""},
        RawCase{"HostWritesOfOneTerabyte", 0xE1, 32768, 13, 256, 0, 1048576, "1.00 TB     ", ""},
        RawCase{"HalfAHundredthRoundsUp", 0xE1, 2500, 13, 256, 0, 80000, "78.13 GB    ", ""},
        RawCase{"LargestRawRoundsIntoTheWholeTerabytes", 0xE1, 0xFFFFFFFFFFFF, 13, 256, 0,
                9007199254740960, "8589934592.00 TB", ""},
        RawCase{"TotalReadInGigabytes", 0xF2, 48, 13, 256, 0, 1536, "1.50 GB     ", ""},
        RawCase{"TotalWrittenOnOrlandy128GbDividedBy1024", 0xF1, 1024, 13, 128, 22, 64,
                "64 MB       ", ""},
        RawCase{"TotalWrittenOnOrlandy64Gb", 0xF1, 1024, 13, 64, 22, 32, "32 MB       ", ""},
        RawCase{"TotalWrittenOnOrlandy256Gb", 0xF1, 4096, 13, 256, 22, 1024, "1.00 GB     ", ""},
        RawCase{"TotalWrittenOnOrlandyOtherClass", 0xF1, 1024, 13, 512, 22, 32, "32 MB       ", ""},
        RawCase{"TotalWrittenDivisionDropsTheRemainder", 0xF1, 100, 13, 128, 22, 6, "6 MB        ",
                ""},
        RawCase{"TotalWrittenOnOtherPlatformTimes32", 0xF1, 1024, 13, 128, 21, 32768,
                "32.00 GB    ", ""},
        RawCase{"TotalWrittenOfProduct8TimesAlways32", 0xF1, 1024, 8, 128, 22, 32768,
                "32.00 GB    ", ""},
        RawCase{"WearoutBackgroundCollection", 0xE9, 253, 13, 256, 0, 253, "253         ",
                "Background GC/WL is in progress"},
        RawCase{"WearoutForcedCollection", 0xE9, 254, 13, 256, 0, 254, "254         ",
                "Forced GC/WL is in progess"},
        RawCase{"WearoutNoCollection", 0xE9, 255, 13, 256, 0, 255, "255         ",
                "No GC/WL is in progess"},
        RawCase{"WearoutOtherValueHasNoState", 0xE9, 252, 13, 256, 0, 252, "252         ", ""},
        RawCase{"OtherIdsAreNotScaled", 0x09, 31, 13, 128, 22, 31, "31          ", ""},
        RawCase{"PlatformAndClassDoNotTouchHostWrites", 0xE1, 1024, 13, 128, 22, 32768,
                "32.00 GB    ", ""}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.what); });

// A locale whose decimal separator is ",", for C++ streams.
struct CommaDecimal : std::numpunct<char> {
    // Streams reach this through the locale they are imbued with. A locale built around such a
    // facet has no name, unlike the system locale used in the second test.
    char do_decimal_point() const override { return ','; }
};

class SmartLocaleTest : public SmartDriveTest {
  protected:
    // The global locale belongs to the process, so a changed one would leak into later tests.
    // TearDown also runs when an assertion has ended the test early.
    void TearDown() override {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }

    // Raw 32 is 1024 MB and raw 48 is 1536 MB, so both texts have decimals. A formatter that
    // followed the global locale would write 1,00 and 1,50.
    void ExpectPointDecimals() {
        PutEntry(dataPage, 0, {.id = 0xE1, .raw = 32});
        PutEntry(dataPage, 1, {.id = 0xF2, .raw = 48});
        ASSERT_EQ(Run(), 1);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].raw.text, "1.00 GB     ");
        EXPECT_EQ(rows[1].raw.text, "1.50 GB     ");
    }
};

TEST_F(SmartLocaleTest, SizeTextsKeepThePointUnderACommaDecimalStreamLocale) {
    // The new locale owns the facet and deletes it with the last locale that uses it, so the plain
    // new needs no matching delete.
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ExpectPointDecimals();
}

TEST_F(SmartLocaleTest, SizeTextsKeepThePointUnderAGermanSystemLocale) {
    // The name is checked by the macro before it is used, because the std::locale constructor
    // throws for a name the system does not know.
    const std::string name = testsupport::FindCommaDecimalLocale();
    TARVOLIN_NEED_COMMA_LOCALE(name);
    std::locale::global(std::locale(name));  // also sets the C library's locale
    // Makes sure the comma is really in force; otherwise the test could pass without having tried
    // anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ExpectPointDecimals();
}

// ---------------------------------------------------------------------------------------------
// Thresholds

struct ThresholdCase {
    std::uint8_t current;
    std::uint8_t threshold;
    // 1 when the current value is at or above the threshold, 2 when it is below.
    int status;
};

// The pairs sit on both sides of the limit: 10 against 10 is still good, while 0 against 1 is not.
// A threshold of 0 can never be undercut, so 0 against 0 stays at 1.
TEST_F(SmartDriveTest, StatusIsTwoOnlyWhenTheCurrentValueIsStrictlyBelowTheThreshold) {
    const ThresholdCase cases[] = {{5, 10, 2}, {10, 10, 1}, {11, 10, 1}, {0, 1, 2}, {0, 0, 1}};
    // Ids are 1 to 5, because 0 would end the attribute list. Their thresholds go into entries 29
    // down to 25 and leave entries 0 to 24 with id 0, so the search for a threshold must not stop
    // at a zero id the way the reading of the data page does.
    for (int i = 0; i < 5; ++i) {
        const auto id = static_cast<std::uint8_t>(0x01 + i);
        PutEntry(dataPage, i, {.id = id, .current = cases[i].current});
        // Threshold entries in reverse order: each row looks through all of them.
        PutThreshold(thresholdPage, 29 - i, id, cases[i].threshold);
    }
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].status, cases[i].status) << i;
        EXPECT_EQ(rows[i].threshold.number, cases[i].threshold) << i;
        EXPECT_EQ(rows[i].threshold.text, " " + std::to_string(cases[i].threshold)) << i;
    }
}

// The one threshold entry has the same position but another id. Matching by position would find 0
// below 50 and give status 2; matching by id finds nothing, and the text stays empty instead of
// showing a zero.
TEST_F(SmartDriveTest, RowWithoutAThresholdEntryKeepsStatusOneAndAnEmptyThreshold) {
    PutEntry(dataPage, 0, {.id = 0x05, .current = 0});
    PutThreshold(thresholdPage, 0, 0x09, 50);
    ASSERT_EQ(Run(), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, 1);
    EXPECT_EQ(rows[0].threshold.number, 0);
    EXPECT_EQ(rows[0].threshold.text, "");
}

// The order decides the status as well: 20 is above the 10 of entry 3, but would be below the 90
// of entry 7.
TEST_F(SmartDriveTest, FirstThresholdEntryWithTheIdWins) {
    PutEntry(dataPage, 0, {.id = 0x05, .current = 20});
    PutThreshold(thresholdPage, 3, 0x05, 10);
    PutThreshold(thresholdPage, 7, 0x05, 90);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(rows[0].threshold.number, 10);
    EXPECT_EQ(rows[0].status, 1);
}

// ---------------------------------------------------------------------------------------------
// The listing

TEST_F(SmartDriveTest, ListingOfAKnownPageShowsEveryRowUnderTheHeader) {
    // The page mixes the cases that shape a line: a value below its threshold (E8), a scaled raw
    // (E1, 1000 x 32 MB = 31.25 GB), a state text (E9), an unknown id without a threshold (42), a
    // name that fills all 40 characters (C6) and a value equal to its threshold (B2). The
    // thresholds are stored in another order than the attributes.
    PutEntry(dataPage, 0, {.id = 0x09, .flags = 0x32, .current = 100, .raw = 1234});
    PutEntry(dataPage, 1, {.id = 0xE8, .flags = 0x33, .current = 5, .worst = 5, .raw = 100});
    PutEntry(dataPage, 2, {.id = 0xE1, .current = 100, .raw = 1000});
    PutEntry(dataPage, 3, {.id = 0xE9, .current = 100, .raw = 255});
    PutEntry(dataPage, 4, {.id = 0x42, .current = 200, .raw = 7});
    PutEntry(dataPage, 5, {.id = 0xC6, .current = 100, .raw = 0});
    PutEntry(dataPage, 6, {.id = 0xB2, .current = 10, .raw = 3});
    PutThreshold(thresholdPage, 0, 0xE8, 10);
    PutThreshold(thresholdPage, 1, 0x09, 0);
    PutThreshold(thresholdPage, 2, 0xE1, 0);
    PutThreshold(thresholdPage, 3, 0xE9, 0);
    PutThreshold(thresholdPage, 4, 0xC6, 0);
    PutThreshold(thresholdPage, 5, 0xB2, 10);
    reply.push_back({"line of an earlier operation", kRed});
    ASSERT_EQ(Run(), 1);

    // Each line is compared with its colour. The E8 line is white like the others: being below the
    // threshold shows in the status of the row, not in the listing.
    const std::vector<std::pair<std::string, int>> expected = {
        {kRule, kYellow},
        {kHeader, kYellow},
        {kRule, kYellow},
        {"09  Power-On Hours Count" + Blanks(20) + "  1234" + Blanks(8) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        {"E8  Available Reserved Space" + Blanks(16) + "  100" + Blanks(9) + "  5" + Blanks(9) +
             "   10",
         kWhite},
        {"E1  Host Writes" + Blanks(29) + "  31.25 GB" + Blanks(4) + "  100" + Blanks(7) + "   0",
         kWhite},
        {"E9  Media Wearout Indicator" + Blanks(17) + "  255" + Blanks(9) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        {"42  " + Blanks(40) + "  7" + Blanks(11) + "  200" + Blanks(7) + "  ", kWhite},
        {"C6  Off-line Scan Uncorrectable Sector Count  0" + Blanks(11) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        {"B2  Used Reserved Block Count (Worst Case)" + Blanks(2) + "  3" + Blanks(11) + "  10" +
             Blanks(8) + "   10",
         kWhite},
        {kRule, kYellow},
    };
    // Turned into plain pairs so that one comparison covers order, count, text and colour
    // together.
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& line : reply) lines.emplace_back(line.text, line.colour);
    EXPECT_EQ(lines, expected);

    ASSERT_EQ(rows.size(), 7u);
    // Row 1 is E8, whose current value 5 is below its threshold 10.
    EXPECT_EQ(rows[1].status, 2);
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(rows[i].status, 1) << i;
    EXPECT_EQ(rows[3].stateText, "No GC/WL is in progess");
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(SmartDriveTest, ThresholdsFailureKeepsTheRowsWithoutThresholdsAndReturnsItsCode) {
    // With its threshold E8 would get status 2 (5 below 10). The fake delivers the page despite
    // the abort, so status 1 here shows that the thresholds of a failed read are not applied.
    PutEntry(dataPage, 0, {.id = 0x09, .current = 100, .raw = 12});
    PutEntry(dataPage, 1, {.id = 0xE8, .current = 5, .raw = 100});
    PutThreshold(thresholdPage, 0, 0xE8, 10);
    thresholdsFailure = Failure::Aborted;
    ASSERT_EQ(Run(), 40);  // the direct ATA pass-through's "ATA command failed"

    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, 1);
        EXPECT_EQ(row.threshold.text, "");
        EXPECT_EQ(row.threshold.number, 0);
    }
    // The command's own lines come first, then the listing without its closing line.
    ASSERT_GE(reply.size(), 6u);
    // Counted from the end, since the number of lines the failed command writes is not fixed here:
    // three heading lines and two rows make 5. The size check above keeps this unsigned
    // subtraction from wrapping around.
    const std::size_t header = reply.size() - 5;
    EXPECT_GT(header, 0u);
    EXPECT_EQ(reply[header].text, kRule);
    EXPECT_EQ(reply[header + 1].text, kHeader);
    EXPECT_EQ(reply[header + 2].text, kRule);
    EXPECT_EQ(reply[header + 3].text, "09  Power-On Hours Count" + Blanks(20) + "  12" +
                                          Blanks(10) + "  100" + Blanks(7) + "  ");
    EXPECT_EQ(reply[header + 4].text, "E8  Available Reserved Space" + Blanks(16) + "  100" +
                                          Blanks(9) + "  5" + Blanks(9) + "  ");
    // Nothing of the enable or data commands stays in the log.
    for (std::size_t i = 0; i < header; ++i) {
        // The two texts are the features values of the enable and data commands as a command line
        // in the log would show them. The lines of the failed thresholds command, 0xD1, may stay.
        EXPECT_EQ(reply[i].text.find("FR=0xd8"), std::string::npos) << reply[i].text;
        EXPECT_EQ(reply[i].text.find("FR=0xd0"), std::string::npos) << reply[i].text;
    }
}

TEST_F(SmartDriveTest, EnableFailureReturnsItsCodeWithoutReadingAnything) {
    // This leftover row has to disappear although the very first command fails, so a caller never
    // takes old rows for the result of the failed run.
    rows.push_back(_SMART_ATTRIBUTE_DATA{});
    enableFailure = Failure::IoError;
    EXPECT_EQ(Run(), 39);  // the direct ATA pass-through's "DeviceIoControl failed"
    EXPECT_TRUE(rows.empty());
    const auto executed = fake->ExecutedAtaCommands();
    // One recorded command means that neither of the two reads was sent after the failed enable.
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.current[platform::kFeatures], 0xD8);
    // The dispatcher's red line stays in the log.
    bool systemText = false;
    // Looks for the line anywhere in the log, with both its text and its colour matching, so lines
    // around it may change freely.
    for (const auto& line : reply)
        systemText |=
            line.colour == kRed && line.text ==
                                       "Error Code : <1117> -- The request could not be performed "
                                       "because of an I/O device error.";
    EXPECT_TRUE(systemText);
    // Without a header line no listing was begun.
    for (const auto& line : reply) EXPECT_NE(line.text, kHeader);
}

TEST_F(SmartDriveTest, DataReadFailureReturnsItsCodeWithNoRowsAndNoThresholdsRead) {
    // This entry reaches the drive's answer even though the command is aborted, so the empty rows
    // below come from the reported error and not from an empty page.
    PutEntry(dataPage, 0, {.id = 0x09, .raw = 12});
    dataFailure = Failure::Aborted;
    EXPECT_EQ(Run(), 40);
    EXPECT_TRUE(rows.empty());
    const auto executed = fake->ExecutedAtaCommands();
    // Enable and the data read, in that order; the thresholds command is no longer sent.
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[1].request.current[platform::kFeatures], 0xD0);
    for (const auto& line : reply) EXPECT_NE(line.text, kHeader);
}

// ---------------------------------------------------------------------------------------------
// By path

TEST_F(SmartDriveTest, ByPathWaitsTenSecondsBetweenOpenAttempts) {
    // Every attempt to open is refused, so the run goes through all its retries and ends with code
    // 10 without sending a command.
    fake->SetOpenError(kDrivePath, platform::ERROR_ACCESS_DENIED);
    const std::int64_t before = fake->Counter();
    EXPECT_EQ(Run(), 10);
    const std::int64_t waited = fake->Counter() - before;
    EXPECT_EQ(fake->OpenCalls().size(), 4u);
    // Four attempts have three waits of ten seconds between them, which is 30 seconds in
    // nanoseconds. The upper limit rules out another wait after the last attempt.
    EXPECT_GE(waited, 30'000'000'000);
    EXPECT_LT(waited, 31'000'000'000);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, std::string("Device Path : ") + kDrivePath);
    EXPECT_TRUE(fake->ExecutedAtaCommands().empty());
}

TEST_F(SmartDriveTest, ByPathClosesTheDriveAfterSuccessAndAfterFailure) {
    // The second run fails after the drive was opened, which is the path where a handle could be
    // left behind. Two opens for two runs also show that the handle is not kept from one call to
    // the next.
    PutEntry(dataPage, 0, {.id = 0x09, .raw = 12});
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(fake->LiveDevices(), 0);
    dataFailure = Failure::IoError;
    EXPECT_EQ(Run(), 39);
    EXPECT_EQ(fake->LiveDevices(), 0);
    EXPECT_EQ(fake->OpenCount(kDrivePath), 2);
}

// ---------------------------------------------------------------------------------------------
// Name tables

TEST(SmartNameTables, DefaultTableKeepsTheDrivesOwnSpellings) {
    // Names have a fixed width of 63 characters, for example 18 plus 45 for id BC. An id missing
    // from the table, such as 0x02, gives an empty string and not 63 blanks.
    EXPECT_EQ(SmartNameTable(13).size(), 44u);
    EXPECT_EQ(SmartAttributeName(13, 0xBC), "Aveage Erase Count" + Blanks(45));
    EXPECT_EQ(SmartAttributeName(13, 0xAE), "Unexpected Power Loss count" + Blanks(36));
    EXPECT_EQ(SmartAttributeName(13, 0xB4), "UnUsed Reserved Block Count (Total)" + Blanks(28));
    EXPECT_EQ(SmartAttributeName(13, 0xF6), "Average Erase Count" + Blanks(44));
    EXPECT_EQ(SmartNameTable(13).front().id, 0x01);
    EXPECT_EQ(SmartNameTable(13).back().id, 0xF6);
    EXPECT_EQ(SmartAttributeName(13, 0x02), "");
    // Product code 8 only changes a scaling, not the names.
    EXPECT_EQ(SmartNameTable(8).data(), SmartNameTable(13).data());
}

TEST(SmartNameTables, FamilyTablesHaveTheirRowCountsAndTheDefaultNames) {
    // Each pair is a product code and the number of rows in its table. Each row's name is then
    // looked up through its own product code and through 13, so a table for one family can leave
    // ids out but not rename them.
    const struct {
        int productCode;
        std::size_t rows;
    } families[] = {{4, 18}, {5, 14}, {12, 12}, {24, 15}, {26, 21}, {241, 43}};
    for (const auto& family : families) {
        const auto table = SmartNameTable(family.productCode);
        EXPECT_EQ(table.size(), family.rows) << family.productCode;
        for (const _SMART_ATTRIBUTE_NAME& row : table)
            EXPECT_EQ(SmartAttributeName(family.productCode, row.id),
                      SmartAttributeName(13, row.id))
                << family.productCode << " " << row.id;
    }
}

// ---------------------------------------------------------------------------------------------
// Simulated drives, through the real transports

class SimulatedSmartTest : public testsupport::SimMachineFixture {
  protected:
    // Fills in the drive description and lets MakeDriveRoute derive the route, so the bus text and
    // the address decide how the commands travel. The shared drive member is overwritten by each
    // call, which lets one test visit several drives.
    DriveRoute RouteTo(int number, const char* bus, std::uint8_t port = 0,
                       std::uint8_t target = 0) {
        drive.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(number);
        drive.windowsRelease = 13;
        drive.busText = bus;
        // The members are the structure's length, 8 bytes, then port, path, target and unit; path
        // and unit stay 0.
        drive.scsiAddress = platform::SCSI_ADDRESS{8, port, 0, target, 0};
        return MakeDriveRoute(drive, 60, false);
    }

    // Platform 22 with class 256 is the default here, so id F1 is scaled by 256 / 1024 instead of
    // by 32.
    std::uint8_t Run(const DriveRoute& route, int capacityClass = 256, int platformCode = 22) {
        return device.GetSmartAttributeData(route.devicePath, reply, rows, 13, capacityClass,
                                            platformCode, route);
    }

    _HARD_DRIVE drive;
    DiskDevice device{""};
    ReplyLog reply;
    std::vector<_SMART_ATTRIBUTE_DATA> rows;
};

TEST_F(SimulatedSmartTest, KorvaneDriveListsItsAttributesWithABelowThresholdRow) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    ASSERT_EQ(Run(RouteTo(0, "SATA")), 1);

    // The last line of each row holds the threshold column: two separating blanks, then the
    // threshold text with its own leading blank. F2 has no threshold entry and keeps the two
    // blanks alone.
    const std::vector<std::pair<std::string, int>> expected = {
        {kRule, kYellow},
        {kHeader, kYellow},
        {kRule, kYellow},
        {"05  Re-allocated Sector Count" + Blanks(15) + "  0" + Blanks(11) + "  100" + Blanks(7) +
             "   10",
         kWhite},
        {"09  Power-On Hours Count" + Blanks(20) + "  1234" + Blanks(8) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        {"0C  Power Cycle Count" + Blanks(23) + "  215" + Blanks(9) + "  100" + Blanks(7) + "   0",
         kWhite},
        {"AE  Unexpected Power Loss count" + Blanks(13) + "  12" + Blanks(10) + "  100" +
             Blanks(7) + "   0",
         kWhite},
        {"BB  Uncorrectable Error Count" + Blanks(15) + "  42" + Blanks(10) + "  5" + Blanks(9) +
             "   10",
         kWhite},
        {"C2  HDA Temperature" + Blanks(25) + "  33" + Blanks(10) + "  67" + Blanks(8) + "   0",
         kWhite},
        // 2500 x 32 MB = 78.125 GB
        {"E1  Host Writes" + Blanks(29) + "  78.13 GB" + Blanks(4) + "  100" + Blanks(7) + "   0",
         kWhite},
        {"E8  Available Reserved Space" + Blanks(16) + "  97" + Blanks(10) + "  97" + Blanks(8) +
             "   10",
         kWhite},
        {"E9  Media Wearout Indicator" + Blanks(17) + "  253" + Blanks(9) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        // platform 22, 256 GB: 2500 x 256 / 1024 = 625 MB
        {"F1  Total LBA written" + Blanks(23) + "  625 MB" + Blanks(6) + "  100" + Blanks(7) +
             "   0",
         kWhite},
        // 3100 x 32 MB = 96.875 GB; no threshold entry
        {"F2  Total LBA read" + Blanks(26) + "  96.88 GB" + Blanks(4) + "  100" + Blanks(7) + "  ",
         kWhite},
        {kRule, kYellow},
    };
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& line : reply) lines.emplace_back(line.text, line.colour);
    EXPECT_EQ(lines, expected);

    ASSERT_EQ(rows.size(), 11u);
    // BB is the one attribute below its threshold, 5 against 10. E8 is at 97 and stays at 1.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].status, rows[i].id == "BB" ? 2 : 1) << rows[i].id;
    // Row 8 is E9, whose raw value 253 selects this text.
    EXPECT_EQ(rows[8].stateText, "Background GC/WL is in progress");
    EXPECT_EQ(rows[1].raw.number, 1234);  // the power-on hours the status page shows
    EXPECT_EQ(rows[1].flags, "50");
    // Row 5 is C2. The worst value does not appear in the listing, so it is checked on the row.
    EXPECT_EQ(rows[5].worst.text, "55");
}

TEST_F(SimulatedSmartTest, EveryCommandCarriesTheSignatureTheDriveChecks) {
    platform::sim::SimMachine* machine = UseMachine("korvane_full");
    ASSERT_NE(machine, nullptr);
    const DriveRoute route = RouteTo(0, "SATA");
    ASSERT_EQ(Run(route), 1);
    std::vector<std::uint8_t> features;
    for (const auto& control : machine->Records(0)) {
        // Records that carry no ATA command, or another command than SMART, are passed over, so
        // the list of features built here holds the SMART commands alone and in the order they
        // were sent.
        if (!control.ata || control.ata->current[platform::kCommand] != 0xB0) continue;
        EXPECT_EQ(control.ata->current[platform::kLbaMid], 0x4F);
        EXPECT_EQ(control.ata->current[platform::kLbaHigh], 0xC2);
        EXPECT_TRUE(control.succeeded);
        features.push_back(control.ata->current[platform::kFeatures]);
    }
    EXPECT_EQ(features, (std::vector<std::uint8_t>{0xD8, 0xD0, 0xD1}));

    // The same read without the signature is aborted by the drive.
    const platform::HANDLE handle =
        platform::CreateFile(route.devicePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    // Takes the settings of the route but leaves LBA mid and high unset, so apart from the missing
    // signature this is a normal 512-byte SMART data read.
    AtaArgs unsigned_ = AtaArgs::On(route);
    unsigned_.command = 0xB0;
    unsigned_.features = 0xD0;
    unsigned_.dataInLength = 512;
    // The same code as for any other command the drive aborts, which shows that the simulated
    // drive does check the signature and the earlier success was earned.
    EXPECT_EQ(device.ATA(handle, reply, unsigned_), 40);
    platform::CloseHandle(handle);
}

TEST_F(SimulatedSmartTest, EveryRouteOfTheMixedMachineReadsItsDrivesAttributes) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    // One case for each bus text, with the address its route needs and what its drive should
    // report first. The threshold is given as row text, including the leading blank.
    struct Case {
        int number;
        const char* bus;
        std::uint8_t port, target;
        std::size_t rows;
        const char* firstId;
        const char* firstThreshold;
    };
    // Korvane drives report 11 attributes, the other brand's disk 7.
    for (const Case& c :
         {Case{0, "SATA", 0, 0, 11, "05", " 10"}, Case{1, "USB", 2, 0, 11, "05", " 10"},
          Case{2, "SCSI", 3, 1, 7, "01", " 51"}, Case{3, "RAID", 4, 2, 11, "05", " 10"},
          Case{4, "IDE", 1, 0, 7, "01", " 51"}}) {
        // The log and the rows are reused for the next drive, so a row count that fits also shows
        // that nothing of the previous drive was kept. The count is asserted before the first row
        // is touched.
        EXPECT_EQ(Run(RouteTo(c.number, c.bus, c.port, c.target)), 1) << c.bus;
        ASSERT_EQ(rows.size(), c.rows) << c.bus;
        EXPECT_EQ(rows[0].id, c.firstId) << c.bus;
        EXPECT_EQ(rows[0].threshold.text, c.firstThreshold) << c.bus;
        EXPECT_EQ(reply.back().text, kRule) << c.bus;
    }
}

// The simulated counterpart of the scripted failure. The fault fires once, and although BB would
// be below its threshold, every row stays at status 1.
TEST_F(SimulatedSmartTest, AbortedThresholdsReadLeavesTheRowsWithoutThresholds) {
    platform::sim::SimMachine* machine = UseMachine("korvane_full");
    ASSERT_NE(machine, nullptr);
    platform::sim::FaultSpec fault;
    fault.type = platform::sim::FaultType::ThresholdsFail;
    fault.times = 1;
    ASSERT_TRUE(machine->AddFault(0, fault));

    EXPECT_EQ(Run(RouteTo(0, "SATA")), 40);
    ASSERT_EQ(rows.size(), 11u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, 1) << row.id;
        EXPECT_EQ(row.threshold.text, "") << row.id;
    }
    // The lines of the failed command come before the listing, and the log ends with the F2 row
    // because the closing rule is left out.
    EXPECT_NE(reply.front().text, kRule);
    EXPECT_EQ(reply.back().text.substr(0, 4), "F2  ");
}

TEST_F(SimulatedSmartTest, DriveWithSmartSwitchedOffAnswersOnceEnabled) {
    // The drive starts with SMART switched off. The run sends enable before its first read, so the
    // caller does not have to prepare the drive.
    ASSERT_NE(UseMachineText(R"({
      "os": { "windowsRelease": 13 },
      "disks": [ { "number": 0, "bus": "sata",
                   "drive": { "kind": "korvane-ssd", "sectors": 1000000,
                              "smart": { "enabled": false } } } ]
    })"),
              nullptr);
    EXPECT_EQ(Run(RouteTo(0, "SATA")), 1);
    EXPECT_EQ(rows.size(), 11u);
}

TEST_F(SimulatedSmartTest, ShortSmartReplyFailsInsteadOfListingWhatArrived) {
    platform::sim::SimMachine* machine = UseMachine("korvane_full");
    ASSERT_NE(machine, nullptr);
    const DriveRoute route = RouteTo(0, "SATA");
    // This complete run comes first on purpose: it leaves a whole page from the same device object
    // behind, which the short read that follows must not bring back as rows.
    ASSERT_EQ(Run(route), 1);
    ASSERT_EQ(rows.size(), 11u);

    // 98 bytes of 512 with a good status: the residual count says the page never arrived
    // whole, so nothing of it (nor of the earlier full page) becomes a row.
    platform::sim::FaultSpec fault;
    // Command and features together limit the fault to the data read, so enable still works and
    // the failure is certain to come from the short page.
    fault.type = platform::sim::FaultType::ShortData;
    fault.command = 0xB0;
    fault.features = 0xD0;
    // 98 is 2 + 8 x 12, the header and exactly eight complete entries. Code that listed what had
    // arrived would find plausible rows here, which is why the count alone has to reject the page.
    fault.bytes = 98;
    fault.times = 1;
    ASSERT_TRUE(machine->AddFault(0, fault));
    // A code of its own, apart from 39 for a failed request and 40 for an aborted command.
    EXPECT_EQ(Run(route), 41);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(testsupport::HasLine(reply, "Short Transfer : 98 Of 512 Bytes Received", 255));
}

}  // namespace
