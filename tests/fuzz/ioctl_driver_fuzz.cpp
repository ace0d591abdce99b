// Request blocks of any size and content through the storage driver half, with a device that
// touches every byte of the data and sense areas it is handed and answers as the input says.
//
// Input: control pick, flags (1: put the real buffer addresses into the block's address fields,
// 2: the device call fails, 4: no side buffer), side-buffer capacity u16, the device's answer
// (registers 8 + 8, transferred u32, SCSI status, sense length u32, error u32), then the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace platform;

namespace {

constexpr std::size_t kMaxBlock = kScsiBufferedBlockSize + 1024;

constexpr std::uint32_t kCodes[] = {
    IOCTL_IDE_PASS_THROUGH,        IOCTL_ATA_PASS_THROUGH,         IOCTL_ATA_PASS_THROUGH_DIRECT,
    IOCTL_SCSI_PASS_THROUGH,       IOCTL_SCSI_PASS_THROUGH_DIRECT, IOCTL_SCSI_MINIPORT,
    IOCTL_DISK_GET_DRIVE_GEOMETRY,
};

struct Answer {
    bool fails = false;
    std::uint8_t current[8] = {};
    std::uint8_t previous[8] = {};
    std::uint32_t transferred = 0;
    std::uint8_t scsiStatus = 0;
    std::uint32_t senseLength = 0;
    std::uint32_t error = 0;
};

void CheckTransfer(DataDirection direction, std::uint32_t length, const std::uint8_t* data) {
    const bool none = direction == DataDirection::None;
    if (none != (length == 0) || none != (data == nullptr))
        fuzzbytes::Broken("a data phase without length or buffer, or the reverse");
}

// Reads data-out and fills data-in over the whole length, so that a wrong length is caught.
void TouchData(DataDirection direction, std::uint32_t length, std::uint8_t* data) {
    if (direction == DataDirection::Out) {
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    } else if (direction == DataDirection::In) {
        for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
}

class FuzzDevice : public Device {
  public:
    explicit FuzzDevice(const Answer& answer) : answer_(answer) {}

    bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) override {
        CheckTransfer(request.direction, request.length, request.data);
        TouchData(request.direction, request.length, request.data);
        std::memcpy(result.current, answer_.current, sizeof result.current);
        std::memcpy(result.previous, answer_.previous, sizeof result.previous);
        result.transferred = answer_.transferred;
        error = answer_.error;
        return !answer_.fails;
    }

    bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) override {
        CheckTransfer(request.direction, request.length, request.data);
        TouchData(request.direction, request.length, request.data);
        if (request.cdbLength > sizeof request.cdb) fuzzbytes::Broken("CDB longer than 16");
        if ((request.sense == nullptr) != (request.senseCapacity == 0))
            fuzzbytes::Broken("sense area and capacity disagree");
        for (std::uint32_t i = 0; i < request.senseCapacity; ++i)
            request.sense[i] = static_cast<std::uint8_t>(0x70 + i);
        result.status = answer_.scsiStatus;
        result.senseLength = answer_.senseLength;
        result.transferred = answer_.transferred;
        error = answer_.error;
        return !answer_.fails;
    }

  private:
    Answer answer_;
};

void PutAddress(std::vector<std::uint8_t>& block, std::size_t offset, const void* pointer) {
    if (block.size() < offset + 4) return;
    const std::uint32_t address = AddressLow32(pointer);
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(address >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const std::uint32_t code = kCodes[input.U8() % (sizeof kCodes / sizeof kCodes[0])];
    const std::uint8_t flags = input.U8();
    const std::uint32_t capacity = input.U16();
    Answer answer;
    answer.fails = (flags & 2) != 0;
    input.Bytes(answer.current, sizeof answer.current);
    input.Bytes(answer.previous, sizeof answer.previous);
    answer.transferred = input.U32();
    answer.scsiStatus = input.U8();
    answer.senseLength = input.U32();
    answer.error = input.U32();
    std::vector<std::uint8_t> bytes = input.Rest();
    if (bytes.size() > kMaxBlock) return -1;

    // Block and side buffer each in memory of exactly their size.
    std::unique_ptr<std::uint8_t[]> side(new std::uint8_t[capacity]);
    std::memset(side.get(), 0x5A, capacity);
    std::uint8_t* const sideBuffer = (flags & 4) != 0 ? nullptr : side.get();
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
    if ((flags & 1) != 0) {
        // The addresses the direct controls and the "LSILOGIC" sense field must name.
        PutAddress(bytes, 20, sideBuffer);
        PutAddress(bytes, 52, block.get() + offsetof(LSI_MINIPORT_REQUEST, sense));
    }
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());

    FuzzDevice device(answer);
    const auto blockSize = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t returned = 0xFFFFFFFF;
    std::uint32_t error = 0;
    const bool ok = DispatchIoControl(device, code, bytes.empty() ? nullptr : block.get(),
                                      blockSize, &returned, sideBuffer, capacity, error);
    if (ok && code != IOCTL_DISK_GET_DRIVE_GEOMETRY && returned > blockSize)
        fuzzbytes::Broken("more bytes returned than the block holds");
    if (!ok && error == 0) fuzzbytes::Broken("a refused control without an error number");
    if (!ok && returned != 0) fuzzbytes::Broken("a refused control that returned bytes");
    return 0;
}
