// One chunk of a media test through the ATA pass-through, against pread of the same image at the
// same offsets: the direct form hands the caller's buffer to the driver, the buffered form
// carries the data inside its request block and copies it out. The image is fully allocated and
// in the page cache. Prints each figure as a ratio of one run:
//   build/bench/transports_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_machine.h"
#include "disklib/drive/disk_device.h"
#include "platform/platform.h"

namespace {

constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "image": "@IMAGE@", "drive": { "sectors": 524288 } } ]
})";

void Pread(benchmark::State& state) {
    bench::ImagePread(state);
}

void ReadChunk(benchmark::State& state, bool buffered) {
    DiskDevice device("");
    ReplyLog reply;
    const HANDLE handle = platform::CreateFile(
        "\\\\.\\PhysicalDrive0", platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> buffer = bench::WarmBuffer(bytes);

    DiskDevice::TransportArgs args;
    args.handle = handle;
    args.lba48 = true;
    args.direction = TransferDirection::In;
    args.length = bytes;
    args.callerBuffer = buffer.data();
    // The drive object's buffers grow and settle over the first commands: set-up, not the
    // chunk's cost.
    device.BuildDmaTaskFile(static_cast<int>(bytes / kSectorBytes), true, false, true, 0);
    for (int warmUp = 0; warmUp < 2; ++warmUp)
        buffered ? device.AtaPassThroughDma(reply, args)
                 : device.AtaPassThroughDirectDma(reply, args);

    std::uint64_t cursor = 0;
    for (auto _ : state) {
        device.BuildDmaTaskFile(static_cast<int>(bytes / kSectorBytes), true, false, true,
                                static_cast<std::int64_t>(bench::NextOffset(cursor, bytes)));
        const std::uint8_t result = buffered ? device.AtaPassThroughDma(reply, args)
                                             : device.AtaPassThroughDirectDma(reply, args);
        if (result != kExecutionPass) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    platform::CloseHandle(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void Direct(benchmark::State& state) {
    ReadChunk(state, false);
}

void Buffered(benchmark::State& state) {
    ReadChunk(state, true);
}

BENCHMARK(Pread)->Arg(128 << 10)->Arg(32 << 20);
BENCHMARK(Direct)->Arg(128 << 10)->Arg(32 << 20);
BENCHMARK(Buffered)->Arg(128 << 10)->Arg(32 << 20);

}  // namespace

int main(int argc, char** argv) {
    bench::InstallMachine(kMachine);
    return bench::RunWithRatios(
        argc, argv,
        {
            {"direct ATA pass-through against pread, 128 KiB", "Direct/131072", "Pread/131072"},
            {"direct ATA pass-through against pread, 32 MiB", "Direct/33554432", "Pread/33554432"},
            {"buffered ATA pass-through against pread, 128 KiB", "Buffered/131072", "Pread/131072"},
            {"buffered ATA pass-through against pread, 32 MiB", "Buffered/33554432",
             "Pread/33554432"},
        });
}
