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
#include "platform/linux/linux_entry.h"
#include "platform/platform.h"
#include "tests/disklab/seconds_since.h"

namespace disklab {

namespace {

constexpr std::uint64_t kFirstLba = 16384;      // 8 MiB into the disk, clear of the probe's LBAs
constexpr std::uint32_t kLoopBytes = 8u << 20;  // each loop walks 8 MiB
constexpr std::uint32_t kQueueLimit = 131072;   // the guest's queue/max_hw_sectors_kb of 128
constexpr std::uint32_t kBigTransfer = 524288;  // what the diagnostic scan sends per command
constexpr int kTransferRounds = 25;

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

std::string AtaCommandCodes(const std::vector<SentCommand>& sent) {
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
                   RecordingBackend& backend, const CheckLine& check)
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
        platform::CloseHandle(handle_);
        Loops();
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
        const std::uint8_t result =
            device.AtaPassThroughDirectDma(reply, {.handle = handle_,
                                                   .lba48 = true,
                                                   .direction = TransferDirection::In,
                                                   .length = kBigTransfer,
                                                   .callerBuffer = buffer.Data()});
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
        Check(AtaCommandCodes(writes) == "35 35 35 35",
              "it reaches the disk as four WRITE DMA EXT commands", AtaCommandCodes(writes));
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
        Check(AtaCommandCodes(reads) == "25 25 25 25",
              "it reaches the disk as four READ DMA EXT commands", AtaCommandCodes(reads));
        Check(placed && read.Bytes() == onDisk.Bytes(),
              "it returns what an O_DIRECT pread of the same LBAs returns");
    }

    // ---- Loops, timed side by side

    // What one loop does at each of its offsets.
    struct Loop {
        const char* name;
        bool layer;    // through the drive layer, else O_DIRECT
        bool write;    // pwrite or WriteFileATA, else pread or ReadFileATA
        bool inParts;  // O_DIRECT in the 128 KiB parts the drive receives, one after another
    };

    // Walks the loop's region in steps of `length` bytes.
    bool Walk(const Loop& loop, std::uint32_t length, AlignedBuffer& buffer) {
        const std::uint32_t part = loop.inParts ? kQueueLimit : length;
        for (std::uint64_t at = 0; at < kLoopBytes; at += length) {
            for (std::uint32_t within = 0; within < length; within += part) {
                const std::uint64_t offset = kFirstLba * 512 + at + within;
                std::uint8_t* data = buffer.Data() + within;
                if (!(loop.layer ? LayerCommand(loop.write, offset, data, part)
                                 : (loop.write ? disk_.Write(offset, data, part)
                                               : disk_.Read(offset, data, part))))
                    return false;
            }
        }
        return true;
    }

    bool LayerCommand(bool write, std::uint64_t offset, std::uint8_t* data, std::uint32_t bytes) {
        const auto at = static_cast<std::int64_t>(offset);
        const std::uint8_t result =
            write ? device_.WriteFileATA(handle_, reply_, 0, nullptr, 0, 0, 0, 60, 1, 0, bytes, at,
                                         data, 0, 0, 0, nullptr, nullptr)
                  : device_.ReadFileATA(handle_, reply_, nullptr, 0, 0, 60, 1, 0, bytes, at, data,
                                        0, 0, 0, nullptr, nullptr);
        return result == kExecutionPass;
    }

    // Rounds of the two loops back to back, the order switching every round: a round's ratio
    // compares two runs that met the same load of the host, and the round with the median ratio
    // speaks for the pair, with its two rates.
    void Compare(const char* what, std::uint32_t length, const Loop& plain, const Loop& layer,
                 double floor) {
        AlignedBuffer buffer(length);
        Fill(buffer, kFirstLba, 0x5E);
        struct Round {
            double plainSeconds = 0, layerSeconds = 0;
            double Ratio() const { return plainSeconds / layerSeconds; }
        };
        std::vector<Round> rounds;
        bool ok = true;
        for (int index = 0; index < kTransferRounds && ok; ++index) {
            Round round;
            for (const bool isLayer : {index % 2 == 1, index % 2 == 0}) {
                const auto start = std::chrono::steady_clock::now();
                ok = ok && Walk(isLayer ? layer : plain, length, buffer);
                (isLayer ? round.layerSeconds : round.plainSeconds) = SecondsSince(start);
            }
            rounds.push_back(round);
        }
        if (!ok) {
            Check(false, std::string(what) + " loops through " + layer.name,
                  "a command of the loops failed");
            return;
        }
        std::sort(rounds.begin(), rounds.end(),
                  [](const Round& a, const Round& b) { return a.Ratio() < b.Ratio(); });
        const Round& median = rounds[rounds.size() / 2];
        const double mebibytes = static_cast<double>(kLoopBytes) / (1 << 20);
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s %u KiB: O_DIRECT %s %7.1f MiB/s, %s %7.1f MiB/s, ratio %.2f", what,
                      length / 1024, plain.name, mebibytes / median.plainSeconds, layer.name,
                      mebibytes / median.layerSeconds, median.Ratio());
        std::printf("     %s\n", line);
        if (floor <= 0) return;  // shown beside the others, not held to a floor
        char name[200];
        std::snprintf(name, sizeof name, "%s loop of %u KiB through %s: at least %.1f of %s", what,
                      length / 1024, layer.name, floor, plain.name);
        Check(median.Ratio() >= floor, name, line);
    }

    // Each length through the layer against O_DIRECT of the same length, then the 512 KiB
    // transfers against the 128 KiB commands the drive really receives: a 512 KiB O_DIRECT
    // transfer reaches this disk as four queued (NCQ) commands at once, while ATA pass-through
    // commands run one at a time, so against one 512 KiB pread or pwrite the layer's figure is
    // shown but held only against the same four commands one after another.
    void Loops() {
        // The loops go through the linux backend as the programs install it, without the
        // probe's record of every command and SG_IO call, which the O_DIRECT loops do not pay.
        const std::shared_ptr<platform::Backend> probe =
            platform::InstallBackend(platform::linuxhost::MakeLinuxBackend());
        handle_ = platform::CreateFile(route_.devicePath,
                                       platform::GENERIC_READ | platform::GENERIC_WRITE,
                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        Check(handle_ != platform::INVALID_HANDLE_VALUE,
              "the disk opens on the linux backend alone for the loops");
        std::printf("     (the median of %d rounds of %u MiB, both loops in each round)\n",
                    kTransferRounds, kLoopBytes >> 20);
        const Loop pread{"pread", false, false, false};
        const Loop preadInParts{"pread of its 128 KiB parts one after another", false, false, true};
        const Loop readFileAta{"ReadFileATA", true, false, false};
        const Loop pwrite{"pwrite", false, true, false};
        const Loop pwriteInParts{"pwrite of its 128 KiB parts one after another", false, true,
                                 true};
        const Loop writeFileAta{"WriteFileATA", true, true, false};
        constexpr double kShownOnly = 0;
        // Medians of 0.9-1.1 on a quiet host. On a host busy with parallel builds the emulated
        // guest's CPU runs late, and the pass-through path's work in the guest kernel (the SCSI
        // to ATA translation) weighs more than the block layer's: medians down to 0.79 were
        // seen. The floor holds 0.7, which a copy of every transfer or a command cut in pieces
        // would still fall under.
        constexpr double kFloor = 0.7;
        Compare("read", kQueueLimit, pread, readFileAta, kFloor);
        Compare("read", kBigTransfer, pread, readFileAta, kShownOnly);
        Compare("read", kBigTransfer, preadInParts, readFileAta, kFloor);
        Compare("write", kQueueLimit, pwrite, writeFileAta, kFloor);
        Compare("write", kBigTransfer, pwrite, writeFileAta, kShownOnly);
        Compare("write", kBigTransfer, pwriteInParts, writeFileAta, kFloor);
        platform::CloseHandle(handle_);
        platform::InstallBackend(probe);
    }

    const DriveRoute& route_;
    DirectDisk disk_;
    RecordingBackend& backend_;
    const CheckLine& check_;
    platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
    DiskDevice device_{""};
    ReplyLog reply_;
};

}  // namespace

void RunTransferChecks(const DriveRoute& route, const std::string& blockDevice,
                       RecordingBackend& backend, const CheckLine& check) {
    TransferChecks(route, blockDevice, backend, check).Run();
}

}  // namespace disklab
