// A drive object wired to a fake device, for tests of the pass-through transports: commands
// laid out as the dispatcher lays them out, every route by name, and a uniform way to script
// the drive's answer whether it arrives as an ATA or as a SCSI command.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using TaskFile = std::array<std::uint8_t, 8>;

enum class Route {
    Ide,
    AtaBuffered,
    AtaDirect,
    ScsiBuffered,
    ScsiDirect,
    CmdIde,
    Lsi,
    AtaBufferedDma,
    AtaDirectDma,
    CmdIdeDma,
};

using TransportCall = std::uint8_t (DiskDevice::*)(ReplyLog&, const DiskDevice::TransportArgs&);

struct RouteInfo {
    const char* name;
    TransportCall send;
    bool dma;  // works on the caller's buffer
    bool sat;  // the drive sees a SCSI command block
};

inline const RouteInfo& InfoOf(Route route) {
    static const RouteInfo kRoutes[] = {
        {"Ide", &DiskDevice::IdePassThrough, false, false},
        {"AtaBuffered", &DiskDevice::AtaPassThrough, false, false},
        {"AtaDirect", &DiskDevice::AtaPassThroughDirect, false, false},
        {"ScsiBuffered", &DiskDevice::ScsiPassThrough, false, true},
        {"ScsiDirect", &DiskDevice::ScsiPassThroughDirect, false, true},
        {"CmdIde", &DiskDevice::CmdIdeMiniport, false, false},
        {"Lsi", &DiskDevice::LsiMiniport, false, true},
        {"AtaBufferedDma", &DiskDevice::AtaPassThroughDma, true, false},
        {"AtaDirectDma", &DiskDevice::AtaPassThroughDirectDma, true, false},
        {"CmdIdeDma", &DiskDevice::CmdIdeMiniportDma, true, false},
    };
    return kRoutes[static_cast<int>(route)];
}

inline std::string RouteName(Route route) {
    return InfoOf(route).name;
}

// One command as the dispatcher hands it to a transport.
struct AtaCommand {
    TaskFile current{};
    TaskFile previous{};
    bool lba48 = false;
    TransferDirection direction = TransferDirection::None;
    std::uint32_t length = 0;
    int satProtocol = 3;
    int senseLength = 32;
};

// IDENTIFY DEVICE, 28-bit, 512 bytes in.
inline AtaCommand IdentifyDevice() {
    return {{0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00},
            {},
            false,
            TransferDirection::In,
            512,
            4,
            64};
}

// READ DMA EXT of one sector at LBA 0x01123456789A.
inline AtaCommand ReadDmaExt() {
    return {{0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00},
            {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00},
            true,
            TransferDirection::In,
            512,
            6,
            32};
}

// WRITE DMA EXT of one sector at LBA 0x01123456789A.
inline AtaCommand WriteDmaExt() {
    AtaCommand command = ReadDmaExt();
    command.current[6] = 0x35;
    command.direction = TransferDirection::Out;
    return command;
}

// FLUSH CACHE: no data.
inline AtaCommand FlushCache() {
    return {{0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE7, 0x00},
            {},
            false,
            TransferDirection::None,
            0,
            3,
            32};
}

// What the scripted drive does with the next commands.
struct DriveAnswer {
    bool callFails = false;
    std::uint32_t failure = platform::ERROR_IO_DEVICE;
    double seconds = 0;  // how long the command takes on the virtual clock
    // ATA answers: returned registers (the sent ones with this status and error by default).
    std::uint8_t status = 0x50;
    std::uint8_t error = 0x00;
    std::optional<TaskFile> current;
    std::optional<TaskFile> previous;
    // Data-in: these bytes (the fake pattern by default) unless the drive leaves the buffer.
    bool writesData = true;
    Bytes data;
    std::optional<std::uint32_t> transferred;  // bytes reported; the full length by default
    // SCSI answers.
    std::uint8_t scsiStatus = 0;
    Bytes sense;
};

class TransportFixture : public ::testing::Test {
  protected:
    static constexpr const char* kPath = "\\\\.\\PhysicalDrive1";

    TransportFixture() : installed(fake) {
        fake->AddDevice(kPath);
        handle = platform::CreateFile(kPath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        callerBuffer.assign(64 * 1024, 0x5A);
    }
    ~TransportFixture() override { platform::CloseHandle(handle); }

    DiskDevice::TransportArgs ArgsFor(const AtaCommand& command, Route route) {
        std::memcpy(device.taskFile, command.current.data(), 8);
        std::memcpy(device.previousTaskFile, command.previous.data(), 8);
        DiskDevice::TransportArgs args;
        args.handle = handle;
        args.timeoutSeconds = 60;
        args.lba48 = command.lba48;
        args.direction = command.direction;
        args.length = command.length;
        args.satProtocol = command.satProtocol;
        args.senseLength = command.senseLength;
        args.scsiAddress = &scsiAddress;
        args.taskFileOut = taskFileOut.data();
        args.previousTaskFileOut = previousTaskFileOut.data();
        if (InfoOf(route).dma) args.callerBuffer = callerBuffer.data();
        return args;
    }

    std::uint8_t Send(Route route, const DiskDevice::TransportArgs& args) {
        return (device.*InfoOf(route).send)(reply, args);
    }

    std::uint8_t Send(Route route, const AtaCommand& command) {
        return Send(route, ArgsFor(command, route));
    }

    // The data-in bytes as the route delivers them.
    const std::uint8_t* Delivered(Route route) const {
        return InfoOf(route).dma ? callerBuffer.data() : device.dataInBuffer;
    }

    void Answer(const DriveAnswer& answer) {
        FakeBackend* backend = fake.get();
        fake->SetAta(kPath, [answer, backend](platform::AtaRequest& request,
                                              platform::AtaResult& result, std::uint32_t& error) {
            backend->AdvanceSeconds(answer.seconds);
            if (answer.callFails) {
                error = answer.failure;
                return false;
            }
            std::memcpy(result.current, request.current, 8);
            std::memcpy(result.previous, request.previous, 8);
            result.current[platform::kFeatures] = answer.error;
            result.current[platform::kCommand] = answer.status;
            if (answer.current) std::memcpy(result.current, answer.current->data(), 8);
            if (answer.previous) std::memcpy(result.previous, answer.previous->data(), 8);
            result.transferred = Transfer(answer, request.direction, request.data, request.length);
            return true;
        });
        fake->SetScsi(kPath, [answer, backend](platform::ScsiRequest& request,
                                               platform::ScsiResult& result, std::uint32_t& error) {
            backend->AdvanceSeconds(answer.seconds);
            if (answer.callFails) {
                error = answer.failure;
                return false;
            }
            result.status = answer.scsiStatus;
            const std::uint32_t senseBytes = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(answer.sense.size()), request.senseCapacity);
            if (senseBytes > 0) std::memcpy(request.sense, answer.sense.data(), senseBytes);
            result.senseLength = senseBytes;
            result.transferred = Transfer(answer, request.direction, request.data, request.length);
            return true;
        });
    }

    // The one control the device saw.
    ObservedControl OnlyControl() const {
        const std::vector<ObservedControl> observed = fake->Observed();
        EXPECT_EQ(observed.size(), 1u);
        return observed.empty() ? ObservedControl{} : observed.front();
    }

    static std::uint32_t Transfer(const DriveAnswer& answer, platform::DataDirection direction,
                                  std::uint8_t* data, std::uint32_t length) {
        if (direction == platform::DataDirection::In && data != nullptr && answer.writesData) {
            for (std::uint32_t i = 0; i < length; ++i)
                data[i] = i < answer.data.size() ? answer.data[i] : FakeDataByte(i);
        }
        if (answer.transferred) return *answer.transferred;
        return direction == platform::DataDirection::None ? 0 : length;
    }

    std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
    ScopedBackend installed;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    DiskDevice device{""};
    ReplyLog reply;
    platform::SCSI_ADDRESS scsiAddress{8, 2, 1, 3, 4};
    TaskFile taskFileOut{};
    TaskFile previousTaskFileOut{};
    Bytes callerBuffer;
};

// A block written out field by field over zeros.
class Layout {
  public:
    explicit Layout(std::size_t size) : bytes(size, 0) {}
    Layout& At(std::size_t offset, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t value : values) bytes.at(offset++) = value;
        return *this;
    }
    Layout& Text(std::size_t offset, const char* text) {
        for (; *text != '\0'; ++text) bytes.at(offset++) = static_cast<std::uint8_t>(*text);
        return *this;
    }
    Layout& Word32(std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    const Bytes& Get() const { return bytes; }

  private:
    Bytes bytes;
};

}  // namespace testsupport
