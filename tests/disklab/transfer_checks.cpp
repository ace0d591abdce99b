#include "tests/disklab/transfer_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "platform/platform.h"

namespace disklab {

namespace {

constexpr std::uint64_t kFirstLba = 16384;      // 8 MiB into the disk, clear of the probe's LBAs
constexpr std::uint32_t kLoopBytes = 8u << 20;  // each loop walks 8 MiB
constexpr std::uint32_t kQueueLimit = 131072;   // the guest's queue/max_hw_sectors_kb of 128
constexpr std::uint32_t kBigTransfer = 524288;  // what the diagnostic scan sends per command
constexpr int kRounds = 25;

// Memory for O_DIRECT and for the drive layer alike: page-aligned, so neither pays for a bounce.
class AlignedBuffer {
  public:
    explicit AlignedBuffer(std::size_t bytes) : size_(bytes) {
        void* memory = nullptr;
        if (::posix_memalign(&memory, 4096, bytes) == 0)
            data_.reset(static_cast<std::uint8_t*>(memory));
    }
    std::uint8_t* Data() const { return data_.get(); }
    std::size_t Size() const { return size_; }
    std::vector<std::uint8_t> Bytes() const { return {data_.get(), data_.get() + size_}; }

  private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_;
};

// The block device beside the drive layer, around the page cache.
class DirectDisk {
  public:
    explicit DirectDisk(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC)) {}
    ~DirectDisk() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirectDisk(const DirectDisk&) = delete;
    DirectDisk& operator=(const DirectDisk&) = delete;

    bool Open() const { return fd_ >= 0; }
    bool Read(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t bytes) const {
        return ::pread(fd_, buffer, bytes, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(bytes);
    }
    bool Write(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t bytes) const {
        return ::pwrite(fd_, buffer, bytes, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(bytes);
    }

  private:
    int fd_;
};

void Fill(AlignedBuffer& buffer, std::uint64_t lba, std::uint8_t seed) {
    for (std::size_t i = 0; i < buffer.Size(); ++i)
        buffer.Data()[i] = static_cast<std::uint8_t>((lba + i / 512) * 13 + (i % 512) * 5 + seed);
}

std::string Describe(const std::vector<SentCommand>& sent) {
    std::string text;
    for (const SentCommand& command : sent) {
        char one[16];
        std::snprintf(one, sizeof one, "%s%02X", text.empty() ? "" : " ", command.ataCommand);
        text += one;
    }
    return text.empty() ? "(none)" : text;
}

class TransferChecks {
  public:
    TransferChecks(const DriveRoute& route, const std::string& blockDevice,
                   RecordingBackend& backend, const CheckReport& check)
        : route_(route), disk_(blockDevice), backend_(backend), check_(check) {}

    void Run() {
        std::printf("\n== Transfers within the queue's limit on the SATA disk\n");
        handle_ = platform::CreateFile(route_.devicePath,
                                       platform::GENERIC_READ | platform::GENERIC_WRITE,
                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        if (!Check(handle_ != platform::INVALID_HANDLE_VALUE && disk_.Open(),
                   "the drive layer and O_DIRECT both open the SATA disk", route_.devicePath))
            return;
        Limit();
        RefusedCommand();
        HalfMebibyteTransfers();
        Loops();
        platform::CloseHandle(handle_);
    }

  private:
    bool Check(bool ok, const std::string& name, const std::string& detail = {}) const {
        return check_(ok, name, detail);
    }

    void Limit() {
        std::uint32_t limit = 0;
        const bool told = platform::GetMaximumTransferLength(handle_, &limit);
        Check(told && limit == kQueueLimit,
              "the open disk tells its queue's limit: 131072 bytes per command",
              "got " + std::to_string(limit));
    }

    // One command past the limit, straight through the transport: what the kernel answers is
    // what the simulated queue gives.
    void RefusedCommand() {
        AlignedBuffer buffer(kBigTransfer);
        DiskDevice device("");
        ReplyLog reply;
        device.BuildDmaTaskFile(kBigTransfer / 512, true, false, true,
                                static_cast<std::int64_t>(kFirstLba * 512));
        DiskDevice::TransportArgs args;
        args.handle = handle_;
        args.lba48 = true;
        args.direction = TransferDirection::In;
        args.length = kBigTransfer;
        args.callerBuffer = buffer.Data();
        const std::uint8_t result = device.AtaPassThroughDirectDma(reply, args);
        const std::uint32_t error = platform::GetLastError();
        std::printf("SEEN one 512 KiB command on the 128 KiB queue: result %d, error %u\n", result,
                    error);
        Check(result == kAtaDirectDeviceIoControlFailed && error == platform::ERROR_IO_DEVICE,
              "the kernel refuses a 512 KiB command as the simulated queue does (39, error 1117)",
              "result " + std::to_string(result) + ", error " + std::to_string(error));
    }

    void HalfMebibyteTransfers() {
        const std::uint64_t lba = kFirstLba;
        const std::uint64_t offset = lba * 512;
        DiskDevice device("");
        ReplyLog reply;

        AlignedBuffer written(kBigTransfer);
        Fill(written, lba, 0x3C);
        backend_.Clear();
        const std::uint8_t write = device.WriteFileATA(
            handle_, reply, 0, nullptr, 0, 0, 0, 60, 1, 0, kBigTransfer,
            static_cast<std::int64_t>(offset), written.Data(), 0, 0, 0, nullptr, nullptr);
        const std::vector<SentCommand> writes = backend_.Sent();
        AlignedBuffer onDisk(kBigTransfer);
        Check(write == kExecutionPass, "a 512 KiB WriteFileATA passes",
              "result " + std::to_string(write));
        Check(Describe(writes) == "35 35 35 35",
              "it reaches the disk as four WRITE DMA EXT commands", Describe(writes));
        Check(disk_.Read(offset, onDisk.Data(), kBigTransfer) && onDisk.Bytes() == written.Bytes(),
              "an O_DIRECT pread of the same LBAs returns what it wrote");

        // Data the drive layer did not write, read back through it.
        AlignedBuffer other(kBigTransfer);
        Fill(other, lba, 0xA7);
        AlignedBuffer read(kBigTransfer);
        std::memset(read.Data(), 0xEE, kBigTransfer);
        const bool placed = disk_.Write(offset, other.Data(), kBigTransfer) &&
                            disk_.Read(offset, onDisk.Data(), kBigTransfer);
        backend_.Clear();
        const std::uint8_t result = device.ReadFileATA(
            handle_, reply, nullptr, 0, 0, 60, 1, 0, kBigTransfer,
            static_cast<std::int64_t>(offset), read.Data(), 0, 0, 0, nullptr, nullptr);
        const std::vector<SentCommand> reads = backend_.Sent();
        Check(result == kExecutionPass, "a 512 KiB ReadFileATA passes",
              "result " + std::to_string(result));
        Check(Describe(reads) == "25 25 25 25", "it reaches the disk as four READ DMA EXT commands",
              Describe(reads));
        Check(placed && read.Bytes() == onDisk.Bytes(),
              "it returns what an O_DIRECT pread of the same LBAs returns");
    }

    // ---- Loops, timed side by side

    using Loop = bool (TransferChecks::*)(std::uint32_t length, AlignedBuffer& buffer);

    bool PlainRead(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length)
            if (!disk_.Read(kFirstLba * 512 + at, buffer.Data(), length)) return false;
        return true;
    }
    // The commands the drive receives for a transfer above the limit, one after another.
    bool PlainReadInParts(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length)
            for (std::uint32_t part = 0; part < length; part += kQueueLimit)
                if (!disk_.Read(kFirstLba * 512 + at + part, buffer.Data() + part, kQueueLimit))
                    return false;
        return true;
    }
    bool PlainWriteInParts(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length)
            for (std::uint32_t part = 0; part < length; part += kQueueLimit)
                if (!disk_.Write(kFirstLba * 512 + at + part, buffer.Data() + part, kQueueLimit))
                    return false;
        return true;
    }
    bool PlainWrite(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length)
            if (!disk_.Write(kFirstLba * 512 + at, buffer.Data(), length)) return false;
        return true;
    }
    bool LayerRead(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length) {
            const auto offset = static_cast<std::int64_t>(kFirstLba * 512 + at);
            if (device_.ReadFileATA(handle_, reply_, nullptr, 0, 0, 60, 1, 0, length, offset,
                                    buffer.Data(), 0, 0, 0, nullptr, nullptr) != kExecutionPass)
                return false;
        }
        return true;
    }
    bool LayerWrite(std::uint32_t length, AlignedBuffer& buffer) {
        for (std::uint64_t at = 0; at < kLoopBytes; at += length) {
            const auto offset = static_cast<std::int64_t>(kFirstLba * 512 + at);
            if (device_.WriteFileATA(handle_, reply_, 0, nullptr, 0, 0, 0, 60, 1, 0, length, offset,
                                     buffer.Data(), 0, 0, 0, nullptr, nullptr) != kExecutionPass)
                return false;
        }
        return true;
    }

    // Rounds of the two loops back to back, the order switching every round; a round's ratio
    // compares two runs that met the same load of the host, and the median of the rounds speaks
    // for the pair. The rates shown are the medians of each loop's own runs.
    void Compare(const char* what, std::uint32_t length, Loop plain, const char* plainName,
                 const char* plainHow, Loop layer, const char* layerName, double floor) {
        AlignedBuffer buffer(length);
        Fill(buffer, kFirstLba, 0x5E);
        std::vector<double> plainSeconds, layerSeconds, ratios;
        bool ok = true;
        for (int round = 0; round < kRounds && ok; ++round) {
            double seconds[2] = {};
            for (const int which : {round % 2, 1 - round % 2}) {
                const auto start = std::chrono::steady_clock::now();
                ok = ok && (this->*(which == 1 ? layer : plain))(length, buffer);
                seconds[which] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            plainSeconds.push_back(seconds[0]);
            layerSeconds.push_back(seconds[1]);
            ratios.push_back(seconds[0] / seconds[1]);
        }
        const double mebibytes = static_cast<double>(kLoopBytes) / (1 << 20);
        const double plainRate = ok ? mebibytes / Median(plainSeconds) : 0;
        const double layerRate = ok ? mebibytes / Median(layerSeconds) : 0;
        const double ratio = ok ? Median(ratios) : 0;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s %u KiB: O_DIRECT %s%s %7.1f MiB/s, %s %7.1f MiB/s, ratio %.2f", what,
                      length / 1024, plainName, plainHow, plainRate, layerName, layerRate, ratio);
        std::printf("     %s\n", line);
        char name[200];
        std::snprintf(name, sizeof name, "%s loop of %u KiB through %s: at least %.1f of %s%s",
                      what, length / 1024, layerName, floor, plainName, plainHow);
        Check(ok && ratio >= floor, name, ok ? line : "a command of the loop failed");
    }

    static double Median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The loops the issue of the drive layer's speed names, then the same transfers against the
    // 128 KiB commands the drive really receives: a 512 KiB O_DIRECT transfer reaches this disk as
    // four queued (NCQ) commands at once, while ATA pass-through commands run one at a time.
    void Loops() {
        std::printf("     (medians of %d rounds of %u MiB, both loops in each round)\n", kRounds,
                    kLoopBytes >> 20);
        for (const std::uint32_t length : {kQueueLimit, kBigTransfer})
            Compare("read", length, &TransferChecks::PlainRead, "pread", "",
                    &TransferChecks::LayerRead, "ReadFileATA", 0.9);
        Compare("read", kBigTransfer, &TransferChecks::PlainReadInParts, "pread",
                " of its 128 KiB parts one after another", &TransferChecks::LayerRead,
                "ReadFileATA", 0.9);
        for (const std::uint32_t length : {kQueueLimit, kBigTransfer})
            Compare("write", length, &TransferChecks::PlainWrite, "pwrite", "",
                    &TransferChecks::LayerWrite, "WriteFileATA", 0.8);
        Compare("write", kBigTransfer, &TransferChecks::PlainWriteInParts, "pwrite",
                " of its 128 KiB parts one after another", &TransferChecks::LayerWrite,
                "WriteFileATA", 0.8);
    }

    const DriveRoute& route_;
    DirectDisk disk_;
    RecordingBackend& backend_;
    const CheckReport& check_;
    platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
    DiskDevice device_{""};
    ReplyLog reply_;
};

}  // namespace

void RunTransferChecks(const DriveRoute& route, const std::string& blockDevice,
                       RecordingBackend& backend, const CheckReport& check) {
    TransferChecks(route, blockDevice, backend, check).Run();
}

}  // namespace disklab
