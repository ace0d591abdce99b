// The EEPROM read: the platform check and its wait, the two READ BUFFER commands as the drive
// receives them, the shared count of failed commands, the by-path form, and the parse of the
// image into its three texts, against a scripted drive.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/vendor_drive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using TaskFile = std::array<std::uint8_t, 8>;
using testsupport::Block;
using testsupport::HardwarePage;
using testsupport::VendorDrive;

constexpr std::uint8_t kReadBuffer = 0xE4;
// A tick is thus one nanosecond, and a wait of 200 milliseconds is 200,000,000 ticks.
constexpr std::int64_t kMillisecond = 1000000;  // clock ticks

// Drops the other member of each log line, so that expected logs can be written as plain strings.
std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

// The bytes come out in register order: features, sector count, the three address bytes, device,
// command, and a last byte that the tests expect to be zero.
TaskFile CurrentOf(const testsupport::ExecutedAta& executed) {
    TaskFile registers{};
    std::memcpy(registers.data(), executed.request.current, 8);
    return registers;
}

// An image with a world wide name, a serial and a PCBA number.
Bytes SampleImage() {
    // The world wide name takes bytes 184 to 191, the serial field 192 to 223 and the PCBA field
    // 224 to 255. Both texts are shorter than their 32 bytes here, so zeros end them.
    return Block()
        .At(184, {0x50, 0x02, 0x53, 0x81, 0x00, 0x00, 0x00, 0x2A})
        .Text(192, "KV25600A1B2C3D4E")
        .Text(224, "PCBA-7781-02");
}

// Sets up a drive on which the whole read succeeds: a hardware page the platform check accepts and
// a reply for each of the two READ BUFFER commands. A test then overrides one of these replies or
// adds failures before it calls Read.
class EepromReadTest : public testsupport::VendorDriveFixture {
  protected:
    EepromReadTest() {
        drive.SetReply(0x21, 0x00, HardwarePage("ORLANDY", "2.0"));
        // The first command's reply differs from the image, so a test that finds SampleImage in
        // the data-in buffer has also shown that the second command's data is what remains there.
        drive.SetReadBuffer(0xFE, Block().Text(0, "EEPROM HEADER"));
        drive.SetReadBuffer(0x01, SampleImage());
    }

    // Aborts the READ BUFFER commands for which `fails` is true, given their order of arrival
    // (from 1) and features.
    void FailReadBuffers(std::function<bool(int nth, std::uint8_t features)> fails) {
        // The count lives on the heap because the callback may be copied; every copy then advances
        // the same number.
        auto seen = std::make_shared<int>(0);
        drive.SetAbort([seen, fails](const VendorDrive::Command& c) {
            // The opcode test must come first: it keeps the model query's commands from being
            // counted, so `nth` is 1 for the first READ BUFFER.
            return c.command == kReadBuffer && fails(++*seen, c.features);
        });
    }

    // Takes the commands from the backend's log, not the drive's, because the whole request is
    // needed there: direction, length, timeout and control code.
    std::vector<testsupport::ExecutedAta> ReadBuffers() const {
        std::vector<testsupport::ExecutedAta> found;
        for (const auto& executed : fake->ExecutedAtaCommands())
            if (executed.request.current[platform::kCommand] == kReadBuffer)
                found.push_back(executed);
        return found;
    }

    std::uint8_t Read() { return device.ReadEEPROM(handle, reply, 0x01, 0x00, &scanLock, route); }

    CriticalSection scanLock;
};

TEST_F(EepromReadTest, KnownPlatformGivesTheImageInTheDataInBuffer) {
    // A line left from before shows that the read empties the log even when it succeeds and has
    // nothing to report.
    reply.push_back({"earlier line", 0xFFFFFF});
    ASSERT_EQ(Read(), 1);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(Bytes(device.dataInBuffer, device.dataInBuffer + 512), SampleImage());
    EXPECT_EQ(drive.FeaturesOf(kReadBuffer), (Bytes{0xFE, 0x01}));
}

TEST_F(EepromReadTest, ReadBufferCommandsCarryTheSignatureAndTheCallersValues) {
    // Both route values are chosen to differ from what the requests must show: 60 seconds instead
    // of 10, and the direct control code in spite of the buffered flag.
    route.timeoutSeconds = 10;
    route.bufferedFlag = 1;
    // The third and fourth arguments become features and sector count of the second command. A
    // null lock is accepted.
    ASSERT_EQ(device.ReadEEPROM(handle, reply, 0x07, 0x03, nullptr, route), 1);

    const auto reads = ReadBuffers();
    ASSERT_EQ(reads.size(), 2u);
    // The first command keeps features 0xFE and count 0, whatever the caller passes; the three
    // signature bytes are the same in both.
    EXPECT_EQ(CurrentOf(reads[0]), (TaskFile{0xFE, 0x00, 0x4B, 0x52, 0x56, 0x00, 0xE4, 0x00}));
    EXPECT_EQ(CurrentOf(reads[1]), (TaskFile{0x07, 0x03, 0x4B, 0x52, 0x56, 0x00, 0xE4, 0x00}));
    for (const auto& read : reads) {
        EXPECT_EQ(read.request.direction, platform::DataDirection::In);
        EXPECT_EQ(read.request.length, 512u);
        // The dispatcher's 60 seconds, not the route's timeout.
        EXPECT_EQ(read.request.timeoutSeconds, 60u);
        EXPECT_EQ(read.request.controlCode, platform::IOCTL_ATA_PASS_THROUGH_DIRECT);
    }
}

TEST_F(EepromReadTest, ReadWaits200MillisecondsAfterTheModelQueryAnd10BetweenTheReads) {
    ASSERT_EQ(Read(), 1);
    const auto commands = drive.Commands();
    ASSERT_EQ(commands.size(), 4u);  // FC, FD, E4 FE, E4 01
    // Arrival times are compared to within a tenth of a millisecond, so an additional wait or a
    // missing one shows up.
    EXPECT_NEAR(commands[2].arrivedAt - commands[1].arrivedAt, 200 * kMillisecond,
                kMillisecond / 10);
    EXPECT_NEAR(commands[3].arrivedAt - commands[2].arrivedAt, 10 * kMillisecond,
                kMillisecond / 10);
}

TEST_F(EepromReadTest, UnknownPlatformGives178AfterTheWaitWithoutReadBuffer) {
    drive.SetReply(0x21, 0x00, HardwarePage("PHOENIX", "2.0"));
    const std::int64_t before = fake->Counter();
    EXPECT_EQ(Read(), kGetHardwareModelFailed);
    // The 200 millisecond wait precedes the verdict on the platform, so a rejected drive costs the
    // same time as an accepted one.
    EXPECT_NEAR(fake->Counter() - before, 200 * kMillisecond, kMillisecond / 10);
    EXPECT_TRUE(ReadBuffers().empty());
    EXPECT_TRUE(reply.empty());
}

TEST_F(EepromReadTest, DriveThatDoesNotAnswerTheVendorProtocolGives178WithoutReadBuffer) {
    // 0xFF is the opcode of the model query, so aborting it makes the platform check fail before
    // any READ BUFFER is sent.
    drive.SetAbort([](const VendorDrive::Command& c) { return c.command == 0xFF; });
    EXPECT_EQ(Read(), kGetHardwareModelFailed);
    EXPECT_TRUE(ReadBuffers().empty());
}

TEST_F(EepromReadTest, FirstCommandFailingTwiceIsSentThreeTimes) {
    FailReadBuffers([](int nth, std::uint8_t) { return nth <= 2; });
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(drive.FeaturesOf(kReadBuffer), (Bytes{0xFE, 0xFE, 0xFE, 0x01}));
    EXPECT_TRUE(reply.empty());
    // The retry text outlives the success: the log is empty, yet the device still holds the count
    // of the last failure that was retried.
    EXPECT_EQ(device.lastErrorText, "Retry Count :2");
    EXPECT_EQ(Bytes(device.dataInBuffer, device.dataInBuffer + 512), SampleImage());
}

TEST_F(EepromReadTest, SecondCommandFailingThreeTimesIsPrecededByTheFirstEachTime) {
    auto secondFailures = std::make_shared<int>(0);
    FailReadBuffers([secondFailures](int, std::uint8_t features) {
        // The failure count advances only for features 0x01, because the left side is tested
        // first. The second command fails three times and passes on its fourth arrival, which
        // gives four pairs.
        return features == 0x01 && ++*secondFailures <= 3;
    });
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(drive.FeaturesOf(kReadBuffer),
              (Bytes{0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01}));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(device.lastErrorText, "Retry Count :3");
}

// Both commands draw on one failure count. Here arrivals 1 and 2 fail (0xFE), 3 passes, 4 fails
// (0x01), 5 passes and 6 fails (0x01). That is the fourth failure, and the read returns its
// result.
TEST_F(EepromReadTest, FourthFailureOfEitherCommandEndsTheReadWithItsResult) {
    // Two failures of the first command, then the second fails until the count runs out; the
    // last failure is a control that never completes, so its own result shows.
    auto secondFailures = std::make_shared<int>(0);
    // Fails the control itself on the second arrival of features 0x01, unlike the abort below,
    // where the drive answers with an error status. The result code differs accordingly.
    drive.SetCallFailure([secondFailures](const VendorDrive::Command& c) {
        return c.command == kReadBuffer && c.features == 0x01 && ++*secondFailures == 2;
    });
    drive.SetAbort([seen = std::make_shared<int>(0)](const VendorDrive::Command& c) {
        if (c.command != kReadBuffer) return false;
        ++*seen;
        return (c.features == 0xFE && *seen <= 2) || c.features == 0x01;
    });

    EXPECT_EQ(Read(), kAtaDirectDeviceIoControlFailed);
    EXPECT_EQ(drive.FeaturesOf(kReadBuffer), (Bytes{0xFE, 0xFE, 0xFE, 0x01, 0xFE, 0x01}));
    // Only the lines of that last command: every attempt begins with an empty log.
    const std::vector<std::string> expected = {
        "Out : CMD=0xe4,  FR=0x01, SC=0x00, SN=0x4b, CL=0x52, CH=0x56, DEV=0x00",
        "Error Code : <1117> -- The request could not be performed because of an I/O device "
        "error.",
    };
    EXPECT_EQ(Texts(reply), expected);
    // The text stops at 3 although four commands failed, since the last failure leads to no
    // further attempt.
    EXPECT_EQ(device.lastErrorText, "Retry Count :3");
}

TEST_F(EepromReadTest, FirstCommandFailingFourTimesGivesTheCommandFailure) {
    FailReadBuffers([](int, std::uint8_t) { return true; });
    EXPECT_EQ(Read(), kAtaDirectAtaCommandFailed);
    // A failure of the first command starts the attempt over without the second, so 0x01 is not
    // sent at all.
    EXPECT_EQ(drive.FeaturesOf(kReadBuffer), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
    // An aborted command does complete, so the log has an " In :" line with the returned
    // registers. Status 0x51 has the error bit set and error 0x04 is the abort bit.
    const std::vector<std::string> expected = {
        "Out : CMD=0xe4,  FR=0xfe, SC=0x00, SN=0x4b, CL=0x52, CH=0x56, DEV=0x00",
        " In : STS=0x51, ERR=0x04, SC=0x00, SN=0x4b, CL=0x52, CH=0x56, DEV=0x00",
    };
    EXPECT_EQ(Texts(reply), expected);
}

TEST_F(EepromReadTest, ByPathReplacesEarlierLinesAndClosesTheDrive) {
    // Counted beforehand instead of assuming zero, since the fixture may hold devices open itself.
    // An equal count afterwards means that the read closed what it opened.
    const int liveBefore = fake->LiveDevices();
    reply.push_back({"earlier line", 0xFFFFFF});
    ASSERT_EQ(device.ReadEEPROM(kPath, reply, 0x01, 0x00, &scanLock, route), 1);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(fake->LiveDevices(), liveBefore);
    EXPECT_EQ(Bytes(device.dataInBuffer, device.dataInBuffer + 512), SampleImage());
}

TEST_F(EepromReadTest, ByPathOfAMissingDriveGivesOpenDeviceFailedWithTheOpenersLines) {
    const std::int64_t before = fake->Counter();
    EXPECT_EQ(device.ReadEEPROM("\\\\.\\PhysicalDrive9", reply, 0x01, 0x00, &scanLock, route),
              kOpenDeviceFailed);
    // Opening a missing drive takes 30 seconds on the fake clock before it gives up, so callers of
    // the by-path form must expect that delay.
    EXPECT_NEAR(fake->Counter() - before, 30000 * kMillisecond, kMillisecond);
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_EQ(reply[5].text, "Device Path : \\\\.\\PhysicalDrive9");
    EXPECT_TRUE(drive.Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// The parse of the image

class EepromTableTest : public ::testing::Test {
  protected:
    // Passes the image itself, not a copy, because the parse may write to it. Platform 22 is one
    // of the known ones.
    std::uint8_t Parse(int platform = 22) {
        return device.ParseEepromTable(platform, image.data(), table);
    }

    Bytes image = SampleImage();
    // The drive object asks a machine for its libraries when it is made.
    testsupport::ScopedBackend installed{std::make_shared<testsupport::FakeBackend>()};
    DiskDevice device{""};
    _M2S_EEPROM_TABLE table;
};

TEST_F(EepromTableTest, TakesTheThreeFields) {
    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(table.worldWideName, "500253810000002A");
    EXPECT_EQ(table.driveSerialNumber, "KV25600A1B2C3D4E");
    EXPECT_EQ(table.pcbaNumber, "PCBA-7781-02");
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct TextCase {
    const char* name;
    Bytes field;  // written at the start of the serial field, the rest zero
    const char* text;
};

// The fixture is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class EepromTextTest : public EepromTableTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(EepromTextTest, SerialTextEndsAtZeroBlankOr0xFF) {
    // Clears the whole serial field first, or the end of the sample serial would follow a shorter
    // case. A case may hold at most 32 bytes, because the PCBA number starts at 224.
    std::fill(image.begin() + 192, image.begin() + 224, 0);
    std::copy(GetParam().field.begin(), GetParam().field.end(), image.begin() + 192);
    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(table.driveSerialNumber, GetParam().text);
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Blank and 0xFF end the text wherever they stand, so a leading one leaves it empty, while a
// leading 0x01 is skipped and "ABC" remains. The 32-character case has no ending byte within the
// field.
INSTANTIATE_TEST_SUITE_P(
    Table, EepromTextTest,
    ::testing::Values(TextCase{"BlankEndsTheText", Text("ABCD EFG"), "ABCD"},
                      TextCase{"LeadingFFIsEmpty", {0xFF, 'A', 'B', 'C'}, ""},
                      TextCase{"FFEndsTheText", {'A', 'B', 0xFF, 'C'}, "AB"},
                      TextCase{"LeadingBlankIsEmpty", Text(" ABC"), ""},
                      TextCase{"LeadingControlCharacterIsTrimmed", {0x01, 'A', 'B', 'C'}, "ABC"},
                      TextCase{"AllThirtyTwoCharacters", Text("0123456789ABCDEFGHIJKLMNOPQRSTUV"),
                               "0123456789ABCDEFGHIJKLMNOPQRSTUV"},
                      TextCase{"EmptyField", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromTableTest, ThirtyTwoCharacterSerialDoesNotRunIntoThePcbaNumber) {
    const std::string serial = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    // Fills bytes 192 to 223 without a zero, so the next byte is the first of the PCBA number. The
    // parse has to stop by length here, not at a terminator.
    std::copy(serial.begin(), serial.end(), image.begin() + 192);
    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(table.driveSerialNumber, serial);
    EXPECT_EQ(table.pcbaNumber, "PCBA-7781-02");
}

TEST_F(EepromTableTest, WorldWideNameIsSixteenUpperCaseDigits) {
    const Bytes wwn = {0x50, 0x01, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x9F};
    std::copy(wwn.begin(), wwn.end(), image.begin() + 184);
    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(table.worldWideName, "5001ABCDEF12349F");

    // A name of zeros is still written out as digits, not as an empty text, so an empty text
    // cannot serve as the test for a blank name.
    std::fill(image.begin() + 184, image.begin() + 192, 0);
    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(table.worldWideName, "0000000000000000");
}

TEST_F(EepromTableTest, BlanksAnd0xFFOfTheTextFieldsReadZeroAfterwards) {
    // Puts blanks at 194, 201 and 225 and 0xFF at 200 and at 255, the last byte of the PCBA field.
    // The 0x41 at 202 stands behind the end of the text and must survive.
    image = Block().Text(192, "AB CD").At(200, {0xFF, 0x20, 0x41}).Text(224, "P 1").At(255, {0xFF});
    image[191] = 0x20;  // the world wide name is not a text field
    image[256] = 0xFF;  // nor is anything after the PCBA number
    // Copied after bytes 191 and 256 are set, so both are expected to keep their values just
    // outside the text fields.
    Bytes expected = image;
    expected[194] = 0;
    expected[200] = 0;
    expected[201] = 0;
    expected[225] = 0;
    expected[255] = 0;

    ASSERT_EQ(Parse(), 1);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(table.driveSerialNumber, "AB");
    EXPECT_EQ(table.pcbaNumber, "P");
}

TEST_F(EepromTableTest, EveryKnownPlatformFillsTheSameThreeMembers) {
    for (int platform : {22, 23, 31}) {
        SCOPED_TRACE(platform);
        // Image and table start afresh for each platform: the parse changes the image, and values
        // left from the previous round could hide a member that was not filled.
        image = SampleImage();
        table = _M2S_EEPROM_TABLE{};
        ASSERT_EQ(Parse(platform), 1);
        EXPECT_EQ(table.worldWideName, "500253810000002A");
        EXPECT_EQ(table.driveSerialNumber, "KV25600A1B2C3D4E");
        EXPECT_EQ(table.pcbaNumber, "PCBA-7781-02");
        // The raw form of the name stays zero; the parse delivers the name as text.
        EXPECT_EQ(Bytes(table.rawWorldWideName, table.rawWorldWideName + 8), Bytes(8, 0));
    }
}

TEST_F(EepromTableTest, OtherPlatformFillsNothingAndLeavesTheImage) {
    // 21 and 24 lie directly beside the known 22 and 23, so a range check that is off by one would
    // fail here.
    for (int platform : {-1, 0, 2, 21, 24}) {
        SCOPED_TRACE(platform);
        image = SampleImage();
        // A blank inside the serial field would be zeroed by a known platform, so an unchanged
        // image proves that the cleaning was skipped as well.
        image[196] = 0x20;
        const Bytes before = image;
        table = _M2S_EEPROM_TABLE{};
        table.driveSerialNumber = "kept";
        // The result is 1 even though nothing was filled, so a caller cannot tell an unknown
        // platform from the return value.
        ASSERT_EQ(Parse(platform), 1);
        EXPECT_EQ(table.driveSerialNumber, "kept");
        EXPECT_EQ(table.worldWideName, "");
        EXPECT_EQ(image, before);
    }
}

TEST_F(EepromTableTest, MissingImageIsAFailure) {
    // A null image gives 0, unlike an unknown platform, and leaves the table as it was.
    EXPECT_EQ(device.ParseEepromTable(22, nullptr, table), 0);
    EXPECT_EQ(table.driveSerialNumber, "");
}

// ---------------------------------------------------------------------------------------------
// Against the simulated drive

class SimulatedEepromTest : public testsupport::SimMachineFixture {
  protected:
    // Builds the route from the `record` member, not from a local, because the route keeps
    // pointers into it that are used during the read.
    DriveRoute SataRoute() {
        record.devicePath = "\\\\.\\PhysicalDrive0";
        record.windowsRelease = 13;
        record.busText = "SATA";
        return MakeDriveRoute(record, 60, false);
    }

    // The ATA commands the drive saw: opcode and features.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> Seen() const {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;
        for (const auto& control : Machine().Records(0))
            if (control.ata)
                seen.emplace_back(control.ata->current[platform::kCommand],
                                  control.ata->current[platform::kFeatures]);
        return seen;
    }

    _HARD_DRIVE record;
    ReplyLog reply;
    CriticalSection scanLock;
};

TEST_F(SimulatedEepromTest, KorvaneDriveGivesItsEepromFields) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    // Made after the machine is in place, because the drive object asks it for its libraries on
    // construction.
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    ASSERT_EQ(device.ReadEEPROM(route.devicePath, reply, 0x01, 0x00, &scanLock, route), 1);
    EXPECT_TRUE(reply.empty());

    _M2S_EEPROM_TABLE table;
    // Parses the device's own buffer in place, so the read must come first and no other command
    // may run in between.
    ASSERT_EQ(device.ParseEepromTable(22, device.GetReadBuffer(), table), 1);
    EXPECT_EQ(table.worldWideName, "5002538153B1A0D3");
    EXPECT_EQ(table.driveSerialNumber, "KV25600A1B2C3D4E5F");
    EXPECT_EQ(table.pcbaNumber, "PCBA-K2A0917-0042");

    using Seen = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    // The alias above hides the member function of the same name, hence `this->`. The two 0xFF
    // commands are the model query, followed by the pair of READ BUFFER commands.
    EXPECT_EQ(this->Seen(), (Seen{{0xFF, 0xFC}, {0xFF, 0xFD}, {0xE4, 0xFE}, {0xE4, 0x01}}));
    for (const auto& control : Machine().Records(0)) {
        if (!control.ata || control.ata->current[platform::kCommand] != 0xE4) continue;
        EXPECT_EQ(control.ata->current[platform::kLbaLow], 0x4B);
        EXPECT_EQ(control.ata->current[platform::kLbaMid], 0x52);
        EXPECT_EQ(control.ata->current[platform::kLbaHigh], 0x56);
        EXPECT_EQ(control.ata->length, 512u);
    }
}

TEST_F(SimulatedEepromTest, FirstReadFailingTwiceIsRetriedUntilTheImageArrives) {
    // The fault is limited to two hits on features 0xFE, so the third attempt gets through and
    // 0x01 is sent once.
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "drive": {"eeprom": {"serial": "KV0001", "pcba": "PCBA-0001"}},
        "faults": [{"type": "eepromFails", "features": "0xFE", "times": 2}]}]})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    ASSERT_EQ(device.ReadEEPROM(route.devicePath, reply, 0x01, 0x00, &scanLock, route), 1);
    EXPECT_TRUE(reply.empty());

    using Seen = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    EXPECT_EQ(
        this->Seen(),
        (Seen{{0xFF, 0xFC}, {0xFF, 0xFD}, {0xE4, 0xFE}, {0xE4, 0xFE}, {0xE4, 0xFE}, {0xE4, 0x01}}));
    _M2S_EEPROM_TABLE table;
    ASSERT_EQ(device.ParseEepromTable(22, device.GetReadBuffer(), table), 1);
    EXPECT_EQ(table.driveSerialNumber, "KV0001");
    EXPECT_EQ(table.pcbaNumber, "PCBA-0001");
}

TEST_F(SimulatedEepromTest, ReadThatKeepsFailingEndsAfterFourCommands) {
    // Without a `times` entry the fault does not run out, so each 0x01 fails.
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "faults": [{"type": "eepromFails", "features": "0x01"}]}]})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    EXPECT_EQ(device.ReadEEPROM(route.devicePath, reply, 0x01, 0x00, &scanLock, route),
              kAtaDirectAtaCommandFailed);
    using Seen = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    // Two query commands, then four pairs: the limit counts failures, not commands, and each retry
    // sends the working 0xFE again before 0x01.
    EXPECT_EQ(this->Seen(), (Seen{{0xFF, 0xFC},
                                  {0xFF, 0xFD},
                                  {0xE4, 0xFE},
                                  {0xE4, 0x01},
                                  {0xE4, 0xFE},
                                  {0xE4, 0x01},
                                  {0xE4, 0xFE},
                                  {0xE4, 0x01},
                                  {0xE4, 0xFE},
                                  {0xE4, 0x01}}));
}

TEST_F(SimulatedEepromTest, OtherBrandDriveIsNotAskedForItsEeprom) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "drive": {"kind": "other"}}]})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(device.ReadEEPROM(route.devicePath, reply, 0x01, 0x00, &scanLock, route),
              kGetHardwareModelFailed);
    // A lower bound, unlike the exact check on the scripted drive, since the time measured here
    // also covers opening the drive and the query itself.
    EXPECT_GE(Machine().NowNanoseconds() - before, 200 * kMillisecond);
    for (const auto& seen : Seen()) EXPECT_NE(seen.first, 0xE4);
}

}  // namespace
