// What opening a drive by the interface path that the scan recorded costs, as every drive
// operation of a status refresh does, on a simulated machine of 1,000 disks, next to a bare
// open() + close() of the disk's own image file, side by side in alternating rounds of one run.
// The "ratio" counter is the open by interface path over the bare open, the round with the median
// ratio. (The linux backend's opens are measured on a real disk, in the emulated-disk check.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDisks = 1000;
constexpr int kOpensPerRound = 64;

std::string TempFolder() {
    char pattern[] = "/tmp/tarvolin-open-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return pattern;
}

// Eight disks per AHCI controller, each with an image file of its own.
std::string MachineJson(const std::string& folder) {
    std::string controllers, disks;
    for (int c = 0; c < kDisks / 8; ++c)
        controllers += std::string(c == 0 ? "" : ",") + R"({"kind": "ahci", "id": "c)" +
                       std::to_string(c) + R"(", "uiNumber": 0})";
    for (int d = 0; d < kDisks; ++d)
        disks += std::string(d == 0 ? "" : ",") + R"({"number": )" + std::to_string(d) +
                 R"(, "controller": "c)" + std::to_string(d / 8) + R"(", "image": ")" + folder +
                 "/disk" + std::to_string(d) + R"(.img", "scsiAddress": {"port": )" +
                 std::to_string(d / 8) + R"(, "target": )" + std::to_string(d % 8) +
                 R"(}, "drive": {"serial": "KV)" + std::to_string(d) + R"("}})";
    return R"({"controllers": [)" + controllers + R"(], "disks": [)" + disks +
           R"(], "volumes": [{"letter": "C", "disk": 0}]})";
}

double SecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens `path` through the platform layer and `node` with open(), in alternating rounds (the
// order switching every round), and reports the round with the median ratio.
void OpenSideBySide(benchmark::State& state, const std::string& path, const std::string& node) {
    const auto byPath = [&] {
        return SecondsOf([&] {
            for (int i = 0; i < kOpensPerRound; ++i) {
                const platform::HANDLE handle =
                    platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
                if (handle == platform::INVALID_HANDLE_VALUE) std::abort();
                platform::CloseHandle(handle);
            }
        });
    };
    const auto plain = [&] {
        return SecondsOf([&] {
            for (int i = 0; i < kOpensPerRound; ++i) {
                const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::abort();
                ::close(fd);
            }
        });
    };
    struct Round {
        double layer = 0, plain = 0;
        double Ratio() const { return layer / plain; }
    };
    std::vector<Round> rounds;
    for (auto _ : state) {
        Round round;
        if (rounds.size() % 2 == 0) {
            round.layer = byPath();
            round.plain = plain();
        } else {
            round.plain = plain();
            round.layer = byPath();
        }
        rounds.push_back(round);
    }
    std::sort(rounds.begin(), rounds.end(),
              [](const Round& a, const Round& b) { return a.Ratio() < b.Ratio(); });
    const Round& median = rounds[rounds.size() / 2];
    state.counters["by_path_us"] = median.layer / kOpensPerRound * 1e6;
    state.counters["open_close_us"] = median.plain / kOpensPerRound * 1e6;
    state.counters["ratio"] = median.Ratio();
}

void BM_OpenByInterfacePathOnA1000DiskSimulatedMachine(benchmark::State& state) {
    const std::string folder = TempFolder();
    platform::sim::MachineLoad load =
        platform::sim::LoadMachineFromText(MachineJson(folder), folder + "/machine.json");
    if (!load.machine) {
        state.SkipWithError(load.error.c_str());
        return;
    }
    const auto previous = platform::InstallBackend(platform::sim::AsBackend(load.machine));
    // A disk in the middle of the machine.
    const int disk = kDisks / 2 + 3;
    OpenSideBySide(state, load.machine->Tree().DiskInterfacePath(disk),
                   folder + "/disk" + std::to_string(disk) + ".img");
    platform::InstallBackend(previous);
    load.machine.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_OpenByInterfacePathOnA1000DiskSimulatedMachine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
