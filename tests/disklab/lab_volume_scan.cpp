/*
 * Runs a fixed series of scan and write checks against one SATA disk and turns the tally into an
 * exit code. The disk is looked up once, and the sections then run preset tests on that record,
 * reading the reply log for what each test said and the recording backend for what was sent to the
 * disk. The order matters: the file write scan and the refused raw write need the volume mounted,
 * and the last section unmounts it and overwrites parts of the raw disk. That section also times
 * the test against a plain system-call loop over the same steps.
 */
#include "tests/disklab/lab_volume_scan.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/critical_section.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/program_folders.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "tests/disklab/recording_backend.h"
#include "tests/disklab/reply_tail.h"
#include "tests/disklab/scanned_drive.h"
#include "tests/disklab/seconds_since.h"
#include "toolbox/operation_records.h"

namespace disklab {

namespace {

// Copied into a device's randomState before each preset run and before the plain loop, so the
// random draws start from the same state in every round.
constexpr std::uint32_t kVolumeScanSeed[4] = {88675123u, 521288629u, 362436069u, 123456789u};
// Also fixes the expected step count: with a transferKB of 512, 256 * 1024 / 512 gives 512 steps.
constexpr int kRawWriteMB = 256;
// Odd, so that one real round sits in the middle after sorting: index 7 / 2 = 3 has three rounds
// on either side.
constexpr int kVolumeScanRounds = 7;

// Called like a function and passed no state by its callers: the two counters decide the probe's
// exit code at the end of Run.
class Checks {
  public:
    bool operator()(bool ok, const std::string& name, const std::string& detail = {}) {
        std::printf("%s %s%s\n", ok ? "PASS" : "FAIL", name.c_str(),
                    ok || detail.empty() ? "" : (" -- " + detail).c_str());
        (ok ? passed : failed)++;
        // Handing the condition back lets a caller stop on it, as Run does through FindDrive when
        // the disk is missing.
        return ok;
    }
    int passed = 0, failed = 0;
};

void Section(const std::string& title) {
    std::printf("\n== %s\n", title.c_str());
}

// Matches within one log line at a time, so a text spread over two lines is not found.
bool LogHas(const ReplyLog& log, const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const _MESSAGE_REPLY& line) {
        return line.text.find(text) != std::string::npos;
    });
}

struct PresetRun {
    std::uint8_t result = 0;
    double seconds = 0;
    REPLY_LIST replies;
};

// One run of a scan preset through the front end, as the scan page starts it.
PresetRun RunPreset(_HARD_DRIVE& drive, PARAM_LIST params) {
    PresetRun run;
    // The test's log and recorded steps arrive in run.replies during the run, so run has to stay
    // alive until the call below returns.
    const MediaTestArgs args = MakeMediaTestArgs(drive, params, run.replies);
    DiskDevice device("");
    std::copy(std::begin(kVolumeScanSeed), std::end(kVolumeScanSeed), device.randomState);
    const auto start = std::chrono::steady_clock::now();
    // Only kind 3 reads; a preset with any other kind is sent down the write path.
    run.result = params.testKind == 3 ? CommandRunner::RadnomRead(device, args)
                                      : CommandRunner::RandomWrite(device, args);
    run.seconds = SecondsSince(start);
    return run;
}

// The steps a raw random write recorded, each written with fresh random words, flushed, read
// back and compared by O_DIRECT calls on the disk's node. Seconds, or a negative value when a
// call failed or a compare differed.
double PlainWriteLoop(const std::string& node, const std::vector<_ACCESS_STEP>& steps) {
    // O_DIRECT goes past the page cache, so the read-back is not simply served from the memory
    // copy of the write. In return it needs aligned buffers, hence the 4096-byte posix_memalign
    // calls below.
    const int fd = ::open(node.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    std::uint32_t longest = 0;
    // One pair of buffers, sized for the longest step, serves the whole loop, so no allocation
    // falls inside the timed part.
    for (const _ACCESS_STEP& step : steps) longest = std::max(longest, step.length);
    void* written = nullptr;
    void* read = nullptr;
    if (fd < 0 || ::posix_memalign(&written, 4096, longest) != 0 ||
        ::posix_memalign(&read, 4096, longest) != 0) {
        if (fd >= 0) ::close(fd);
        // The read buffer has no memory on this path, since its allocation is the last condition
        // tried. The written buffer may still be null, which free accepts.
        std::free(written);
        return -1;
    }
    DiskDevice generator("");
    std::copy(std::begin(kVolumeScanSeed), std::end(kVolumeScanSeed), generator.randomState);
    auto* out = static_cast<std::uint8_t*>(written);
    auto* in = static_cast<std::uint8_t*>(read);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const _ACCESS_STEP& step : steps) {
        const auto offset = static_cast<off_t>(step.byteOffset);
        // The chain stops at the first part that fails, and a short transfer counts as a failure
        // because the full length is expected. The flush comes before the read, so the time of a
        // step includes getting the data out of the drive's write cache where the kernel flushes
        // it.
        ok = ok && generator.FillRandomWordsInto(out, step.length) &&
             ::pwrite(fd, out, step.length, offset) == static_cast<ssize_t>(step.length) &&
             ::fdatasync(fd) == 0 &&
             ::pread(fd, in, step.length, offset) == static_cast<ssize_t>(step.length) &&
             std::memcmp(in, out, step.length) == 0;
        if (!ok) break;
    }
    // Taken before the buffers are freed and the node is closed, so that cleanup is not counted in
    // the loop's time.
    const double seconds = SecondsSince(start);
    std::free(written);
    std::free(read);
    ::close(fd);
    return ok ? seconds : -1;
}

// Holds what the sections share: the drive record that FindDrive fills, the backend whose counters
// cover the tests' traffic, and the tally. FindDrive has to succeed before the other sections can
// use drive_.
class VolumeScanProbe {
  public:
    VolumeScanProbe(VolumeScanOptions options, std::shared_ptr<RecordingBackend> backend)
        : options_(std::move(options)), backend_(std::move(backend)) {}

    int Run() {
        if (FindDrive()) {
            ReadScan();
            WriteScan();
            RawWriteWhileMounted();
            RawWriteAfterUnmount();
        }
        std::printf("\nlab probe: %d passed, %d failed\n", check_.passed, check_.failed);
        // At least one pass is required as well as no failure, so a run that checked nothing does
        // not report success.
        return check_.failed == 0 && check_.passed > 0 ? 0 : 1;
    }

  private:
    bool FindDrive() {
        Section("Drive scan of a guest whose SATA disk holds a mounted ext4 volume");
        const ScannedDrive scanned = ScanForNode(options_.sata);
        drive_ = scanned.drive;
        return check_(!drive_.devicePath.empty(), "the scan lists the SATA disk " + options_.sata,
                      std::to_string(scanned.listed) + " disks, " + scanned.physical);
    }

    void ReadScan() {
        Section("Read scan of the drive (its preset, 5 s)");
        // The preset receives both locks by address, so they are kept in this scope until the run
        // is over.
        CriticalSection saveLock, powerLock;
        PARAM_LIST params;
        ApplyReadScanPreset(params, &saveLock, &powerLock);
        // Set after the preset is applied, so this duration holds whatever the preset put there.
        params.testSeconds = 5;
        const PresetRun run = RunPreset(drive_, params);
        PrintLastLines(run.replies.log, 24);
        check_(run.result == kExecutionPass, "the read scan passes",
               "result " + std::to_string(run.result));
    }

    void WriteScan() {
        Section("Write scan: 512 MiB of \"Test.tmp\" in the root of the drive's first volume");
        CriticalSection saveLock, powerLock;
        PARAM_LIST params;
        ApplyWriteScanPreset(params, &saveLock, &powerLock);
        const PresetRun run = RunPreset(drive_, params);
        PrintLastLines(run.replies.log, 40);
        std::printf("    the write scan took %.1f s\n", run.seconds);
        check_(run.result == kExecutionPass, "the write scan passes",
               "result " + std::to_string(run.result));
        // The count follows from the sizes: 512 MiB in 1,024 commands is 512 KiB for each. The
        // second line shows that the read-back compares found no difference.
        check_(LogHas(run.replies.log, "Total Write Commands : 1024") &&
                   LogHas(run.replies.log, "Total Compare Failed : 0"),
               "1,024 write commands, each read back and compared equal");
        const std::filesystem::path file = std::filesystem::path(options_.mountPoint) / "Test.tmp";
        // With an error_code, a filesystem error does not throw out of the probe and cut off the
        // later sections.
        std::error_code error;
        check_(!std::filesystem::exists(file, error), "no \"Test.tmp\" is left on the volume",
               file.string());
    }

    void RawWriteWhileMounted() {
        Section("A raw-drive write test while the volume is mounted");
        CriticalSection saveLock, powerLock;
        PARAM_LIST params;
        ApplyWriteScanPreset(params, &saveLock, &powerLock);
        // An empty file name is what turns the write scan's preset from a test on a file into one
        // on the raw drive.
        params.testFileName.clear();
        // Drops the traffic of the earlier sections, so the counts checked below belong to this
        // run alone.
        backend_->Clear();
        const PresetRun run = RunPreset(drive_, params);
        PrintLastLines(run.replies.log, 4);
        // A write can reach the disk in two ways, and both are looked at: as a command in the Sent
        // list, and as a file write on the opened device, which only FileWrites counts.
        bool writeSent = false;
        for (const SentCommand& sent : backend_->Sent())
            writeSent = writeSent || sent.ataCommand == 0x35 || sent.ataCommand == 0xCA;
        check_(run.result == kExecutionFail && LogHas(run.replies.log, "in use by the system") &&
                   backend_->FileWrites() == 0 && !writeSent,
               "it is refused before any write reaches the disk",
               "result " + std::to_string(run.result) + ", " +
                   std::to_string(backend_->FileWrites()) + " file writes");
    }

    // Alternating rounds of the test and the loop, the round with the median ratio held.
    void RawWriteAfterUnmount() {
        Section("Raw random write after the volume is unmounted, beside an O_DIRECT loop");
        // Flags of 0 ask for a plain unmount, neither forced nor lazy, so it fails while something
        // still uses the volume instead of detaching it in the background.
        const bool unmounted = ::umount2(options_.mountPoint.c_str(), 0) == 0;
        if (!check_(unmounted, "the volume is unmounted", std::strerror(errno))) return;
        CriticalSection saveLock, powerLock;
        PARAM_LIST params;
        ApplyWriteScanPreset(params, &saveLock, &powerLock);
        params.testFileName.clear();
        params.targetMB = kRawWriteMB;
        // Makes the test leave its offsets and lengths in the replies, which PlainWriteLoop then
        // replays.
        params.recordSteps = 1;
        struct Round {
            double test = 0, loop = 0;
            // Both turns move the same bytes, so loop time over test time is the test's pace as a
            // share of the loop's: 2 s for the loop and 4 s for the test give 0.5. A test time of
            // zero gives 0 instead of a division by zero.
            double Ratio() const { return test > 0 ? loop / test : 0; }
        };
        std::vector<Round> rounds;
        bool passed = true;
        // Lives outside the rounds because in odd rounds the loop goes first and replays the steps
        // left by the round before.
        std::vector<_ACCESS_STEP> steps;
        for (int index = 0; index < kVolumeScanRounds && passed; ++index) {
            Round round;
            // Even rounds run the test and then the loop, odd rounds the loop and then the test,
            // so neither side gains from a fixed place in the order.
            for (const bool testTurn : {index % 2 == 0, index % 2 != 0}) {
                if (testTurn) {
                    // The counters are cleared just before the first test and checked right after
                    // it. The plain loop makes its system calls directly and does not pass through
                    // the backend, so it adds nothing to them.
                    if (index == 0) backend_->Clear();
                    const PresetRun run = RunPreset(drive_, params);
                    passed = passed && run.result == kExecutionPass;
                    if (index == 0) {
                        PrintLastLines(run.replies.log, 40);
                        CheckOneWriteAndOneReadPerStep(kRawWriteMB * 1024 / params.transferKB);
                    }
                    steps = run.replies.randomSteps;
                    round.test = run.seconds;
                } else {
                    // The first round runs the test first, so its steps are there; every run
                    // draws the same offsets from the same seed.
                    round.loop = PlainWriteLoop(options_.sata, steps);
                }
            }
            // PlainWriteLoop returns -1 on a failed call or a differing compare, which ends the
            // rounds here before such a time can enter the median.
            passed = passed && round.loop > 0;
            rounds.push_back(round);
        }
        if (!check_(passed, "the raw random write passes and the loop compares equal")) return;
        // Whole rounds are sorted, not single times, so the two speeds printed come from the same
        // round.
        std::sort(rounds.begin(), rounds.end(),
                  [](const Round& a, const Round& b) { return a.Ratio() < b.Ratio(); });
        const Round& median = rounds[rounds.size() / 2];
        const double mebibytes = kRawWriteMB;
        char line[256];
        std::snprintf(line, sizeof line,
                      "raw random write %.1f MiB/s (front end included), O_DIRECT pwrite + "
                      "fdatasync + pread + memcmp of the same offsets %.1f MiB/s, ratio %.2f",
                      mebibytes / median.test, mebibytes / median.loop, median.Ratio());
        std::printf("    the round with the median ratio of %d (%d MiB each): %s\n",
                    kVolumeScanRounds, kRawWriteMB, line);
        // Medians of 0.81-1.08 were seen, 0.62-0.73 on a host busy with parallel builds and
        // 0.43-0.50 on one that also ran two CI runs: the test's own work per step (the fill,
        // the compare, the records) runs on the guest's emulated CPU, which a busy host slows
        // more than the disk. A second write or read of a step is caught by the count above, so
        // the floor only has to catch a pace gone wrong.
        check_(median.Ratio() >= 0.3, "the raw random write reaches 0.3 of the loop", line);
    }

    // What reached the disk in one run: each step written once and read back once.
    void CheckOneWriteAndOneReadPerStep(int steps) {
        const std::string counted = std::to_string(backend_->FileWrites()) + " writes, " +
                                    std::to_string(backend_->FileReads()) + " reads for " +
                                    std::to_string(steps) + " steps";
        // Exact equality catches a retry as well as a skipped step: 513 writes for 512 steps
        // fails.
        check_(backend_->FileWrites() == steps && backend_->FileReads() == steps,
               "each step is written once and read back once", counted);
    }

    VolumeScanOptions options_;
    // The same object that was installed as the platform's backend, which is why its counters see
    // the traffic of the preset runs.
    std::shared_ptr<RecordingBackend> backend_;
    Checks check_;
    _HARD_DRIVE drive_;
};

}  // namespace

int RunVolumeScanProbe(const VolumeScanOptions& options) {
    // Line buffering makes each result appear as it is printed even when stdout is a pipe. It has
    // to be set before the first output to the stream.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::error_code failure;
    std::filesystem::create_directories(options.work, failure);
    SetProgramFolderOverride(options.work);
    auto backend = std::make_shared<RecordingBackend>(platform::linuxhost::MakeLinuxBackendAt({}));
    // Installed before the probe starts, so the drive scan and the tests open their devices
    // through the recorder.
    platform::InstallBackend(backend);
    return VolumeScanProbe(options, backend).Run();
}

}  // namespace disklab
