// Cost of one chunk of a media test through the ATA pass-through: the direct form hands the
// caller's buffer to the driver, the buffered form carries the data inside its request block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"

namespace {

constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata",
               "drive": { "model": "KORVANE SSD 1GB", "sectors": 2097152, "lba48": true } } ]
})";

struct Machine {
    Machine() {
        const auto load =
            platform::sim::LoadMachineFromText(kMachine, "/tmp/transports_bench.json");
        if (!load.machine) std::abort();
        previous = platform::InstallBackend(platform::sim::AsBackend(load.machine));
        handle = platform::CreateFile("\\\\.\\PhysicalDrive0",
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    }
    ~Machine() {
        platform::CloseHandle(handle);
        platform::InstallBackend(previous);
    }
    std::shared_ptr<platform::Backend> previous;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
};

void ReadChunk(benchmark::State& state, bool buffered) {
    Machine machine;
    DiskDevice device("");
    ReplyLog reply;
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> buffer(bytes);
    device.BuildDmaTaskFile(static_cast<int>(bytes / kSectorBytes), true, false, true, 0);

    DiskDevice::TransportArgs args;
    args.handle = machine.handle;
    args.lba48 = true;
    args.direction = TransferDirection::In;
    args.length = bytes;
    args.callerBuffer = buffer.data();
    for (auto _ : state) {
        const std::uint8_t result = buffered ? device.AtaPassThroughDma(reply, args)
                                             : device.AtaPassThroughDirectDma(reply, args);
        if (result != kExecutionPass) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

BENCHMARK_CAPTURE(ReadChunk, direct, false)->Arg(128 << 10)->Arg(32 << 20);
BENCHMARK_CAPTURE(ReadChunk, buffered, true)->Arg(128 << 10)->Arg(32 << 20);

}  // namespace

BENCHMARK_MAIN();
