#include "tests/disklab/lab_read_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "tests/disklab/reply_tail.h"
#include "tests/disklab/seconds_since.h"
#include "toolbox/operation_records.h"

namespace disklab {

namespace {

constexpr std::uint32_t kCommandBytes = 524288;
constexpr int kScanSeconds = 3;
constexpr std::uint32_t kReadScanSeed[4] = {123456789u, 362436069u, 521288629u, 88675123u};

// The loop the test stands for: the offsets it drew, read with pread into an aligned buffer from
// the disk opened with O_DIRECT. Bytes per second, 0 when a read failed.
double DirectPreadLoop(const std::string& node, std::uint64_t sectors, std::uint64_t commands) {
    DiskDevice generator("");
    std::copy(std::begin(kReadScanSeed), std::end(kReadScanSeed), generator.randomState);
    const auto blockCount = static_cast<std::uint32_t>(sectors - kCommandBytes / 512);
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < commands; ++i)
        offsets.push_back(std::uint64_t{generator.XorShift128() % blockCount} * 512);
    const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    void* buffer = nullptr;
    if (fd < 0 || ::posix_memalign(&buffer, 4096, kCommandBytes) != 0) return 0;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (const std::uint64_t offset : offsets)
        ok = ok && ::pread(fd, buffer, kCommandBytes, static_cast<off_t>(offset)) == kCommandBytes;
    const double seconds = SecondsSince(start);
    std::free(buffer);
    ::close(fd);
    return ok && seconds > 0 ? static_cast<double>(offsets.size()) * kCommandBytes / seconds : 0;
}

std::uint64_t CommandsOf(const ReplyLog& log) {
    for (const _MESSAGE_REPLY& line : log) {
        unsigned long long count = 0;
        if (std::sscanf(line.text.c_str(), "Total Read Commands : %llu", &count) == 1) return count;
    }
    return 0;
}

struct ReadScanRun {
    std::uint8_t result = 0;
    std::uint64_t commands = 0;
    double seconds = 0;
    double Rate() const {
        return seconds > 0 ? static_cast<double>(commands) * kCommandBytes / seconds : 0;
    }
};

// One run of the read scan from its preset, for `scanSeconds`, from the same random seed each
// time, so that every run and every loop reads the same offsets in the same order.
ReadScanRun RunScan(const ReadScanLab& lab, bool ataTransfer, int scanSeconds,
                    REPLY_LIST& replies) {
    CriticalSection saveLock, powerLock;
    PARAM_LIST params;
    ApplyReadScanPreset(params, &saveLock, &powerLock);
    params.testSeconds = scanSeconds;
    params.ataTransfer = ataTransfer ? 1 : 0;
    const MediaTestArgs args = MakeMediaTestArgs(*lab.drive, params, replies);

    DiskDevice device("");
    std::copy(std::begin(kReadScanSeed), std::end(kReadScanSeed), device.randomState);
    const auto start = std::chrono::steady_clock::now();
    ReadScanRun run;
    run.result = CommandRunner::RadnomRead(device, args);
    run.seconds = SecondsSince(start);
    run.commands = CommandsOf(replies.log);
    return run;
}

// Rounds of a short scan and the loop of its offsets back to back, the order switching every
// round, after a first pass over the offsets: the host's cache of the disk image then serves both
// alike, each round's two rates met the same load of the host, and the round with the median
// ratio speaks for the pair.
void CompareWithLoop(const ReadScanLab& lab) {
    constexpr int kRounds = 7;
    constexpr int kRoundSeconds = 2;
    REPLY_LIST warmReplies;
    const ReadScanRun warm = RunScan(lab, false, kRoundSeconds, warmReplies);
    DirectPreadLoop(lab.blockDevice, lab.sectors, 2 * warm.commands);
    struct Round {
        double scanRate = 0, loopRate = 0;
        double Ratio() const { return loopRate > 0 ? scanRate / loopRate : 0; }
    };
    std::vector<Round> rounds;
    std::uint64_t lastCommands = warm.commands;
    for (int index = 0; index < kRounds; ++index) {
        REPLY_LIST replies;
        Round round;
        ReadScanRun scan;
        if (index % 2 == 0) {
            scan = RunScan(lab, false, kRoundSeconds, replies);
            round.loopRate = DirectPreadLoop(lab.blockDevice, lab.sectors, scan.commands);
        } else {
            round.loopRate = DirectPreadLoop(lab.blockDevice, lab.sectors, lastCommands);
            scan = RunScan(lab, false, kRoundSeconds, replies);
        }
        round.scanRate = scan.result == kExecutionPass ? scan.Rate() : 0;
        lastCommands = scan.commands;
        rounds.push_back(round);
    }
    std::sort(rounds.begin(), rounds.end(),
              [](const Round& a, const Round& b) { return a.Ratio() < b.Ratio(); });
    const Round& median = rounds[rounds.size() / 2];
    char line[256];
    std::snprintf(line, sizeof line,
                  "scan %.1f MiB/s (front end included), O_DIRECT pread loop of the same "
                  "offsets %.1f MiB/s, ratio %.2f",
                  median.scanRate / (1 << 20), median.loopRate / (1 << 20), median.Ratio());
    std::printf("    the round with the median ratio of %d (%d s scans): %s\n", kRounds,
                kRoundSeconds, line);
    // The guest's CPU is emulated, some twenty times slower than the host's, while its disk
    // moves data at the host's pace: the scan's own work per command (timing, statistics,
    // progress), a few microseconds natively, weighs here 2-12 % of a 512 KiB read, and more when
    // the host is busy and the guest's CPU runs late. Medians seen on a quiet host: 0.88-0.98;
    // the floor holds 0.7, which a second pass over the data or a copy of it would fall under.
    lab.check(median.Ratio() >= 0.7, "its throughput is at least 0.7 of the pread loop's", line);
}

void ReadScan(const ReadScanLab& lab, bool ataTransfer) {
    lab.section(std::string("Read scan of the SATA disk, ") +
                (ataTransfer ? "ATA path (READ DMA in 128 KiB pieces)" : "file path (O_DIRECT)") +
                ", " + std::to_string(kScanSeconds) + " s in 512 KiB commands");
    REPLY_LIST replies;
    lab.backend->Clear();
    const ReadScanRun run = RunScan(lab, ataTransfer, kScanSeconds, replies);
    const int opens = lab.backend->Opens();
    const int inUse = lab.backend->InUseQuestions();
    const int fileReads = lab.backend->FileReads();
    const int readingOpens = lab.backend->OpensThatRead();

    PrintLastLines(replies.log, 24);
    const double loopRate = DirectPreadLoop(lab.blockDevice, lab.sectors, run.commands);
    std::printf(
        "    scan: %llu commands in %.2f s (front end included), %.1f MiB/s; O_DIRECT "
        "pread loop of the same offsets: %.1f MiB/s; ratio %.2f\n",
        static_cast<unsigned long long>(run.commands), run.seconds, run.Rate() / (1 << 20),
        loopRate / (1 << 20), loopRate > 0 ? run.Rate() / loopRate : 0.0);
    std::printf(
        "    opens of the drive: %d (its identification's and the test's), in-use "
        "questions: %d, file reads: %d through %d open(s)\n",
        opens, inUse, fileReads, readingOpens);

    lab.check(run.result == kExecutionPass, "the read scan passes",
              "result " + std::to_string(run.result));
    lab.check(run.commands > 0, "it read in 512 KiB commands", "no command");
    lab.check(opens == 2, "the drive is opened once for the test (and once to identify it)",
              std::to_string(opens) + " opens");
    lab.check(inUse == 0, "no in-use question during a read test", std::to_string(inUse));
    // The ATA path sends a 512 KiB command as four 128 KiB READ DMA commands one after the
    // other, where the kernel queues the pieces of one pread together: its ratio is shown above
    // and not held to the loop's.
    if (ataTransfer) return;
    lab.check(readingOpens == 1 && static_cast<std::uint64_t>(fileReads) == run.commands,
              "every read goes through the one handle",
              std::to_string(fileReads) + " reads through " + std::to_string(readingOpens));
    CompareWithLoop(lab);
}

}  // namespace

void CheckReadScans(const ReadScanLab& lab) {
    ReadScan(lab, false);
    ReadScan(lab, true);
}

}  // namespace disklab
