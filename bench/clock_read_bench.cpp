// What one reading of the platform's clock costs on this machine's backend, as the drive layer's
// timers read it several times a command: on a thread that holds its machine (a run), on one
// that does not (the installed machine, under the lock), and a bare steady_clock::now(), the
// plain-system loop that does the same work. Side by side in alternating rounds of one run; the
// counters are the medians of the rounds' ratios. `threads` reading at once show what the lock
// costs when several threads read the clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/linux_backend.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadsPerRound = 200000;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds `threads` threads take to read the clock kReadsPerRound times each, every one of them
// first holding its machine when `hold` says so.
double Round(int threads, const std::function<std::int64_t()>& read, bool hold) {
    std::atomic<std::int64_t> sink{0};
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&] {
            std::optional<platform::MachineHold> held;
            if (hold) held.emplace();
            std::int64_t sum = 0;
            for (int i = 0; i < kReadsPerRound; ++i) sum += read();
            sink += sum;
        });
    }
    for (std::thread& reader : readers) reader.join();
    benchmark::DoNotOptimize(sink.load());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ClockReadHeldAndUnheldAgainstSteadyClock(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    const auto layer = [] { return platform::QueryPerformanceCounter(); };
    const auto bare = [] {
        return static_cast<std::int64_t>(Clock::now().time_since_epoch().count());
    };
    std::vector<double> heldRatios, unheldRatios;
    double heldSeconds = 0, unheldSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const double held = Round(threads, layer, true);
        const double unheld = Round(threads, layer, false);
        const double plain = Round(threads, bare, false);
        heldSeconds += held;
        unheldSeconds += unheld;
        bareSeconds += plain;
        heldRatios.push_back(held / plain);
        unheldRatios.push_back(unheld / plain);
    }
    platform::InstallBackend(previous);
    const double reads = static_cast<double>(state.iterations()) * kReadsPerRound * threads;
    state.counters["held_ns"] = heldSeconds / reads * 1e9;
    state.counters["unheld_ns"] = unheldSeconds / reads * 1e9;
    state.counters["bare_ns"] = bareSeconds / reads * 1e9;
    state.counters["held_ratio"] = Median(heldRatios);
    state.counters["unheld_ratio"] = Median(unheldRatios);
}
BENCHMARK(BM_ClockReadHeldAndUnheldAgainstSteadyClock)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
