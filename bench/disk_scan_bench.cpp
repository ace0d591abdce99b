// A whole drive scan on simulated machines of 8, 64, 256 and 999 disks: the walk, the probe of
// every disk (descriptor, addresses, IDENTIFY, the vendor query, the EEPROM read) and the event
// log. The time per disk should stay flat as the machine grows: DiskScanScaling scans the 8-disk
// and the 999-disk machine in alternating rounds of about the same number of disks and prints
// the time per disk of each and their ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace {

// Eight disks per AHCI controller, as many ports as a desktop controller has: three of every
// four disks are the brand's SSDs, the fourth another maker's disk. Volume C: lies on disk 0.
std::string MachineJson(int disks) {
    std::string controllers;
    std::string diskList;
    for (int c = 0; c < (disks + 7) / 8; ++c)
        controllers += std::string(c == 0 ? "" : ",") + R"({"kind": "ahci", "id": "c)" +
                       std::to_string(c) + R"(", "uiNumber": 0})";
    for (int d = 0; d < disks; ++d) {
        const std::string number = std::to_string(d);
        const std::string drive = d % 4 == 3 ? R"("kind": "other", "serial": "OT)" + number + "\""
                                             : R"("serial": "KV)" + number + "\"";
        diskList += std::string(d == 0 ? "" : ",") + R"({"number": )" + number +
                    R"(, "controller": "c)" + std::to_string(d / 8) +
                    R"(", "scsiAddress": {"port": )" + std::to_string(d / 8) + R"(, "target": )" +
                    std::to_string(d % 8) + R"(}, "drive": {)" + drive + "}}";
    }
    return R"({"os": {"windowsRelease": 11}, "controllers": [)" + controllers + R"(], "disks": [)" +
           diskList + R"(], "volumes": [{"letter": "C", "disk": 0}]})";
}

// A simulated machine installed as the backend while it lives, with its folder.
class ScanMachine {
  public:
    explicit ScanMachine(int disks) : disks_(disks) {
        char pattern[] = "/tmp/tarvolin-scan-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        load_ = platform::sim::LoadMachineFromText(MachineJson(disks), folder_ + "/machine.json");
    }
    ~ScanMachine() {
        enumerator_.reset();
        load_.machine.reset();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ScanMachine(const ScanMachine&) = delete;
    ScanMachine& operator=(const ScanMachine&) = delete;

    const char* Error() const {
        if (folder_.empty()) return "no temporary folder";
        return load_.machine ? nullptr : load_.error.c_str();
    }

    // Scans the machine `times` times with its one enumerator into its one list, as the window
    // rescans; `complete` is cleared when a disk was missing. Returns the seconds taken.
    double Scan(int times, bool& complete) {
        const std::shared_ptr<platform::Backend> previous =
            platform::InstallBackend(platform::sim::AsBackend(load_.machine));
        SetProgramFolderOverride(folder_);
        if (!enumerator_) {
            enumerator_ = std::make_unique<DiskEnumerator>();
            enumerator_->DisableFirmwareFilter();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i) {
            enumerator_->Scan(drives_);
            if (static_cast<int>(drives_.size()) != disks_) complete = false;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The simulated disks keep what they received for tests; forgotten between rounds, so
        // that the machine's memory does not grow from round to round.
        load_.machine->ClearAllRecords();
        SetProgramFolderOverride("");
        platform::InstallBackend(previous);
        return seconds;
    }

  private:
    int disks_;
    std::string folder_;
    platform::sim::MachineLoad load_;
    std::unique_ptr<DiskEnumerator> enumerator_;
    std::vector<_HARD_DRIVE> drives_;
};

void DiskScan(benchmark::State& state) {
    const int disks = static_cast<int>(state.range(0));
    ScanMachine machine(disks);
    if (const char* error = machine.Error()) {
        state.SkipWithError(error);
        return;
    }
    bool complete = true;
    for (auto _ : state) machine.Scan(1, complete);
    if (!complete) state.SkipWithError("a disk is missing");
    state.counters["per_disk"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * disks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DiskScanScaling(benchmark::State& state) {
    constexpr int kSmall = 8, kLarge = 999;
    constexpr int kSmallScansPerRound = (kLarge + kSmall - 1) / kSmall;
    ScanMachine small(kSmall), large(kLarge);
    for (const char* error : {small.Error(), large.Error()}) {
        if (error != nullptr) {
            state.SkipWithError(error);
            return;
        }
    }
    bool complete = true;
    double smallSeconds = 0, largeSeconds = 0;
    for (auto _ : state) {
        smallSeconds += small.Scan(kSmallScansPerRound, complete);
        largeSeconds += large.Scan(1, complete);
    }
    if (!complete) state.SkipWithError("a disk is missing");
    const double rounds = static_cast<double>(state.iterations());
    const double smallPerDisk = smallSeconds / (rounds * kSmallScansPerRound * kSmall);
    const double largePerDisk = largeSeconds / (rounds * kLarge);
    state.counters["per_disk_8_us"] = smallPerDisk * 1e6;
    state.counters["per_disk_999_us"] = largePerDisk * 1e6;
    state.counters["ratio"] = largePerDisk / smallPerDisk;
}

BENCHMARK(DiskScan)->Arg(8)->Arg(64)->Arg(256)->Arg(999)->Unit(benchmark::kMillisecond);
BENCHMARK(DiskScanScaling)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
