// What the in-use guard costs a destructive command, on a fake sysfs desktop (four disks of three
// partitions and eight loop devices) with this machine's own /proc/self/mountinfo and /proc/swaps,
// so that the kernel's change signal is what is asked, and every exclusive-open question a real
// open() and close() of the disk's fake node.
// - BM_GuardShareOfA128KiBWrite: 128 KiB O_DIRECT writes to a file in the temporary folder
//   through the linux backend's device (its guard asked before each) against a bare pwrite loop of
//   the same offsets, in alternating rounds. A round's guarded half lasts 300 ms, so it holds at
//   least one of the decisions the guard makes again every 250 ms. Counters, each the round with
//   the median: "guard_share_pct", the time spent in the guard over the bare loop's time (the
//   share of a 128 KiB write); "ratio", the device's loop over the bare loop; "write_us", the bare
//   write. Over all rounds: "check_us", the median check (one poll() of the tables), and
//   "decision_us", the mean of the slowest checks, one per 250 ms (the decisions made again);
//   "syscall_us", a bare getppid() on this host, which the check's poll() costs about as much as.
// - BM_GuardOverheadPerDestructiveCommand: WRITE DMA EXT with an SG_IO stand-in that returns at
//   once, guarded against unguarded, alternating: the layer's own cost per command.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/write_guard.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fake desktop's sysfs and /dev in a temporary folder, removed with it.
class FakeDesktop {
  public:
    FakeDesktop() {
        char pattern[] = "/tmp/tarvolin-guard-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directories(root_ / "dev");
        for (int d = 0; d < 4; ++d) {
            const std::string disk = std::string("sd") + static_cast<char>('a' + d);
            Device(disk, 8, 16 * d);
            for (int p = 1; p <= 3; ++p) {
                Device(disk + "/" + disk + std::to_string(p), 8, 16 * d + p);
                std::ofstream(root_ / "sys/block" / disk / (disk + std::to_string(p)) / "partition")
                    << p << "\n";
                std::ofstream(root_ / "dev" / (disk + std::to_string(p)));
            }
            std::ofstream(root_ / "dev" / disk);
        }
        for (int l = 0; l < 8; ++l) Device("loop" + std::to_string(l), 7, l);
    }
    ~FakeDesktop() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // The guard of sdb, as a device opened on it gets.
    InUseCheck Guard() const {
        const DiskUseView view{(root_ / "sys").string(), (root_ / "dev").string(),
                               [](const std::string& node, const std::string&) {
                                   const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
                                   if (fd >= 0) ::close(fd);
                                   return ClaimAnswer::Free;
                               }};
        OpenedNode node;
        node.path = (root_ / "dev/sdb").string();
        return MakeInUseCheck(view, "/proc/self/mountinfo", "/proc/swaps", node);
    }

  private:
    void Device(const std::string& relative, int major, int minor) {
        fs::create_directories(root_ / "sys/block" / relative / "holders");
        std::ofstream(root_ / "sys/block" / relative / "dev") << major << ":" << minor << "\n";
    }

    fs::path root_;
};

// ---------------------------------------------------------------------------------------------
// The share of a 128 KiB write

// What one system call that does nothing costs on this host (getppid), the fastest of a few
// loops: the guard's check per command is one poll(), whose share of a write is this host's.
double BareSystemCallSeconds() {
    double fastest = 1;
    for (int loop = 0; loop < 5; ++loop) {
        const auto start = Clock::now();
        for (int call = 0; call < 10000; ++call) benchmark::DoNotOptimize(::getppid());
        fastest = std::min(fastest, Since(start) / 10000);
    }
    return fastest;
}

constexpr std::uint32_t kWriteBytes = 128 * 1024;
constexpr std::uint64_t kFileBytes = 64ull << 20;
constexpr auto kGuardedHalf = std::chrono::milliseconds(300);

void BM_GuardShareOfA128KiBWrite(benchmark::State& state) {
    const FakeDesktop desktop;
    const fs::path file =
        fs::temp_directory_path() / ("tarvolin-guard-bench-" + std::to_string(::getpid()) + ".img");
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        state.SkipWithError(("no O_DIRECT file in " + file.parent_path().string()).c_str());
        return;
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, 4096, kWriteBytes) != 0) std::abort();
    std::memset(memory, 0x5A, kWriteBytes);
    auto* data = static_cast<std::uint8_t*>(memory);

    // The guard times itself; the device holds a second descriptor of the file.
    double guardSeconds = 0;
    std::vector<double> checks;  // every check's seconds, all rounds
    const InUseCheck guard = desktop.Guard();
    LinuxDevice device(::open(file.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC | O_NOFOLLOW), SystemSgIo,
                       [&guardSeconds, &checks, &guard] {
                           const auto start = Clock::now();
                           const bool inUse = guard();
                           const double seconds = Since(start);
                           guardSeconds += seconds;
                           checks.push_back(seconds);
                           return inUse;
                       });
    const auto offsetOf = [](long command) {
        return static_cast<std::uint64_t>(command) * kWriteBytes % kFileBytes;
    };
    const auto bare = [&](long commands) {
        const auto start = Clock::now();
        for (long c = 0; c < commands; ++c)
            if (::pwrite(fd, data, kWriteBytes, static_cast<off_t>(offsetOf(c))) != kWriteBytes)
                std::abort();
        return Since(start);
    };
    // Runs for the guarded half's time; tells how many commands it sent.
    const auto guarded = [&](long& commands) {
        const auto start = Clock::now();
        commands = 0;
        std::uint32_t moved = 0, error = 0;
        while (Clock::now() - start < kGuardedHalf) {
            if (!device.WriteAt(offsetOf(commands), data, kWriteBytes, moved, error)) std::abort();
            ++commands;
        }
        return Since(start);
    };
    bare(static_cast<long>(kFileBytes / kWriteBytes));  // the file's blocks exist from here on

    struct Round {
        double share = 0, ratio = 0, writeSeconds = 0;
    };
    std::vector<Round> rounds;
    long lastCommands = 1000;
    for (auto _ : state) {
        // Per command of each half; the bare half sends as many as the guarded half before.
        guardSeconds = 0;
        long commands = 0, bareCommands = 0;
        double layer = 0, plain = 0;
        if (rounds.size() % 2 == 0) {
            layer = guarded(commands);
            bareCommands = commands;
            plain = bare(bareCommands);
        } else {
            bareCommands = lastCommands;
            plain = bare(bareCommands);
            layer = guarded(commands);
        }
        lastCommands = commands;
        const double write = plain / static_cast<double>(bareCommands);
        const double perCommand = static_cast<double>(commands);
        rounds.push_back({guardSeconds / perCommand / write, layer / perCommand / write, write});
    }
    const auto median = [&rounds](double Round::*field) {
        std::vector<double> values;
        for (const Round& round : rounds) values.push_back(round.*field);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    // The checks that decided (the slowest, one per 250 ms of guarded writes) apart from those
    // that only asked the kernel whether a table changed.
    std::sort(checks.begin(), checks.end());
    const auto decisions = static_cast<std::size_t>(
        std::max(1.0, static_cast<double>(rounds.size()) * kGuardedHalf.count() / 250.0));
    double decided = 0;
    for (std::size_t i = checks.size() - std::min(decisions, checks.size()); i < checks.size(); ++i)
        decided += checks[i];
    state.counters["decision_us"] = decided / static_cast<double>(decisions) * 1e6;
    state.counters["check_us"] = checks.empty() ? 0 : checks[checks.size() / 2] * 1e6;
    state.counters["guard_share_pct"] = median(&Round::share) * 100;
    state.counters["syscall_us"] = BareSystemCallSeconds() * 1e6;
    state.counters["ratio"] = median(&Round::ratio);
    state.counters["write_us"] = median(&Round::writeSeconds) * 1e6;
    ::close(fd);
    std::free(memory);
    fs::remove(file);
}
BENCHMARK(BM_GuardShareOfA128KiBWrite)->Iterations(9)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The layer's own cost per command

constexpr int kCommandsPerRound = 256;

std::uint8_t g_sectors[4096];

AtaRequest WriteDmaExt() {
    AtaRequest request;
    request.current[kCount] = 8;
    request.current[kDevice] = 0x40;
    request.current[kCommand] = 0x35;
    request.lba48 = true;
    request.dma = true;
    request.direction = DataDirection::Out;
    request.length = sizeof g_sectors;
    request.data = g_sectors;
    return request;
}

double SecondsOf(LinuxDevice& device) {
    AtaRequest request = WriteDmaExt();
    AtaResult result;
    std::uint32_t error = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCommandsPerRound; ++i)
        if (!device.ExecuteAta(request, result, error)) std::abort();
    return Since(start);
}

void BM_GuardOverheadPerDestructiveCommand(benchmark::State& state) {
    const FakeDesktop desktop;
    const SgIoCall answered = [](int, sg_io_hdr_t&) { return 0; };
    LinuxDevice guarded(-1, answered, desktop.Guard());
    LinuxDevice plain(-1, answered, [] { return false; });

    double guardedSeconds = 0, plainSeconds = 0;
    bool guardedFirst = true;
    for (auto _ : state) {
        if (guardedFirst) {
            guardedSeconds += SecondsOf(guarded);
            plainSeconds += SecondsOf(plain);
        } else {
            plainSeconds += SecondsOf(plain);
            guardedSeconds += SecondsOf(guarded);
        }
        guardedFirst = !guardedFirst;
    }
    const double commands = static_cast<double>(state.iterations()) * kCommandsPerRound;
    state.counters["guarded_us"] = guardedSeconds / commands * 1e6;
    state.counters["unguarded_us"] = plainSeconds / commands * 1e6;
    state.counters["overhead_us"] = (guardedSeconds - plainSeconds) / commands * 1e6;
    state.counters["ratio"] = guardedSeconds / plainSeconds;
}
BENCHMARK(BM_GuardOverheadPerDestructiveCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
