/*
 * Runs the sequential and random media tests on a disk larger than 28-bit commands can address,
 * and judges them from three sides: the test's result code, the commands decoded from the SG_IO
 * log, and the sectors read back with O_DIRECT. RunLargeDiskProbe builds the recording backend
 * around one WireLog and shares that log with LargeDiskProbe. The probe clears it before a test
 * runs, so the decoded list belongs to that test. FindDrive has to succeed first, since it checks
 * the disk's size and fills the drive record from which the tests' arguments are made.
 */
#include "tests/disklab/lab_large_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/critical_section.h"
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/program_folders.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "tests/disklab/recording_backend.h"
#include "tests/disklab/reply_tail.h"
#include "tests/disklab/scanned_drive.h"
#include "toolbox/operation_records.h"

namespace disklab {

namespace {

// scripts/disk-lab-test.sh gives the guest a sparse image of 130 GiB.
constexpr std::uint64_t kSectors = 130ULL << 21;   // 272,629,760
// One GiB is 2^21 sectors, so this limit lies at 128 GiB and the disk reaches 272,629,760 -
// 268,435,456 = 4,194,304 sectors (2 GiB) past it.
constexpr std::uint64_t kLba28Limit = 1ULL << 28;  // 268,435,456: the first LBA 28 bits miss

// The sequential tests: the last 1,000 sectors (the range's end past the disk: its last LBA),
// three whole commands of 256 sectors and a remainder of 232 ending on LBA 272,629,759.
constexpr std::uint64_t kSeqStart = kSectors - 1000;  // 272,628,760
// Written out as literals, so a change to kSeqStart or kSectors has to be carried over by hand.
// Check: 272,628,760 + 3 * 256 = 272,629,528, and 232 sectors from there end on 272,629,759.
const std::vector<std::pair<std::uint64_t, std::uint32_t>> kSeqPlan = {
    {272628760, 256}, {272629016, 256}, {272629272, 256}, {272629528, 232}};

// The random write: 1,024 sectors across LBA 2^28 in commands of 64.
constexpr std::uint64_t kRandomStart = kLba28Limit - 512;
// Inclusive, as the tests take their end LBA: 512 sectors below 2^28 and 512 from it upwards.
constexpr std::uint64_t kRandomEnd = kLba28Limit + 511;
// 60 commands of 64 sectors write 3,840 sectors into a range of 1,024, so some commands must
// overlap.
constexpr int kRandomCommands = 60;

// The 48-bit DMA commands. Transfers() also looks for their 28-bit counterparts, 0xC8 and 0xCA.
constexpr std::uint8_t kReadDmaExt = 0x25;
constexpr std::uint8_t kWriteDmaExt = 0x35;

// One ATA PASS-THROUGH (16) read or write as the kernel received it.
struct WireTransfer {
    std::uint8_t command = 0;
    bool extend = false;  // the 48-bit form (byte 1, bit 0)
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;
};

// Picks the DMA reads and writes out of the log in the order they were sent. The 28-bit commands
// are kept too, so a test that fell back to them shows up in the checks instead of vanishing from
// the list.
std::vector<WireTransfer> Transfers(const WireLog& wire) {
    std::vector<WireTransfer> found;
    for (const WireReply& reply : wire.Replies()) {
        const std::uint8_t* cdb = reply.cdb;
        if (cdb[0] != 0x85) continue;
        const std::uint8_t command = cdb[14];
        if (command != kReadDmaExt && command != kWriteDmaExt && command != 0xC8 && command != 0xCA)
            continue;
        WireTransfer transfer;
        transfer.command = command;
        transfer.extend = (cdb[1] & 1) != 0;
        // Bytes 7-12: LBA (31:24), (7:0), (39:32), (15:8), (47:40), (23:16).
        transfer.lba = std::uint64_t{cdb[8]} | std::uint64_t{cdb[10]} << 8 |
                       std::uint64_t{cdb[12]} << 16 | std::uint64_t{cdb[7]} << 24 |
                       std::uint64_t{cdb[9]} << 32 | std::uint64_t{cdb[11]} << 40;
        // Byte 5 is the high half of the count: a command of 256 sectors has 1 in byte 5 and 0 in
        // byte 6.
        const std::uint32_t count = cdb[6] | cdb[5] << 8;
        // In the 48-bit form a count of zero stands for 65,536 sectors.
        transfer.sectors = count == 0 ? 65536 : count;
        found.push_back(transfer);
    }
    return found;
}

// Makes one text serve both the comparison and the failure detail, such as "272628760+256
// 272629016+256 ".
std::string PlanText(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& plan) {
    std::string text;
    for (const auto& [lba, sectors] : plan)
        text += std::to_string(lba) + "+" + std::to_string(sectors) + " ";
    return text;
}

// `sectors` from `lba` as the disk holds them, read past the page cache.
std::vector<std::uint8_t> ReadDirect(const std::string& node, std::uint64_t lba,
                                     std::uint32_t sectors) {
    // Returns an empty vector when the open, the allocation or the read fails or comes up short,
    // so callers compare the size with what they asked for. O_DIRECT needs an aligned buffer,
    // hence posix_memalign with 4096.
    const std::uint32_t bytes = sectors * 512;
    const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    void* buffer = nullptr;
    std::vector<std::uint8_t> data;
    if (fd >= 0 && ::posix_memalign(&buffer, 4096, bytes) == 0 &&
        ::pread(fd, buffer, bytes, static_cast<off_t>(lba * 512)) == static_cast<ssize_t>(bytes)) {
        const auto* begin = static_cast<const std::uint8_t*>(buffer);
        data.assign(begin, begin + bytes);
    }
    // The buffer pointer starts as null and free() accepts null, so this line also serves the
    // paths that allocated nothing.
    std::free(buffer);
    if (fd >= 0) ::close(fd);
    return data;
}

// Holds the drive record, the shared SG_IO log and the counts across the checks. A test runs in
// RunTest, and its outcome is then compared with the log and with the disk.
class LargeDiskProbe {
  public:
    LargeDiskProbe(LargeDiskOptions options, std::shared_ptr<WireLog> wire)
        : options_(std::move(options)), wire_(std::move(wire)) {}

    // Without the right disk neither test runs, so nothing is written. A run that counted no
    // passed check is a failure as well.
    int Run() {
        if (FindDrive()) {
            SeqWriteAtTheEnd();
            RandomWriteAcrossTheLimit();
        }
        std::printf("\nlab probe: %d passed, %d failed\n", passed_, failed_);
        return failed_ == 0 && passed_ > 0 ? 0 : 1;
    }

  private:
    bool Check(bool ok, const std::string& name, const std::string& detail = {}) {
        std::printf("%s %s%s\n", ok ? "PASS" : "FAIL", name.c_str(),
                    ok || detail.empty() ? "" : (" -- " + detail).c_str());
        (ok ? passed_ : failed_)++;
        return ok;
    }

    // The size must match exactly, 272,629,760 * 512 = 139,586,437,120 bytes, before a test may
    // write. A node of another size stops the run here.
    bool FindDrive() {
        std::printf("\n== Drive scan of a guest whose SATA disk holds 130 GiB\n");
        std::uint64_t bytes = 0;
        const int fd = ::open(options_.sata.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // A failed query is turned into size 0, which the check below then rejects.
            if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
            ::close(fd);
        }
        if (!Check(bytes == kSectors * 512, "the guest's disk holds 272,629,760 sectors",
                   std::to_string(bytes) + " bytes"))
            return false;
        const ScannedDrive scanned = ScanForNode(options_.sata);
        drive_ = scanned.drive;
        return Check(!drive_.devicePath.empty(), "the scan lists the SATA disk " + options_.sata,
                     std::to_string(scanned.listed) + " disks, " + scanned.physical);
    }

    // The replies carry the steps the test recorded as well as its log lines; CheckedOnDisk later
    // reads the disk at those steps.
    struct TestOutcome {
        std::uint8_t result = 0;
        REPLY_LIST replies;
    };

    // One test through its front end on the raw drive, ATA path, every sector stamped.
    TestOutcome RunTest(PARAM_LIST params) {
        // The locks live in this call. `params` is a copy, so the caller's own parameters, which
        // the sequential check uses for two runs, never hold pointers to them.
        CriticalSection saveLock, powerLock;
        params.saveLock = &saveLock;
        params.powerLock = &powerLock;
        params.ataTransfer = 1;
        params.loopCount = 1;
        TestOutcome run;
        const MediaTestArgs args = MakeMediaTestArgs(drive_, params, run.replies);
        DiskDevice device("");
        // Cleared just before the test, so Transfers() afterwards decodes this test's commands
        // alone.
        wire_->Clear();
        // 1 and 2 are the sequential tests; the random write asks with 4 and lands in the default
        // branch.
        switch (params.testKind) {
            case 1:
                run.result = CommandRunner::SeqRead(device, args);
                break;
            case 2:
                run.result = CommandRunner::SeqWrite(device, args);
                break;
            default:
                run.result = CommandRunner::RandomWrite(device, args);
                break;
        }
        PrintLastLines(run.replies.log, 6);
        return run;
    }

    // Sectors read by O_DIRECT that carry their LBA and a matching checksum, and the time stamp
    // of the step that wrote them when `timeToo`.
    std::string CheckedOnDisk(const std::vector<_ACCESS_STEP>& steps, bool timeToo) {
        // Returns the failures as one text; an empty text means that no step failed. With no steps
        // the text is empty too, so callers also test the number of steps.
        DiskDevice device("");
        CheckFlags flags;
        flags.checksum = flags.checkLba = true;
        flags.checkTime = timeToo;
        CheckCounters counters;
        std::string failures;
        for (const _ACCESS_STEP& step : steps) {
            const auto lba = static_cast<std::uint64_t>(step.byteOffset / 512);
            const std::vector<std::uint8_t> data =
                ReadDirect(options_.sata, lba, step.length / 512);
            // A short or failed read is noted and the step skipped, since CheckSectors would
            // otherwise be given fewer bytes than the step's length.
            if (data.size() != step.length) {
                failures += "no O_DIRECT read at " + std::to_string(lba) + "; ";
                continue;
            }
            // The step's time stamp is passed along just when it is to be compared; otherwise the
            // pointer is null and checkTime is off.
            if (auto failure = CheckSectors(device, data.data(), step.length, 512, lba, flags,
                                            timeToo ? &step.stamp : nullptr, counters))
                failures += CheckFailureLine(*failure, lba, step.stamp) + "; ";
        }
        return failures;
    }

    // Writes the range, compares commands and sectors with kSeqPlan, then verifies the same range
    // with the read test.
    void SeqWriteAtTheEnd() {
        std::printf("\n== Sequential write and read of the disk's last 1,000 sectors, ATA path\n");
        PARAM_LIST params;
        params.testKind = 2;
        params.startLba = static_cast<std::int64_t>(kSeqStart);
        // 272,630,759, which is 1,000 sectors past the last LBA. The test has to cut the range at
        // the disk's end, leaving 1,000 sectors: three commands of 256 and one of 232.
        params.endLba = static_cast<std::int64_t>(kSectors + 999);
        params.sectorsPerCommand = 256;
        params.stampLba = params.stampTime = params.checksum = 1;
        params.randomWords = 1;
        // Makes the test keep its steps, which CheckedOnDisk needs below.
        params.recordSteps = 1;
        const TestOutcome write = RunTest(params);
        Check(write.result == kExecutionPass, "the sequential write passes, every command compared",
              "result " + std::to_string(write.result));

        // Whatever is not WRITE DMA EXT goes to `reads`, so a 28-bit write would spoil the read
        // plan as well as allExtended.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> writes, reads;
        bool allExtended = true;
        for (const WireTransfer& t : Transfers(*wire_)) {
            allExtended =
                allExtended && t.extend && (t.command == kReadDmaExt || t.command == kWriteDmaExt);
            (t.command == kWriteDmaExt ? writes : reads).emplace_back(t.lba, t.sectors);
        }
        Check(allExtended, "every read and write on the wire is READ/WRITE DMA EXT, 48-bit form");
        Check(PlanText(writes) == PlanText(kSeqPlan),
              "WRITE DMA EXT: three whole commands and a remainder ending on LBA 272,629,759",
              PlanText(writes));
        Check(PlanText(reads) == PlanText(kSeqPlan), "each command read back at its LBAs",
              PlanText(reads));
        const std::string failures = CheckedOnDisk(write.replies.seqSteps, true);
        Check(failures.empty() && write.replies.seqSteps.size() == kSeqPlan.size(),
              "O_DIRECT: every sector carries its LBA, its time stamp and its checksum", failures);

        // The same range and command size again, with the stamping switched off and the LBA check
        // switched on, so this run compares what the write left.
        params.testKind = 1;
        params.stampLba = params.stampTime = params.randomWords = params.recordSteps = 0;
        params.checkLba = params.checksum = 1;
        const TestOutcome read = RunTest(params);
        // Starts as false when nothing was sent; the loop alone would leave an empty log looking
        // like a success.
        bool readsExtended = !Transfers(*wire_).empty();
        for (const WireTransfer& t : Transfers(*wire_))
            readsExtended = readsExtended && t.extend && t.command == kReadDmaExt;
        Check(read.result == kExecutionPass && readsExtended,
              "the sequential read test verifies the range with READ DMA EXT",
              "result " + std::to_string(read.result));
    }

    // Random positions cannot be compared with a fixed plan, so this checks the number, the range
    // and the form of the commands instead.
    void RandomWriteAcrossTheLimit() {
        std::printf(
            "\n== Random write of LBAs 268,434,944 to 268,435,967 (across 2^28), ATA path\n");
        PARAM_LIST params;
        params.testKind = 4;
        params.startLba = static_cast<std::int64_t>(kRandomStart);
        params.endLba = static_cast<std::int64_t>(kRandomEnd);
        params.sectorsPerCommand = 64;
        params.commandCount = kRandomCommands;
        params.stampLba = params.checksum = 1;
        params.randomWords = 1;
        params.recordSteps = 1;
        const TestOutcome write = RunTest(params);
        Check(write.result == kExecutionPass, "the random write passes, every command compared",
              "result " + std::to_string(write.result));

        int writes = 0, above = 0;
        bool inRange = true, allExtended = true;
        for (const WireTransfer& t : Transfers(*wire_)) {
            allExtended = allExtended && t.extend;
            if (t.command != kWriteDmaExt) continue;
            ++writes;
            // Counts commands whose last sector is at or above the limit. One of 64 sectors at
            // 268,435,400 ends on 268,435,463 and counts, though it starts below 2^28.
            above += t.lba + t.sectors > kLba28Limit ? 1 : 0;
            inRange = inRange && t.lba >= kRandomStart && t.lba + t.sectors - 1 <= kRandomEnd;
        }
        Check(allExtended && writes == kRandomCommands && inRange,
              "60 WRITE DMA EXT in the range, each read back, all in the 48-bit form",
              std::to_string(writes) + " writes");
        Check(above > 0, "some writes reach LBAs at or above 2^28",
              std::to_string(above) + " of them");
        // Overlapping commands leave the last one's time stamp: LBAs and checksums only.
        const std::string failures = CheckedOnDisk(write.replies.randomSteps, false);
        Check(failures.empty() && !write.replies.randomSteps.empty(),
              "O_DIRECT: every written sector carries its LBA and its checksum", failures);
    }

    LargeDiskOptions options_;
    // The same log the installed backend writes to.
    std::shared_ptr<WireLog> wire_;
    _HARD_DRIVE drive_;
    int passed_ = 0, failed_ = 0;
};

}  // namespace

// The order matters: the program folder is set and the recording backend installed before the
// probe runs, because scan and tests go through both.
int RunLargeDiskProbe(const LargeDiskOptions& options) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::error_code failure;
    std::filesystem::create_directories(options.work, failure);
    SetProgramFolderOverride(options.work);
    auto wire = std::make_shared<WireLog>();
    platform::InstallBackend(std::make_shared<RecordingBackend>(
        platform::linuxhost::MakeLinuxBackendAt(platform::linuxhost::HostPaths{}, wire->Call())));
    return LargeDiskProbe(options, wire).Run();
}

}  // namespace disklab
