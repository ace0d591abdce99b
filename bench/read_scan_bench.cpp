// The read tests against the plain loops they stand for, side by side in one run.
//   B1: the read scan's loop (512 KiB commands at random sectors of the raw drive of a simulated
//       machine whose image holds data) against an O_DIRECT pread loop of the same offsets over
//       the same image; once with the progress updaters stubbed out (no synchronise call, no
//       targets), once with them running on a second thread as on the window thread. The same
//       scan over the image as a file target on the real clock gives the test's own "Transfer
//       Rate", which must agree with the loop's rate.
//   B3: the random read test over a simulated 1 GiB drive (a sparse image) against buffered
//       pread of its image at the same offsets.
//   B4: the sequential read test over the same 1 GiB drive, whole in 512 KiB commands, against
//       an O_DIRECT pread loop of its image from the first byte to the last.
// After the usual table the reporter prints each figure and ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_arguments.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"
#include "toolbox/operation_records.h"

namespace {

constexpr std::uint32_t kCommandBytes = 524288;
constexpr std::uint32_t kCommands = 256;  // one run of the test per iteration
constexpr std::uint64_t kDataImageBytes = 256ull << 20;
constexpr std::uint64_t kSparseImageBytes = 1ull << 30;
constexpr std::uint32_t kSeed[4] = {123456789u, 362436069u, 521288629u, 88675123u};

struct Machine {
    std::string imagePath;
    std::shared_ptr<platform::sim::SimMachine> sim;
};

std::string TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/tarvolin-read-scan-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The folder of the run's images and machine files, removed when the program ends.
const std::string& BenchFolder() {
    static const std::string folder = TemporaryFolder();
    return folder;
}

// Loads the machine of `text`, whose image paths lie in the bench's folder.
std::shared_ptr<platform::sim::SimMachine> LoadMachine(const std::string& text) {
    platform::sim::MachineLoad load =
        platform::sim::LoadMachineFromText(text, BenchFolder() + "/machine.json");
    if (!load.machine) {
        std::fprintf(stderr, "%s\n", load.error.c_str());
        std::exit(1);
    }
    return load.machine;
}

Machine MakeMachine(std::uint64_t bytes, bool withData) {
    const std::string& folder = BenchFolder();
    Machine machine;
    machine.imagePath = folder + "/drive-" + std::to_string(bytes >> 20) + ".img";
    if (withData) {
        // Data in every sector, so that the reads come from the medium, not from holes.
        const int fd = ::open(machine.imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::uint8_t> chunk(4 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 131 + 7);
        for (std::uint64_t at = 0; at < bytes; at += chunk.size())
            if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) < 0) std::abort();
        ::fsync(fd);
        ::close(fd);
        // One uncached pass, so that every reader below meets the storage in the same state.
        const int direct = ::open(machine.imagePath.c_str(), O_RDONLY | O_DIRECT);
        auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, chunk.size()));
        for (std::uint64_t at = 0; at < bytes; at += chunk.size())
            if (::pread(direct, buffer, chunk.size(), static_cast<off_t>(at)) < 0) std::abort();
        std::free(buffer);
        ::close(direct);
    }
    const std::string text = R"({ "disks": [ { "number": 0, "bus": "sata", "image": ")" +
                             machine.imagePath + R"(", "drive": { "sectors": )" +
                             std::to_string(bytes / 512) + " } } ] }";
    machine.sim = LoadMachine(text);
    machine.sim->Disk(0)->SetRecordLimit(1);
    return machine;
}

Machine& DataMachine() {
    static Machine machine = MakeMachine(kDataImageBytes, true);
    return machine;
}

Machine& SparseMachine() {
    static Machine machine = MakeMachine(kSparseImageBytes, false);
    return machine;
}

// The offsets the test draws: the same generator, seed and range rule.
std::vector<std::uint64_t> DrawnOffsets(std::uint64_t imageBytes) {
    DiskDevice generator("");
    std::copy(std::begin(kSeed), std::end(kSeed), generator.randomState);
    const auto blockCount = static_cast<std::uint32_t>(imageBytes / 512 - kCommandBytes / 512);
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < kCommands; ++i)
        offsets.push_back(static_cast<std::uint64_t>(generator.XorShift128() % blockCount) * 512);
    return offsets;
}

// A thread that runs what it is handed while the caller waits, as the window thread runs a
// test's progress updates.
class UpdateThread {
  public:
    UpdateThread() : thread([this] { Serve(); }) {}
    ~UpdateThread() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void Run(const std::function<void()>& update) {
        std::unique_lock lock(mutex);
        job = &update;
        wake.notify_all();
        finished.wait(lock, [this] { return job == nullptr; });
    }

  private:
    void Serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || job != nullptr; });
            if (stopping) return;
            (*job)();
            job = nullptr;
            finished.notify_all();
        }
    }
    std::mutex mutex;
    std::condition_variable wake, finished;
    const std::function<void()>* job = nullptr;
    bool stopping = false;
    std::thread thread;
};

MediaTestArgs ScanArgs(REPLY_LIST& replies, bool withTargets) {
    MediaTestArgs args;
    args.log = &replies.log;
    args.rdt = &replies.rdt;
    args.transferKB = 512;
    args.commandCount = static_cast<int>(kCommands);
    args.loopCount = 1;
    args.replayFactor = 1.0;
    args.windowsRelease = 13;
    if (withTargets) {
        args.currentLba = &replies.currentLba;
        args.percent = &replies.percent;
        args.loopNumber = &replies.loopNumber;
    }
    return args;
}

// One run of the test per iteration over `handle`, drawing from the same seed each time.
void RunScans(benchmark::State& state, HANDLE handle, std::uint64_t targetBytes, bool withTargets,
              DiskDevice& device) {
    REPLY_LIST replies;
    for (auto _ : state) {
        replies.log.clear();
        std::copy(std::begin(kSeed), std::end(kSeed), device.randomState);
        const MediaTestArgs args = ScanArgs(replies, withTargets);
        if (RandomRead(device, handle, handle, args, static_cast<std::int64_t>(targetBytes), 512) !=
            kExecutionPass)
            state.SkipWithError("the read test failed");
    }
    for (const _MESSAGE_REPLY& line : replies.log) {
        double rate = 0;
        if (std::sscanf(line.text.c_str(), "      Transfer Rate : %lf KB/s", &rate) == 1)
            state.counters["transfer_rate_KBps"] = rate;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommands *
                            kCommandBytes);
}

HANDLE OpenUncached(const std::string& path) {
    return platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                platform::OPEN_EXISTING, platform::FILE_FLAG_NO_BUFFERING);
}

// ---- B1

void B1_DirectPreadLoop(benchmark::State& state) {
    const Machine& machine = DataMachine();
    const std::vector<std::uint64_t> offsets = DrawnOffsets(kDataImageBytes);
    const int fd = ::open(machine.imagePath.c_str(), O_RDONLY | O_DIRECT);
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    for (auto _ : state) {
        for (const std::uint64_t offset : offsets)
            if (::pread(fd, buffer, kCommandBytes, static_cast<off_t>(offset)) != kCommandBytes)
                state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(buffer);
    }
    std::free(buffer);
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommands *
                            kCommandBytes);
}

void B1_ReadScanUpdatersStubbed(benchmark::State& state) {
    Machine& machine = DataMachine();
    const auto previous = platform::InstallBackend(platform::sim::AsBackend(machine.sim));
    DiskDevice device("");
    const HANDLE disk = OpenUncached("\\\\.\\PhysicalDrive0");
    RunScans(state, disk, kDataImageBytes, false, device);
    platform::CloseHandle(disk);
    platform::InstallBackend(previous);
}

void B1_ReadScanWithUpdaters(benchmark::State& state) {
    Machine& machine = DataMachine();
    const auto previous = platform::InstallBackend(platform::sim::AsBackend(machine.sim));
    DiskDevice device("");
    UpdateThread window;
    device.syncCall = [&window](const std::function<void()>& update) { window.Run(update); };
    const HANDLE disk = OpenUncached("\\\\.\\PhysicalDrive0");
    RunScans(state, disk, kDataImageBytes, true, device);
    platform::CloseHandle(disk);
    platform::InstallBackend(previous);
}

// The same scan on the real clock, over the image as a file target: its own Transfer Rate.
void B1_ReadScanRealClock(benchmark::State& state) {
    const Machine& machine = DataMachine();
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    DiskDevice device("");
    const HANDLE image = OpenUncached(machine.imagePath);
    RunScans(state, image, kDataImageBytes, false, device);
    platform::CloseHandle(image);
    platform::InstallBackend(previous);
}

// ---- B3

void B3_BufferedPreadLoop(benchmark::State& state) {
    Machine& machine = SparseMachine();
    const std::vector<std::uint64_t> offsets = DrawnOffsets(kSparseImageBytes);
    std::vector<std::uint8_t> buffer(kCommandBytes + 1);
    // One byte off a page boundary: the image's cached way.
    for (auto _ : state) {
        for (const std::uint64_t offset : offsets)
            if (!machine.sim->Disk(0)->Image().Read(offset, buffer.data() + 1, kCommandBytes))
                state.SkipWithError("image read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommands *
                            kCommandBytes);
}

void B3_RandomRead1GiB(benchmark::State& state) {
    Machine& machine = SparseMachine();
    const auto previous = platform::InstallBackend(platform::sim::AsBackend(machine.sim));
    DiskDevice device("");
    const HANDLE disk = OpenUncached("\\\\.\\PhysicalDrive0");
    RunScans(state, disk, kSparseImageBytes, false, device);
    platform::CloseHandle(disk);
    platform::InstallBackend(previous);
}

// ---- B4

void B4_DirectPreadSequential(benchmark::State& state) {
    const Machine& machine = SparseMachine();
    const int fd = ::open(machine.imagePath.c_str(), O_RDONLY | O_DIRECT);
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    for (auto _ : state) {
        for (std::uint64_t offset = 0; offset < kSparseImageBytes; offset += kCommandBytes)
            if (::pread(fd, buffer, kCommandBytes, static_cast<off_t>(offset)) != kCommandBytes)
                state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(buffer);
    }
    std::free(buffer);
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSparseImageBytes));
}

void B4_SeqRead1GiB(benchmark::State& state) {
    Machine& machine = SparseMachine();
    const auto previous = platform::InstallBackend(platform::sim::AsBackend(machine.sim));
    DiskDevice device("");
    const HANDLE disk = OpenUncached("\\\\.\\PhysicalDrive0");
    REPLY_LIST replies;
    MediaTestArgs args = ScanArgs(replies, false);
    args.commandCount = 0;
    for (auto _ : state) {
        replies.log.clear();
        if (SeqRead(device, disk, disk, args, static_cast<std::int64_t>(kSparseImageBytes), 512) !=
            kExecutionPass)
            state.SkipWithError("the read test failed");
    }
    platform::CloseHandle(disk);
    platform::InstallBackend(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSparseImageBytes));
}

BENCHMARK(B1_DirectPreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B1_ReadScanUpdatersStubbed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B1_ReadScanWithUpdaters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B1_ReadScanRealClock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B3_BufferedPreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B3_RandomRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B4_DirectPreadSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(B4_SeqRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (run.error_occurred || !usable) continue;
            const std::string name = run.run_name.function_name;
            if (auto rate = run.counters.find("bytes_per_second"); rate != run.counters.end())
                rates[name] = rate->second;
            if (auto own = run.counters.find("transfer_rate_KBps"); own != run.counters.end())
                ownRates[name] = own->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [this](const char* label, const std::string& test, const std::string& loop) {
            // A filter that left out either side leaves no figure.
            if (rates[test] <= 0 || rates[loop] <= 0) return;
            std::printf("%s: %.1f MiB/s against %.1f MiB/s, ratio %.2f\n", label,
                        rates[test] / (1 << 20), rates[loop] / (1 << 20),
                        rates[test] / rates[loop]);
        };
        ratio("B1 read scan, updaters stubbed", "B1_ReadScanUpdatersStubbed", "B1_DirectPreadLoop");
        ratio("B1 read scan, with updaters", "B1_ReadScanWithUpdaters", "B1_DirectPreadLoop");
        ratio("B1 read scan on the real clock", "B1_ReadScanRealClock", "B1_DirectPreadLoop");
        const double loopKBps = rates["B1_DirectPreadLoop"] / 1024;
        const double own = ownRates["B1_ReadScanRealClock"];
        if (loopKBps > 0 && own > 0)
            std::printf(
                "B1 Transfer Rate of the scan: %.2f KB/s, the loop's rate %.2f KB/s: %+.1f %%\n",
                own, loopKBps, (own / loopKBps - 1) * 100);
        ratio("B3 RandomRead over 1 GiB", "B3_RandomRead1GiB", "B3_BufferedPreadLoop");
        ratio("B4 SeqRead over 1 GiB", "B4_SeqRead1GiB", "B4_DirectPreadSequential");
    }

  private:
    std::map<std::string, double> rates, ownRates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // A machine without disks from the start, as a program installs its own at its entry: the
    // loops' offset generator is a drive object, which asks the installed machine for its format
    // library; each benchmark installs the machine it measures over this one.
    platform::InstallBackend(platform::sim::AsBackend(LoadMachine("{}")));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(BenchFolder(), ignored);
    return 0;
}
