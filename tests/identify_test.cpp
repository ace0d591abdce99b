// Identification: the parse of an IDENTIFY block, its checksum line, the retries of IDENTIFY
// and the open of a drive by path, against scripted drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/identify_blocks.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::BuildIdentifyBlock;
using testsupport::IdentifyBlock;
using testsupport::IdentifyFields;

// Colours keep red in the low byte, then green, then blue. So 0xFFFF is red plus green, which is
// yellow, and 0xFFFF00 is green plus blue, which is aqua. Read in the usual RGB order the two
// would swap.
constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
constexpr int kAqua = 0xFFFF00;
constexpr int kYellow = 0xFFFF;

// Drops the colours so that a whole log compares against one list of strings. Where the colour
// matters too, the tests check it in a separate loop or build text and colour pairs instead.
std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

// ---------------------------------------------------------------------------------------------
// The parse of a block placed in the data-in buffer

class IdentifyTableTest : public ::testing::Test {
  protected:
    // Puts the block where IdentifyTable looks for it, in the device's own data-in buffer, which
    // has to be allocated before the copy. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value. Repeated calls share the fixture's reply
    // and record.
    std::uint8_t Parse(const IdentifyBlock& block) {
        EXPECT_TRUE(device.AllocateReadBuffer(512));
        std::memcpy(device.dataInBuffer, block.data(), 512);
        return device.IdentifyTable(reply, &record);
    }

    // Members are built in the order they stand here, so the fake backend is installed before the
    // device is constructed and, since destruction runs the other way, stays installed until the
    // device is gone.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    ReplyLog reply;
    _IDENTIFY record;
};

// Text fields keep their blank padding: the 14-character serial comes back with 20 characters, the
// model with 40 and the additional id with 8. The model suffix does not, so "SSD1" ends without
// blanks. Word 217 is not set here, so the solid state result rests on the block builder's
// default.
TEST_F(IdentifyTableTest, ListsTheIdentificationInAquaAndFillsTheRecord) {
    IdentifyFields fields;
    fields.serial = "KV2024A0001234";
    fields.firmware = "KV10A001";
    fields.model = "KORVANE SSD1";
    fields.additionalId = "KVADD01";
    fields.maxLba28 = 0x0FFFFFFF;
    fields.maxLba48 = 1000215216;  // 512 GB
    fields.lba48 = true;
    ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);

    // The order of the lines is part of the expectation. The quantity is in decimal gigabytes:
    // 1000215216 sectors of 512 bytes are 512110190592 bytes, shown as 512 GB.
    const std::vector<std::string> expected = {
        "Serial Number     : KV2024A0001234      ",
        "Firmware Revision : KV10A001",
        "Model Number      : KORVANE SSD1                            ",
        "  World Wide Name : 02508153B1A0D3C2",
        "  28-bit Command Max Lba : 0x0FFFFFFF",
        "48-bit Command Supported : Yes",
        "  48-bit Command Max Lba : 0x000000003B9E12B0",
        "                Disk Qty : 512 GB",
    };
    EXPECT_EQ(Texts(reply), expected);
    for (const auto& line : reply) EXPECT_EQ(line.colour, kAqua);

    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.serial, "KV2024A0001234      ");
    EXPECT_EQ(record.firmware, "KV10A001");
    EXPECT_EQ(record.model, "KORVANE SSD1                            ");
    EXPECT_EQ(record.modelPrefix, "KORVANE");
    EXPECT_EQ(record.modelSuffix, "SSD1");
    EXPECT_EQ(record.wwn, "02508153B1A0D3C2");
    EXPECT_EQ(record.additionalId, "KVADD01 ");
    EXPECT_EQ(record.maxLba28, 0x0FFFFFFFu);
    EXPECT_EQ(record.maxLba48, 1000215216u);
    EXPECT_EQ(record.lba48, 1);
    EXPECT_EQ(record.capacityGB, 512);
    EXPECT_EQ(record.solidState, 1);

    // The device keeps its own copy of the model and firmware texts, which must agree with the
    // record filled by the same parse.
    EXPECT_EQ(device.GetModelNumber(), "KORVANE SSD1                            ");
    EXPECT_EQ(device.GetFirmwareRevision(), "KV10A001");
    EXPECT_EQ(device.GetModelPrefix(), "KORVANE");
    EXPECT_EQ(device.GetModelSuffix(), "SSD1");
}

// With the 48-bit feature off, the capacity has to come from the 28-bit count: 250069680 sectors
// of 512 bytes are about 128.04 billion bytes, so 128 GB. The 48-bit maximum is zero here, so
// sizing by it would give 0. The listing still has its eight lines.
TEST_F(IdentifyTableTest, DriveWithout48BitCommandsIsSizedBy28BitMaxLba) {
    IdentifyFields fields;
    fields.lba48 = false;
    fields.maxLba28 = 250069680;
    fields.maxLba48 = 0;
    ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);
    const auto texts = Texts(reply);
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[4], "  28-bit Command Max Lba : 0x0EE7C2B0");
    EXPECT_EQ(texts[5], "48-bit Command Supported : No");
    EXPECT_EQ(texts[6], "  48-bit Command Max Lba : 0x0000000000000000");
    EXPECT_EQ(texts[7], "                Disk Qty : 128 GB");
    EXPECT_EQ(record.capacityGB, 128);
    EXPECT_EQ(record.lba48, 0);
}

// One row of the split table. The description doubles as the test's name, so two rows must not
// share one.
struct ModelCase {
    const char* what;
    std::string model;
    const char* prefix;
    const char* suffix;
};

// Takes WithParamInterface rather than TestWithParam, because IdentifyTableTest already derives
// from ::testing::Test and a second Test base would make the fixture ambiguous.
class ModelSplitTest : public IdentifyTableTest, public ::testing::WithParamInterface<ModelCase> {};

// The same split is read twice, from the record and from the device's getters, so the two cannot
// drift apart unnoticed.
TEST_P(ModelSplitTest, SplitsAtTheFirstBlank) {
    IdentifyFields fields;
    fields.model = GetParam().model;
    ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);
    EXPECT_EQ(record.modelPrefix, GetParam().prefix);
    EXPECT_EQ(record.modelSuffix, GetParam().suffix);
    EXPECT_EQ(device.GetModelPrefix(), GetParam().prefix);
    EXPECT_EQ(device.GetModelSuffix(), GetParam().suffix);
}

// A name without a blank leaves the prefix empty and goes whole into the suffix. That row needs
// all 40 characters, since a shorter name is padded with blanks and would then split at the
// padding. A leading blank also gives an empty prefix, and later blanks stay in the suffix, as in
// "SSD1 512GB".
INSTANTIATE_TEST_SUITE_P(
    Table, ModelSplitTest,
    ::testing::Values(ModelCase{"word blank word", "KORVANE SSD1", "KORVANE", "SSD1"},
                      ModelCase{"three words", "KORVANE SSD1 512GB", "KORVANE", "SSD1 512GB"},
                      ModelCase{"no blank in 40 characters",
                                "KORVANESSD1-512GB-M2-2280-XXXXXXXXXXXXXX", "",
                                "KORVANESSD1-512GB-M2-2280-XXXXXXXXXXXXXX"},
                      ModelCase{"leading blank", " KORVANE SSD1", "", "KORVANE SSD1"},
                      ModelCase{"only blanks", "", "", ""}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
        // gtest accepts only letters, digits and underscores in a parameter name, so "word blank
        // word" becomes word_blank_word. The cast matters because isalnum is undefined for
        // negative char values.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Two positions decide whether the serial is kept. "A BCDEFG" fails on its second character,
// "ABC-EFG" on its fourth, and six leading blanks fail on both. A rejected serial does not fail
// the parse: the result is still 1 and the listing shows the label with nothing after it.
TEST_F(IdentifyTableTest, SerialIsEmptyUnlessItsSecondAndFourthCharactersAreLettersOrDigits) {
    struct Case {
        const char* serial;
        const char* expected;
    };
    for (const Case& c :
         {Case{"A BCDEFG", ""}, Case{"ABC-EFG", ""},
          Case{"AB1DEFGHIJKLMNOPQRST", "AB1DEFGHIJKLMNOPQRST"}, Case{"      ABCDEFGH", ""}}) {
        // The cases share one log, so it is emptied to make reply[0] the serial line of the
        // current case.
        reply.clear();
        IdentifyFields fields;
        fields.serial = c.serial;
        ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);
        EXPECT_EQ(record.serial, c.expected) << c.serial;
        EXPECT_EQ(reply[0].text, std::string("Serial Number     : ") + c.expected) << c.serial;
    }
}

// ATA text stores the two characters of each word swapped, so the byte at offset i of a field
// holds character i ^ 1, counted from 0. Serial offset 5 therefore changes character 4, the E of
// "ABCDEFGHIJ". Model offsets 12 and 13 change the two blanks after "SSD1". A zero byte shows as a
// question mark here and does not end the text.
TEST_F(IdentifyTableTest, UnprintableBytesOfSerialAndModelShowAsQuestionMarks) {
    IdentifyFields fields;
    fields.serial = "ABCDEFGHIJ";
    fields.model = "KORVANE SSD1";
    IdentifyBlock block = BuildIdentifyBlock(fields);
    block[54 + 12] = 0x00;  // the 14th model character (high byte of word 33)
    block[54 + 13] = 0x7F;  // the 13th
    block[20 + 5] = 0x01;   // the 5th serial character
    ASSERT_EQ(Parse(block), 1);
    EXPECT_EQ(record.model, "KORVANE SSD1??                          ");
    EXPECT_EQ(record.serial, "ABCD?FGHIJ          ");
}

// The zero must be looked for after the bytes of each word are swapped. In raw order the zero at
// offset 2 comes before the '1' at offset 3, so stopping there would give "KV" instead of "KV1".
// The characters behind the zero, XXYY, must not appear.
TEST_F(IdentifyTableTest, FirmwareAndAdditionalIdEndAtTheirFirstZeroByte) {
    IdentifyFields fields;
    IdentifyBlock block = BuildIdentifyBlock(fields);
    // "KV1" then a zero: words "KV" and "1\0"
    const std::uint8_t firmware[8] = {'V', 'K', 0x00, '1', 'X', 'X', 'Y', 'Y'};
    std::memcpy(block.data() + 46, firmware, 8);
    const std::uint8_t additional[8] = {'B', 'A', 'D', 'C', 0x00, 0x00, 0, 0};
    std::memcpy(block.data() + 340, additional, 8);
    ASSERT_EQ(Parse(block), 1);
    EXPECT_EQ(record.firmware, "KV1");
    EXPECT_EQ(record.additionalId, "ABCD");
}

// The first eight cases set a single bit each, so a flag taken from the wrong bit or stored at the
// wrong index shows up. Bit 1 of word 82 goes to index 0 and bit 1 of word 85 to index 2; bits 0
// to 4 and 8 of word 128 fill the rest. The last case sets the remaining bits of the three words
// and expects no flag at all.
TEST_F(IdentifyTableTest, SecurityBitsComeFromWords82_85And128) {
    struct Case {
        std::uint16_t word82, word85, word128;
        std::array<std::uint8_t, 8> bits;
    };
    for (const Case& c : {
             Case{0x0002, 0x0000, 0x0000, {1, 0, 0, 0, 0, 0, 0, 0}},
             Case{0x0000, 0x0002, 0x0000, {0, 0, 1, 0, 0, 0, 0, 0}},
             Case{0x0000, 0x0000, 0x0001, {0, 1, 0, 0, 0, 0, 0, 0}},
             Case{0x0000, 0x0000, 0x0002, {0, 0, 0, 1, 0, 0, 0, 0}},
             Case{0x0000, 0x0000, 0x0004, {0, 0, 0, 0, 1, 0, 0, 0}},
             Case{0x0000, 0x0000, 0x0008, {0, 0, 0, 0, 0, 1, 0, 0}},
             Case{0x0000, 0x0000, 0x0010, {0, 0, 0, 0, 0, 0, 1, 0}},
             Case{0x0000, 0x0000, 0x0100, {0, 0, 0, 0, 0, 0, 0, 1}},
             Case{0xFFFD, 0xFFFD, 0xFEE0, {0, 0, 0, 0, 0, 0, 0, 0}},
         }) {
        IdentifyFields fields;
        fields.word82 = c.word82;
        fields.word85 = c.word85;
        fields.word128 = c.word128;
        ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);
        // to_array turns the built-in array into a std::array, which compares by value and which
        // gtest can print.
        EXPECT_EQ(std::to_array(record.securityBits), c.bits)
            << std::hex << c.word82 << " " << c.word85 << " " << c.word128;
    }
}

// The whole 16-bit word has to equal 1. The value 0x0101 has a low byte of 1 and catches a
// comparison of that byte alone.
TEST_F(IdentifyTableTest, OnlyRotationRate1MarksASolidStateDrive) {
    for (auto [word217, solid] :
         {std::pair<std::uint16_t, int>{1, 1}, {0, 0}, {7200, 0}, {0x0101, 0}}) {
        IdentifyFields fields;
        fields.word217 = word217;
        ASSERT_EQ(Parse(BuildIdentifyBlock(fields)), 1);
        EXPECT_EQ(record.solidState, solid) << word217;
    }
}

// The length check must come before anything is written: a 16-byte buffer gives result 0 and one
// red line, and the record keeps the model it had.
TEST_F(IdentifyTableTest, ReadBufferShorterThanABlockIsNotParsed) {
    record.model = "EARLIER";
    ASSERT_TRUE(device.AllocateReadBuffer(16));
    EXPECT_EQ(device.IdentifyTable(reply, &record), 0);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text,
              "DiskDevice-IdentifyTable Error : Identify Data Shorter Than 512 Bytes");
    EXPECT_EQ(reply[0].colour, kRed);
    EXPECT_EQ(record.model, "EARLIER");
    EXPECT_EQ(record.valid, 0);
}

// The built block sums to zero modulo 256, so adding 0x3C to a single byte, wherever it lies,
// moves the sum to exactly 0x3C. The function returns that sum as well as logging it, and 0 means
// the block is intact.
TEST_F(IdentifyTableTest, ChecksumLineShowsTheEightBitSumInUpperCaseHex) {
    IdentifyBlock block = BuildIdentifyBlock(IdentifyFields{});
    EXPECT_EQ(device.IdentifyChecksum(reply, block.data(), 512), 0);
    block[100] = static_cast<std::uint8_t>(block[100] + 0x3C);
    EXPECT_EQ(device.IdentifyChecksum(reply, block.data(), 512), 0x3C);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].text, "Check Sum = 00");
    EXPECT_EQ(reply[1].text, "Check Sum = 3C");
    EXPECT_EQ(reply[1].colour, kWhite);
}

// ---------------------------------------------------------------------------------------------
// IDENTIFY through the dispatcher, by handle and by path

constexpr const char* kDrivePath = "\\\\.\\PhysicalDrive0";

// Drives the full command path against a scripted drive. A test chooses how many commands fail
// first, and the handler counts what arrives.
class IdentifyCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        block = BuildIdentifyBlock(IdentifyFields{});
        fake->AddDevice(kDrivePath);
        // The handler captures the fixture and reads block and failuresBeforeSuccess when a
        // command arrives, so a test may still change them after SetUp.
        fake->SetAta(kDrivePath, [this](platform::AtaRequest& rq, platform::AtaResult& rs,
                                        std::uint32_t& error) {
            ++commands;
            // The counter is raised before this comparison, so failuresBeforeSuccess = 2 fails
            // commands 1 and 2 and lets the third through.
            if (commands <= failuresBeforeSuccess) {
                error = platform::ERROR_IO_DEVICE;
                return false;
            }
            testsupport::DefaultAtaAnswer(rq, rs);
            // The block replaces the default answer's data just for command 0xEC with a 512-byte
            // transfer, so the copy cannot overrun a shorter buffer.
            if (rq.current[platform::kCommand] == 0xEC && rq.length == 512)
                std::memcpy(rq.data, block.data(), 512);
            return true;
        });
        route.windowsRelease = 13;
        route.timeoutSeconds = 60;
        route.devicePath = kDrivePath;
    }

    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    ReplyLog reply;
    _IDENTIFY record;
    DriveRoute route;
    IdentifyBlock block;
    int commands = 0;
    int failuresBeforeSuccess = 0;
};

TEST_F(IdentifyCommandTest, SendsIdentifyWithAllRegistersZero) {
    // Passing a std::string selects the overload that opens the drive itself; a test below passes
    // an open handle instead.
    ASSERT_EQ(device.Identify(std::string(kDrivePath), reply, &record, 0, 0, route), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    // Index 6 is the command register, the one place where a nonzero value belongs.
    const std::uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 0xEC, 0};
    EXPECT_EQ(std::memcmp(executed[0].request.current, expected, 8), 0);
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::In);
    EXPECT_EQ(executed[0].request.length, 512u);
}

// Four commands are one first try and three retries. The log ends with three failure rows, not
// four: each follows its retry line, and the row of the first attempt is not among them. The
// caller gets the last attempt's result, 39, and the record is left untouched.
TEST_F(IdentifyCommandTest, IdentifyFailingFourTimesReturnsTheLastResultAndLeavesTheRecord) {
    failuresBeforeSuccess = 100;
    record.model = "EARLIER";
    // The test opened this handle, so it closes it after Identify returns.
    platform::HANDLE handle =
        platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    EXPECT_EQ(device.Identify(handle, reply, &record, 0, 0, route), 39);
    platform::CloseHandle(handle);
    EXPECT_EQ(commands, 4);
    EXPECT_EQ(record.model, "EARLIER");

    std::vector<_MESSAGE_REPLY> own;
    // Keeps the retry lines and the failure rows and passes over the other lines of the log, so
    // the comparison covers just the order of these two kinds.
    for (const auto& line : reply)
        if (line.colour == kYellow || line.text.find(" - Error Code = ") != std::string::npos)
            own.push_back(line);
    const std::string row =
        "IOCTL_ATA_PASS_THROUGH_DIRECT - DeviceIoControl Failed - Error Code = F502";
    const std::vector<std::string> expected = {"Identify Retry Count : 1", row,
                                               "Identify Retry Count : 2", row,
                                               "Identify Retry Count : 3", row};
    ASSERT_EQ(own.size(), expected.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].text, expected[i]);
        EXPECT_EQ(own[i].colour, expected[i] == row ? kRed : kYellow);
    }
}

// The log belongs to one operation: a successful open removes earlier lines. Zero idle calls show
// that the wait belongs to the retries, not to the first attempt.
TEST_F(IdentifyCommandTest, SuccessfulOpenClearsTheLogWithoutWaiting) {
    reply.push_back({"an earlier line", kRed});
    std::uint8_t result = 0;
    const platform::HANDLE handle = device.OpenDevice(kDrivePath, reply, 3.0, result);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(fake->IdleCalls(), 0);
    platform::CloseHandle(handle);
}

// A frequency of zero gives no way to turn counter ticks into time. The four opens must still take
// place and end with result 10, but without idling between them.
TEST_F(IdentifyCommandTest, WithoutAPerformanceCounterTheOpenRetriesDoNotWait) {
    fake->SetFrequency(0);
    std::uint8_t result = 0;
    EXPECT_EQ(device.OpenDevice("\\\\.\\PhysicalDrive9", reply, 3.0, result),
              platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(fake->OpenCalls().size(), 4u);
    EXPECT_EQ(fake->IdleCalls(), 0);
}

// The six lines are one error line for each of the four opens, then the retry count and the device
// path. Checking the first and the last shows that the system's text is logged and that the path
// closes the report.
TEST_F(IdentifyCommandTest, RefusedOpenLogsTheSystemTextOfItsError) {
    fake->SetOpenError(kDrivePath, platform::ERROR_ACCESS_DENIED);
    std::uint8_t result = 0;
    EXPECT_EQ(device.OpenDevice(kDrivePath, reply, 10.0, result), platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(result, 10);
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_EQ(reply[0].text, "CreateFile Error Code : <5> -- Access is denied.");
    EXPECT_EQ(reply[5].text, "Device Path : \\\\.\\PhysicalDrive0");
    EXPECT_EQ(fake->OpenCalls().size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// IDENTIFY on a simulated machine, through the real transports

class SimulatedIdentifyTest : public testsupport::SimMachineFixture {
  protected:
    // The route a discovered SATA disk of the machine gets.
    DriveRoute SataRoute(int number) {
        drive.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(number);
        drive.windowsRelease = 13;
        drive.busText = "SATA";
        // The route reaches back into the drive member, which is how returned registers get there.
        // The drive therefore has to outlive the route, and a second call of SataRoute overwrites
        // the same drive.
        return MakeDriveRoute(drive, 60, false);
    }

    _HARD_DRIVE drive;
    ReplyLog reply;
    _IDENTIFY record;
};

// Checks the log from end to end: the earlier line is gone, then come the registers sent, the
// checksum, the registers returned and the eight listing lines.
TEST_F(SimulatedIdentifyTest, KorvaneDriveOnTheDirectAtaRouteLeavesDumpsChecksumAndListing) {
    ASSERT_NE(UseMachine("korvane_sata"), nullptr);
    DiskDevice device("");
    reply.push_back({"line of an earlier operation", kRed});
    const DriveRoute route = SataRoute(0);
    ASSERT_EQ(device.Identify(route.devicePath, reply, &record, 0, 0, route), 1);

    const std::vector<std::pair<std::string, int>> expected = {
        {"Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00", kWhite},
        {"Check Sum = 00", kWhite},
        {" In : STS=0x50, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00", kWhite},
        {"Serial Number     : KV25600A1B2C3D4E5F  ", kAqua},
        {"Firmware Revision : W1X01100", kAqua},
        {"Model Number      : KORVANE SSD 256GB                       ", kAqua},
        // words 108-111 read 5002 5381 53B1 A0D3; the text shows their bytes low first
        {"  World Wide Name : 02508153B153D3A0", kAqua},
        {"  28-bit Command Max Lba : 0x0FFFFFFF", kAqua},
        {"48-bit Command Supported : Yes", kAqua},
        {"  48-bit Command Max Lba : 0x000000001DCF32B0", kAqua},
        {"                Disk Qty : 256 GB", kAqua},
    };
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& line : reply) lines.emplace_back(line.text, line.colour);
    EXPECT_EQ(lines, expected);

    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.modelPrefix, "KORVANE");
    EXPECT_EQ(record.modelSuffix, "SSD 256GB");
    EXPECT_EQ(record.maxLba48, 500118192u);
    EXPECT_EQ(record.securityBits[kSecuritySupported], 1);
    EXPECT_EQ(record.solidState, 1);
    // The returned registers reach the drive record through its route.
    EXPECT_EQ(drive.taskFileOut[platform::kCommand], 0x50);
}

// Disk 5 is not on this machine. Four opens have three gaps, and 9 seconds over three gaps is 3
// seconds each. The waits pass on the machine's virtual clock, so the real time stays under 2
// seconds.
TEST_F(SimulatedIdentifyTest, MissingDiskFailsAfterFourOpensAndNineVirtualSeconds) {
    platform::sim::SimMachine* machine = UseMachine("korvane_sata");
    ASSERT_NE(machine, nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute(5);
    const std::int64_t before = machine->NowNanoseconds();
    const auto realStart = std::chrono::steady_clock::now();

    EXPECT_EQ(device.Identify(route.devicePath, reply, &record, 0, 0, route), 10);

    const double realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    const double virtualSeconds = static_cast<double>(machine->NowNanoseconds() - before) / 1e9;
    const std::string openError =
        "CreateFile Error Code : <2> -- The system cannot find the file specified.";
    const std::vector<std::string> expected = {openError,
                                               openError,
                                               openError,
                                               openError,
                                               "CreateFile Retry Count : 3",
                                               "Device Path : \\\\.\\PhysicalDrive5"};
    EXPECT_EQ(Texts(reply), expected);
    for (const auto& line : reply) EXPECT_EQ(line.colour, kRed);
    EXPECT_NEAR(virtualSeconds, 9.0, 0.05);
    EXPECT_LT(realSeconds, 2.0);
    EXPECT_EQ(record.valid, 0);
}

// The fault covers the first two 0xEC commands, so the third one passes. Virtual time must advance
// by less than a second, which a single 3-second wait like that of the open retries would exceed.
TEST_F(SimulatedIdentifyTest, IdentifyFailingTwiceThenPassingRetriesWithoutWaiting) {
    platform::sim::SimMachine* machine = UseMachine("korvane_sata");
    ASSERT_NE(machine, nullptr);
    platform::sim::FaultSpec fault;
    fault.type = platform::sim::FaultType::CallFails;
    fault.command = 0xEC;
    fault.times = 2;
    fault.error = platform::ERROR_IO_DEVICE;
    ASSERT_TRUE(machine->AddFault(0, fault));
    DiskDevice device("");

    const DriveRoute route = SataRoute(0);
    const std::int64_t before = machine->NowNanoseconds();
    ASSERT_EQ(device.Identify(route.devicePath, reply, &record, 0, 0, route), 1);
    EXPECT_LT(machine->NowNanoseconds() - before, 1'000'000'000LL);

    std::vector<std::pair<std::string, int>> own;
    // The serial line is kept beside the retry lines and failure rows, to show that the listing
    // follows the last retry.
    for (const auto& line : reply)
        if (line.colour == kYellow || line.text.find(" - Error Code = ") != std::string::npos ||
            line.text.rfind("Serial Number", 0) == 0)
            own.emplace_back(line.text, line.colour);
    const std::vector<std::pair<std::string, int>> expected = {
        {"Identify Retry Count : 1", kYellow},
        {"IOCTL_ATA_PASS_THROUGH_DIRECT - DeviceIoControl Failed - Error Code = F502", kRed},
        {"Identify Retry Count : 2", kYellow},
        {"Serial Number     : KV25600A1B2C3D4E5F  ", kAqua},
    };
    EXPECT_EQ(own, expected);
    int identifies = 0;
    // Failed attempts are recorded too, so the count is two failures plus one success. A record
    // may carry no ATA request, hence the test before it is read.
    for (const auto& control : machine->Records(0))
        if (control.ata && control.ata->current[platform::kCommand] == 0xEC) ++identifies;
    EXPECT_EQ(identifies, 3);
    EXPECT_EQ(record.valid, 1);
}

// Each bus text leads to its own route, and the port and target numbers locate the drive where the
// route needs them. Device, record and log are new for each case, so no result can be left over
// from the previous drive.
TEST_F(SimulatedIdentifyTest, EveryRouteOfTheMixedMachineIdentifiesItsDrive) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    struct Case {
        int number;
        const char* bus;
        std::uint8_t port, target;
        const char* serial;
        int capacityGB;
    };
    for (const Case& c : {Case{0, "SATA", 0, 0, "KV12800A1B2C3D4E5F  ", 128},
                          Case{1, "USB", 2, 0, "KV06400F1E2D3C4B5A  ", 64},
                          Case{2, "SCSI", 3, 1, "NW5Q0A1B2C          ", 500},
                          Case{3, "RAID", 4, 2, "KV51200C0FFEE12345  ", 512},
                          Case{4, "IDE", 1, 0, "OW4000123           ", 40}}) {
        DiskDevice device("");
        _HARD_DRIVE disk;
        disk.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(c.number);
        disk.windowsRelease = 13;
        disk.busText = c.bus;
        // The leading 8 is the structure's own size in bytes, followed by port, path, target and
        // lun.
        disk.scsiAddress = platform::SCSI_ADDRESS{8, c.port, 0, c.target, 0};
        _IDENTIFY identified;
        ReplyLog log;
        EXPECT_EQ(device.Identify(disk.devicePath, log, &identified, 0, 0,
                                  MakeDriveRoute(disk, 60, false)),
                  1)
            << c.bus;
        EXPECT_EQ(identified.serial, c.serial) << c.bus;
        EXPECT_EQ(identified.capacityGB, c.capacityGB) << c.bus;
    }
}

}  // namespace
