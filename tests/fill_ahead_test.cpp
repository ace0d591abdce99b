// The random write test with its draws made ahead on a helper thread, end to end on a simulated
// machine: every command's offset and bytes, and the generator left behind, are those of the
// generator's sequence made in line from the same seeds, whatever way the run ends; a run that
// writes nothing starts no thread.
#include "disklib/media_tests/fill_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/seed_words.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_run.h"
#include "platform/platform.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using testsupport::MediaRun;

// tests/machines/write_tests.json: disk 0 holds C:, disk 1 (32 MiB) is free for raw writes.
constexpr std::int64_t kRawBytes = 65536LL * 512;
constexpr std::uint32_t kSeed[4] = {123456789u, 362436069u, 521288629u, 88675123u};
constexpr std::uint32_t kAtaChunk = 131072;

// Seed words from a fixed sequence, installed for one test and started over for the replay; the
// draw numbered `failAt` (from 0) raises instead.
class FixedSeeds {
  public:
    explicit FixedSeeds(int failAt) { Restart(failAt); }
    ~FixedSeeds() { SetSeedWordSource({}); }
    void Restart(int failAt) {
        SetSeedWordSource([engine = std::mt19937(20261213), failAt, draws = 0]() mutable {
            if (draws++ == failAt) throw std::runtime_error("no seed");
            return static_cast<std::uint32_t>(engine() % 2147483647u);
        });
    }
};

struct Command {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Command&) const = default;
};

struct DrawCase {
    const char* what;
    bool rawAta;  // the raw drive through the ATA path; else a test file
    std::int64_t targetBytes;
    std::uint8_t randomWords, randomSector, randomLength;
    int maxRandomSectors;
    int transferKB;
    std::uint8_t writeOnly;
    int commandCount;
    int targetMB;
    int stopAfter;     // a stop request on the progress of this command (0: none)
    int seedFailsFor;  // the first seed word of this command's fill raises (0: none)
    int writeLimitMB;
    std::uint64_t earlierWrites;  // bytes written by earlier runs
    std::uint8_t result;
    std::size_t commands;
    bool ahead;  // the draws are made on a helper thread
};

void PrintTo(const DrawCase& c, std::ostream* out) {
    *out << c.what;
}

class FillAheadTest : public testsupport::SimMachineFixture,
                      public ::testing::WithParamInterface<DrawCase> {
  protected:
    void SetUp() override { ASSERT_NE(UseMachine("write_tests"), nullptr); }

    std::uint8_t Run(const DrawCase& c) {
        run.args.transferKB = c.transferKB;
        run.args.commandCount = c.commandCount;
        run.args.targetMB = c.targetMB;
        run.args.randomWords = c.randomWords;
        run.args.randomSector = c.randomSector;
        run.args.randomLength = c.randomLength;
        run.args.maxRandomSectors = c.maxRandomSectors;
        run.args.writeOnly = c.writeOnly;
        run.args.flushWriteOnly = 1;
        run.args.recordSteps = 1;
        run.args.ataTransfer = c.rawAta ? 1 : 0;
        run.args.writeLimitMB = c.writeLimitMB;
        run.replies.rdt.randomWrite.bytes = c.earlierWrites;
        std::copy(std::begin(kSeed), std::end(kSeed), device.randomState);

        // After each command: its offset and the bytes it wrote and read back.
        device.syncCall = [&](const std::function<void()>& update) {
            update();
            if (run.randomSteps.size() <= taken.size()) return;
            const _ACCESS_STEP& step = run.randomSteps.back();
            taken.push_back(
                {step.byteOffset, {device.writeBuffer, device.writeBuffer + step.length}});
            if (static_cast<int>(taken.size()) == c.stopAfter) device.CancelTest();
        };
        HANDLE target = INVALID_HANDLE_VALUE;
        HANDLE drive = INVALID_HANDLE_VALUE;
        if (c.rawAta) {
            target = drive = CreateFile("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        } else {
            target = CreateFile("C:\\rw.tmp", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                FILE_FLAG_NO_BUFFERING);
            drive = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
            std::int64_t position = 0;
            if (!SetFilePointerEx(target, c.targetBytes, &position, FILE_BEGIN) ||
                !SetEndOfFile(target))
                return 0xFF;
        }
        const std::uint8_t result =
            RandomWrite(device, target, drive, run.args, c.targetBytes, 512);
        CloseHandle(target);
        if (drive != target) CloseHandle(drive);
        return result;
    }

    DiskDevice device{"\\\\.\\PhysicalDrive1"};
    DiskDevice replay{""};
    MediaRun run;
    std::vector<Command> taken;
};

// The commands of the case made in line on `generator`: length draw, fill, address draw, cut at
// the target's end, and on the ATA path the sector fill of each part sent.
std::vector<Command> InLine(const DrawCase& c, DiskDevice& generator, std::size_t count,
                            bool& anyCut) {
    std::copy(std::begin(kSeed), std::end(kSeed), generator.randomState);
    const std::uint32_t fixed = static_cast<std::uint32_t>(c.transferKB) * 1024;
    const std::uint32_t modulus = c.maxRandomSectors == 0 ? 10241u : c.maxRandomSectors + 1u;
    const auto blocks = static_cast<std::uint32_t>((c.targetBytes - fixed) / 512);
    std::vector<std::uint8_t> buffer(std::max(fixed, (modulus - 1) * 512u));
    std::vector<Command> commands;
    anyCut = false;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t length = fixed;
        if (c.randomLength == 1) length = std::max(generator.XorShift128() % modulus, 1u) * 512;
        if (c.randomWords == 1)
            generator.FillRandomWordsInto(buffer.data(), length);
        else if (c.randomSector == 1)
            generator.FillRandomSectorInto(buffer.data(), length);
        const std::int64_t offset = std::int64_t{generator.XorShift128() % blocks} * 512;
        if (offset + length > c.targetBytes) {
            length = static_cast<std::uint32_t>(c.targetBytes - offset);
            anyCut = true;
        }
        if (c.rawAta && c.randomSector == 1)
            for (std::uint32_t at = 0; at < length; at += kAtaChunk)
                generator.FillRandomSectorInto(buffer.data() + at,
                                               std::min(kAtaChunk, length - at));
        commands.push_back({offset, {buffer.begin(), buffer.begin() + length}});
    }
    return commands;
}

TEST_P(FillAheadTest, EveryCommandAndTheGeneratorLeftAreThoseOfTheSequenceMadeInLine) {
    const DrawCase& c = GetParam();
    // Each fill reseeds from four words.
    const int failAt = c.seedFailsFor == 0 ? -1 : (c.seedFailsFor - 1) * 4;
    FixedSeeds seeds(failAt);
    const std::uint64_t helpersBefore = FillAhead::HelpersStarted();
    EXPECT_EQ(Run(c), c.result) << c.what;
    EXPECT_EQ(FillAhead::HelpersStarted() - helpersBefore, c.ahead ? 1u : 0u) << c.what;
    ASSERT_EQ(taken.size(), c.commands) << c.what;

    seeds.Restart(failAt);
    bool anyCut = false;
    const std::vector<Command> expected = InLine(c, replay, c.commands, anyCut);
    for (std::size_t k = 0; k < c.commands; ++k) {
        EXPECT_EQ(taken[k].offset, expected[k].offset) << c.what << ", command " << k;
        EXPECT_TRUE(taken[k].bytes == expected[k].bytes) << c.what << ", command " << k;
    }
    EXPECT_EQ(anyCut, c.randomLength == 1) << c.what << ": a command cut at the end";
    EXPECT_TRUE(std::equal(std::begin(device.randomState), std::end(device.randomState),
                           std::begin(replay.randomState)))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FillAheadTest,
    ::testing::Values(
        // what, rawAta, target, words, sector, length, max, KB, writeOnly, count, MB, stop,
        // seedFailsFor, limit, earlier, result, commands, ahead
        DrawCase{"the scan's words, read back", false, 8 << 20, 1, 0, 0, 0, 512, 0, 5, 8, 0, 0, 0,
                 0, kExecutionPass, 16, true},
        DrawCase{"one sector repeated, written only", false, 4 << 20, 0, 1, 0, 0, 64, 1, 10, 0, 0,
                 0, 0, 0, kExecutionPass, 10, true},
        DrawCase{"random lengths, cut at the end", false, 256 << 10, 1, 0, 1, 64, 1, 0, 100, 0, 0,
                 0, 0, 0, kExecutionPass, 100, true},
        DrawCase{"words through the ATA path", true, kRawBytes, 1, 0, 0, 0, 256, 0, 6, 0, 0, 0, 0,
                 0, kExecutionPass, 6, true},
        DrawCase{"the ATA path's sector fill draws in line", true, kRawBytes, 0, 1, 0, 0, 192, 0, 6,
                 0, 0, 0, 0, 0, kExecutionPass, 6, false},
        DrawCase{"a stop after the third command", false, 8 << 20, 1, 0, 0, 0, 512, 0, 5, 8, 3, 0,
                 0, 0, kUserCancel, 3, true},
        DrawCase{"the fifth command's fill raising", false, 8 << 20, 1, 0, 0, 0, 512, 0, 5, 8, 0, 5,
                 0, 0, kExceptionOccur, 4, true},
        DrawCase{"a write limit reached by earlier runs", false, 8 << 20, 1, 0, 0, 0, 512, 0, 5, 8,
                 0, 0, 1, 2 << 20, kExecutionPass, 0, false}));

}  // namespace
