// Transfers within the device's limit: a disk whose queue takes at most so many bytes per command
// (the simulated machine's maxTransferBytes, refused as the kernel refuses it) receives the
// chunked transfers as commands no larger than that, each with its own LBA and count; a single
// command that is too large never leaves the drive layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/reply_lines.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::sim::FaultSpec;
using platform::sim::FaultType;

constexpr int kRed = 255;

// One command as the drive saw it: its first LBA and its sector count.
struct Command {
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;
    bool operator==(const Command&) const = default;
};

// GoogleTest prints a vector through this operator, so a failed comparison shows pairs such as
// {1256, 256} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Command& command) {
    return out << "{" << command.lba << ", " << command.sectors << "}";
}

// The READ/WRITE DMA (EXT) commands a disk received, in order, by their registers.
std::vector<Command> DmaCommands(const platform::sim::SimMachine& machine, int disk) {
    using namespace platform;
    std::vector<Command> commands;
    for (const auto& record : machine.Records(disk)) {
        if (!record.ata) continue;
        const AtaRequest& rq = *record.ata;
        const std::uint8_t code = rq.current[kCommand];
        // The 48-bit opcodes; only for them does the second register set count. 0xC8 and 0xCA are
        // the 28-bit read and write, and other commands stay out of the list.
        const bool ext = code == 0x25 || code == 0x35 || code == 0x3D;
        if (!ext && code != 0xC8 && code != 0xCA) continue;
        Command command;
        command.lba = rq.current[kLbaLow] | rq.current[kLbaMid] << 8 | rq.current[kLbaHigh] << 16;
        command.sectors = rq.current[kCount];
        if (ext) {
            // Each byte is widened to 64 bits before the shift, because shifting a 32-bit int by
            // 32 or 40 is undefined.
            command.lba |= std::uint64_t{rq.previous[kLbaLow]} << 24 |
                           std::uint64_t{rq.previous[kLbaMid]} << 32 |
                           std::uint64_t{rq.previous[kLbaHigh]} << 40;
            // A count of 256 arrives as 0x01 in the previous register and 0x00 in the current one.
            command.sectors |= rq.previous[kCount] << 8;
            // A 48-bit count of zero stands for 65536 sectors, which sixteen bits cannot hold.
            if (command.sectors == 0) command.sectors = 65536;
        } else {
            // The low four bits of the device register are LBA bits 24 to 27; the mask drops the
            // LBA-mode bit 0x40 beside them.
            command.lba |= std::uint64_t{rq.current[kDevice] & 0x0Fu} << 24;
            // 256 does not fit in eight bits, so a full 28-bit command has a count of zero.
            // Without this line the {7, 256} expected below would come out as {7, 0}.
            if (command.sectors == 0) command.sectors = 256;
        }
        commands.push_back(command);
    }
    return commands;
}

// Bytes that differ per sector and per position, so that a misplaced sector shows.
std::vector<std::uint8_t> Pattern(std::uint64_t lba, std::uint32_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    // For LBA 5 the first sector starts with 156, 163, 170 and the next one with 187: 7 more per
    // byte and 31 more per sector, cut to eight bits.
    for (std::uint32_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>((lba + i / 512) * 31 + (i % 512) * 7 + 1);
    return data;
}

// A disk of 2 GiB on `bus` whose queue takes `limit` bytes per command (none when 0).
std::string MachineText(const char* bus, std::uint32_t limit) {
    std::string disk = R"({ "number": 0, "bus": ")" + std::string(bus) + R"(")";
    // A zero limit leaves the key out, so the disk is described as having no limit rather than one
    // of zero bytes.
    if (limit != 0) disk += R"(, "maxTransferBytes": )" + std::to_string(limit);
    disk += R"(, "drive": { "sectors": 4194304 } })";
    return R"({ "disks": [ )" + disk + " ] }";
}

// Holds one open handle to the simulated disk, the device under test and its reply log. A test
// calls Use first, since Read and Write go through that handle. GoogleTest builds a new fixture
// for each test, so replies and registers do not carry over.
class TransferLimitTest : public testsupport::SimMachineFixture {
  protected:
    // Returns null before a handle is opened when the machine cannot be built, so callers assert
    // on the result. A second call overwrites `handle`, so the old one has to be closed before it.
    platform::sim::SimMachine* Use(const char* bus, std::uint32_t limit) {
        platform::sim::SimMachine* machine = UseMachineText(MachineText(bus, limit));
        if (machine == nullptr) return nullptr;
        handle = platform::CreateFile("\\\\.\\PhysicalDrive0",
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        // EXPECT, because the fatal ASSERT macros do not compile in a function that returns a
        // value.
        EXPECT_NE(handle, platform::INVALID_HANDLE_VALUE);
        // Cleared after the open, so that a test counts only the commands it sends itself.
        machine->ClearAllRecords();
        return machine;
    }
    void TearDown() override {
        platform::CloseHandle(handle);
        SimMachineFixture::TearDown();
    }

    // The position goes down in bytes: LBA 1000 becomes offset 512000. A nonzero scsiFlag sends
    // the SCSI address along, zero passes a null pointer.
    std::uint8_t Read(std::uint32_t bytes, std::uint64_t lba, bool lba48, std::uint8_t* buffer,
                      int scsiFlag = 0, std::uint8_t buffered = 0) {
        return device.ReadFileATA(handle, reply, scsiFlag ? &address : nullptr, scsiFlag, 0, 60,
                                  lba48 ? 1 : 0, buffered, bytes,
                                  static_cast<std::int64_t>(lba * 512), buffer, 0, 0, 0,
                                  taskFileOut, previousTaskFileOut);
    }
    std::uint8_t Write(std::uint32_t bytes, std::uint64_t lba, bool lba48, std::uint8_t* buffer,
                       int scsiFlag = 0, std::uint8_t buffered = 0) {
        return device.WriteFileATA(handle, reply, 0, scsiFlag ? &address : nullptr, scsiFlag, 0, 0,
                                   60, lba48 ? 1 : 0, buffered, bytes,
                                   static_cast<std::int64_t>(lba * 512), buffer, 0, 0, 0,
                                   taskFileOut, previousTaskFileOut);
    }

    DiskDevice device{""};
    ReplyLog reply;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    platform::SCSI_ADDRESS address{8, 0, 0, 0, 0};
    // Registers returned after a command; the failing transfer below finds the drive's status
    // here.
    std::uint8_t taskFileOut[8] = {};
    std::uint8_t previousTaskFileOut[8] = {};
};

// ---------------------------------------------------------------------------------------------
// The chunked transfers split at the limit

struct SplitCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* bus;
    std::uint32_t limit;  // bytes; 0: the disk sets none
    bool lba48;
    int scsiFlag;
    std::uint8_t buffered;
    std::uint32_t bytes;
    std::uint64_t lba;
    std::vector<Command> commands;  // as the drive must receive them, reads and writes alike
};

class SplitTest : public TransferLimitTest, public ::testing::WithParamInterface<SplitCase> {};

// Writes the pattern, reads it back and holds both directions against the same command list. With
// 524288 bytes and a limit of 131072, four commands of 256 sectors are due, each starting 256
// sectors after the one before.
TEST_P(SplitTest, EachCommandStaysWithinTheLimitAndTheDataLandsWhereItBelongs) {
    const SplitCase& c = GetParam();
    platform::sim::SimMachine* machine = Use(c.bus, c.limit);
    ASSERT_NE(machine, nullptr);

    std::vector<std::uint8_t> data = Pattern(c.lba, c.bytes);
    // Fatal, since after a failed write the comparisons of the data read back would mean nothing.
    ASSERT_EQ(Write(c.bytes, c.lba, c.lba48, data.data(), c.scsiFlag, c.buffered), kExecutionPass);
    EXPECT_EQ(DmaCommands(*machine, 0), c.commands);

    // Otherwise the read's commands would follow the write's in one list of double length.
    machine->ClearAllRecords();
    // Filled with 0xEE so that a chunk the read leaves out differs from the pattern.
    std::vector<std::uint8_t> back(c.bytes, 0xEE);
    ASSERT_EQ(Read(c.bytes, c.lba, c.lba48, back.data(), c.scsiFlag, c.buffered), kExecutionPass);
    EXPECT_EQ(DmaCommands(*machine, 0), c.commands);
    EXPECT_TRUE(back == data);

    // The image holds the data at its LBA, read beside the drive layer.
    std::vector<std::uint8_t> image(c.bytes);
    // A write and a read that both went to the same wrong LBA would still agree with each other;
    // the image shows where the data really is.
    ASSERT_TRUE(machine->Disk(0)->Image().Read(c.lba * 512, image.data(), image.size()));
    EXPECT_TRUE(image == data);
    EXPECT_TRUE(std::none_of(reply.begin(), reply.end(),
                             [](const _MESSAGE_REPLY& line) { return line.colour == kRed; }));
}

// The smaller of two bounds sets the chunk: the disk's limit and the ATA count. 300 sectors under
// 131072 bytes (256 sectors) give 256 and 44. A limit of 65536 bytes is 128 sectors, so the LBA
// steps by 0x80. 1048576 bytes would allow 2048 sectors, yet a 28-bit count stops at 256: 1200
// sectors become four commands of 256 and one of 176.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(SplitCase{"HalfAMebibyteAtA128KiBLimitIsFourCommands",
                                "sata",
                                131072,
                                true,
                                0,
                                0,
                                524288,
                                1000,
                                {{1000, 256}, {1256, 256}, {1512, 256}, {1768, 256}}},
                      SplitCase{"ARemainderEndsTheTransferInACommandOfItsOwn",
                                "sata",
                                131072,
                                true,
                                0,
                                0,
                                300 * 512,
                                5,
                                {{5, 256}, {261, 44}}},
                      SplitCase{
                          "Reads28BitWithinASmallerLimit",
                          "sata",
                          65536,
                          false,
                          0,
                          0,
                          262144,
                          0x0ABCDE,
                          {{0x0ABCDE, 128}, {0x0ABD5E, 128}, {0x0ABDDE, 128}, {0x0ABE5E, 128}}},
                      SplitCase{"WithoutALimitOne48BitCommandCarriesItAll",
                                "sata",
                                0,
                                true,
                                0,
                                0,
                                524288,
                                2048,
                                {{2048, 1024}}},
                      SplitCase{"ALimitAboveTheAtaCountKeepsTheCountSplit",
                                "sata",
                                1048576,
                                false,
                                0,
                                0,
                                1200 * 512,
                                7,
                                {{7, 256}, {263, 256}, {519, 256}, {775, 256}, {1031, 176}}},
                      SplitCase{"TheBufferedAtaPassThroughSplitsTheSameWay",
                                "sata",
                                131072,
                                true,
                                0,
                                1,
                                262144,
                                40000,
                                {{40000, 256}, {40256, 256}}},
                      SplitCase{"TheCmdIdeMiniportSplitsTheSameWay",
                                "scsi",
                                131072,
                                true,
                                1,
                                0,
                                262144,
                                80000,
                                {{80000, 256}, {80256, 256}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A failing command ends the transfer

TEST_F(TransferLimitTest, TheFirstFailingCommandEndsTheTransferAndItsDumpNamesItsLba) {
    platform::sim::SimMachine* machine = Use("sata", 131072);
    ASSERT_NE(machine, nullptr);
    FaultSpec fault;
    fault.type = FaultType::AtaError;
    fault.command = 0x25;
    // This is 0x1258. The commands start at 0x1000, 0x1100 and 0x1200, so the fault hits the third
    // one 88 sectors in.
    fault.firstLba = 0x1000 + 600;  // inside the third command
    ASSERT_TRUE(machine->AddFault(0, fault));

    std::vector<std::uint8_t> buffer(524288);
    EXPECT_EQ(Read(524288, 0x1000, true, buffer.data()), kAtaDirectAtaCommandFailed);
    // The fourth command, due at 0x1300, must not be sent.
    EXPECT_EQ(DmaCommands(*machine, 0),
              (std::vector<Command>{{0x1000, 256}, {0x1100, 256}, {0x1200, 256}}));
    // The registers of the command that failed: LBA 1200h, 256 sectors.
    const std::uint8_t current[8] = {0x00, 0x00, 0x00, 0x12, 0x00, 0x40, 0x25, 0x00};
    // Slot 1 is the high byte of the count: 0x01 here and 0x00 in the current set make 256
    // sectors.
    const std::uint8_t previous[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The device keeps the registers of the command that failed, not those of the transfer's start
    // at 0x1000.
    EXPECT_TRUE(std::equal(current, current + 8, device.TaskFile()));
    EXPECT_TRUE(std::equal(previous, previous + 8, device.PreviousTaskFile()));
    EXPECT_TRUE(testsupport::HasLine(reply, "Out :", 0xFFFFFF));
    // The dump shows DEV=0x40 on this line too, although the device slot of the previous set
    // compared above is zero.
    EXPECT_TRUE(testsupport::HasLine(
        reply, "   Previous : CMD=0x00,  FR=0x00, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        0xFFFFFF));
    EXPECT_TRUE(testsupport::HasLine(
        reply, "    Current : CMD=0x25,  FR=0x00, SC=0x00, SN=0x00, CL=0x12, CH=0x00, DEV=0x40",
        0xFFFFFF));
    // After the command this slot holds the status: 0x41 is ready (0x40) plus error (0x01).
    EXPECT_EQ(taskFileOut[platform::kCommand], 0x41);
}

// ---------------------------------------------------------------------------------------------
// One command that cannot be split

struct SingleCase {
    const char* name;
    int command;
    int count;
    int features;
    int dataIn;
    int dataOut;
    std::uint8_t result;
};

class SingleCommandTest : public TransferLimitTest,
                          public ::testing::WithParamInterface<SingleCase> {};

// A refusal must leave no record on the disk and a single red line; an accepted command must leave
// exactly one record.
TEST_P(SingleCommandTest, IsRefusedBeforeAnythingReachesTheDriveWhenLargerThanTheLimit) {
    const SingleCase& c = GetParam();
    platform::sim::SimMachine* machine = Use("sata", 131072);
    ASSERT_NE(machine, nullptr);
    AtaArgs args;
    args.command = c.command;
    args.count = c.count;
    args.features = c.features;
    args.device = 0x40;
    args.dataInLength = c.dataIn;
    args.dataOutLength = c.dataOut;
    args.windowsRelease = 13;
    args.timeoutSeconds = 60;
    // A data-out command takes its bytes from the device's write buffer, which has to be allocated
    // first.
    if (c.dataOut > 0) {
        ASSERT_TRUE(device.AllocateWriteBuffer(static_cast<std::uint32_t>(c.dataOut)));
    }

    EXPECT_EQ(device.ATA(handle, reply, args), c.result);
    if (c.result == kCommandSyntaxError) {
        EXPECT_TRUE(machine->Records(0).empty());
        // Fatal, because the next lines index the first reply.
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].text, "Parameter Error - Data Length Above Device Limit [ 131072 ]");
        EXPECT_EQ(reply[0].colour, kRed);
    } else {
        EXPECT_EQ(machine->Records(0).size(), 1u);
    }
}

// 512 sectors are 262144 bytes, twice the limit; 257 sectors are 131584, one sector above it. 256
// sectors are exactly 131072 bytes and pass, so only a length above the limit is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleCommandTest,
    ::testing::Values(
        SingleCase{"ReadSectorsExtOf512Sectors", 0x24, 512, 0, 262144, 0, kCommandSyntaxError},
        SingleCase{"WriteDmaExtOf257Sectors", 0x35, 257, 0, 0, 257 * 512, kCommandSyntaxError},
        SingleCase{"VendorDataPhaseOf256KiB", 0xFF, 512, 0xFD, 262144, 0, kCommandSyntaxError},
        SingleCase{"ReadDmaExtAtExactlyTheLimit", 0x25, 256, 0, 131072, 0, kExecutionPass}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferLimitTest, TheSimulatedQueueRefusesALargerCommandAsTheKernelDoes) {
    platform::sim::SimMachine* machine = Use("sata", 131072);
    ASSERT_NE(machine, nullptr);
    // Straight to the transport, past the dispatcher's check.
    std::vector<std::uint8_t> buffer(262144, 0x5A);
    // The transport arguments carry no registers, so these are prepared on the device before the
    // call.
    device.BuildDmaTaskFile(512, true, false, true, 0);
    DiskDevice::TransportArgs args;
    args.handle = handle;
    args.lba48 = true;
    args.direction = TransferDirection::In;
    args.length = 262144;
    args.callerBuffer = buffer.data();
    // One layer down the refusal looks different: the device control itself fails, and the attempt
    // leaves a record where the dispatcher's refusal leaves none.
    EXPECT_EQ(device.AtaPassThroughDirectDma(reply, args), kAtaDirectDeviceIoControlFailed);
    const auto records = machine->Records(0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].succeeded);
    EXPECT_EQ(records[0].error, platform::ERROR_IO_DEVICE);
    EXPECT_TRUE(testsupport::HasLine(
        reply,
        "Error Code : <1117> -- The request could not be performed because of an "
        "I/O device error.",
        kRed));
}

TEST_F(TransferLimitTest, ThePlatformTellsTheLimitOfAnOpenHandleOnly) {
    std::uint32_t bytes = 1;
    ASSERT_NE(Use("sata", 65536), nullptr);
    EXPECT_TRUE(platform::GetMaximumTransferLength(handle, &bytes));
    EXPECT_EQ(bytes, 65536u);
    EXPECT_EQ(device.MaximumTransferLength(handle), 65536u);

    // Use overwrites the handle and TearDown closes only the last one, so the first is closed
    // here.
    platform::CloseHandle(handle);
    // Having no limit is not a failure: the query succeeds and reports 0.
    ASSERT_NE(Use("sata", 0), nullptr);
    EXPECT_TRUE(platform::GetMaximumTransferLength(handle, &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(device.MaximumTransferLength(handle), 0u);

    // For a handle that is not open the call fails and gives its reason through GetLastError.
    EXPECT_FALSE(platform::GetMaximumTransferLength(0x7FFFFFF0, &bytes));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

}  // namespace
