// What every media test guards against before it trusts a drive: a drive that acknowledges its
// commands but moves no data fails each of the four tests on both paths, whatever the fill; and a
// parameter out of its range is refused with its red line before any buffer or command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_run.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_drive_fixture.h"

namespace {

using platform::sim::FaultType;
using platform::sim::MakeFault;

// One free disk of 32 MiB for raw reads and writes.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ]
})";
// Each test receives this as the size of its target, so it has to agree with the 65536 sectors in
// kMachine.
constexpr std::int64_t kDiskBytes = 65536LL * 512;

// A write test returns 14 when its read-back differs from what it wrote; a read test returns 67
// when its checksum check fails.
constexpr std::uint8_t kDataCompareResult = 14;
constexpr std::uint8_t kChecksumResult = 67;

enum class MediaTest { SeqRead, SeqWrite, RandomRead, RandomWrite };

const char* NameOf(MediaTest test) {
    switch (test) {
        case MediaTest::SeqRead:
            return "SeqRead";
        case MediaTest::SeqWrite:
            return "SeqWrite";
        case MediaTest::RandomRead:
            return "RandomRead";
        case MediaTest::RandomWrite:
            return "RandomWrite";
    }
    return "";
}

bool Writes(MediaTest test) {
    return test == MediaTest::SeqWrite || test == MediaTest::RandomWrite;
}

// Each test starts from `run.args` set for a short run. A test that loops copies them into a
// MediaRun of its own, so one round's changes and log lines do not reach the next.
class MediaTestGuards : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        // Small runs: eight commands of 64 KiB over the first 512 KiB, or four at random.
        run.args.transferKB = 64;
        run.args.startLba = 0;
        // The end LBA is part of the range: 0 to 1023 is 1,024 sectors, eight commands of 128
        // sectors.
        run.args.endLba = 1023;
        run.args.commandCount = 4;
    }

    // The disk handle goes in twice, as the file and as the disk, so the tests work on the raw
    // disk with no file system between.
    std::uint8_t RunTest(MediaTest test, MediaTestArgs& args) {
        switch (test) {
            case MediaTest::SeqRead:
                return SeqRead(device, disk, disk, args, kDiskBytes, 512);
            case MediaTest::SeqWrite:
                return SeqWrite(device, disk, disk, args, kDiskBytes, 512);
            case MediaTest::RandomRead:
                return RandomRead(device, disk, disk, args, kDiskBytes, 512);
            case MediaTest::RandomWrite:
                return RandomWrite(device, disk, disk, args, kDiskBytes, 512);
        }
        return 0xFF;
    }
};

// ---------------------------------------------------------------------------------------------
// A drive that moves no data

TEST_F(MediaTestGuards, ADriveThatMovesNoDataFailsEveryTestOnBothPaths) {
    // Zeros on the disk and no fill: before the buffers were set ahead of each read, the zeros
    // a buffer starts with passed both the compare and the checksum check.
    for (const bool ata : {false, true}) {
        for (const MediaTest test : {MediaTest::SeqRead, MediaTest::SeqWrite, MediaTest::RandomRead,
                                     MediaTest::RandomWrite}) {
            SCOPED_TRACE(std::string(NameOf(test)) +
                         (ata ? " on the ATA path" : " on the file path"));
            // The eight rounds share one simulated machine, so the last round's fault is removed
            // before a new one is added.
            Machine().Disk(0)->Faults().Clear();
            Machine().AddFault(0, MakeFault(FaultType::DataMissing));
            testsupport::MediaRun with;
            with.args = run.args;
            // The copy brings along whatever log pointer `run.args` holds. Without this line the
            // messages would miss `with.log`, and the check for an absent line below would pass on
            // an empty log.
            with.args.log = &with.log;
            with.args.ataTransfer = ata ? 1 : 0;
            with.args.randomWords = 0;
            with.args.randomSector = 0;
            // The read tests check what they read; the write tests compare their read-backs.
            with.args.checksum = Writes(test) ? 0 : 1;
            const std::uint8_t result = RunTest(test, with.args);
            EXPECT_EQ(result, Writes(test) ? kDataCompareResult : kChecksumResult);
            // The failing result alone is not enough: the log must not claim zero compare failures
            // beside it.
            EXPECT_FALSE(with.Has("Total Compare Failed : 0"));
        }
    }
}

TEST_F(MediaTestGuards, AReadBackStartsAsTheComplementOfWhatWasWritten) {
    // With every command moving nothing, the dump of the read-back holds the complement of the
    // written bytes: the zero fill leaves 0xFF.
    Machine().AddFault(0, MakeFault(FaultType::DataMissing));
    // Without a random fill the written bytes are 0x00, so the read-back must hold 0xFF. Had it
    // started as zeros, it would equal the written data and the compare would pass.
    run.args.randomWords = 0;
    EXPECT_EQ(RunTest(MediaTest::SeqWrite, run.args), kDataCompareResult);
    // `~` widens the byte to int, so ~0x00 is -1; the cast brings it back to 0xFF, without which
    // the two sides could not be equal.
    EXPECT_EQ(device.dataInBuffer[0], static_cast<std::uint8_t>(~device.writeBuffer[0]));
    // The last byte is checked too, so a complement that covers just the start of the buffer is
    // noticed.
    EXPECT_EQ(device.dataInBuffer[device.readLength - 1],
              static_cast<std::uint8_t>(~device.writeBuffer[device.readLength - 1]));
}

// ---------------------------------------------------------------------------------------------
// Parameters out of range

struct ParameterCase {
    const char* what;
    void (*set)(MediaTestArgs&);
    const char* line;
    bool randomOnly;
};

// Each row spoils one limit and names the line it must give. Upper bounds are tried one step
// beyond: 32769 KB, 65537 sectors, 86401 seconds. 2147483647 KB times 1024 is 4,294,966,272 in 32
// bits, so a length worked out in 32 bits would already have wrapped. NaN needs its own row
// because it compares false with every number, so a plain "below zero" check lets it through.
const ParameterCase kParameterCases[] = {
    {"transferKB wrapping to 4 GiB", [](MediaTestArgs& a) { a.transferKB = 2147483647; },
     "Parameter Error - Transfer Length Out Of Range", false},
    {"transferKB above 32 MiB", [](MediaTestArgs& a) { a.transferKB = 32769; },
     "Parameter Error - Transfer Length Out Of Range", false},
    {"negative transferKB", [](MediaTestArgs& a) { a.transferKB = -64; },
     "Parameter Error - Transfer Length Out Of Range", false},
    {"sectors above 32 MiB", [](MediaTestArgs& a) { a.sectorsPerCommand = 65537; },
     "Parameter Error - Transfer Length Out Of Range", false},
    {"negative sectors", [](MediaTestArgs& a) { a.sectorsPerCommand = -8; },
     "Parameter Error - Transfer Length Out Of Range", false},
    {"negative data amount", [](MediaTestArgs& a) { a.targetMB = -5; },
     "Parameter Error - Data Amount Out Of Range", false},
    {"negative loop count", [](MediaTestArgs& a) { a.loopCount = -1; },
     "Parameter Error - Loop Count Out Of Range", false},
    {"negative command count", [](MediaTestArgs& a) { a.commandCount = -4; },
     "Parameter Error - Command Count Out Of Range", false},
    {"negative test time", [](MediaTestArgs& a) { a.testSeconds = -1; },
     "Parameter Error - Test Time Out Of Range", false},
    {"negative command timeout", [](MediaTestArgs& a) { a.commandTimeout = -1; },
     "Parameter Error - Command Timeout Out Of Range", false},
    {"command timeout above a day", [](MediaTestArgs& a) { a.commandTimeout = 86401; },
     "Parameter Error - Command Timeout Out Of Range", false},
    {"negative read limit", [](MediaTestArgs& a) { a.readLimitMB = -1; },
     "Parameter Error - Read Limit Out Of Range", false},
    {"negative write limit", [](MediaTestArgs& a) { a.writeLimitMB = -1; },
     "Parameter Error - Write Limit Out Of Range", false},
    {"negative start LBA", [](MediaTestArgs& a) { a.startLba = -1; },
     "Parameter Error - Lba Out Of Range", false},
    {"negative end LBA", [](MediaTestArgs& a) { a.endLba = -5; },
     "Parameter Error - Lba Out Of Range", false},
    {"negative access time limit", [](MediaTestArgs& a) { a.accessTimeHigh = -1; },
     "Parameter Error - Access Time Limit Out Of Range", false},
    {"negative command delay", [](MediaTestArgs& a) { a.commandDelay = -1.0; },
     "Parameter Error - Command Delay Out Of Range", false},
    {"command delay no number",
     [](MediaTestArgs& a) { a.commandDelay = std::numeric_limits<double>::quiet_NaN(); },
     "Parameter Error - Command Delay Out Of Range", false},
    {"infinite command delay",
     [](MediaTestArgs& a) { a.commandDelay = std::numeric_limits<double>::infinity(); },
     "Parameter Error - Command Delay Out Of Range", false},
    {"random lengths above 32 MiB",
     [](MediaTestArgs& a) {
         // The one row that sets two fields: random lengths are switched on along with a maximum
         // of 65,537 sectors, 33,554,944 bytes, which is one sector too long.
         a.randomLength = 1;
         a.maxRandomSectors = 65537;
     },
     "Parameter Error - Random Length Out Of Range", true},
};

TEST_F(MediaTestGuards, EveryParameterOutOfRangeIsRefusedBeforeAnyBufferOrCommand) {
    // Taken before the first run, so that a refused call which resized a buffer on its way to the
    // error shows as a changed capacity.
    const std::uint32_t readCapacity = device.readCapacity;
    const std::uint32_t writeCapacity = device.writeCapacity;
    for (const MediaTest test :
         {MediaTest::SeqRead, MediaTest::SeqWrite, MediaTest::RandomRead, MediaTest::RandomWrite}) {
        for (const ParameterCase& c : kParameterCases) {
            if (c.randomOnly && (test == MediaTest::SeqRead || test == MediaTest::SeqWrite))
                continue;
            SCOPED_TRACE(std::string(NameOf(test)) + ": " + c.what);
            testsupport::MediaRun refused;
            refused.args = run.args;
            refused.args.log = &refused.log;
            // Applied last, to a fresh copy of valid arguments, so the single log line expected
            // below can come from this row's value alone.
            c.set(refused.args);
            EXPECT_EQ(RunTest(test, refused.args), kExecutionFail);
            EXPECT_EQ(refused.ColourOf(c.line), kColourError);
            EXPECT_EQ(refused.log.size(), 1u);
            // The records are not cleared between rounds: one command that reached the disk would
            // fail its own round and those after it. The first failing trace is the one to look
            // at.
            EXPECT_TRUE(Machine().Records(0).empty());
            EXPECT_EQ(device.readCapacity, readCapacity);
            EXPECT_EQ(device.writeCapacity, writeCapacity);
        }
    }
}

TEST_F(MediaTestGuards, TheLongestTransferIsTaken) {
    // 32 MiB in one command: the bound itself is no refusal.
    run.args.transferKB = 32768;
    // 32768 KB is 65,536 sectors, the whole disk. The range set up by the fixture ends at LBA 1023
    // and could not hold such a command, so the end moves to the last LBA.
    run.args.endLba = 65535;
    EXPECT_EQ(RunTest(MediaTest::SeqRead, run.args), kExecutionPass);
    EXPECT_EQ(device.readLength, kLongestTransferBytes);
}

}  // namespace
