// The random read test: reads a range of the target (the raw drive or a test file) at random
// sectors, or replays the write commands the last random write run recorded, optionally checking
// the sector stamps of what it reads; then the end of the run with its figures, limits, summary
// and totals.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/guarded_section.h"
#include "disklib/media_tests/media_command.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/read_loops.h"
#include "disklib/media_tests/read_replay.h"
#include "disklib/media_tests/read_results.h"
#include "disklib/media_tests/read_transfer.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/media_tests/test_run.h"

namespace {

constexpr const char* kRandomReadName = "DiskDevice-RandomRead";

// Every failed seek has the same line; an exception of a file read fails the run; the replay
// catches an exception of a pass-through read as a failed read.
const ReadTransferOptions kRandomFileRead{};
const ReadTransferOptions kReplayedRandomRead = [] {
    ReadTransferOptions options;
    options.guardAtaRead = true;
    return options;
}();

// One run of the test. RandomSetUp must come before RandomLoop: it fills the start LBA, the block
// count and the length modulus from which RandomCommand draws. The length in force lives in
// run.lastCommandLength, so a change made by one command carries over to the next.
class RandomReadTest {
  public:
    RandomReadTest(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                   const MediaTestArgs& args, std::int64_t diskBytes, std::uint32_t bytesPerSector)
        : run(device, args, targetHandle, deviceHandle, diskBytes, bytesPerSector),
          device(device),
          args(args) {}

    std::uint8_t Run();

  private:
    std::optional<std::uint8_t> RefusedParameters();
    void Body();

    LoopEnd RandomSetUp();
    LoopEnd RandomLoop();
    CommandEnd RandomCommand(std::uint32_t index, LoopEnd& left);

    TestRun run;
    DiskDevice& device;
    // Held by reference, like the device: the caller's arguments must outlive the test object.
    const MediaTestArgs& args;

    std::uint64_t startLba = 0;
    std::uint64_t endLba = 0;
    // Number of start sectors the address draw chooses from; 0 when the range holds exactly one
    // transfer.
    std::uint32_t blockCount = 0;
    // One more than the largest random length in units, so that the remainder of a draw can reach
    // that length.
    std::uint32_t lengthModulus = 0;
};

std::uint8_t RandomReadTest::Run() {
    // A refusal returns ahead of RunSections, so neither the summary nor the totals section runs
    // for it.
    if (auto refused = RefusedParameters()) return *refused;
    return run.RunSections(
        kRandomReadName,
        {[this] { Body(); },
         [this] { AppendReadSummary(run, run.readStats.minSeconds * 1000.0, run.readBufferSize); },
         [this] { StoreReadTotals(run, &RdtData::randomRead); }});
}

// Parameter sets that would divide by zero, never end, or send file offsets to the drive as
// LBAs: refused before any command, with a red line.
std::optional<std::uint8_t> RandomReadTest::RefusedParameters() {
    const char* ownRefusal = [this]() -> const char* {
        // A replay skips the checks below, which concern the count and lengths of the random loop.
        if (args.replaySteps == 1) return nullptr;
        // Without commands nothing in the loops would add to bytesDone or look at the clock, so a
        // time limit or data amount could never be met. A count of 0 with neither passes and reads
        // nothing.
        if (args.commandCount == 0 && (args.testSeconds != 0 || args.targetMB != 0))
            return "Parameter Error - Command Count 0 With A Time Limit Or Data Amount";
        // The set-up casts this value to unsigned, where a negative one would become huge. 0 is
        // accepted and selects the default length.
        if (args.randomLength == 1 &&
            (args.maxRandomSectors < 0 || args.maxRandomSectors > kLargestRandomSectors))
            return "Parameter Error - Random Length Out Of Range";
        if (args.randomLength != 1 && run.FixedLength() == 0)
            return "Parameter Error - Transfer Length Is 0";
        return nullptr;
    }();
    return RefusedReadParameters(run, ownRefusal);
}

void RandomReadTest::Body() {
    RunReadLoops(
        run, {kRandomReadName, kReplayedRandomRead, false}, args.randomSteps, LoopEnd::Normal,
        [this] { return RandomSetUp(); }, [this] { return RandomLoop(); }, false);
}

// ---------------------------------------------------------------------------------------------
// The random-address loop

LoopEnd RandomReadTest::RandomSetUp() {
    if (args.randomLength == 1) {
        const std::uint32_t longest =
            args.maxRandomSectors == 0
                ? kDefaultRandomSectors * kRandomLengthUnit
                : static_cast<std::uint32_t>(args.maxRandomSectors) * kRandomLengthUnit;
        // Asks for the longest length a command can draw before the first read. A failure here
        // leaves with runResult set, while the later failures in this method go through
        // ReturnAtOnce.
        if (!device.AllocateReadBuffer(longest)) {
            run.runResult = kAllocateReadBufferFailed;
            return LoopEnd::WithResult;
        }
    }
    run.SetUpCommandSize();
    // With a maximum of 8 the modulus is 9 and the remainders run from 0 to 8; without the extra 1
    // the maximum would never be drawn.
    lengthModulus = args.maxRandomSectors == 0
                        ? kDefaultRandomSectors + 1
                        : static_cast<std::uint32_t>(args.maxRandomSectors) + 1;
    run.startDate = DateText();

    const std::uint32_t length = run.FixedLength();
    run.readBufferSize = static_cast<std::int32_t>(length);
    if (!device.AllocateReadBuffer(length)) return ReturnAtOnce(run, kAllocateReadBufferFailed);
    // Fixed-length commands take their length from here, so it must be set before the loop starts.
    run.lastCommandLength = length;

    const std::optional<LbaRange> range = run.TestRange();
    if (!range) return ReturnAtOnce(run, kLbaError);
    startLba = range->startLba;
    endLba = range->endLba;

    const std::uint64_t rangeBytes = (endLba - startLba + 1) * run.bytesPerSector;
    // Must precede the subtraction below: both values are unsigned, and a shorter range would wrap
    // to an enormous count of start positions.
    if (rangeBytes < length) {
        run.AppendLine("Parameter Error - Lba Range Shorter Than One Transfer", kColourError);
        return ReturnAtOnce(run, kLbaError);
    }
    // For LBAs 0 to 99 of 512 bytes and a 4096-byte transfer this is (51200 - 4096) / 512 = 92.
    // Draws then give 0 to 91, and a transfer from sector 91 ends at LBA 98, inside the range.
    blockCount = static_cast<std::uint32_t>((rangeBytes - length) / run.bytesPerSector);
    run.SetUpAmount();
    return LoopEnd::Normal;
}

// Three levels of repetition surround the commands: batches until the time limit, loops up to
// loopCount, and whole rounds of loops until the data amount is reached. A stop request or a Left
// command quits all of them at once.
LoopEnd RandomReadTest::RandomLoop() {
    const auto commands = static_cast<std::uint32_t>(args.commandCount);
    LoopEnd left = LoopEnd::Normal;
    for (;;) {
        for (int loop = 1; loop <= args.loopCount; ++loop) {
            if (run.StopRequested()) return LoopEnd::WithResult;
            run.PublishLoop(loop);
            run.elapsedSeconds = 0;
            do {
                // elapsedSeconds is 0 at the start of a loop, so the clock normally restarts once
                // per loop and keeps running across its batches.
                if (args.testSeconds != 0 && run.elapsedSeconds == 0) run.runTimer.Restart(true);
                for (std::uint32_t index = 0; index < commands; ++index) {
                    const CommandEnd end = RandomCommand(index, left);
                    if (end == CommandEnd::Left) return left;
                    // Leaves only the batch; the time condition below then decides whether another
                    // one follows.
                    if (end == CommandEnd::PassEnded) break;
                }
            } while (args.testSeconds != 0 && TimeLimitSeconds(args) > run.elapsedSeconds);
        }
        // Without a data amount one round of loops is the whole run.
        if (args.targetMB == 0 || run.bytesDone >= run.bytesTarget) return LoopEnd::Normal;
    }
}

// Draws, reads and checks one command. `left` is written only together with CommandEnd::Left and
// tells the loop how to leave. The length is drawn ahead of the address from the same generator,
// so swapping the two would change the sequence of commands for a given generator state.
CommandEnd RandomReadTest::RandomCommand(std::uint32_t index, LoopEnd& left) {
    auto leave = [&left](LoopEnd how) {
        left = how;
        return CommandEnd::Left;
    };
    if (run.StopRequested()) return leave(LoopEnd::WithResult);

    if (args.randomLength == 1) {
        std::uint32_t sectors = device.XorShift128() % lengthModulus;
        // A remainder of 0 would be an empty read. Since 0 and 1 both give one unit, that length
        // comes up about twice as often as any other.
        if (sectors == 0) sectors = 1;
        const std::uint32_t length = sectors * kRandomLengthUnit;
        run.readBufferSize = static_cast<std::int32_t>(length);
        if (!device.AllocateReadBuffer(length)) {
            run.runResult = kAllocateReadBufferFailed;
            return leave(LoopEnd::WithResult);
        }
        run.lastCommandLength = length;
    }

    // A range the size of one transfer has no start position: the run ends as an exception of
    // the address draw would end it, never by a division by zero.
    if (blockCount == 0) throw std::domain_error("No start position in the Lba range");
    const std::uint64_t lba = startLba + device.XorShift128() % blockCount;
    // The length in force: the last one set, a shortened one included.
    MediaCommand command = MediaCommand::At(static_cast<std::int64_t>(lba * run.bytesPerSector),
                                            run.lastCommandLength, run.bytesPerSector);
    run.PublishLba(command);

    const auto offset = static_cast<std::uint64_t>(command.offset);
    // Cuts a command that would run past the end of the target. With a target of 1048576 bytes, a
    // command of 8192 at offset 1044480 would end at 1052672, so it is shortened to 4096.
    if (offset + command.length > run.targetBytes) {
        const auto length = static_cast<std::uint32_t>(run.targetBytes - offset);
        run.readBufferSize = static_cast<std::int32_t>(length);
        if (!device.AllocateReadBuffer(length)) {
            run.runResult = kAllocateReadBufferFailed;
            return leave(LoopEnd::WithResult);
        }
        // With random lengths the next draw replaces this value; with a fixed length the shortened
        // one stays in force for the commands that follow.
        run.lastCommandLength = length;
        // The command was built with the old length, and the transfer, the figures and bytesDone
        // all take it from there.
        command.length = length;
    }

    const ReadOutcome outcome =
        ReadTransfer(run, command, run.readStats.commandTimer, kRandomFileRead);
    // Recorded before the outcome is judged, so a failed read is passed on to the figures as well.
    RecordCommand(run.readStats, outcome.ok, command.length, outcome.seconds);
    if (outcome.ok) {
        // Sectors are checked only after a successful read; a failed check ends the run whatever
        // continueOnError says.
        if (const auto failure = run.CheckReadSectors(command, false)) {
            run.EndOnFailedCheck(*failure, command, false);
            return leave(LoopEnd::WithResult);
        }
    } else if (args.continueOnError == 0) {
        // No retry here: the first failed read ends the run.
        run.EndRun(FailedTransferResult(args, run.runResult, kReadFileCommandFailed));
        return leave(LoopEnd::WithResult);
    }

    // Also reached after a failed read when continueOnError is set, so failed commands count
    // towards the data amount and cannot keep the run from reaching it.
    run.bytesDone += command.length;
    run.PublishPercent(run.ProgressPercent(index, static_cast<std::uint32_t>(args.commandCount)));
    // Time running out ends just this pass, and the next loop starts its own clock. The data
    // amount and the read limit below end the whole random loop normally.
    if (run.TimeIsUp()) return CommandEnd::PassEnded;
    if (args.targetMB != 0 && run.bytesDone >= run.bytesTarget) return leave(LoopEnd::Normal);
    if (run.ReadLimitReached(run.bytesDone)) return leave(LoopEnd::Normal);
    return CommandEnd::Next;
}

}  // namespace

std::uint8_t RandomRead(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                        const MediaTestArgs& args, std::int64_t diskBytes,
                        std::uint32_t bytesPerSector) {
    // The test object lives only for this call, which keeps its references to the caller's device
    // and arguments valid.
    RandomReadTest test(device, targetHandle, deviceHandle, args, diskBytes, bytesPerSector);
    return test.Run();
}
