// The write scan against the plain loop it stands for, side by side in one run: the random write
// test with the scan's parameters on a 512 MiB file of the file system, 1,024 commands of
// 512 KiB of fresh random words at random sectors, each flushed, read back and compared; the loop
// fills its buffer with the same kind of words and does O_DIRECT pwrite, fdatasync, pread and
// memcmp at the offsets the test drew in a first run. The machine's disk is shared: the
// repetitions run interleaved and the medians are compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/test_arguments.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "toolbox/operation_records.h"

namespace {

constexpr std::uint32_t kCommandBytes = 524288;
constexpr std::uint64_t kFileBytes = 512ull << 20;
constexpr std::uint64_t kCommands = kFileBytes / kCommandBytes;

// A file of 512 MiB with data in every block, so that both writers overwrite allocated blocks.
const std::string& TestFile() {
    static const std::string path = bench::FilledTemporaryFile("random-write-bench", kFileBytes);
    return path;
}

// The offsets of the test's first run, for the loop.
std::vector<std::int64_t>& TestOffsets() {
    static std::vector<std::int64_t> offsets;
    return offsets;
}

// One draw of a xorshift128 generator per two bytes, its low byte twice, as the test fills.
void FillWords(std::uint8_t* buffer, std::uint32_t length, std::uint32_t (&state)[4]) {
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        std::uint32_t t = state[0] ^ (state[0] << 11);
        state[0] = state[1];
        state[1] = state[2];
        state[2] = state[3];
        state[3] = state[3] ^ (state[3] >> 19) ^ t ^ (t >> 8);
        buffer[i] = buffer[i + 1] = static_cast<std::uint8_t>(state[3]);
    }
}

void PlainLoop(benchmark::State& state) {
    const int fd = ::open(TestFile().c_str(), O_RDWR | O_DIRECT);
    auto* written = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    auto* read = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    std::uint32_t words[4] = {123456789u, 362436069u, 521288629u, 88675123u};
    for (auto _ : state) {
        for (const std::int64_t at : TestOffsets()) {
            FillWords(written, kCommandBytes, words);
            const auto offset = static_cast<off_t>(at);
            if (::pwrite(fd, written, kCommandBytes, offset) != kCommandBytes ||
                ::fdatasync(fd) != 0 || ::pread(fd, read, kCommandBytes, offset) != kCommandBytes ||
                std::memcmp(read, written, kCommandBytes) != 0)
                state.SkipWithError("the loop failed");
        }
        benchmark::DoNotOptimize(read);
    }
    std::free(written);
    std::free(read);
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// One write scan on the test file through the linux backend; with `record` its offsets are kept.
bool RunWriteScan(DiskDevice& device, HANDLE file, REPLY_LIST& replies, bool record) {
    replies.log.clear();
    replies.randomSteps.clear();
    MediaTestArgs args;
    args.log = &replies.log;
    args.rdt = &replies.rdt;
    args.randomSteps = &replies.randomSteps;
    args.recordSteps = record ? 1 : 0;
    // The write scan's parameters.
    args.transferKB = 512;
    args.commandCount = 300;
    args.loopCount = 1;
    args.targetMB = 512;
    args.randomWords = 1;
    args.flushWriteOnly = 1;
    args.windowsRelease = 13;
    if (device.RandomWrite(file, file, args, static_cast<std::int64_t>(kFileBytes), 512) !=
        kExecutionPass)
        return false;
    if (record)
        for (const _ACCESS_STEP& step : replies.randomSteps)
            TestOffsets().push_back(step.byteOffset);
    return true;
}

HANDLE OpenTestFile() {
    return platform::CreateFile(TestFile(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                platform::OPEN_EXISTING, platform::FILE_FLAG_NO_BUFFERING);
}

bool RecordScanOffsets() {
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    const HANDLE file = OpenTestFile();
    DiskDevice device("");
    REPLY_LIST replies;
    const bool passed = RunWriteScan(device, file, replies, true);
    platform::CloseHandle(file);
    platform::InstallBackend(previous);
    return passed && TestOffsets().size() == kCommands;
}

void WriteScan(benchmark::State& state) {
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    const HANDLE file = OpenTestFile();
    DiskDevice device("");
    REPLY_LIST replies;
    for (auto _ : state)
        if (!RunWriteScan(device, file, replies, false))
            state.SkipWithError("the write scan failed");
    platform::CloseHandle(file);
    platform::InstallBackend(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(WriteScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The loop writes where the scan wrote: one scan first, recording its offsets.
    if (!RecordScanOffsets()) {
        std::fprintf(stderr, "random_write_bench: the write scan failed\n");
        return 1;
    }
    const int status = bench::RunWithRatios(
        argc, argv,
        {{"Write scan (random write with read-back compare)", "WriteScan", "PlainLoop"}});
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(TestFile()).parent_path(), ignored);
    return status;
}
