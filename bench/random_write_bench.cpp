// The write scan against the plain loop it stands for and against fio, side by side in one run:
// the random write test with the scan's parameters on a new 512 MiB file of the file system, made
// and sized as the scan's front end makes it (its blocks taken by SetEndOfFile, so none of them
// has been written yet), 1,024 commands of 512 KiB of fresh random words at random sectors, each
// flushed, read back and compared. The loop does O_DIRECT pwrite, fdatasync, pread and memcmp at
// the offsets the test drew in a first run on a new file whose blocks fallocate took, with its
// random words made before the timing starts, as the scan makes the next command's words while
// the current one runs. fio, when it is on PATH, lays out a new file as it does by default (its
// blocks taken by fallocate) and writes it at random sectors, as the scan draws them (a first
// write at a sector that is no block's start costs a file system several times one at a block's
// start, on a new file), with a flush after every write and each write read back and checked at
// once. Making and removing the files is not timed (fio's job
// time leaves its layout out too). The machine's disk is shared: the repetitions run interleaved
// and the medians are compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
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
constexpr std::uint64_t kFileBytes = 512ull << 20;
constexpr std::uint64_t kCommands = kFileBytes / kCommandBytes;

// The test file's path in a folder of the bench's own; each writer makes the file anew.
const std::string& TestFile() {
    static const std::string path = [] {
        const std::string file = bench::FilledTemporaryFile("random-write-bench", 0);
        std::filesystem::remove(file);
        return file;
    }();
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

// Commands of words made before the timing, taken in turn.
constexpr std::size_t kMadeCommands = 8;

void PlainLoop(benchmark::State& state) {
    auto* made =
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, kMadeCommands * kCommandBytes));
    auto* read = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCommandBytes));
    std::uint32_t words[4] = {123456789u, 362436069u, 521288629u, 88675123u};
    for (std::size_t i = 0; i < kMadeCommands; ++i)
        FillWords(made + i * kCommandBytes, kCommandBytes, words);
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(TestFile().c_str(), O_RDWR | O_CREAT | O_EXCL | O_DIRECT, 0600);
        if (fd < 0 || ::fallocate(fd, 0, 0, static_cast<off_t>(kFileBytes)) != 0)
            state.SkipWithError("no file for the loop");
        state.ResumeTiming();
        std::size_t turn = 0;
        for (const std::int64_t at : TestOffsets()) {
            const std::uint8_t* written = made + (turn++ % kMadeCommands) * kCommandBytes;
            const auto offset = static_cast<off_t>(at);
            if (::pwrite(fd, written, kCommandBytes, offset) != kCommandBytes ||
                ::fdatasync(fd) != 0 || ::pread(fd, read, kCommandBytes, offset) != kCommandBytes ||
                std::memcmp(read, written, kCommandBytes) != 0)
                state.SkipWithError("the loop failed");
        }
        benchmark::DoNotOptimize(read);
        state.PauseTiming();
        ::close(fd);
        ::unlink(TestFile().c_str());
        state.ResumeTiming();
    }
    std::free(made);
    std::free(read);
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
    if (RandomWrite(device, file, file, args, static_cast<std::int64_t>(kFileBytes), 512) !=
        kExecutionPass)
        return false;
    if (record)
        for (const _ACCESS_STEP& step : replies.randomSteps)
            TestOffsets().push_back(step.byteOffset);
    return true;
}

// The scan's test file, made as its front end makes it: new, the program's own, without the
// system's cache, sized by SetEndOfFile. Invalid when it cannot be made.
HANDLE MakeTestFile() {
    const HANDLE file = platform::CreateFile(
        TestFile(), platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, platform::CREATE_NEW,
        platform::FILE_FLAG_NO_BUFFERING | platform::FILE_FLAG_OWN_FILE);
    const auto bytes = static_cast<std::int64_t>(kFileBytes);
    std::int64_t position = 0;
    if (file != platform::INVALID_HANDLE_VALUE &&
        (!platform::SetFilePointerEx(file, bytes, &position, platform::FILE_BEGIN) ||
         !platform::SetEndOfFile(file))) {
        platform::CloseHandle(file);
        std::filesystem::remove(TestFile());
        return platform::INVALID_HANDLE_VALUE;
    }
    return file;
}

void RemoveTestFile(HANDLE file) {
    platform::CloseHandle(file);
    std::filesystem::remove(TestFile());
}

bool RecordScanOffsets() {
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    const HANDLE file = MakeTestFile();
    DiskDevice device("");
    REPLY_LIST replies;
    const bool passed =
        file != platform::INVALID_HANDLE_VALUE && RunWriteScan(device, file, replies, true);
    RemoveTestFile(file);
    platform::InstallBackend(previous);
    return passed && TestOffsets().size() == kCommands;
}

void WriteScan(benchmark::State& state) {
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt({}));
    DiskDevice device("");
    REPLY_LIST replies;
    for (auto _ : state) {
        state.PauseTiming();
        const HANDLE file = MakeTestFile();
        state.ResumeTiming();
        if (file == platform::INVALID_HANDLE_VALUE || !RunWriteScan(device, file, replies, false))
            state.SkipWithError("the write scan failed");
        state.PauseTiming();
        RemoveTestFile(file);
        state.ResumeTiming();
    }
    platform::InstallBackend(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The fio program on PATH, or empty.
std::string FioOnPath() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate =
            (end > start ? folders.substr(start, end - start) : std::string(".")) + "/fio";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// One fio job on the scan's file: its run time in seconds as fio reports it (without fio's own
// start), or 0 when it failed.
double RunFio(const std::string& fio) {
    const std::string command =
        "'" + fio + "' --name=writescan --filename='" + TestFile() +
        "' --size=512M --bs=512k --rw=randwrite --blockalign=512 --norandommap --direct=1"
        " --ioengine=psync --fsync=1 --verify=crc32c --do_verify=1 --verify_backlog=1"
        " --verify_state_save=0"
        " --output-format=json 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    const std::string key = "\"job_runtime\" : ";
    const std::size_t at = output.find(key);
    if (status != 0 || at == std::string::npos) return 0;
    return std::strtod(output.c_str() + at + key.size(), nullptr) / 1000.0;
}

void Fio(benchmark::State& state, const std::string& fio) {
    for (auto _ : state) {
        std::filesystem::remove(TestFile());
        const double seconds = RunFio(fio);
        std::filesystem::remove(TestFile());
        if (seconds <= 0) {
            state.SkipWithError("fio failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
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
    std::vector<bench::RatioReporter::Ratio> ratios = {
        {"Write scan (random write with read-back compare)", "WriteScan", "PlainLoop"}};
    const std::string fio = FioOnPath();
    if (fio.empty()) {
        std::printf("Write scan against fio: skipped, fio is not on PATH\n");
    } else {
        benchmark::RegisterBenchmark("Fio", Fio, fio)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        ratios.push_back(
            {"Write scan against fio (randwrite at random sectors, fsync=1, verify_backlog=1)",
             "WriteScan", "Fio"});
    }
    const int status = bench::RunWithRatios(argc, argv, std::move(ratios));
    std::filesystem::remove(TestFile());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(TestFile()).parent_path(), ignored);
    return status;
}
