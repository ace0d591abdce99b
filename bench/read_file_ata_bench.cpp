// Reading a simulated drive through the whole drive layer (ReadFileATA: task files, direct ATA
// pass-through block, driver checks, simulated queue and drive, image) against pread of the same
// image at the same offsets, and the same layer on a drive whose queue takes at most 128 KiB per
// command (as the emulated SATA disk of the lab does) against the drive without a limit. The
// image is fully allocated and in the page cache. Prints each figure as a ratio of one run:
//   build/bench/read_file_ata_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "disklib/drive/disk_device.h"
#include "platform/platform.h"

namespace {

// Disk 0 has no transfer limit, disk 1 the lab disk's 128 KiB; both read the same image.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "image": "@IMAGE@", "drive": { "sectors": 524288 } },
    { "number": 1, "bus": "sata", "image": "@IMAGE@", "maxTransferBytes": 131072,
      "drive": { "sectors": 524288 } }
  ]
})";

void ReadThroughTheLayer(benchmark::State& state, int disk) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    DiskDevice device("");
    const HANDLE handle =
        platform::CreateFile("\\\\.\\PhysicalDrive" + std::to_string(disk),
                             platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ReplyLog reply;
    std::vector<std::uint8_t> buffer = bench::WarmBuffer(length);
    device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 1, 0, length, 0, buffer.data(), 0, 0, 0,
                       nullptr, nullptr);  // set-up: the limit asked, the buffer touched
    std::uint64_t cursor = 0;
    for (auto _ : state) {
        const auto offset = static_cast<std::int64_t>(bench::NextOffset(cursor, length));
        const std::uint8_t result =
            device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 1, 0, length, offset,
                               buffer.data(), 0, 0, 0, nullptr, nullptr);
        if (result != kExecutionPass) state.SkipWithError("ReadFileATA failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    platform::CloseHandle(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

void Pread(benchmark::State& state) {
    bench::ImagePread(state);
}

// What the simulated drive does for a 512 KiB read on a 128 KiB queue: four preads of 128 KiB.
void PreadIn128KiBParts(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    const int fd = bench::FilledImage::Get().Descriptor();
    std::vector<std::uint8_t> buffer = bench::WarmBuffer(length);
    std::uint64_t cursor = 0;
    for (auto _ : state) {
        const std::uint64_t offset = bench::NextOffset(cursor, length);
        for (std::uint32_t part = 0; part < length; part += 131072) {
            if (::pread(fd, buffer.data() + part, 131072, static_cast<off_t>(offset + part)) !=
                131072)
                state.SkipWithError("pread failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}

void ReadFileAta(benchmark::State& state) {
    ReadThroughTheLayer(state, 0);
}

void ReadFileAtaOn128KiBQueue(benchmark::State& state) {
    ReadThroughTheLayer(state, 1);
}

BENCHMARK(Pread)->Arg(512 << 10)->Arg(128 << 10)->Arg(4 << 10);
BENCHMARK(ReadFileAta)->Arg(512 << 10)->Arg(128 << 10)->Arg(4 << 10);
BENCHMARK(ReadFileAtaOn128KiBQueue)->Arg(512 << 10)->Arg(128 << 10);
BENCHMARK(PreadIn128KiBParts)->Arg(512 << 10);

}  // namespace

int main(int argc, char** argv) {
    bench::InstallMachine(kMachine);
    return bench::RunWithRatios(
        argc, argv,
        {
            {"ReadFileATA against pread, 512 KiB", "ReadFileAta/524288", "Pread/524288"},
            {"ReadFileATA against pread, 128 KiB", "ReadFileAta/131072", "Pread/131072"},
            {"ReadFileATA against pread, 4 KiB", "ReadFileAta/4096", "Pread/4096"},
            {"ReadFileATA on a 128 KiB queue against no limit, 512 KiB",
             "ReadFileAtaOn128KiBQueue/524288", "ReadFileAta/524288"},
            {"ReadFileATA on a 128 KiB queue against no limit, 128 KiB",
             "ReadFileAtaOn128KiBQueue/131072", "ReadFileAta/131072"},
            // The simulated drive reads its image once per command: the share of those reads in
            // the figure above, and the layer against the plain loop of the same four reads.
            {"pread in 128 KiB parts against pread, 512 KiB", "PreadIn128KiBParts/524288",
             "Pread/524288"},
            {"ReadFileATA on a 128 KiB queue against pread in 128 KiB parts, 512 KiB",
             "ReadFileAtaOn128KiBQueue/524288", "PreadIn128KiBParts/524288"},
        });
}
