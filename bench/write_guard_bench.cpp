// What the in-use guard adds to each destructive command while nothing changes: WRITE DMA EXT
// through the linux backend's device with the guard of a disk (a fake sysfs disk, this machine's
// own /proc/self/mountinfo and /proc/swaps, so the kernel's change signal is what is asked), next
// to the same device whose guard answers "free" at once, side by side in one run. SG_IO is a
// stand-in that returns at once, so the figures are the layer's own. Counters: microseconds per
// command of each, the guard's overhead per command and the ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/ioctl_blocks.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/write_guard.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;
using Clock = std::chrono::steady_clock;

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
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GuardOverheadPerDestructiveCommand(benchmark::State& state) {
    char pattern[] = "/tmp/tarvolin-guard-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const fs::path root = pattern;
    fs::create_directories(root / "sys/block/sdx/sdx1");
    std::ofstream(root / "sys/block/sdx/dev") << "8:240\n";
    std::ofstream(root / "sys/block/sdx/sdx1/dev") << "8:241\n";
    std::ofstream(root / "sys/block/sdx/sdx1/partition") << "1\n";

    const SgIoCall answered = [](int, sg_io_hdr_t&) { return 0; };
    const DiskUseView view{
        (root / "sys").string(), (root / "dev").string(),
        [](const std::string&, const std::string&) { return ClaimAnswer::Free; }};
    OpenedNode node;
    node.path = (root / "dev/sdx").string();
    LinuxDevice guarded(-1, answered,
                        MakeInUseCheck(view, "/proc/self/mountinfo", "/proc/swaps", node));
    LinuxDevice plain(-1, answered, [] { return false; });

    double guardedSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        guardedSeconds += SecondsOf(guarded);
        plainSeconds += SecondsOf(plain);
    }
    const double commands = static_cast<double>(state.iterations()) * kCommandsPerRound;
    state.counters["guarded_us"] = guardedSeconds / commands * 1e6;
    state.counters["unguarded_us"] = plainSeconds / commands * 1e6;
    state.counters["overhead_us"] = (guardedSeconds - plainSeconds) / commands * 1e6;
    state.counters["ratio"] = guardedSeconds / plainSeconds;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_GuardOverheadPerDestructiveCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
