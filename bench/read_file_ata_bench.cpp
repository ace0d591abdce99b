// Reading a 1 GiB simulated drive through the whole drive layer (ReadFileATA: task file, direct
// ATA pass-through block, driver checks, simulated drive, image) against pread of the same image
// at the same offsets. The drive layer must cost little next to the data it moves: the aim is at
// least 0.8 of the raw rate for 512 KiB commands.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr std::uint64_t kDriveBytes = 1ull << 30;

std::string MachineFile() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "machines" /
            "bench_1gib.json")
        .string();
}

// One machine for the whole run, so both readers see the same image and the same page cache.
platform::sim::SimMachine& BenchMachine() {
    static std::shared_ptr<platform::sim::SimMachine> machine = [] {
        platform::sim::MachineLoad load = platform::sim::LoadMachine(MachineFile());
        if (!load.machine) {
            std::fprintf(stderr, "%s\n", load.error.c_str());
            std::exit(1);
        }
        platform::InstallBackend(platform::sim::AsBackend(load.machine));
        return load.machine;
    }();
    return *machine;
}

// Offsets walk the drive in order and wrap, the same sequence for both readers.
std::uint64_t NextOffset(std::uint64_t& cursor, std::uint32_t length) {
    const std::uint64_t offset = cursor;
    cursor += length;
    if (cursor + length > kDriveBytes) cursor = 0;
    return offset;
}

void ImagePread(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    platform::sim::DiskImage& image = BenchMachine().Disk(0)->Image();
    std::vector<std::uint8_t> buffer(length);
    std::uint64_t cursor = 0;
    for (auto _ : state) {
        if (!image.Read(NextOffset(cursor, length), buffer.data(), length))
            state.SkipWithError("image read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

void ReadFileAta(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    BenchMachine();
    DiskDevice device("");
    const HANDLE handle = platform::CreateFile(
        "\\\\.\\PhysicalDrive0", platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ReplyLog reply;
    std::vector<std::uint8_t> buffer(length);
    std::uint64_t cursor = 0;
    for (auto _ : state) {
        const std::uint8_t result =
            device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 1, 0, length,
                               static_cast<std::int64_t>(NextOffset(cursor, length)), buffer.data(),
                               0, 0, 0, nullptr, nullptr);
        if (result != kExecutionPass) state.SkipWithError("ReadFileATA failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    platform::CloseHandle(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

BENCHMARK(ImagePread)->Arg(512 * 1024)->Arg(4 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadFileAta)->Arg(512 * 1024)->Arg(4 * 1024)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, the drive layer's share of the raw rate for each size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions only the median speaks for a size.
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (run.error_occurred || !usable) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            auto& rates = run.run_name.function_name == "ImagePread" ? raw : layered;
            rates[run.run_name.args] = static_cast<double>(rate->second);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [size, rawRate] : raw) {
            const auto found = layered.find(size);
            if (found == layered.end() || rawRate <= 0) continue;
            std::printf("%7s bytes: pread %8.1f MiB/s, ReadFileATA %8.1f MiB/s, ratio %.2f\n",
                        size.c_str(), rawRate / (1 << 20), found->second / (1 << 20),
                        found->second / rawRate);
        }
    }

  private:
    std::map<std::string, double> raw, layered;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
