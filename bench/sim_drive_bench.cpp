// Reading the 1 GiB simulated drive of tests/machines/bench_1gib.json with 512 KiB READ DMA EXT
// commands, against pread of an equally sparse file: the simulated machine must not be what
// limits a media test (the target is at least 80% of the raw rate).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr std::uint64_t kDriveBytes = 1ull << 30;
constexpr std::uint32_t kChunk = 512 * 1024;
constexpr std::uint64_t kChunks = kDriveBytes / kChunk;

// The build names sources by their full path, so the machine is found beside this file.
std::string MachineFile() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "machines" /
            "bench_1gib.json")
        .string();
}

class InstalledBenchMachine {
  public:
    InstalledBenchMachine() {
        platform::sim::MachineLoad load = platform::sim::LoadMachine(MachineFile());
        if (!load.machine) {
            std::fprintf(stderr, "%s\n", load.error.c_str());
            std::abort();
        }
        machine = load.machine;
        previous = platform::InstallBackend(platform::sim::AsBackend(machine));
    }
    ~InstalledBenchMachine() { platform::InstallBackend(previous); }

    std::shared_ptr<platform::sim::SimMachine> machine;
    std::shared_ptr<platform::Backend> previous;
};

void RawPread(benchmark::State& state) {
    std::string path = "/tmp/tarvolin-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    ::unlink(path.c_str());
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kDriveBytes)) != 0) {
        state.SkipWithError("cannot create the sparse file");
        return;
    }
    std::vector<std::uint8_t> buffer(kChunk);
    // One pass first, so that both benchmarks read from a warm page cache.
    for (std::uint64_t c = 0; c < kChunks; ++c)
        if (::pread(fd, buffer.data(), kChunk, static_cast<off_t>(c * kChunk)) < 0) break;
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        const off_t offset = static_cast<off_t>((chunk++ % kChunks) * kChunk);
        if (::pread(fd, buffer.data(), kChunk, offset) != static_cast<ssize_t>(kChunk))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

// The whole way a media test's chunk takes: a direct ATA pass-through block through IoControl,
// the driver's checks, the drive's checks, the image read and the record.
void SimReadDmaExt(benchmark::State& state) {
    InstalledBenchMachine installed;
    const platform::HANDLE handle = platform::CreateFile(
        "\\\\.\\PhysicalDrive0", platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    std::vector<std::uint8_t> buffer(kChunk);
    std::vector<std::uint8_t> warm(kChunk);
    for (std::uint64_t c = 0; c < kChunks; ++c)
        installed.machine->Disk(0)->Image().Read(c * kChunk, warm.data(), kChunk);
    std::uint64_t chunk = 0;
    for (auto _ : state) {
        const std::uint64_t lba = (chunk++ % kChunks) * (kChunk / 512);
        platform::ATA_PASS_THROUGH_EX block{};
        block.Length = sizeof block;
        block.AtaFlags = platform::ATA_FLAGS_DRDY_REQUIRED | platform::ATA_FLAGS_DATA_IN |
                         platform::ATA_FLAGS_48BIT_COMMAND | platform::ATA_FLAGS_USE_DMA;
        block.DataTransferLength = kChunk;
        block.TimeOutValue = 60;
        block.DataBufferOffset = platform::AddressLow32(buffer.data());
        block.PreviousTaskFile[platform::kCount] = (kChunk / 512) >> 8;
        block.PreviousTaskFile[platform::kLbaLow] = static_cast<std::uint8_t>(lba >> 24);
        block.CurrentTaskFile[platform::kLbaLow] = static_cast<std::uint8_t>(lba);
        block.CurrentTaskFile[platform::kLbaMid] = static_cast<std::uint8_t>(lba >> 8);
        block.CurrentTaskFile[platform::kLbaHigh] = static_cast<std::uint8_t>(lba >> 16);
        block.CurrentTaskFile[platform::kDevice] = 0x40;
        block.CurrentTaskFile[platform::kCommand] = 0x25;
        std::uint32_t returned = 0;
        if (!platform::IoControl(handle, platform::IOCTL_ATA_PASS_THROUGH_DIRECT, &block,
                                 sizeof block, &returned, buffer.data(), kChunk) ||
            block.CurrentTaskFile[platform::kCommand] != 0x50)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    platform::CloseHandle(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

BENCHMARK(RawPread)->Unit(benchmark::kMicrosecond);
BENCHMARK(SimReadDmaExt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
