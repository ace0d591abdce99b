// The ATA command dispatcher: register layout, command classes, the parameter checks, the
// transport choice, and commands that travel through the real transports to a scripted device.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/ata_command_rules.h"
#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"

namespace {

using ata::Direction;
using ata::Transport;
using Bytes8 = std::array<std::uint8_t, 8>;

// Checks how a command described by AtaArgs becomes a request to a drive, first in the free
// functions of the ata namespace and then in DiskDevice::ATA as a whole. The tables near the top
// pin each decision on its own: data direction and length, register bytes, and which transport a
// set of route flags selects. The later fixtures open a device handle on a fake backend or a
// simulated machine, send a command, and compare the return code, the reply lines and what arrived
// at the backend. The backend must be installed before the handle is opened, and the handle
// belongs to the fixture, which closes it in TearDown.
constexpr int kRed = 255;
// Colours keep red in the lowest byte, so 255 is pure red and white has all three bytes full.
constexpr int kWhite = 0xFFFFFF;

// Release 13 keeps the arguments off the old-release route, which the table of transports still
// shows at 5 and no longer at 6. With the other route flags left at their defaults the command
// takes the plain ATA pass-through-direct route, so a test needs to set just the flag it is about.
AtaArgs Command(int command) {
    AtaArgs args;
    args.command = command;
    args.windowsRelease = 13;
    return args;
}

// ---------------------------------------------------------------------------------------------
// Command classes

struct ClassCase {
    // Also becomes the test's name, so two rows must not share the same text.
    const char* what;
    int command;
    int count;
    int features;
    int lbaLow;
    int lbaHigh;
    Direction direction;
    // Protocol number of the SAT standard: 3 is no data, 4 and 5 are PIO in and out, 6 is DMA and
    // 12 is the queued (FPDMA) form. A bridged drive receives it shifted left by one bit.
    int satProtocol;
    // False when the command code alone does not settle the length, as for 0xB0, whose subcommands
    // differ.
    bool lengthKnown;
    // In bytes, with 512 to a sector.
    std::int64_t expectedLength;
};

class CommandClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(CommandClassTest, GivesDirectionProtocolAndExpectedLength) {
    const ClassCase& c = GetParam();
    AtaArgs args = Command(c.command);
    // These four arguments are the ones the table varies; the middle LBA and device registers keep
    // their defaults.
    args.count = c.count;
    args.features = c.features;
    args.lbaLow = c.lbaLow;
    args.lbaHigh = c.lbaHigh;
    const ata::CommandClass cls = ata::ClassifyCommand(args);
    EXPECT_EQ(cls.direction, c.direction);
    EXPECT_EQ(cls.satProtocol, c.satProtocol);
    EXPECT_EQ(cls.lengthKnown, c.lengthKnown);
    // Rows with an unknown length carry a 0 that has no meaning, so it is not compared.
    if (c.lengthKnown) {
        EXPECT_EQ(cls.expectedLength, c.expectedLength);
    }
}

// A zero count has no single meaning. For 0xC8 the low count byte 0 stands for 256 sectors, 256 x
// 512 = 131072 bytes; for 0x25 the whole 16-bit count 0 stands for 65536 sectors, 33554432 bytes;
// for log reads and 0x06 it is simply no data. Counts above 255 show which bytes are used: 0x0102
// gives 2 sectors with 0xC8, while 0x0101 gives 257 sectors with 0x2F. Code 0x60 takes its count
// from features unless the low byte of lbaHigh is 0x03, whereas 0x61 stays with features even at
// 0xFF07.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandClassTest,
    ::testing::Values(
        ClassCase{"identify is one sector in", 0xEC, 0, 0, 0, 0, Direction::In, 4, true, 512},
        ClassCase{"set features has no data", 0xEF, 3, 2, 0, 0, Direction::None, 3, true, 0},
        ClassCase{"flush cache ext has no data", 0xEA, 0, 0, 0, 0, Direction::None, 3, true, 0},
        ClassCase{"read dma ext count 0 is 65536 sectors", 0x25, 0, 0, 0, 0, Direction::In, 6, true,
                  33554432},
        ClassCase{"read dma count 0 is 256 sectors", 0xC8, 0, 0, 0, 0, Direction::In, 6, true,
                  131072},
        ClassCase{"read dma uses the low count byte", 0xC8, 0x0102, 0, 0, 0, Direction::In, 6, true,
                  1024},
        ClassCase{"read log ext count 0 gives nothing", 0x2F, 0, 0, 0, 0, Direction::In, 4, true,
                  0},
        ClassCase{"read log ext uses the full count", 0x2F, 0x0101, 0, 0, 0, Direction::In, 4, true,
                  131584},
        ClassCase{"smart read log count 0 gives nothing", 0xD5, 0, 0, 0, 0, Direction::In, 4, true,
                  0},
        ClassCase{"smart read log uses the low count byte", 0xD5, 0x0203, 0, 0, 0, Direction::In, 4,
                  true, 1536},
        ClassCase{"read sectors ext count 0 is 65536 sectors", 0x24, 0, 0, 0, 0, Direction::In, 4,
                  true, 33554432},
        ClassCase{"queued read counts in features", 0x60, 2, 8, 0, 0, Direction::In, 12, true,
                  4096},
        ClassCase{"queued read of a log page counts in count", 0x60, 2, 8, 0, 0xFF03, Direction::In,
                  12, true, 1024},
        ClassCase{"queued read with features 0 is 65536 sectors", 0x60, 5, 0, 0, 0, Direction::In,
                  12, true, 33554432},
        ClassCase{"queued write counts in features", 0x61, 0, 3, 0, 0xFF07, Direction::Out, 12,
                  true, 1536},
        ClassCase{"write dma count 0 is 256 sectors", 0xCA, 0x0100, 0, 0, 0, Direction::Out, 6,
                  true, 131072},
        ClassCase{"write dma ext uses the full count", 0x35, 0x0202, 0, 0, 0, Direction::Out, 6,
                  true, 263168},
        ClassCase{"data set management has no zero rule", 0x06, 0, 0, 0, 0, Direction::Out, 6, true,
                  0},
        ClassCase{"security commands send one sector", 0xF2, 0, 0, 0, 0, Direction::Out, 5, true,
                  512},
        ClassCase{"smart write log uses the low count byte", 0xD6, 0x0301, 0, 0, 0, Direction::Out,
                  5, true, 512},
        // 0x0305 AND (2 x 256 + 255) = 0x0205 sectors
        ClassCase{"download microcode masks the count", 0x92, 0x0305, 0, 0x02, 0, Direction::Out, 5,
                  true, 264704},
        ClassCase{"smart is left to the caller", 0xB0, 1, 0xD0, 0, 0, Direction::Unknown, 3, false,
                  0},
        ClassCase{"vendor unique is left to the caller", 0xFF, 0, 0, 0, 0, Direction::Unknown, 3,
                  false, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& info) {
        // GoogleTest takes letters, digits and underscores in a parameter name, so blanks and
        // other signs are replaced.
        std::string name = info.param.what;
        // The reference changes the name in place. The cast matters because isalnum is undefined
        // for a negative char.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The length follows the command code and not the data direction: 0xEF and 0xEA both move no data,
// yet the first gets 64 bytes and the second 32.
TEST(SenseLength, IsLargerForCommandsWithLongSense) {
    for (int command : {0x2F, 0xE5, 0xEC, 0xEF}) EXPECT_EQ(ata::SenseLengthFor(command), 64);
    for (int command : {0x25, 0xB0, 0xFF, 0xEA}) EXPECT_EQ(ata::SenseLengthFor(command), 32);
}

// ---------------------------------------------------------------------------------------------
// Register layout

struct Layout {
    // Byte order is features, count, LBA low, mid and high, device, command, and a last byte that
    // stays 0.
    Bytes8 current{};
    // Holds the high-order bytes of a 48-bit command in the same order; its device and command
    // places stay 0.
    Bytes8 previous{};
    bool lba48 = false;
};

Layout LayOut(const AtaArgs& args) {
    Layout layout;
    // A fill that is not zero exposes bytes the layout fails to write. With zeroed arrays, a
    // skipped byte would look like a correct 0 in most expectations.
    layout.current.fill(0xEE);
    layout.previous.fill(0xEE);
    layout.lba48 = ata::LayOutTaskFiles(args, layout.current.data(), layout.previous.data());
    return layout;
}

// The three LBA arguments are 16-bit pieces of one address, here 0x00123456789A. Its low three
// bytes 9A, 78, 56 go to the current registers and its high three 34, 12, 00 to the previous ones.
// So the high half of lbaLow lands in the LBA mid place, and lbaMid is split across both arrays.
// The count 0x0180 splits into 0x80 and 0x01.
TEST(RegisterLayout, SplitsReadDmaExtArgumentsIntoCurrentAndPreviousBytes) {
    AtaArgs args = Command(0x25);
    args.lbaLow = 0x789A;
    args.lbaMid = 0x3456;
    args.lbaHigh = 0x0012;
    args.count = 0x0180;
    args.device = 0x40;
    const Layout layout = LayOut(args);
    EXPECT_EQ(layout.current, (Bytes8{0x00, 0x80, 0x9A, 0x78, 0x56, 0x40, 0x25, 0}));
    EXPECT_EQ(layout.previous, (Bytes8{0x00, 0x01, 0x34, 0x12, 0x00, 0, 0, 0}));
    EXPECT_TRUE(layout.lba48);
}

// All argument bytes that matter differ, so a swap would show: 0xBEEF leaves EF in current LBA
// high and BE in previous LBA low, and 0xCAFE puts FE and CA in the two places after it.
TEST(RegisterLayout, PutsHighFeaturesAndLbaBitsOf48BitCommandsInPreviousBytes) {
    AtaArgs args = Command(0x2F);
    args.features = 0xABCD;
    args.lbaLow = 0x0130;
    args.lbaMid = 0xBEEF;
    args.lbaHigh = 0xCAFE;
    args.count = 0x0001;
    args.device = 0xE0;
    const Layout layout = LayOut(args);
    EXPECT_EQ(layout.current, (Bytes8{0xCD, 0x01, 0x30, 0x01, 0xEF, 0xE0, 0x2F, 0}));
    EXPECT_EQ(layout.previous, (Bytes8{0xAB, 0x00, 0xBE, 0xFE, 0xCA, 0, 0, 0}));
}

// The 28-bit form drops the high bytes instead of moving them on: 0x5601 gives 0x01 in LBA low,
// and the 0x56 appears nowhere.
TEST(RegisterLayout, Takes28BitRegistersFromTheLowByteOfEachArgument) {
    AtaArgs args = Command(0xB0);
    args.features = 0x12D0;
    args.count = 0x3401;
    args.lbaLow = 0x5601;
    args.lbaMid = 0x784F;
    args.lbaHigh = 0x9AC2;
    args.device = 0xBCA0;
    const Layout layout = LayOut(args);
    EXPECT_EQ(layout.current, (Bytes8{0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0}));
    // The previous registers must be cleared, not just left alone, since LayOut filled them with
    // 0xEE.
    EXPECT_EQ(layout.previous, (Bytes8{}));
    EXPECT_FALSE(layout.lba48);
}

// Bit 0x40 of the device register selects LBA addressing, and 0xA0 with that bit set is 0xE0.
TEST(RegisterLayout, SetsTheLbaBitOfTheDeviceForVendorUniqueCommands) {
    AtaArgs args = Command(0xFF);
    args.device = 0xA0;
    EXPECT_EQ(LayOut(args).current[platform::kDevice], 0xE0);
    // The neighbouring code keeps its device byte, so the rule hangs on the exact value 0xFF.
    args.command = 0xFE;
    EXPECT_EQ(LayOut(args).current[platform::kDevice], 0xA0);
}

// The byte layout is chosen by the command code, while the returned flag can be overruled by the
// marks. A change that lets the flag pick the layout would move bytes here.
TEST(RegisterLayout, ForcingMarksChangeTheFlagButNotTheRegisters) {
    AtaArgs args = Command(0xC8);
    args.lbaLow = 0x1234;
    args.force48 = 1;
    Layout layout = LayOut(args);
    EXPECT_TRUE(layout.lba48);
    // Still the 28-bit layout: the 0x12 of 0x1234 is dropped although the flag says 48-bit.
    EXPECT_EQ(layout.current, (Bytes8{0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0xC8, 0}));

    args = Command(0x25);
    args.lbaLow = 0x1234;
    args.force28 = 1;
    layout = LayOut(args);
    EXPECT_FALSE(layout.lba48);
    // Still the 48-bit layout: the 0x12 sits in the LBA mid place although the flag says 28-bit.
    EXPECT_EQ(layout.current, (Bytes8{0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x25, 0}));

    // The 28-bit mark is still set from above, so both marks are on and the 48-bit one wins.
    args.force48 = 1;  // tested first
    EXPECT_TRUE(LayOut(args).lba48);
}

// ---------------------------------------------------------------------------------------------
// Task-file dump lines

class TaskFileDumpTest : public ::testing::Test {
  protected:
    // Checks the colour while collecting, so the tests can compare plain strings. A wrong colour
    // fails the test but does not stop the collecting.
    std::vector<std::string> WhiteTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : reply) {
            EXPECT_EQ(line.colour, kWhite) << line.text;
            texts.push_back(line.text);
        }
        return texts;
    }

    // Declared before the device because members are built in this order and destroyed in reverse,
    // which keeps the backend in place for the device's whole life.
    testsupport::ScopedBackend installed{std::make_shared<testsupport::FakeBackend>()};
    DiskDevice device{""};
    ReplyLog reply;
};

TEST_F(TaskFileDumpTest, SentRegistersOf28BitCommandFillOneLine) {
    // Recognisable values that must not turn up in the output: a 28-bit dump leaves the previous
    // registers out.
    const std::uint8_t previous[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0};
    const std::uint8_t current[8] = {0xD0, 0x01, 0x02, 0x4F, 0xC2, 0xA0, 0xB0, 0};
    // The first flag asks for the 48-bit form, and the last one tells returned registers from sent
    // ones.
    device.DumpTaskFile(previous, current, false, reply, false);
    EXPECT_EQ(WhiteTexts(), std::vector<std::string>{
                                "Out : CMD=0xb0,  FR=0xd0, SC=0x01, SN=0x02, CL=0x4f, CH=0xc2, "
                                "DEV=0xa0"});
}

// Returned registers reuse the same places under other labels: the command byte is printed as STS
// and the features byte as ERR. The device value in the Previous line comes from the current
// array, which is why it reads 0x40 where previous holds 0.
TEST_F(TaskFileDumpTest, ReturnedRegistersOf48BitCommandFillThreeLines) {
    const std::uint8_t previous[8] = {0x01, 0x02, 0x34, 0x12, 0x00, 0, 0, 0};
    const std::uint8_t current[8] = {0x00, 0x80, 0x9A, 0x78, 0x56, 0x40, 0x50, 0};
    device.DumpTaskFile(previous, current, true, reply, true);
    const std::vector<std::string> expected = {
        " In :",
        "   Previous : STS=0x00, ERR=0x01, SC=0x02, SN=0x34, CL=0x12, CH=0x00, DEV=0x40",
        "    Current : STS=0x50, ERR=0x00, SC=0x80, SN=0x9a, CL=0x78, CH=0x56, DEV=0x40",
    };
    EXPECT_EQ(WhiteTexts(), expected);
}

// As sent registers the same two places are labelled CMD and FR. The Previous line again borrows
// the device byte, 0xe0, from the current array.
TEST_F(TaskFileDumpTest, SentRegistersOf48BitCommandLabelCommandAndFeatures) {
    const std::uint8_t previous[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0};
    const std::uint8_t current[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEA, 0};
    device.DumpTaskFile(previous, current, true, reply, false);
    const std::vector<std::string> expected = {
        "Out :",
        "   Previous : CMD=0x00,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xe0",
        "    Current : CMD=0xea,  FR=0x00, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0xe0",
    };
    EXPECT_EQ(WhiteTexts(), expected);
}

TEST_F(TaskFileDumpTest, IdeRegistersAlwaysFillOneLine) {
    const std::uint8_t sent[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0};
    const std::uint8_t returned[8] = {0x04, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x51, 0};
    // This dump gets one register array and no 48-bit flag, so there are no previous values to
    // split off. The second call adds its line after the first instead of replacing it.
    device.DumpIdeRegisters(sent, false, reply);
    device.DumpIdeRegisters(returned, true, reply);
    const std::vector<std::string> expected = {
        "Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0",
        " In : STS=0x51, ERR=0x04, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0",
    };
    EXPECT_EQ(WhiteTexts(), expected);
}

// ---------------------------------------------------------------------------------------------
// Transport choice

struct RouteCase {
    // Printed when a row fails, since these tests have no names of their own.
    const char* what;
    // The rows fill these six in this order; a swapped pair would still compile.
    int bridge, raid, release, directPort, buffered, scsi;
    Transport transport;
};

class TransportChoiceTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(TransportChoiceTest, FollowsTheRoute) {
    const RouteCase& c = GetParam();
    AtaArgs args;
    args.bridgeFlag = c.bridge;
    args.raidFlag = c.raid;
    args.windowsRelease = c.release;
    args.directPortFlag = c.directPort;
    args.bufferedFlag = c.buffered;
    args.scsiFlag = c.scsi;
    EXPECT_EQ(ata::ChooseTransport(args), c.transport) << c.what;
}

// Rows with more than one flag fix the precedence. A bridge beats both raid and an old release,
// raid beats scsi, an old release beats scsi, and a direct port beats buffered and scsi. Buffered
// alone picks the buffered ATA form, but together with scsi it picks a route of its own. Under a
// bridge, the buffered flag merely switches from the direct to the buffered SCSI form.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportChoiceTest,
    ::testing::Values(
        RouteCase{"bridge", 1, 0, 13, 0, 0, 0, Transport::ScsiPassThroughDirect},
        RouteCase{"bridge buffered", 1, 0, 13, 0, 1, 0, Transport::ScsiPassThrough},
        RouteCase{"bridge wins over raid", 1, 1, 13, 0, 0, 0, Transport::ScsiPassThroughDirect},
        RouteCase{"raid", 0, 1, 13, 0, 0, 1, Transport::LsiMiniport},
        RouteCase{"bridge on an old release", 1, 0, 4, 0, 0, 0, Transport::ScsiPassThroughDirect},
        RouteCase{"old release", 0, 0, 5, 0, 0, 1, Transport::IdePassThrough},
        RouteCase{"direct port", 0, 0, 6, 1, 1, 1, Transport::DirectPort},
        RouteCase{"buffered with scsi", 0, 0, 6, 0, 1, 1, Transport::BufferedScsiRoute},
        RouteCase{"buffered", 0, 0, 9, 0, 1, 0, Transport::AtaPassThrough},
        RouteCase{"scsi", 0, 0, 6, 0, 0, 1, Transport::CmdIdeMiniport},
        RouteCase{"plain", 0, 0, 6, 0, 0, 0, Transport::AtaPassThroughDirect}));

// The five flags get the values 1 to 5 so that one copied into another's place is noticed; they
// are not realistic settings.
TEST(AtaArgsOnRoute, CarriesEveryRouteValueAndLeavesTheCommandEmpty) {
    platform::SCSI_ADDRESS address{8, 1, 2, 3, 4};
    // Left unset because only the addresses of these arrays are compared.
    std::uint8_t taskOut[8], previousOut[8];
    DriveRoute route;
    route.devicePath = "\\\\.\\PhysicalDrive3";
    route.raidFlag = 1;
    route.bridgeFlag = 2;
    route.windowsRelease = 11;
    route.scsiAddress = &address;
    route.directPortFlag = 3;
    route.scsiFlag = 4;
    route.bufferedFlag = 5;
    route.timeoutSeconds = 17;
    route.isMaster = 1;
    route.controlPort = 0x3F6;
    route.commandPort = 0x1F0;
    route.taskFileOut = taskOut;
    route.previousTaskFileOut = previousOut;

    const AtaArgs args = AtaArgs::On(route);
    EXPECT_EQ(args.raidFlag, 1);
    EXPECT_EQ(args.bridgeFlag, 2);
    EXPECT_EQ(args.windowsRelease, 11);
    // Compared as a pointer: the arguments refer to the caller's address and do not copy it, so it
    // must live as long as they are used.
    EXPECT_EQ(args.scsiAddress, &address);
    EXPECT_EQ(args.directPortFlag, 3);
    EXPECT_EQ(args.scsiFlag, 4);
    EXPECT_EQ(args.bufferedFlag, 5);
    EXPECT_EQ(args.timeoutSeconds, 17);
    EXPECT_EQ(args.isMaster, 1);
    EXPECT_EQ(args.controlPort, 0x3F6);
    EXPECT_EQ(args.commandPort, 0x1F0);
    EXPECT_EQ(args.taskFileOut, taskOut);
    EXPECT_EQ(args.previousTaskFileOut, previousOut);
    // From here on the values do not come from the route. They are the defaults a caller starts
    // from before filling in a command and its data lengths.
    EXPECT_EQ(args.accessMode, 2);
    EXPECT_EQ(args.skipChecks, 0);
    EXPECT_EQ(args.command, 0);
    EXPECT_EQ(args.dataInLength, 0);
    EXPECT_EQ(args.dataOutLength, 0);
}

// ---------------------------------------------------------------------------------------------
// Commands through DiskDevice::ATA to a scripted drive

constexpr const char* kDrivePath = "\\\\.\\PhysicalDrive0";

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path is registered before it is opened. Clearing the records afterwards lets the
        // tests count just the requests of their own command.
        fake->AddDevice(kDrivePath);
        handle = platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        // A fatal failure in SetUp keeps the test body from running with a bad handle.
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        fake->ClearRecords();
    }
    void TearDown() override { platform::CloseHandle(handle); }

    // Shared with the installed backend, so a test can script answers and read the records while
    // the device talks to it. It has to precede the member built from it.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    HANDLE handle = platform::INVALID_HANDLE_VALUE;
    ReplyLog reply;
};

struct RefusalCase {
    const char* what;
    int command;
    int dataIn;
    int dataOut;
    int count;
    // The complete text of the refusal, including the length the check would have accepted.
    const char* line;
};

class ParameterCheckTest : public DispatcherTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParameterCheckTest, RefusesWithOneRedLineAndSendsNothing) {
    const RefusalCase& c = GetParam();
    AtaArgs args = Command(c.command);
    args.dataInLength = c.dataIn;
    args.dataOutLength = c.dataOut;
    args.count = c.count;
    // Code 4 is the return value for refused parameters; a command that passes returns 1.
    EXPECT_EQ(device.ATA(handle, reply, args), 4);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, c.line);
    EXPECT_EQ(reply[0].colour, kRed);
    // The check has to come before the transport, so the drive sees no request.
    EXPECT_TRUE(fake->Observed().empty());
}

// The data-in length is examined first. In the last row 0xF2 is given a valid 512 bytes out, yet
// the 512 bytes in decide and the line asks for OUT(). Lengths must match the command exactly:
// 0xC8 with count 0 means 256 sectors, so 512 bytes are refused in favour of 131072.
INSTANTIATE_TEST_SUITE_P(
    EightChecks, ParameterCheckTest,
    ::testing::Values(
        RefusalCase{"data in to a data-out command", 0xCA, 512, 0, 1,
                    "Parameter Error : IN() -> OUT()"},
        RefusalCase{"data in to a command without data", 0xEF, 512, 0, 0,
                    "Parameter Error : Delete IN()"},
        RefusalCase{"identify with 256 bytes", 0xEC, 256, 0, 0,
                    "Parameter Error - Data Length Error [ IN(512) ]"},
        RefusalCase{"read dma count 0 with one sector", 0xC8, 512, 0, 0,
                    "Parameter Error - Data Length Error [ IN(131072) ]"},
        RefusalCase{"identify with data out", 0xEC, 0, 512, 0, "Parameter Error : OUT() -> IN()"},
        RefusalCase{"data out to a command without data", 0xE7, 0, 512, 0,
                    "Parameter Error : Delete OUT()"},
        RefusalCase{"security set password with two sectors", 0xF1, 0, 1024, 0,
                    "Parameter Error - Data Length Error [ OUT(512) ]"},
        RefusalCase{"write dma without data", 0xCA, 0, 0, 1, "Parameter Error : Add OUT()"},
        RefusalCase{"read dma ext without data", 0x25, 0, 0, 1, "Parameter Error : Add IN()"},
        RefusalCase{"data in decides when both are given", 0xF2, 512, 512, 0,
                    "Parameter Error : IN() -> OUT()"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        // The texts must still differ after the replacement, because GoogleTest does not accept
        // duplicate names.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// With the checks on, the same arguments end in "Delete IN()". With them skipped, the direction
// comes from the data-in length the caller gave.
TEST_F(DispatcherTest, SkipChecksSendsACommandWithoutDataAsDataIn) {
    AtaArgs args = Command(0xEF);
    args.dataInLength = 512;
    args.skipChecks = 1;
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::In);
    EXPECT_EQ(executed[0].request.length, 512u);
}

// The skip flag does not cover a missing buffer: a data command without either length is still
// refused before anything is sent.
TEST_F(DispatcherTest, SkipChecksDoesNotExcuseADataCommandWithoutData) {
    AtaArgs args = Command(0xC8);
    args.skipChecks = 1;
    EXPECT_EQ(device.ATA(handle, reply, args), 4);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "Parameter Error : Add IN()");
    EXPECT_TRUE(fake->Observed().empty());
}

// The class of 0xB0 leaves the length unknown, so there is nothing to compare 1024 with and the
// caller's value goes through unchanged.
TEST_F(DispatcherTest, SmartReadDataIsAcceptedWithAnyLength) {
    AtaArgs args = Command(0xB0);
    args.features = 0xD0;
    args.lbaMid = 0x4F;
    args.lbaHigh = 0xC2;
    args.dataInLength = 1024;
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.length, 1024u);
    EXPECT_EQ(device.dataInBuffer[0], testsupport::FakeDataByte(0));
    // The first and the last byte together show that the whole length reached the buffer.
    EXPECT_EQ(device.dataInBuffer[1023], testsupport::FakeDataByte(1023));
}

// Data in fits 0xEC, so the command passes, and the 4096 bytes out are neither checked nor sent.
TEST_F(DispatcherTest, DataInWinsAndTheDataOutLengthIsIgnored) {
    AtaArgs args = Command(0xEC);
    args.dataInLength = 512;
    args.dataOutLength = 4096;
    device.ATA(handle, reply, args);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::In);
    EXPECT_EQ(executed[0].request.length, 512u);
}

TEST_F(DispatcherTest, PlainRouteSendsAnAtaPassThroughDirectBlockWithTimeout60ForZero) {
    AtaArgs args = Command(0xEA);
    args.timeoutSeconds = 0;
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
    const auto observed = fake->Observed();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].controlCode, platform::IOCTL_ATA_PASS_THROUGH_DIRECT);
    // The block ends with its register arrays: the direct form points to its data and carries none
    // behind the header.
    ASSERT_EQ(observed[0].block.size(), 40u);
    platform::ATA_PASS_THROUGH_EX block;
    // Copied out because the recorded bytes need not be aligned for the structure. The buffered
    // structure serves to read the direct block, as the fields checked here lie at the same places
    // in both.
    std::memcpy(&block, observed[0].block.data(), sizeof block);
    EXPECT_EQ(block.TimeOutValue, 60u);
    // Equality, not a bit test: a flush has no data, so neither of the direction flags may be set
    // beside the 48-bit one.
    EXPECT_EQ(block.AtaFlags, platform::ATA_FLAGS_48BIT_COMMAND);
    EXPECT_EQ(block.CurrentTaskFile[platform::kCommand], 0xEA);
}

TEST_F(DispatcherTest, VendorUniqueCommandReachesTheDriveWithDevice0xE0) {
    AtaArgs args = Command(0xFF);
    args.device = 0xA0;
    args.dataOutLength = 512;
    // Outgoing data is taken from the device's own write buffer, which must be large enough and
    // filled before the call.
    device.AllocateWriteBuffer(512);
    std::memset(device.writeBuffer, 0x5A, 512);
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].request.current[platform::kDevice], 0xE0);
    // The class of 0xFF leaves the direction open, so the data-out length decides it.
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::Out);
    ASSERT_EQ(executed[0].dataOut.size(), 512u);
    EXPECT_EQ(executed[0].dataOut[511], 0x5A);
}

TEST_F(DispatcherTest, KeepsTheLaidOutRegistersAsTheLastCommand) {
    AtaArgs args = Command(0x25);
    args.lbaLow = 0x789A;
    args.lbaMid = 0x3456;
    args.lbaHigh = 0x0012;
    args.count = 0x0180;
    args.device = 0x40;
    // Has to equal the count, 0x0180 = 384 sectors or 196608 bytes, or the length check would
    // refuse the command.
    args.dataInLength = 0x180 * 512;
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
    // The device keeps the registers in the layout that LayOutTaskFiles gives for the same
    // arguments, and they can be read after the call.
    EXPECT_EQ(Bytes8(std::to_array(device.taskFile)),
              (Bytes8{0x00, 0x80, 0x9A, 0x78, 0x56, 0x40, 0x25, 0}));
    EXPECT_EQ(Bytes8(std::to_array(device.previousTaskFile)),
              (Bytes8{0x00, 0x01, 0x34, 0x12, 0x00, 0, 0, 0}));
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_TRUE(executed[0].request.lba48);
    EXPECT_TRUE(executed[0].request.dma);
    EXPECT_EQ(executed[0].request.length, 196608u);
}

TEST_F(DispatcherTest, CommandThatTakesExactlyItsTimeoutPasses) {
    fake->SetAta(kDrivePath, [this](platform::AtaRequest& request, platform::AtaResult& result,
                                    std::uint32_t&) {
        // Moves the fake clock while the command is running, so it takes exactly the 10 seconds
        // allowed. The limit is inclusive: a failure needs more time than that.
        fake->AdvanceSeconds(10.0);
        return testsupport::DefaultAtaAnswer(request, result);
    });
    AtaArgs args = Command(0xE7);
    args.timeoutSeconds = 10;
    EXPECT_EQ(device.ATA(handle, reply, args), 1);
}

TEST_F(DispatcherTest, BridgedDriveGetsASatCommandBlockWithTheChosenProtocol) {
    struct Case {
        int command;
        int dataIn;
        int dataOut;
        std::uint8_t protocolByte;  // byte 1 of the 12-byte block: protocol << 1
    };
    // Where the class leaves the direction open, the data lengths choose the protocol. So 0xB0
    // appears as 4 with data in and as 3 without data, giving 8 and 6 after the shift.
    for (const Case& c : {Case{0xB0, 512, 0, 4 << 1}, Case{0xB0, 0, 0, 3 << 1},
                          Case{0xFF, 0, 512, 5 << 1}, Case{0xEC, 512, 0, 4 << 1}}) {
        // Records are dropped on each turn so that exactly one command is expected every time.
        fake->ClearRecords();
        AtaArgs args = Command(c.command);
        args.bridgeFlag = 1;
        args.dataInLength = c.dataIn;
        args.dataOutLength = c.dataOut;
        if (c.dataOut) device.AllocateWriteBuffer(static_cast<std::uint32_t>(c.dataOut));
        device.ATA(handle, reply, args);
        const auto executed = fake->ExecutedScsiCommands();
        ASSERT_EQ(executed.size(), 1u) << std::hex << c.command;
        // 0xA1 is the operation code of the 12-byte ATA pass-through command.
        EXPECT_EQ(executed[0].request.cdb[0], 0xA1) << std::hex << c.command;
        EXPECT_EQ(executed[0].request.cdb[1], c.protocolByte) << std::hex << c.command;
    }
}

TEST_F(DispatcherTest, DirectPortRouteAndBufferedScsiRouteSendNothing) {
    AtaArgs args = Command(0xE7);
    args.directPortFlag = 1;
    // Zero is neither the pass value 1 nor the refusal value 4, and no reply line explains it.
    EXPECT_EQ(device.ATA(handle, reply, args), 0);
    // Starts from fresh arguments, because a direct-port flag left on would win over the two set
    // next.
    args = Command(0xE7);
    args.bufferedFlag = 1;
    args.scsiFlag = 1;
    EXPECT_EQ(device.ATA(handle, reply, args), 0);
    EXPECT_TRUE(fake->Observed().empty());
    EXPECT_TRUE(reply.empty());
}

TEST_F(DispatcherTest, OldReleaseRefusesADataOutCommandTheIdePassThroughCannotCarry) {
    AtaArgs args = Command(0xF2);
    args.windowsRelease = 5;
    // 512 is the right length for 0xF2, so the parameter check lets it pass and the refusal comes
    // from the transport, with its own code 33.
    args.dataOutLength = 512;
    device.AllocateWriteBuffer(512);
    EXPECT_EQ(device.ATA(handle, reply, args), 33);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "IOCTL_IDE_PASS_THROUGH - No Support Data Out");
    EXPECT_EQ(reply[0].colour, kRed);
    EXPECT_TRUE(fake->Observed().empty());
}

TEST_F(DispatcherTest, OldReleaseSendsCommandsThroughTheIdePassThrough) {
    AtaArgs args = Command(0xE7);
    args.windowsRelease = 5;
    device.ATA(handle, reply, args);
    const auto observed = fake->Observed();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].controlCode, platform::IOCTL_IDE_PASS_THROUGH);
}

TEST_F(DispatcherTest, ScsiReportedDriveGoesThroughTheCmdIdeMiniport) {
    // Must outlive the call, as the arguments hold a pointer to it.
    platform::SCSI_ADDRESS address{8, 0, 1, 2, 0};
    AtaArgs args = Command(0xE7);
    args.scsiFlag = 1;
    args.scsiAddress = &address;
    device.ATA(handle, reply, args);
    const auto observed = fake->Observed();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].controlCode, platform::IOCTL_SCSI_MINIPORT);
    // Makes sure that bytes 4 to 11, read next, lie inside the block.
    ASSERT_GE(observed[0].block.size(), 12u);
    // The miniport signature follows a four-byte header length and has eight characters, the last
    // one a blank.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(observed[0].block.data()) + 4, 8),
              "CMD_IDE ");
}

// ---------------------------------------------------------------------------------------------
// Timeouts and missing data on a simulated machine, one route each

struct SimRouteCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    // Number of the disk in the simulated machine. It selects both the path that is opened and the
    // disk that gets the fault.
    int disk;
    int bridge, raid, scsi;
    std::uint8_t port, target;
    // Return code expected from this route when a command runs out of time; dataMissingRow is the
    // one for data that never came.
    std::uint8_t timeoutRow;
    std::uint8_t dataMissingRow;
};

class SimulatedRouteTest : public testsupport::SimMachineFixture,
                           public ::testing::WithParamInterface<SimRouteCase> {
  protected:
    void SetUp() override {
        // The machine must be in place before the device is made and the drive is opened, which is
        // why the device is created here and not as a plain member.
        machine = UseMachine("mixed");
        ASSERT_NE(machine, nullptr);
        device = std::make_unique<DiskDevice>("");
        const SimRouteCase& c = GetParam();
        handle = platform::CreateFile("\\\\.\\PhysicalDrive" + std::to_string(c.disk),
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        // The structure's own length, then port, path, target and unit. The values have to fit the
        // disk the row names.
        address = platform::SCSI_ADDRESS{8, c.port, 0, c.target, 0};
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the handle and the device go while the machine
        // still exists.
        platform::CloseHandle(handle);
        device.reset();
        SimMachineFixture::TearDown();
    }

    AtaArgs On(int command) const {
        const SimRouteCase& c = GetParam();
        AtaArgs args = Command(command);
        args.bridgeFlag = c.bridge;
        args.raidFlag = c.raid;
        args.scsiFlag = c.scsi;
        // Points into the fixture, which outlives the arguments made in a test.
        args.scsiAddress = &address;
        return args;
    }

    void AddFault(platform::sim::FaultType type, std::uint8_t command, double seconds = 0) {
        platform::sim::FaultSpec fault;
        fault.type = type;
        fault.command = command;
        fault.seconds = seconds;
        // One hit, then the fault is spent. Both tests rely on this when they send the same
        // command again and expect it to pass.
        fault.times = 1;
        // A fatal failure here leaves this helper only; the calling test carries on.
        ASSERT_TRUE(machine->AddFault(GetParam().disk, fault));
    }

    platform::sim::SimMachine* machine = nullptr;
    std::unique_ptr<DiskDevice> device;
    HANDLE handle = platform::INVALID_HANDLE_VALUE;
    platform::SCSI_ADDRESS address{};
    ReplyLog reply;
};

// Timeout 0 means 60 seconds, so 61 is just over the limit and the later 50 is within it.
TEST_P(SimulatedRouteTest, CommandTaking61SecondsWithTimeout0FailsWithTheTimeoutRow) {
    AddFault(platform::sim::FaultType::Delay, 0xE7, 61.0);
    const std::int64_t before = machine->NowNanoseconds();
    AtaArgs args = On(0xE7);
    args.timeoutSeconds = 0;
    EXPECT_EQ(device->ATA(handle, reply, args), GetParam().timeoutRow);
    // The delay passes on the simulated clock, so the test itself does not wait a minute.
    EXPECT_GE(machine->NowNanoseconds() - before, 61'000'000'000LL);

    // The same command within its time passes.
    reply.clear();
    // The first delay has been used up, so the shorter one is the only one in effect.
    AddFault(platform::sim::FaultType::Delay, 0xE7, 50.0);
    EXPECT_EQ(device->ATA(handle, reply, args), 1);
}

TEST_P(SimulatedRouteTest, BufferPageThatNeverArrivesIsDataMissing) {
    AddFault(platform::sim::FaultType::DataMissing, 0xE4);
    AtaArgs args = On(0xE4);
    args.dataInLength = 512;
    EXPECT_EQ(device->ATA(handle, reply, args), GetParam().dataMissingRow);

    reply.clear();
    // The same arguments succeed once the fault is gone, so the failed call left nothing behind
    // that blocks the next one.
    EXPECT_EQ(device->ATA(handle, reply, args), 1);
}

// Each row sets at most one route flag and so reaches a different transport. The two miniport
// routes share their codes, 102 and 100, while the ATA and SAT routes have their own. In every row
// the timeout code is two above the code for missing data.
INSTANTIATE_TEST_SUITE_P(Routes, SimulatedRouteTest,
                         ::testing::Values(SimRouteCase{"AtaDirect", 0, 0, 0, 0, 0, 0, 43, 41},
                                           SimRouteCase{"SatDirect", 1, 1, 0, 0, 2, 0, 169, 167},
                                           SimRouteCase{"CmdIde", 2, 0, 0, 1, 3, 1, 102, 100},
                                           SimRouteCase{"Lsi", 3, 0, 1, 0, 4, 2, 102, 100}),
                         [](const ::testing::TestParamInfo<SimRouteCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
