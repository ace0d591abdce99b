// What the drive-layer benchmarks share: a simulated machine whose disks read a fully allocated
// image that sits in the page cache (so that a figure measures the layer, not the file system's
// holes), the plain pread loop they are measured against, and a reporter that prints, after the
// usual table, each figure as the ratio of two benchmarks of the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace bench {

// Bytes of the image every benchmark machine reads: large enough that the offsets walk far,
// small enough to stay in the page cache of a busy machine.
inline constexpr std::uint64_t kImageBytes = 256ull << 20;

// A file of kImageBytes written through with data that differs per sector and flushed, so that
// every read finds real data in the page cache; removed when the program ends.
class FilledImage {
  public:
    static const FilledImage& Get() {
        static const FilledImage image;
        return image;
    }
    const std::string& Path() const { return path_; }
    int Descriptor() const { return fd_; }

  private:
    FilledImage() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvolin-bench-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) Fail("cannot create the benchmark image");
        path_ = pattern;
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::uint64_t offset = 0; offset < kImageBytes; offset += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<std::uint8_t>((offset + i) / 512 * 7 + i % 512);
            if (::pwrite(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset)) !=
                static_cast<ssize_t>(chunk.size()))
                Fail("cannot write the benchmark image");
        }
        // Clean pages: no write-back competes with the readers; and read once, as the first read
        // of freshly written pages is far slower than any later one.
        ::fdatasync(fd_);
        for (std::uint64_t offset = 0; offset < kImageBytes; offset += chunk.size())
            if (::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset)) !=
                static_cast<ssize_t>(chunk.size()))
                Fail("cannot read the benchmark image");
    }
    ~FilledImage() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }

    std::string path_;
    int fd_ = -1;
};

// Loads the machine of `json`, in which "@IMAGE@" stands for the filled image, and installs it
// for the whole run.
inline platform::sim::SimMachine& InstallMachine(std::string json) {
    static std::shared_ptr<platform::sim::SimMachine> machine;
    const std::string image = FilledImage::Get().Path();
    for (std::size_t at = json.find("@IMAGE@"); at != std::string::npos; at = json.find("@IMAGE@"))
        json.replace(at, 7, image);
    platform::sim::MachineLoad load =
        platform::sim::LoadMachineFromText(json, FilledImage::Get().Path() + ".json");
    if (!load.machine) {
        std::fprintf(stderr, "%s\n", load.error.c_str());
        std::exit(1);
    }
    machine = load.machine;
    platform::InstallBackend(platform::sim::AsBackend(machine));
    return *machine;
}

// Offsets walk the image in order and wrap: the same sequence for every reader.
inline std::uint64_t NextOffset(std::uint64_t& cursor, std::uint32_t length) {
    const std::uint64_t offset = cursor;
    cursor += length;
    if (cursor + length > kImageBytes) cursor = 0;
    return offset;
}

// A destination of `length` bytes that has already received data once: the first copy into
// fresh memory costs far more than any later one, and must not count for either side.
inline std::vector<std::uint8_t> WarmBuffer(std::uint32_t length) {
    std::vector<std::uint8_t> buffer(length);
    if (::pread(FilledImage::Get().Descriptor(), buffer.data(), length, 0) < 0)
        buffer.assign(length, 0);
    return buffer;
}

// The plain-system loop: pread of the image at the same offsets.
inline void ImagePread(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    const int fd = FilledImage::Get().Descriptor();
    std::vector<std::uint8_t> buffer = WarmBuffer(length);
    std::uint64_t cursor = 0;
    for (auto _ : state) {
        const off_t offset = static_cast<off_t>(NextOffset(cursor, length));
        if (::pread(fd, buffer.data(), length, offset) != static_cast<ssize_t>(length))
            state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

// Prints "<label>: <a> MiB/s against <b> MiB/s, ratio <a/b>" for each pair of benchmark names
// ("ReadFileAta/524288"), after the usual table. With repetitions only the medians speak.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Ratio {
        std::string label;
        std::string measured;
        std::string reference;
    };
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (run.error_occurred || !usable) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            rates_[name] = static_cast<double>(rate->second);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_) {
            const auto measured = rates_.find(ratio.measured);
            const auto reference = rates_.find(ratio.reference);
            if (measured == rates_.end() || reference == rates_.end() || reference->second <= 0)
                continue;
            std::printf("%s: %.1f MiB/s against %.1f MiB/s, ratio %.2f\n", ratio.label.c_str(),
                        measured->second / (1 << 20), reference->second / (1 << 20),
                        measured->second / reference->second);
        }
    }

  private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> rates_;
};

// The main of a benchmark program that reports `ratios`. A busy machine makes one run of a
// benchmark differ from the next by a fifth and more, so by default each runs in repetitions
// taken in random turns with the others, and the medians are compared; flags given on the
// command line come later and win.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
    std::vector<char*> arguments(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char minimumTime[] = "--benchmark_min_time=0.1";
    arguments.insert(arguments.begin() + 1, {repetitions, interleaving, aggregates, minimumTime});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
