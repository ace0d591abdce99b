#include "tests/disklab/lab_read_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "toolbox/operation_records.h"

namespace disklab {

namespace {

constexpr std::uint32_t kCommandBytes = 524288;
constexpr int kScanSeconds = 3;
constexpr std::uint32_t kSeed[4] = {123456789u, 362436069u, 521288629u, 88675123u};

double Seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// The loop the test stands for: the offsets it drew, read with pread into an aligned buffer from
// the disk opened with O_DIRECT. Bytes per second, 0 when a read failed.
double DirectPreadLoop(const std::string& node, std::uint64_t sectors, std::uint64_t commands) {
    DiskDevice generator("");
    std::copy(std::begin(kSeed), std::end(kSeed), generator.randomState);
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
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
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

void ReadScan(const ReadScanLab& lab, bool ataTransfer) {
    lab.section(std::string("Read scan of the SATA disk, ") +
                (ataTransfer ? "ATA path (READ DMA in 128 KiB pieces)" : "file path (O_DIRECT)") +
                ", " + std::to_string(kScanSeconds) + " s in 512 KiB commands");
    CriticalSection saveLock, powerLock;
    PARAM_LIST params;
    REPLY_LIST replies;
    ApplyReadScanPreset(params, &saveLock, &powerLock);
    params.testSeconds = kScanSeconds;
    params.ataTransfer = ataTransfer ? 1 : 0;
    const MediaTestArgs args = MakeMediaTestArgs(*lab.drive, params, replies);

    DiskDevice device("");
    std::copy(std::begin(kSeed), std::end(kSeed), device.randomState);
    lab.backend->Clear();
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t result = CommandRunner::RadnomRead(device, args);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const int opens = lab.backend->Opens();
    const int inUse = lab.backend->InUseQuestions();
    const int fileReads = lab.backend->FileReads();
    const int readingOpens = lab.backend->OpensThatRead();
    const std::uint64_t commands = CommandsOf(replies.log);

    const std::size_t first = replies.log.size() > 24 ? replies.log.size() - 24 : 0;
    for (std::size_t i = first; i < replies.log.size(); ++i)
        std::printf("    %s\n", replies.log[i].text.c_str());
    const double scanRate =
        seconds > 0 ? static_cast<double>(commands) * kCommandBytes / seconds : 0;
    const double loopRate = DirectPreadLoop(lab.blockDevice, lab.sectors, commands);
    std::printf(
        "    scan: %llu commands in %.2f s (front end included), %.1f MiB/s; O_DIRECT "
        "pread loop of the same offsets: %.1f MiB/s; ratio %.2f\n",
        static_cast<unsigned long long>(commands), seconds, scanRate / (1 << 20),
        loopRate / (1 << 20), loopRate > 0 ? scanRate / loopRate : 0.0);
    std::printf(
        "    opens of the drive: %d (its identification's and the test's), in-use "
        "questions: %d, file reads: %d through %d open(s)\n",
        opens, inUse, fileReads, readingOpens);

    lab.check(result == kExecutionPass, "the read scan passes", "result " + std::to_string(result));
    lab.check(commands > 0, "it read in 512 KiB commands", "no command");
    // The ATA path sends a 512 KiB command as four 128 KiB READ DMA commands one after the
    // other, where the kernel queues the pieces of one pread together: its ratio is shown above
    // and not held to the loop's.
    if (!ataTransfer)
        lab.check(loopRate > 0 && scanRate >= 0.9 * loopRate,
                  "its throughput is at least 0.9 of the pread loop's",
                  std::to_string(scanRate / (1 << 20)) + " against " +
                      std::to_string(loopRate / (1 << 20)) + " MiB/s");
    lab.check(opens == 2, "the drive is opened once for the test (and once to identify it)",
              std::to_string(opens) + " opens");
    lab.check(inUse == 0, "no in-use question during a read test", std::to_string(inUse));
    if (!ataTransfer)
        lab.check(readingOpens == 1 && static_cast<std::uint64_t>(fileReads) == commands,
                  "every read goes through the one handle",
                  std::to_string(fileReads) + " reads through " + std::to_string(readingOpens));
}

}  // namespace

void CheckReadScans(const ReadScanLab& lab) {
    ReadScan(lab, false);
    ReadScan(lab, true);
}

}  // namespace disklab
