// Commands sent through DiskDevice::ATA over every route to the drives of a simulated machine:
// the real request blocks through the real transports to drives that check them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/mixed_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::sim::FaultSpec;
using platform::sim::FaultType;

using testsupport::mixed::kIdeDisk;
using testsupport::mixed::kSataDisk;
using testsupport::mixed::kScsiDisk;

// One row drives one instance of the tests below: the route opens and addresses the disk, and the
// other two fields are what must come back. Two rows share control code 0x4D008, so for those the
// model string is what tells the disks apart.
struct RouteCase {
    testsupport::mixed::Route route;
    std::uint32_t controlCode;
    const char* model;
};

// The order matters beyond this table, because kFaults picks its rows by index. Inserting a row in
// the middle would pair the results there with the wrong routes.
const RouteCase kRoutes[] = {
    {testsupport::mixed::kAtaDirect, 0x4D030, "KORVANE SSD 128GB"},
    {testsupport::mixed::kAtaBuffered, 0x4D02C, "KORVANE SSD 128GB"},
    {testsupport::mixed::kIde, 0x4D028, "OLDWARE OW40P"},
    {testsupport::mixed::kScsiDirect, 0x4D014, "KORVANE SSD 64GB"},
    {testsupport::mixed::kScsiBuffered, 0x4D004, "KORVANE SSD 64GB"},
    {testsupport::mixed::kCmdIde, 0x4D008, "NORWELL ND500A1"},
    {testsupport::mixed::kLsi, 0x4D008, "KORVANE SSD 512GB"},
};

class RouteTest : public testsupport::SimMachineFixture,
                  public ::testing::WithParamInterface<RouteCase> {
  protected:
    // The machine is chosen first, since opening the path and looking up the address both depend
    // on it. A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_NE(UseMachine("mixed"), nullptr);
        handle = platform::CreateFile(testsupport::mixed::DevicePath(GetParam().route),
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        address = testsupport::mixed::AddressOf(Machine(), GetParam().route);
    }
    void TearDown() override {
        platform::CloseHandle(handle);
        SimMachineFixture::TearDown();
    }

    // Sets the addressing and the command register; the caller adds whatever registers and lengths
    // its command needs.
    AtaArgs Args(int command) const {
        AtaArgs args = AtaArgs::On(testsupport::mixed::MakeRoute(GetParam().route, address));
        args.command = command;
        return args;
    }

    // One sector at LBA 0x1234: READ/WRITE DMA EXT, or READ DMA on the disk without 48-bit
    // addressing.
    AtaArgs Sector(bool write) const {
        // The disk decides both the opcode and how the address is split. With 48-bit addressing
        // the low register field takes 0x1234 whole; on the IDE disk the same sector becomes 0x34
        // in the low register and 0x12 in the middle one.
        const bool lba48 = GetParam().route.disk != kIdeDisk;
        AtaArgs args = Args(lba48 ? (write ? 0x35 : 0x25) : (write ? 0xCA : 0xC8));
        args.count = 1;
        args.lbaLow = lba48 ? 0x1234 : 0x34;
        args.lbaMid = lba48 ? 0 : 0x12;
        // Bit 6 of the device register selects LBA addressing. The next statement then sets
        // exactly one of the two lengths, and that choice gives the transfer its direction.
        args.device = 0x40;
        (write ? args.dataOutLength : args.dataInLength) = 512;
        return args;
    }

    // Gives 0 when the drive recorded no command. No row of kRoutes expects 0, so a command that
    // never arrived fails the comparison instead of reading past an empty list.
    std::uint32_t LastControl() const {
        const auto records = Machine().Records(GetParam().route.disk);
        return records.empty() ? 0 : records.back().controlCode;
    }

    // Text and colour must match on the same line, so the right message in the wrong colour does
    // not count.
    bool Logged(const std::string& text, int colour) const {
        return std::any_of(reply.begin(), reply.end(), [&](const _MESSAGE_REPLY& line) {
            return line.text == text && line.colour == colour;
        });
    }

    DiskDevice device{""};
    ReplyLog reply;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    platform::SCSI_ADDRESS address{};
};

TEST_P(RouteTest, IdentifyDeviceReachesTheDriveAndPassesItsIntegrityCheck) {
    EXPECT_EQ(device.ATA(handle, reply,
                         [&] {
                             // The lambda is called on the spot, which lets the base arguments be
                             // extended with the length of one 512-byte IDENTIFY block.
                             AtaArgs args = Args(0xEC);
                             args.dataInLength = 512;
                             return args;
                         }()),
              kExecutionPass);
    EXPECT_EQ(LastControl(), GetParam().controlCode);
    EXPECT_TRUE(Logged("Check Sum = 00", 0xFFFFFF));

    // The model number fills words 27 to 46 of the IDENTIFY data, hence byte offset 54 and 40
    // bytes. ATA stores the two characters of each word swapped, so they are swapped back before
    // comparing.
    std::string model(reinterpret_cast<const char*>(device.dataInBuffer) + 54, 40);
    SwapBytePairs(model, 40);
    // Cuts the trailing space padding. For a field of nothing but spaces the search gives npos,
    // npos + 1 wraps to 0, and the result is an empty string that matches no expected model.
    EXPECT_EQ(model.substr(0, model.find_last_not_of(' ') + 1), GetParam().model);
}

TEST_P(RouteTest, ASectorWrittenThroughTheRouteReadsBackThroughIt) {
    ASSERT_TRUE(device.AllocateWriteBuffer(512));
    // The pattern makes neighbouring bytes differ, so shifted or constant data cannot match: it
    // begins 3, 10, 17 and wraps at i = 37, where 262 becomes 6.
    for (int i = 0; i < 512; ++i) device.writeBuffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The comparison uses a copy taken before sending, independent of what happens to the device's
    // buffers during the two commands.
    const std::vector<std::uint8_t> written(device.writeBuffer, device.writeBuffer + 512);

    if (GetParam().route.disk == kIdeDisk) {
        // The IDE pass-through has no room for data out: the write is refused unsent.
        EXPECT_EQ(device.ATA(handle, reply, Sector(true)), 33);
        EXPECT_TRUE(Machine().Records(kIdeDisk).empty());
        return;
    }
    // Fatal, because reading back proves nothing about the route unless the write went through.
    ASSERT_EQ(device.ATA(handle, reply, Sector(true)), kExecutionPass);
    ASSERT_EQ(device.ATA(handle, reply, Sector(false)), kExecutionPass);
    EXPECT_EQ(std::vector<std::uint8_t>(device.dataInBuffer, device.dataInBuffer + 512), written);
    EXPECT_EQ(LastControl(), GetParam().controlCode);
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.route.name); });

// ---------------------------------------------------------------------------------------------
// Faults of the drive, judged by each route

struct FaultCase {
    // The route is held as a copy of its kRoutes row, so Expected can find the entry by name. The
    // four numbers are the result codes for the four faults the test injects.
    RouteCase route;
    std::uint8_t dataMissing;
    std::uint8_t slow;
    std::uint8_t callFails;
    std::uint8_t ataError;
};

// The rows copy entries of kRoutes, which therefore has to be defined above. The IDE row expects
// 1, a pass, for the slow command; the SCSI and LSI rows expect their SCSI status result for an
// ATA error, as 170 in the last row.
const FaultCase kFaults[] = {
    {kRoutes[0], 41, 43, 39, 40},     {kRoutes[1], 36, 38, 34, 35},
    {kRoutes[2], 32, 1, 30, 31},      {kRoutes[3], 167, 169, 165, 170},
    {kRoutes[4], 155, 157, 153, 158}, {kRoutes[5], 100, 102, 98, 99},
    {kRoutes[6], 100, 102, 98, 170},
};

class FaultTest : public RouteTest {
  protected:
    // Old faults are removed first so that the result comes from one fault alone, and the log is
    // cleared so that a line from the previous read cannot satisfy a later check.
    std::uint8_t ReadWith(FaultSpec fault) {
        Machine().ClearFaults(GetParam().route.disk);
        EXPECT_TRUE(Machine().AddFault(GetParam().route.disk, fault));
        reply.clear();
        return device.ATA(handle, reply, Sector(false));
    }
    // The iterator is dereferenced without an end check, so a route added to kRoutes needs a row
    // in kFaults too.
    static const FaultCase& Expected(const RouteCase& route) {
        return *std::find_if(std::begin(kFaults), std::end(kFaults), [&](const FaultCase& c) {
            return std::string(c.route.route.name) == route.route.name;
        });
    }
};

TEST_P(FaultTest, EachRouteGivesItsOwnResultForTheSameDriveFault) {
    const FaultCase& expected = Expected(GetParam());

    FaultSpec missing;
    missing.type = FaultType::DataMissing;
    EXPECT_EQ(ReadWith(missing), expected.dataMissing) << "data missing";

    FaultSpec slow;
    slow.type = FaultType::Delay;
    // One second above the 60 second limit is enough to time out on the timed routes.
    slow.seconds = 61;
    EXPECT_EQ(ReadWith(slow), expected.slow) << "61 s of 60";

    FaultSpec fails;
    fails.type = FaultType::CallFails;
    fails.error = platform::ERROR_IO_DEVICE;
    EXPECT_EQ(ReadWith(fails), expected.callFails) << "failed call";
    EXPECT_TRUE(
        Logged("Error Code : <1117> -- The request could not be performed because of an "
               "I/O device error.",
               255));

    FaultSpec error;
    error.type = FaultType::AtaError;
    EXPECT_EQ(ReadWith(error), expected.ataError) << "ATA error";
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.route.name); });

// ---------------------------------------------------------------------------------------------
// The DMA variants of the chunked transfers, on the caller's buffer

struct DmaCase {
    // The two flags select the variant: scsiFlag 1 goes through the miniport code 0x4D008, while
    // with scsiFlag 0 the bufferedFlag chooses 0x4D02C over 0x4D030.
    const char* name;
    int disk;
    int scsiFlag;
    std::uint8_t bufferedFlag;
    std::uint32_t controlCode;
};

class DmaRouteTest : public testsupport::SimMachineFixture,
                     public ::testing::WithParamInterface<DmaCase> {};

TEST_P(DmaRouteTest, SectorsWrittenFromTheCallersBufferReadBackIntoAnother) {
    const DmaCase& c = GetParam();
    ASSERT_NE(UseMachine("mixed"), nullptr);
    const platform::HANDLE handle =
        platform::CreateFile("\\\\.\\PhysicalDrive" + std::to_string(c.disk),
                             platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    const auto& config = Machine().Disk(c.disk)->Config().scsiAddress;
    // The leading 8 is the structure's own length, four bytes for that field and one each for
    // port, path, target and unit.
    const platform::SCSI_ADDRESS address{8, config.port, config.path, config.target, config.lun};
    DiskDevice device("");
    ReplyLog reply;
    // The read buffer starts as 0xEE throughout, which differs from the written pattern, so a read
    // that delivers nothing cannot pass.
    std::vector<std::uint8_t> written(3 * 512), read(3 * 512, 0xEE);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<std::uint8_t>(i * 13 + 1);

    EXPECT_EQ(
        device.WriteFileATA(handle, reply, 0, &address, c.scsiFlag, 0, 0, 60, 1, c.bufferedFlag,
                            3 * 512, 100 * 512, written.data(), 0, 0, 0, nullptr, nullptr),
        kExecutionPass);
    EXPECT_EQ(device.ReadFileATA(handle, reply, &address, c.scsiFlag, 0, 60, 1, c.bufferedFlag,
                                 3 * 512, 100 * 512, read.data(), 0, 0, 0, nullptr, nullptr),
              kExecutionPass);
    EXPECT_EQ(read, written);
    // Checks the records of the write and the read together, so neither may fall back to another
    // control code.
    for (const auto& record : Machine().Records(c.disk))
        EXPECT_EQ(record.controlCode, c.controlCode);
    // The ATA pass-through variants log only failures; the "CMD_IDE " one dumps as its base does.
    EXPECT_EQ(reply.empty(), c.scsiFlag == 0);
    // The checks after the open are non-fatal, so a failed one still reaches this close.
    platform::CloseHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Routes, DmaRouteTest,
                         ::testing::Values(DmaCase{"AtaDirectDma", kSataDisk, 0, 0, 0x4D030},
                                           DmaCase{"AtaBufferedDma", kSataDisk, 0, 1, 0x4D02C},
                                           DmaCase{"CmdIdeDma", kScsiDisk, 1, 0, 0x4D008}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
