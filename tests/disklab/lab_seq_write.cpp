#include "tests/disklab/lab_seq_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/sector_stamp.h"
#include "tests/disklab/reply_tail.h"
#include "toolbox/operation_records.h"

namespace disklab {

namespace {

// 1,000 sectors from LBA 100,000 of the 131,072 in commands of 256 sectors: three whole commands
// and a remainder of 232 sectors, on a range no other check of the lab writes.
constexpr int kStartLba = 100000;
constexpr int kEndLba = 100999;
constexpr int kSectorsPerCommand = 256;
constexpr std::uint32_t kRangeBytes = (kEndLba - kStartLba + 1) * 512;

// The range as the disk holds it, read past the page cache.
std::vector<std::uint8_t> ReadRange(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    void* buffer = nullptr;
    if (fd < 0 || ::posix_memalign(&buffer, 4096, kRangeBytes) != 0) return {};
    std::vector<std::uint8_t> bytes;
    if (::pread(fd, buffer, kRangeBytes, static_cast<off_t>(kStartLba) * 512) == kRangeBytes) {
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        bytes.assign(data, data + kRangeBytes);
    }
    std::free(buffer);
    ::close(fd);
    return bytes;
}

// One pass over the range in 256-sector commands, on the chosen path.
PARAM_LIST RangeParams(int testKind, bool ataTransfer, CriticalSection& saveLock,
                       CriticalSection& powerLock) {
    PARAM_LIST params;
    params.testKind = testKind;
    params.startLba = kStartLba;
    params.endLba = kEndLba;
    params.sectorsPerCommand = kSectorsPerCommand;
    params.loopCount = 1;
    params.ataTransfer = ataTransfer ? 1 : 0;
    params.saveLock = &saveLock;
    params.powerLock = &powerLock;
    return params;
}

// The sequential read test over the range just written, on the same path: in passes with the LBA
// and checksum checks, or replaying the write's recorded steps with the time-stamp check too.
void SeqReadBack(const SeqWriteLab& lab, bool ataTransfer, std::vector<_ACCESS_STEP> steps,
                 bool replay) {
    CriticalSection saveLock, powerLock;
    PARAM_LIST params = RangeParams(1, ataTransfer, saveLock, powerLock);
    params.checkLba = 1;
    params.checksum = 1;
    params.checkTime = replay ? 1 : 0;
    params.replaySteps = replay ? 1 : 0;
    params.replayFactor = 1.0;  // each recorded step once
    REPLY_LIST replies;
    replies.seqSteps = std::move(steps);
    const MediaTestArgs args = MakeMediaTestArgs(*lab.drive, params, replies);
    DiskDevice device("");
    const std::uint8_t result = CommandRunner::SeqRead(device, args);
    std::string counts;
    for (const _MESSAGE_REPLY& line : replies.log)
        if (line.text.find("Total Read Commands") != std::string::npos ||
            line.text.find("Error :") != std::string::npos)
            counts += "[" + line.text + "] ";
    std::printf("    sequential read%s: result %d; %s\n", replay ? " replaying the steps" : "",
                result, counts.c_str());
    lab.check(
        result == kExecutionPass && counts.find("Total Read Commands : 4") != std::string::npos,
        std::string("the sequential read test verifies the range") +
            (replay ? " by replaying the recorded steps, time stamps included"
                    : " in one pass (LBA and checksum of every sector)"),
        "result " + std::to_string(result) + ", " + counts);
}

void SeqWrite(const SeqWriteLab& lab, bool ataTransfer) {
    lab.section(std::string("Sequential write of a stamped range of the SATA disk, ") +
                (ataTransfer ? "ATA path (WRITE DMA, READ DMA)" : "file path (O_DIRECT)"));
    CriticalSection saveLock, powerLock;
    PARAM_LIST params = RangeParams(2, ataTransfer, saveLock, powerLock);
    params.stampLba = 1;
    params.stampTime = 1;
    params.checksum = 1;
    params.randomWords = 1;
    params.recordSteps = 1;
    REPLY_LIST replies;
    const MediaTestArgs args = MakeMediaTestArgs(*lab.drive, params, replies);
    DiskDevice device("");
    const std::uint8_t result = CommandRunner::SeqWrite(device, args);
    PrintLastLines(replies.log, 36);

    lab.check(result == kExecutionPass, "the sequential write passes, every command compared",
              "result " + std::to_string(result));
    std::string offsets;
    for (const _ACCESS_STEP& step : replies.seqSteps)
        offsets +=
            std::to_string(step.byteOffset / 512) + "+" + std::to_string(step.length / 512) + " ";
    lab.check(offsets == "100000+256 100256+256 100512+256 100768+232 ",
              "three whole commands and a remainder of 232 sectors", offsets);

    // Read again by a plain read: every sector carries its LBA, its command's time stamp and a
    // checksum that matches.
    const std::vector<std::uint8_t> range = ReadRange(lab.blockDevice);
    lab.check(range.size() == kRangeBytes, "the range reads back through O_DIRECT",
              std::to_string(range.size()) + " bytes");
    if (range.size() != kRangeBytes || replies.seqSteps.size() != 4) return;
    CheckFlags flags;
    flags.checksum = flags.checkLba = flags.checkTime = true;
    CheckCounters counters;
    std::string failures;
    for (const _ACCESS_STEP& step : replies.seqSteps) {
        const auto offset = static_cast<std::size_t>(step.byteOffset) - kStartLba * 512u;
        const auto lba = static_cast<std::uint64_t>(step.byteOffset / 512);
        if (auto failure = CheckSectors(device, range.data() + offset, step.length, 512, lba, flags,
                                        &step.stamp, counters))
            failures += CheckFailureLine(*failure, lba, step.stamp) + "; ";
    }
    lab.check(failures.empty(), "every sector carries its LBA, its time stamp and its checksum",
              failures);

    SeqReadBack(lab, ataTransfer, replies.seqSteps, false);
    SeqReadBack(lab, ataTransfer, replies.seqSteps, true);
}

}  // namespace

void CheckSeqWrites(const SeqWriteLab& lab) {
    SeqWrite(lab, false);
    SeqWrite(lab, true);
}

}  // namespace disklab
