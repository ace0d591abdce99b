// A whole drive scan on simulated machines of 8, 64 and 256 disks: the walk, the probe of every
// disk (descriptor, addresses, IDENTIFY, the vendor query, the EEPROM read) and the event log.
// The time per disk should stay flat as the machine grows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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

void DiskScan(benchmark::State& state) {
    const int disks = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/tarvolin-scan-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    platform::sim::MachineLoad load =
        platform::sim::LoadMachineFromText(MachineJson(disks), folder + "/machine.json");
    if (!load.machine) {
        state.SkipWithError(load.error.c_str());
        return;
    }
    const std::shared_ptr<platform::Backend> previous =
        platform::InstallBackend(platform::sim::AsBackend(load.machine));
    SetProgramFolderOverride(folder);
    {
        DiskEnumerator enumerator;
        enumerator.DisableFirmwareFilter();
        std::vector<_HARD_DRIVE> drives;
        for (auto _ : state) {
            enumerator.Scan(drives);
            benchmark::DoNotOptimize(drives.data());
        }
        if (static_cast<int>(drives.size()) != disks) state.SkipWithError("a disk is missing");
        state.counters["per_disk"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * disks,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    SetProgramFolderOverride("");
    platform::InstallBackend(previous);
    load.machine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(DiskScan)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
