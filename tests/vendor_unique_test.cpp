// The vendor-unique exchange: the command block and the data phase as the drive receives them,
// the caller's write buffer and reply log afterwards, the route handling and the by-path form,
// against a scripted drive.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/buffer_memory.h"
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
using testsupport::VendorDrive;

constexpr int kRed = 255;

// The dispatcher's register lines around a command block the drive aborts.
const std::string kSentBlockLine =
    "Out : CMD=0xff,  FR=0xfc, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40";
// An abort differs from a good answer in two registers: status 0x51 is 0x50 with the error bit
// set, and error 0x04 is the abort bit.
const std::string kAbortedBlockLine =
    " In : STS=0x51, ERR=0x04, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40";

// Copies the request's eight registers into an array so that one comparison covers them all. The
// order is features, sector count, LBA low, mid and high, device, command, reserved: in {0xFC,
// 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00} the command is 0xFF and the features value 0xFC.
TaskFile CurrentOf(const testsupport::ExecutedAta& executed) {
    TaskFile registers{};
    std::memcpy(registers.data(), executed.request.current, 8);
    return registers;
}

// The 512-byte command block of a vendor command beginning with these bytes.
Bytes CommandBlock(std::initializer_list<std::uint8_t> first) {
    // The zero fill makes a comparison with this block check the unused tail as well. The copy has
    // no bound of its own, so at most 512 bytes may be given.
    Bytes block(512, 0);
    std::copy(first.begin(), first.end(), block.begin());
    return block;
}

// A recognisable pattern for the caller's bytes.
std::uint8_t CallerByte(std::size_t i) {
    // The cast keeps the low eight bits: byte 0 is 3, byte 36 is 255, byte 37 wraps to 6. As 7 is
    // odd, 256 values pass before the pattern repeats.
    return static_cast<std::uint8_t>(i * 7 + 3);
}

// Adds helpers to the vendor-drive fixture, which supplies the device, its handle, the route, the
// reply log and the scripted drive. A test that needs a certain answer scripts the drive before it
// calls VU, then reads what the fake backend recorded.
class VendorExchangeTest : public testsupport::VendorDriveFixture {
  protected:
    void FillCallerBytes(std::uint32_t count) {
        // A fatal assertion in a helper ends only the helper: with too small a buffer nothing is
        // written and the test is marked failed, but the calling test carries on.
        ASSERT_GE(device.writeCapacity, count);
        for (std::uint32_t i = 0; i < count; ++i) device.writeBuffer[i] = CallerByte(i);
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& line : reply) texts.push_back(line.text);
        return texts;
    }
};

// ---------------------------------------------------------------------------------------------
// The two commands

TEST_F(VendorExchangeTest, TemperatureQueryTravelsAsCommandBlockThenDataIn) {
    drive.SetReply(0x0D, 0x50, testsupport::StateReply(0));
    ASSERT_EQ(device.VU(handle, reply, {0x0D, 0x50}, kVuDataIn, 512, route), 1);

    const auto executed = fake->ExecutedAtaCommands();
    // One VU call makes two ATA commands with the same code 0xFF: features 0xFC carries the block
    // to the drive, features 0xFD is the data phase. The size check is fatal because the lines
    // below index both entries.
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(CurrentOf(executed[0]), (TaskFile{0xFC, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00}));
    EXPECT_EQ(executed[0].request.direction, platform::DataDirection::Out);
    EXPECT_EQ(executed[0].request.length, 512u);
    EXPECT_EQ(executed[0].dataOut, CommandBlock({0x0D, 0x50}));

    EXPECT_EQ(CurrentOf(executed[1]), (TaskFile{0xFD, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00}));
    EXPECT_EQ(executed[1].request.direction, platform::DataDirection::In);
    EXPECT_EQ(executed[1].request.length, 512u);
    EXPECT_FALSE(executed[1].request.lba48);

    const Bytes expected = testsupport::StateReply(0);
    // VU has no output parameter for data; what the drive answers is left in the device's own
    // dataInBuffer.
    EXPECT_EQ(Bytes(device.dataInBuffer, device.dataInBuffer + 512), expected);
    // After a success the register lines of both commands are gone from the log; they stay only
    // when the exchange fails.
    EXPECT_TRUE(reply.empty());
}

TEST_F(VendorExchangeTest, AllFourteenCommandBytesLandInTheBlock) {
    // Fourteen different values, so a swapped or dropped byte shows. The expected block also
    // demands zeros from byte 14 to byte 511.
    const VuCommandBytes command = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_EQ(device.VU(handle, reply, command, kVuNoData, 0, route), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(executed[0].dataOut, CommandBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST_F(VendorExchangeTest, FailingCommandBlockEndsTheExchangeBeforeTheDataPhase) {
    drive.SetAbort([](const VendorDrive::Command& c) { return c.features == 0xFC; });
    FillCallerBytes(512);

    EXPECT_EQ(device.VU(handle, reply, {0x0D, 0x50}, kVuDataIn, 512, route),
              kAtaDirectAtaCommandFailed);
    // FeaturesOf gives the features values of the commands with code 0xFF; 0xFC alone proves that
    // the data phase was never sent.
    EXPECT_EQ(drive.FeaturesOf(0xFF), (std::vector<std::uint8_t>{0xFC}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{kSentBlockLine, kAbortedBlockLine}));
    // The block passes through the caller's write buffer, so the failure path also has to put the
    // overwritten bytes back.
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << i;
}

TEST_F(VendorExchangeTest, FailingDataPhaseKeepsTheDispatcherLines) {
    drive.SetAbort([](const VendorDrive::Command& c) { return c.features == 0xFD; });
    FillCallerBytes(512);

    EXPECT_EQ(device.VU(handle, reply, {0x0D, 0x50}, kVuDataIn, 512, route),
              kAtaDirectAtaCommandFailed);
    EXPECT_EQ(drive.FeaturesOf(0xFF), (std::vector<std::uint8_t>{0xFC, 0xFD}));
    // Each command gives an Out and an In line. A late failure keeps the lines of the successful
    // first command too, so the log shows how far the exchange went.
    const std::vector<std::string> expected = {
        kSentBlockLine,
        " In : STS=0x50, ERR=0x00, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        "Out : CMD=0xff,  FR=0xfd, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        " In : STS=0x51, ERR=0x04, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
    };
    EXPECT_EQ(Texts(), expected);
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << i;
}

// ---------------------------------------------------------------------------------------------
// The caller's write buffer and log after an exchange

struct KeepCase {
    const char* name;
    int direction;
    // Data length in bytes given to VU, and the number of leading write-buffer bytes that must
    // come back unchanged.
    std::uint32_t length;
};

class CallerBytesTest : public VendorExchangeTest,
                        public ::testing::WithParamInterface<KeepCase> {};

TEST_P(CallerBytesTest, ExchangeLeavesTheCallerBytesTheCommandBlockBehindThemAndAnEmptyLog) {
    const KeepCase& c = GetParam();
    // Fills at least a full block even for short lengths, so that the bytes past the length start
    // as caller bytes and the later check can tell that the block replaced them.
    FillCallerBytes(std::max<std::uint32_t>(c.length, 512));
    const std::uint32_t callerLength = device.writeLength;
    // Seeds the log to show that a successful exchange also clears what was there before it.
    reply.push_back({"earlier line", 0xFFFFFF});

    ASSERT_EQ(device.VU(handle, reply, {0x0A, 0x07}, c.direction, c.length, route), 1);

    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(device.writeLength, callerLength);
    for (std::uint32_t i = 0; i < c.length; ++i)
        ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << "caller byte " << i;
    const Bytes block = CommandBlock({0x0A, 0x07});
    // Only the first length bytes are restored; the rest of the 512 keep the block. With length 1,
    // byte 0 is 3 again, byte 1 is the command's 0x07 and the others are 0. With length 0 the
    // buffer starts 0x0A, 0x07. With 512 or more this loop does not run.
    for (std::uint32_t i = c.length; i < 512; ++i)
        ASSERT_EQ(device.writeBuffer[i], block[i]) << "block byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, CallerBytesTest,
                         ::testing::Values(KeepCase{"DataInOneSector", kVuDataIn, 512},
                                           KeepCase{"DataOutTwoSectors", kVuDataOut, 1024},
                                           KeepCase{"NoDataLengthZero", kVuNoData, 0},
                                           KeepCase{"DataInLengthZero", kVuDataIn, 0},
                                           KeepCase{"DataInHalfSector", kVuDataIn, 256},
                                           KeepCase{"NoDataOneByte", kVuNoData, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The data phase

struct PhaseCase {
    const char* name;
    int direction;
    std::uint32_t length;
    // Sector count the drive must see in the data phase: length / 512 when data moves, so 1024
    // gives 2 and 2048 gives 4, and 0 when none does.
    std::uint8_t count;
    platform::DataDirection seen;
    // Transfer length of the data phase in bytes. It is 0 without data, even where the caller
    // passed 1024.
    std::uint32_t moved;
};

class DataPhaseTest : public VendorExchangeTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(DataPhaseTest, DataPhaseFollowsTheDirection) {
    const PhaseCase& c = GetParam();
    FillCallerBytes(c.length);
    ASSERT_EQ(device.VU(handle, reply, {0x1A}, c.direction, c.length, route), 1);

    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    const TaskFile expected{0xFD, c.count, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00};
    EXPECT_EQ(CurrentOf(executed[1]), expected);
    EXPECT_EQ(executed[1].request.direction, c.seen);
    EXPECT_EQ(executed[1].request.length, c.moved);
    // Only an outgoing phase carries bytes to compare. They must be the caller's pattern and not
    // the command block that went out just before.
    if (c.seen == platform::DataDirection::Out) {
        Bytes caller(c.length);
        for (std::uint32_t i = 0; i < c.length; ++i) caller[i] = CallerByte(i);
        EXPECT_EQ(executed[1].dataOut, caller);
    }
}

// Directions 7 and -1 stand for values outside the named ones and must act like kVuNoData: the
// second command is still sent, but with count 0, no transfer and length 0 despite the 1024 passed
// in.
INSTANTIATE_TEST_SUITE_P(
    Table, DataPhaseTest,
    ::testing::Values(
        PhaseCase{"DataOutSendsTheCallerBytes", kVuDataOut, 1024, 2, platform::DataDirection::Out,
                  1024},
        PhaseCase{"DataInReceives", kVuDataIn, 2048, 4, platform::DataDirection::In, 2048},
        PhaseCase{"NoDataMovesNothing", kVuNoData, 1024, 0, platform::DataDirection::None, 0},
        PhaseCase{"UnknownDirectionMovesNothing", 7, 1024, 0, platform::DataDirection::None, 0},
        PhaseCase{"NegativeDirectionMovesNothing", -1, 1024, 0, platform::DataDirection::None, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Route values

TEST_F(VendorExchangeTest, BufferedRouteStillUsesTheDirectAtaPassThrough) {
    route.bufferedFlag = 1;
    ASSERT_EQ(device.VU(handle, reply, {0x0D, 0x51}, kVuDataIn, 512, route), 1);
    const auto observed = fake->Observed();
    ASSERT_EQ(observed.size(), 2u);
    for (const auto& control : observed)
        EXPECT_EQ(control.controlCode, platform::IOCTL_ATA_PASS_THROUGH_DIRECT);
}

TEST_F(VendorExchangeTest, BufferedBridgeRouteStillUsesTheDirectScsiPassThrough) {
    route.bufferedFlag = 1;
    // The bridge flag moves the exchange from the ATA to the SCSI pass-through; the buffered flag,
    // set as well, has no effect on the control code.
    route.bridgeFlag = 1;
    ASSERT_EQ(device.VU(handle, reply, {0x0D, 0x51}, kVuDataIn, 512, route), 1);
    const auto observed = fake->Observed();
    ASSERT_EQ(observed.size(), 2u);
    for (const auto& control : observed)
        EXPECT_EQ(control.controlCode, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT);
}

TEST_F(VendorExchangeTest, RouteTimeoutAndTaskFileOutputsReachBothCommands) {
    TaskFile returned{};
    route.timeoutSeconds = 10;
    // The route borrows this pointer, so the eight bytes must live until VU has returned. What
    // remains in them afterwards is the data phase's answer, not the command block's.
    route.taskFileOut = returned.data();
    drive.SetReply(0x0A, 0x07, testsupport::Block().Text(0, "W1X00100"));
    ASSERT_EQ(device.VU(handle, reply, {0x0A, 0x07}, kVuDataIn, 512, route), 1);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[0].request.timeoutSeconds, 10u);
    EXPECT_EQ(executed[1].request.timeoutSeconds, 10u);
    // The registers the drive returned for the data phase: status 50h, features FDh's error 0.
    EXPECT_EQ(returned[platform::kCommand], 0x50);
    EXPECT_EQ(returned[platform::kFeatures], 0x00);
}

// ---------------------------------------------------------------------------------------------
// Buffers smaller than the exchange

TEST_F(VendorExchangeTest, LengthBeyondTheWriteBufferGrowsItKeepingTheCallerBytes) {
    const std::uint32_t held = device.writeCapacity;
    const std::uint32_t length = held * 2;
    FillCallerBytes(held);

    ASSERT_EQ(device.VU(handle, reply, {0x1A}, kVuDataOut, length, route), 1);

    ASSERT_GE(device.writeCapacity, length);
    // The save buffer has to cover the whole exchange, not just the 512 bytes that the block
    // overwrites.
    ASSERT_GE(device.saveCapacity, length);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    ASSERT_EQ(executed[1].dataOut.size(), length);
    for (std::uint32_t i = 0; i < held; ++i) {
        ASSERT_EQ(executed[1].dataOut[i], CallerByte(i)) << i;
        ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << i;
    }
    // Bytes the caller never had are sent as zeros.
    for (std::uint32_t i = held; i < length; ++i) ASSERT_EQ(executed[1].dataOut[i], 0) << i;
}

TEST_F(VendorExchangeTest, LongDataInBeyondTheWriteBufferKeepsTheCallerBytes) {
    const std::uint32_t held = device.writeCapacity;
    // A data-in exchange sends none of these bytes, yet a length 4096 past the capacity must not
    // cost the caller any of them.
    const std::uint32_t length = held + 4096;
    FillCallerBytes(held);
    ASSERT_EQ(device.VU(handle, reply, {0x1A}, kVuDataIn, length, route), 1);
    for (std::uint32_t i = 0; i < held; ++i) ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << i;
}

TEST_F(VendorExchangeTest, WriteBufferThatCannotGrowRefusesTheExchangeWithoutSending) {
    FillCallerBytes(512);
    const std::uint32_t held = device.writeCapacity;
    // Refuses only requests larger than the present buffer, so growing it fails while smaller
    // allocations go through.
    SetBufferAllocationRefusal([held](std::size_t size) { return size > held; });
    const std::uint8_t result = device.VU(handle, reply, {0x1A}, kVuDataIn, held * 4, route);
    // The refusal hook is not tied to the device, so it is lifted before any assertion that could
    // leave the test and let it affect later ones. That is why the result is kept in a variable
    // first.
    SetBufferAllocationRefusal({});

    EXPECT_EQ(result, kAllocateWriteBufferFailed);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "DiskDevice-VU Error : Allocate Write Buffer Failed");
    EXPECT_EQ(reply[0].colour, kRed);
    // The buffer is secured before anything is sent: a refusal must not leave a drive with a block
    // and no data phase.
    EXPECT_TRUE(fake->ExecutedAtaCommands().empty());
    ASSERT_NE(device.writeBuffer, nullptr);
    // A failed growth must keep the old buffer with its capacity and contents, not free it first.
    EXPECT_EQ(device.writeCapacity, held);
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(device.writeBuffer[i], CallerByte(i)) << i;
}

TEST_F(VendorExchangeTest, DriveObjectWithoutWriteBufferGetsOneForTheBlock) {
    // Refusing all allocations during construction is how the test gets an object with a null
    // write buffer. Once the hook is lifted, VU can allocate, and it must do so even for length 0,
    // because the block alone needs 512 bytes.
    SetBufferAllocationRefusal([](std::size_t) { return true; });
    DiskDevice bare{""};
    SetBufferAllocationRefusal({});
    ASSERT_EQ(bare.writeBuffer, nullptr);
    ASSERT_EQ(bare.VU(handle, reply, {0x0D, 0x53}, kVuNoData, 0, route), 1);
    ASSERT_NE(bare.writeBuffer, nullptr);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[0].dataOut, CommandBlock({0x0D, 0x53}));
}

// ---------------------------------------------------------------------------------------------
// By path

TEST_F(VendorExchangeTest, UnopenablePathGivesOpenDeviceFailedAtOnceWithoutALine) {
    reply.push_back({"earlier line", 0xFFFFFF});
    // An unchanged counter, no idle calls and one attempt together show that a path that cannot be
    // opened is given up without waiting or retrying.
    const std::int64_t before = fake->Counter();

    EXPECT_EQ(device.VU("\\\\.\\PhysicalDrive9", reply, {0x0A, 0x07}, kVuDataIn, 512, route),
              kOpenDeviceFailed);

    // The log is cleared only after the path has opened, so the earlier line survives.
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "earlier line");
    EXPECT_EQ(fake->Counter(), before);
    EXPECT_EQ(fake->IdleCalls(), 0);
    int attempts = 0;
    for (const auto& call : fake->OpenCalls())
        if (call.path == "\\\\.\\PhysicalDrive9") ++attempts;
    EXPECT_EQ(attempts, 1);
}

TEST_F(VendorExchangeTest, ByPathOpensOnceForReadingAndWritingAndClosesTheHandle) {
    const std::string path = "\\\\.\\PhysicalDrive3";
    VendorDrive other(*fake, path);
    other.SetReply(0x0A, 0x07, testsupport::Block().Text(0, "W1X00100"));
    // Taken after the second drive is set up, so that an equal number afterwards means VU closed
    // the handle it opened.
    const int liveBefore = fake->LiveDevices();
    reply.push_back({"earlier line", 0xFFFFFF});

    ASSERT_EQ(device.VU(path, reply, {0x0A, 0x07}, kVuDataIn, 512, route), 1);

    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(fake->LiveDevices(), liveBefore);
    const auto calls = fake->OpenCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().path, path);
    // The pass-through controls need both read and write access, even for an exchange that only
    // brings data in.
    EXPECT_EQ(calls.back().access, platform::GENERIC_READ | platform::GENERIC_WRITE);
    EXPECT_EQ(calls.back().share, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(device.dataInBuffer), 8), "W1X00100");
}

TEST_F(VendorExchangeTest, FailedExchangeByPathLeavesOnlyItsOwnLines) {
    const std::string path = "\\\\.\\PhysicalDrive3";
    VendorDrive other(*fake, path);
    other.SetAbort([](const VendorDrive::Command&) { return true; });
    const int liveBefore = fake->LiveDevices();
    reply.push_back({"earlier line", 0xFFFFFF});

    EXPECT_EQ(device.VU(path, reply, {0x0A, 0x07}, kVuDataIn, 512, route),
              kAtaDirectAtaCommandFailed);

    // Unlike a failed open, a failed exchange has already cleared the log: "earlier line" is gone
    // and only the two lines of the refused block remain.
    EXPECT_EQ(Texts(), (std::vector<std::string>{kSentBlockLine, kAbortedBlockLine}));
    EXPECT_EQ(fake->LiveDevices(), liveBefore);
}

// ---------------------------------------------------------------------------------------------
// Against the simulated drive

class SimulatedExchangeTest : public testsupport::SimMachineFixture {
  protected:
    DriveRoute SataRoute() {
        record.devicePath = "\\\\.\\PhysicalDrive0";
        record.windowsRelease = 13;
        record.busText = "SATA";
        return MakeDriveRoute(record, 60, false);
    }

    std::vector<platform::sim::ControlRecord> AtaRecords() const {
        std::vector<platform::sim::ControlRecord> found;
        // Keeps only controls that carry an ATA request, so other controls sent to disk 0 do not
        // upset the count and the tests may dereference ata without a check.
        for (const auto& control : Machine().Records(0))
            if (control.ata) found.push_back(control);
        return found;
    }

    _HARD_DRIVE record;
    ReplyLog reply;
};

TEST_F(SimulatedExchangeTest, DriveReceivesTheBlockThenAnswersTheDataPhase) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    ASSERT_EQ(device.VU(route.devicePath, reply, {0x0D, 0x53}, kVuDataIn, 512, route), 1);
    EXPECT_TRUE(reply.empty());

    const auto records = AtaRecords();
    ASSERT_EQ(records.size(), 2u);
    TaskFile first{};
    std::memcpy(first.data(), records[0].ata->current, 8);
    EXPECT_EQ(first, (TaskFile{0xFC, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00}));
    EXPECT_EQ(records[0].dataOut, CommandBlock({0x0D, 0x53}));
    TaskFile second{};
    std::memcpy(second.data(), records[1].ata->current, 8);
    EXPECT_EQ(second, (TaskFile{0xFD, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00}));
    EXPECT_EQ(records[1].ata->direction, platform::DataDirection::In);

    // The state reply: tag, then the reserved space (97 %) at byte 16.
    const Bytes reply16(device.dataInBuffer, device.dataInBuffer + 20);
    const Bytes expected = {'O', 'r', 'D', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 97, 0, 0, 0};
    EXPECT_EQ(reply16, expected);
}

TEST_F(SimulatedExchangeTest, DataPhaseThatFailsAsACallLeavesItsErrorLine) {
    // The fault matches command 0xFF with features 0xFD only, so the block succeeds and the data
    // phase fails as a system call rather than with an ATA error.
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "faults": [{"type": "callFails", "command": "0xFF",
        "features": "0xFD", "error": 1117}]}]})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = SataRoute();
    std::fill(device.writeBuffer, device.writeBuffer + 512, 0xA5);

    EXPECT_EQ(device.VU(route.devicePath, reply, {0x0A, 0x07}, kVuDataIn, 512, route),
              kAtaDirectDeviceIoControlFailed);
    ASSERT_FALSE(reply.empty());
    // 1117 is the system's I/O device error. Only the last line is compared, so lines logged
    // before it do not matter here.
    EXPECT_EQ(reply.back().text,
              "Error Code : <1117> -- The request could not be performed because of an I/O "
              "device error.");
    EXPECT_EQ(reply.back().colour, kRed);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(device.writeBuffer[i], 0xA5) << i;
}

}  // namespace
