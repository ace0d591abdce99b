// The sequential write test against the plain loop it stands for, side by side in one run: 256 MiB
// of a file on the file system written in 512 KiB commands, each flushed, read back and compared;
// the loop does O_DIRECT pwrite, fdatasync, pread and memcmp at the same offsets. The machine's
// disk is shared: by default it runs in repetitions interleaved and compares the medians. After
// the usual table the reporter prints both rates and their ratio.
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
#include "disklib/media_tests/media_test_entries.h"
#include "disklib/media_tests/test_arguments.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "toolbox/operation_records.h"

namespace {

constexpr std::uint32_t kCommandBytes = 524288;
constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr std::uint64_t kCommands = kFileBytes / kCommandBytes;

// A file of 256 MiB with data in every block, so that both writers overwrite allocated blocks.
const std::string& TestFile() {
    static const std::string path = bench::FilledTemporaryFile("seq-write-bench", kFileBytes);
    return path;
}

void PlainLoop(benchmark::State& state) {
    const int fd = ::open(TestFile().c_str(), O_RDWR | O_DIRECT);
    auto* written = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    auto* read = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    std::memset(written, 0x3C, kCommandBytes);
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < kCommands; ++i) {
            const auto offset = static_cast<off_t>(i * kCommandBytes);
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

void SeqWriteTest(benchmark::State& state) {
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    const HANDLE file =
        platform::CreateFile(TestFile(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                             platform::OPEN_EXISTING, platform::FILE_FLAG_NO_BUFFERING);
    DiskDevice device("");
    REPLY_LIST replies;
    for (auto _ : state) {
        replies.log.clear();
        MediaTestArgs args;
        args.log = &replies.log;
        args.rdt = &replies.rdt;
        args.seqSteps = &replies.seqSteps;
        args.transferKB = 512;
        args.loopCount = 1;
        args.windowsRelease = 13;
        if (SeqWrite(device, file, file, args, static_cast<std::int64_t>(kFileBytes), 512) !=
            kExecutionPass)
            state.SkipWithError("the sequential write test failed");
    }
    platform::CloseHandle(file);
    platform::InstallBackend(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SeqWriteTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = bench::RunWithRatios(
        argc, argv, {{"Sequential write with read-back compare", "SeqWriteTest", "PlainLoop"}});
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(TestFile()).parent_path(), ignored);
    return status;
}
