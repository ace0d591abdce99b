/*
 * Times an open through the platform layer against a plain open() of the same disk, then checks
 * that a mounted volume blocks writes through a handle that was opened before the mount. Both
 * parts work from one SataUnderTest record: its node serves mkdosfs, mount and the plain open(),
 * its interface path serves the platform layer. The cost part swaps the installed backend and must
 * put the earlier one back, because the guard part reads its verdicts from that backend's records.
 * Those records are cleared before a write and copied after it, so a verdict rests on one write's
 * traffic.
 */
#include "tests/disklab/in_use_checks.h"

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
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "platform/disk_use.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"

namespace disklab {

namespace {

using Clock = std::chrono::steady_clock;

// kWriteOffset multiplies by this in 64 bits: 100000 * 512 = 51,200,000 bytes, about 49 MiB into
// the disk.
constexpr std::uint32_t kSectorBytes = 512;
// A sector far from the FAT volume's own structures.
constexpr std::int64_t kWriteOffset = 100000LL * kSectorBytes;

// Asks for read and write access with both share modes. A failed open comes back as
// INVALID_HANDLE_VALUE.
platform::HANDLE OpenDrive(const std::string& path) {
    return platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
}

// One sector through the drive layer, as the media tests write.
std::uint8_t WriteOneSector(platform::HANDLE handle) {
    // Device and reply log are new for this write, so the caller's handle is what carries over
    // from one write to the next.
    DiskDevice device("");
    ReplyLog reply;
    std::vector<std::uint8_t> data(kSectorBytes, 0x5A);
    // The 1 after the 60 asks for the 48-bit form of the write command.
    return device.WriteFileATA(handle, reply, 0, nullptr, 0, 0, 0, 60, 1, 0, kSectorBytes,
                               kWriteOffset, data.data(), 0, 0, 0, nullptr, nullptr);
}

// Copies of both records after one write: the commands handed to the backend and the number of
// SG_IO calls that came of them. A command with zero calls was stopped before the kernel saw it.
struct Sent {
    std::vector<SentCommand> commands;
    std::size_t sgIoCalls = 0;
};

// Both records are cleared before the write and copied after it; the copies stay valid when the
// next write clears the records again.
Sent WriteAndRecord(platform::HANDLE handle, RecordingBackend& backend, WireLog& wire,
                    std::uint8_t& result) {
    backend.Clear();
    wire.Clear();
    result = WriteOneSector(handle);
    return Sent{backend.Sent(), wire.Replies().size()};
}

std::string DescribeOutcomes(const Sent& sent) {
    std::string text = std::to_string(sent.sgIoCalls) + " SG_IO calls;";
    for (const SentCommand& command : sent.commands)
        text += std::string(" command ") + (command.completed ? "completed" : "refused") +
                " error " + std::to_string(command.error);
    return text;
}

// The size test stands before commands[0], so an empty list gives false instead of an access past
// its end.
bool OneRefusedAsInUse(const Sent& sent) {
    return sent.sgIoCalls == 0 && sent.commands.size() == 1 && !sent.commands[0].completed &&
           sent.commands[0].error == platform::ERROR_ACCESS_DENIED;
}

// Seconds per call of `work` over `calls` calls.
template <typename Work>
double SecondsPerCall(Work work, int calls) {
    const auto start = Clock::now();
    for (int call = 0; call < calls; ++call) work();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// One handle stays open across three writes: nothing mounted (passes), volume mounted (refused),
// volume unmounted (passes). A guard that looked at mounts just once, when the device was opened,
// would fail the second write's check.
void CheckInUseGuard(const SataUnderTest& sata, RecordingBackend& backend, WireLog& wire,
                     const CheckLine& check) {
    std::printf("\n== In-use guard: a volume mounted while the SATA disk is open\n");
    const std::string mountPoint = sata.work + "/sata-volume";
    std::error_code ignored;
    // The error code is dropped here because a missing folder makes the mount below fail, and that
    // is checked.
    std::filesystem::create_directories(mountPoint, ignored);
    const bool made =
        std::system(("mkdosfs -n LABSATA " + sata.node + " >/dev/null 2>&1").c_str()) == 0;
    if (!check(made, "a FAT volume is made on the SATA disk", "mkdosfs " + sata.node)) return;

    const platform::HANDLE handle = OpenDrive(sata.interfacePath);
    if (!check(handle != platform::INVALID_HANDLE_VALUE, "the SATA disk opens by its path",
               sata.interfacePath))
        return;
    std::uint8_t result = 0;
    // The baseline: without a passing write first, the refusal after the mount could have another
    // cause.
    Sent sent = WriteAndRecord(handle, backend, wire, result);
    check(result == kExecutionPass && sent.sgIoCalls == 1,
          "a write to the disk while nothing is mounted passes",
          "result " + std::to_string(result) + ", " + DescribeOutcomes(sent));

    const bool mounted = ::mount(sata.node.c_str(), mountPoint.c_str(), "vfat", 0, nullptr) == 0;
    if (!check(mounted, "the volume is mounted after the device was opened",
               std::string("mount: ") + std::strerror(errno))) {
        // This early return comes after the open, so it has to close the handle itself.
        platform::CloseHandle(handle);
        return;
    }
    sent = WriteAndRecord(handle, backend, wire, result);
    check(result == kAtaDirectDeviceIoControlFailed && OneRefusedAsInUse(sent),
          "the next write fails with the in-use error (39, access denied) and reaches no command",
          "result " + std::to_string(result) + ", " + DescribeOutcomes(sent));
    // Asked by path, not through the handle, so this tests the query apart from the write guard.
    check(platform::QueryDiskUse(sata.interfacePath) == platform::DiskUse::Mounted,
          "the window's disk-use query says mounted", {});

    const bool unmounted = ::umount2(mountPoint.c_str(), 0) == 0;
    check(unmounted, "the volume is unmounted", std::string("umount: ") + std::strerror(errno));
    sent = WriteAndRecord(handle, backend, wire, result);
    // `unmounted` is part of the verdict, so a write that passes while the volume is still mounted
    // cannot count as success.
    check(unmounted && result == kExecutionPass && sent.sgIoCalls == 1,
          "after the unmount the next write passes again",
          "result " + std::to_string(result) + ", " + DescribeOutcomes(sent));
    platform::CloseHandle(handle);
}

// Through the linux backend itself, as the programs open a drive (the probe's recording
// backend would add its own cost); its first open reads the tree, as the programs' scan does.
void CheckOpenCost(const SataUnderTest& sata, const CheckLine& check) {
    std::printf("\n== Opening the SATA disk by the path the scan recorded\n");
    // InstallBackend hands back the backend it replaces, which is kept for the restore after the
    // rounds.
    const auto probes = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    platform::CloseHandle(OpenDrive(sata.interfacePath));
    bool opened = true;
    const auto byPath = [&] {
        const platform::HANDLE handle = OpenDrive(sata.interfacePath);
        // Once false, the flag stays false: one failed open among the thousands fails the check
        // below.
        opened = opened && handle != platform::INVALID_HANDLE_VALUE;
        platform::CloseHandle(handle);
    };
    const auto plain = [&] {
        const int fd = ::open(sata.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        opened = opened && fd >= 0;
        ::close(fd);
    };
    // Rounds of both back to back, the order switching every round: a round's ratio compares two
    // loops that met the same load of the host, and the round with the median ratio speaks for
    // the pair.
    constexpr int kRounds = 21;
    // 21 rounds of 200 make 4,200 timed opens for either side.
    constexpr int kOpensPerRound = 200;
    struct Round {
        double layer = 0, bare = 0;
        double Ratio() const { return layer / bare; }
    };
    std::vector<Round> rounds;
    for (int index = 0; index < kRounds; ++index) {
        Round round;
        // Even rounds time the layer first: 11 rounds start with the layer and 10 with the plain
        // open().
        if (index % 2 == 0) {
            round.layer = SecondsPerCall(byPath, kOpensPerRound);
            round.bare = SecondsPerCall(plain, kOpensPerRound);
        } else {
            round.bare = SecondsPerCall(plain, kOpensPerRound);
            round.layer = SecondsPerCall(byPath, kOpensPerRound);
        }
        rounds.push_back(round);
    }
    platform::InstallBackend(probes);
    // After sorting 21 rounds by ratio, index 10 is the median, with ten rounds on either side of
    // it.
    std::sort(rounds.begin(), rounds.end(),
              [](const Round& a, const Round& b) { return a.Ratio() < b.Ratio(); });
    const Round& median = rounds[rounds.size() / 2];
    char line[200];
    std::snprintf(line, sizeof line,
                  "open by interface path + close: %.1f us, open() + close() of %s: %.1f us, "
                  "ratio %.2f (the round with the median ratio of %d; lowest %.2f, highest %.2f)",
                  median.layer * 1e6, sata.node.c_str(), median.bare * 1e6, median.Ratio(), kRounds,
                  rounds.front().Ratio(), rounds.back().Ratio());
    std::printf("%s\n", line);
    check(opened, "every open succeeded", {});
    check(median.Ratio() < 2.0, "a status refresh's open costs under 2x an open() of the node",
          line);
}

}  // namespace

void RunInUseChecks(const SataUnderTest& sata, RecordingBackend& backend, WireLog& wire,
                    const CheckLine& check) {
    CheckOpenCost(sata, check);
    CheckInUseGuard(sata, backend, wire, check);
}

}  // namespace disklab
