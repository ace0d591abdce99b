// A drive whose every answer comes from the fuzz input, for the targets that reach drive bytes
// only through the drive object's operations.
//
// Route pick (one byte): 0 ATA pass-through, 1 IDE pass-through, 2 SAT through SCSI
// pass-through, 3 "CMD_IDE " miniport, 4 "LSILOGIC" miniport.
// One ATA answer: flags (1: the call fails), status, error, transferred u16 (0xFFFF: all), then
// for data-in the bytes (from `replyBytes` when given, else the input).
// One SCSI answer: flags (1: the call fails), SCSI status, sense length, transferred u16
// (0xFFFF: all), the sense bytes, then for data-in the bytes as above.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace fuzzdrive {

inline constexpr const char* kPath = "\\\\.\\PhysicalDrive0";

// The data a data-in command receives; an empty span means "from the input".
using ReplyBytes = std::function<std::span<const std::uint8_t>(const platform::AtaRequest&)>;
using AtaAnswer = std::function<bool(platform::AtaRequest&, platform::AtaResult&, std::uint32_t&)>;
using ScsiAnswer =
    std::function<bool(platform::ScsiRequest&, platform::ScsiResult&, std::uint32_t&)>;

// A backend with one drive at kPath that answers through the current scripts, a clock that a
// wait moves on at once, and every system library present. It records nothing, so that each
// run costs only what the code under test does.
class Backend final : public platform::Backend {
  public:
    AtaAnswer ata;
    ScsiAnswer scsi;

    std::unique_ptr<platform::Device> Open(const std::string& path, std::uint32_t, std::uint32_t,
                                           std::uint32_t& error) override {
        if (path != kPath) {
            error = platform::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return std::make_unique<Device>(*this);
    }
    std::int64_t Counter() override { return counter_; }
    std::int64_t Frequency() override { return 1'000'000'000; }
    void Idle(double remainingSeconds) override {
        counter_ +=
            remainingSeconds > 0 ? static_cast<std::int64_t>(remainingSeconds * 1e9) + 1 : 1;
    }
    bool LibraryLoads(const std::string&) override { return true; }
    bool LibraryHasModuleHandle(const std::string&) override { return true; }
    bool LibraryExports(const std::string&, const std::string&) override { return true; }

  private:
    class Device final : public platform::Device {
      public:
        explicit Device(Backend& backend) : backend_(backend) {}
        bool ExecuteAta(platform::AtaRequest& request, platform::AtaResult& result,
                        std::uint32_t& error) override {
            if (!backend_.ata) return Unanswered(error);
            return backend_.ata(request, result, error);
        }
        bool ExecuteScsi(platform::ScsiRequest& request, platform::ScsiResult& result,
                         std::uint32_t& error) override {
            if (!backend_.scsi) return Unanswered(error);
            return backend_.scsi(request, result, error);
        }

      private:
        static bool Unanswered(std::uint32_t& error) {
            error = platform::ERROR_IO_DEVICE;
            return false;
        }
        Backend& backend_;
    };

    std::int64_t counter_ = 1;
};

// Installed once for the whole run and never taken down.
inline Backend& Installed() {
    static std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    static std::shared_ptr<platform::Backend> previous = platform::InstallBackend(backend);
    (void)previous;
    return *backend;
}

// One drive object for the whole run (building one costs more than a run); what a reply leaves
// in its data-in buffer is wiped so that a run does not see the bytes of the one before.
inline DiskDevice& Device() {
    // Building a drive object already asks the platform (its format library), so the backend
    // goes in first.
    Installed();
    static DiskDevice* device = new DiskDevice(kPath);
    if (device->dataInBuffer != nullptr) std::fill_n(device->dataInBuffer, device->readCapacity, 0);
    return *device;
}

inline std::uint32_t Transferred(std::uint16_t field, std::uint32_t length) {
    return field == 0xFFFF ? length : field;
}

inline void FillData(fuzzbytes::Reader& input, const ReplyBytes& replyBytes,
                     const platform::AtaRequest* ata, std::uint8_t* data, std::uint32_t length) {
    std::span<const std::uint8_t> given;
    if (replyBytes && ata != nullptr) given = replyBytes(*ata);
    if (!given.empty()) {
        const std::uint32_t n = std::min<std::uint32_t>(length, given.size());
        std::copy(given.begin(), given.begin() + n, data);
        std::fill(data + n, data + length, std::uint8_t{0});
        return;
    }
    input.Bytes(data, length);
}

class Drive {
  public:
    Drive(fuzzbytes::Reader& input, ReplyBytes replyBytes = {})
        : input_(input), replyBytes_(std::move(replyBytes)) {
        Backend& backend = Installed();
        backend.ata = [this](platform::AtaRequest& request, platform::AtaResult& result,
                             std::uint32_t& error) { return Ata(request, result, error); };
        backend.scsi = [this](platform::ScsiRequest& request, platform::ScsiResult& result,
                              std::uint32_t& error) { return Scsi(request, result, error); };
        switch (input_.U8() % 5) {
            case 0:
                route_.windowsRelease = 13;
                break;
            case 1:
                route_.windowsRelease = 5;
                break;
            case 2:
                route_.windowsRelease = 13;
                route_.bridgeFlag = 1;
                break;
            case 3:
                route_.windowsRelease = 13;
                route_.scsiFlag = 1;
                break;
            default:
                route_.windowsRelease = 13;
                route_.raidFlag = 1;
                break;
        }
        route_.devicePath = kPath;
        route_.scsiAddress = &address_;
        handle_ = platform::CreateFile(kPath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    }

    ~Drive() {
        if (handle_ != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(handle_);
        Backend& backend = Installed();
        backend.ata = nullptr;
        backend.scsi = nullptr;
    }

    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    platform::HANDLE Handle() const { return handle_; }
    const DriveRoute& Route() const { return route_; }

  private:
    bool Ata(platform::AtaRequest& request, platform::AtaResult& result, std::uint32_t& error) {
        const std::uint8_t flags = input_.U8();
        std::copy(std::begin(request.current), std::end(request.current), result.current);
        std::copy(std::begin(request.previous), std::end(request.previous), result.previous);
        result.current[platform::kCommand] = input_.U8();
        result.current[platform::kFeatures] = input_.U8();
        const std::uint16_t transferred = input_.U16();
        if ((flags & 1) != 0) {
            error = platform::ERROR_IO_DEVICE;
            return false;
        }
        if (request.direction == platform::DataDirection::In && request.data != nullptr)
            FillData(input_, replyBytes_, &request, request.data, request.length);
        result.transferred = request.direction == platform::DataDirection::None
                                 ? 0
                                 : Transferred(transferred, request.length);
        return true;
    }

    bool Scsi(platform::ScsiRequest& request, platform::ScsiResult& result, std::uint32_t& error) {
        const std::uint8_t flags = input_.U8();
        result.status = input_.U8();
        const std::uint8_t senseLength = input_.U8();
        const std::uint16_t transferred = input_.U16();
        if ((flags & 1) != 0) {
            error = platform::ERROR_IO_DEVICE;
            return false;
        }
        const std::uint32_t written = std::min<std::uint32_t>(senseLength, request.senseCapacity);
        if (request.sense != nullptr) input_.Bytes(request.sense, written);
        result.senseLength = senseLength;
        if (request.direction == platform::DataDirection::In && request.data != nullptr) {
            // The ATA command inside the block decides which reply bytes a page query gets.
            platform::AtaRequest carried;
            std::copy(request.cdb + 3, request.cdb + 10, carried.current);
            if (request.cdb[0] == 0x85) {
                carried.current[platform::kFeatures] = request.cdb[4];
                carried.current[platform::kCount] = request.cdb[6];
                carried.current[platform::kLbaLow] = request.cdb[8];
                carried.current[platform::kLbaMid] = request.cdb[10];
                carried.current[platform::kLbaHigh] = request.cdb[12];
                carried.current[platform::kDevice] = request.cdb[13];
                carried.current[platform::kCommand] = request.cdb[14];
            }
            FillData(input_, replyBytes_, &carried, request.data, request.length);
        }
        result.transferred = request.direction == platform::DataDirection::None
                                 ? 0
                                 : Transferred(transferred, request.length);
        return true;
    }

    fuzzbytes::Reader& input_;
    ReplyBytes replyBytes_;
    DriveRoute route_;
    platform::SCSI_ADDRESS address_{8, 0, 0, 0, 0};
    platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
};

}  // namespace fuzzdrive
