// DiskDevice::VU: one vendor-unique exchange. ATA command 0xFF with features 0xFC carries the
// 512-byte command block to the drive, a second 0xFF with features 0xFD moves the command's
// data. The command block borrows the start of writeBuffer; the caller's bytes wait in
// saveBuffer meanwhile.
#include <algorithm>
#include <cstring>

#include "disklib/drive/buffer_memory.h"
#include "disklib/drive/disk_device.h"

namespace {

constexpr std::uint32_t kBlockBytes = korvane::kCommandBlockBytes;

AtaArgs VendorArgs(const DriveRoute& route, std::uint8_t features, std::uint32_t count) {
    AtaArgs args = AtaArgs::On(route);
    // The vendor protocol always takes the direct forms of the pass-through.
    args.bufferedFlag = 0;
    args.command = korvane::kVendorCommand;
    args.features = features;
    args.count = static_cast<int>(count);
    return args;
}

// The caller's bytes and the command block must both fit: the write buffer grows keeping what
// the caller put there (the new bytes zero), and the save buffer grows with it, rather than
// copying past their ends. When memory runs out both stay as they were.
bool GrowVendorBuffers(DiskDevice& device, std::uint32_t needed) {
    if (device.writeBuffer == nullptr || device.writeCapacity < needed) {
        const std::uint32_t oldCapacity = device.writeBuffer != nullptr ? device.writeCapacity : 0;
        auto* grown = static_cast<std::uint8_t*>(BufferRealloc(device.writeBuffer, needed));
        if (grown == nullptr) return false;
        std::memset(grown + oldCapacity, 0, needed - oldCapacity);
        DiskDevice::AccessBuffer& current = device.accessBuffers[device.currentAccessBuffer];
        current.data = device.writeBuffer = grown;
        current.capacity = device.writeCapacity = needed;
    }
    if (device.saveBuffer == nullptr || device.saveCapacity < device.writeCapacity) {
        auto* save = static_cast<std::uint8_t*>(BufferMalloc(device.writeCapacity));
        if (save == nullptr) return false;
        BufferFree(device.saveBuffer);
        device.saveBuffer = save;
        device.saveCapacity = device.saveLength = device.writeCapacity;
    }
    return true;
}

// Puts the caller's bytes and write length back however the exchange ends.
class WriteBufferKeeper {
  public:
    WriteBufferKeeper(DiskDevice& device, std::uint32_t length)
        : device(device), length(length), callerLength(device.writeLength) {
        std::memcpy(device.saveBuffer, device.writeBuffer, length);
    }
    ~WriteBufferKeeper() {
        RestoreBytes();
        device.writeLength = callerLength;
        device.accessBuffers[device.currentAccessBuffer].length = callerLength;
    }
    WriteBufferKeeper(const WriteBufferKeeper&) = delete;
    WriteBufferKeeper& operator=(const WriteBufferKeeper&) = delete;

    void RestoreBytes() {
        if (restored) return;
        restored = true;
        if (device.writeBuffer != nullptr && device.saveBuffer != nullptr &&
            device.writeCapacity >= length && device.saveCapacity >= length)
            std::memcpy(device.writeBuffer, device.saveBuffer, length);
    }

  private:
    DiskDevice& device;
    std::uint32_t length;
    std::uint32_t callerLength;
    bool restored = false;
};

}  // namespace

std::uint8_t DiskDevice::VU(HANDLE deviceHandle, ReplyLog& reply, const VuCommandBytes& command,
                            int direction, std::uint32_t length, const DriveRoute& route) {
    try {
        if (!GrowVendorBuffers(*this, std::max(kBlockBytes, length))) {
            AppendReply(reply, "DiskDevice-VU Error : Allocate Write Buffer Failed", kColourError);
            return kAllocateWriteBufferFailed;
        }

        WriteBufferKeeper keeper(*this, length);
        std::memset(writeBuffer, 0, kBlockBytes);
        std::copy(command.begin(), command.end(), writeBuffer);

        std::uint32_t dataOut = 0;
        std::uint32_t dataIn = 0;
        std::uint32_t sectors = 0;
        if (direction == kVuDataOut) {
            dataOut = length;
            sectors = length / kSectorBytes;
        } else if (direction == kVuDataIn) {
            dataIn = length;
            sectors = length / kSectorBytes;
        }

        AtaArgs sendBlock = VendorArgs(route, korvane::kVendorSendBlock, 1);
        sendBlock.dataOutLength = static_cast<int>(kBlockBytes);
        const std::uint8_t sent = ATA(deviceHandle, reply, sendBlock);
        keeper.RestoreBytes();
        if (sent != kExecutionPass) return sent;

        AtaArgs dataPhase = VendorArgs(route, korvane::kVendorDataPhase, sectors);
        dataPhase.dataOutLength = static_cast<int>(dataOut);
        dataPhase.dataInLength = static_cast<int>(dataIn);
        const std::uint8_t result = ATA(deviceHandle, reply, dataPhase);
        if (result == kExecutionPass) reply.clear();
        return result;
    } catch (...) {
        lastErrorText = GetLastErrorText();
        lastMessage = _MESSAGE_REPLY{"DiskDevice-VU(HANDLE) Exception Error : " + lastErrorText,
                                     kColourError};
        reply.push_back(lastMessage);
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::VU(const std::string& path, ReplyLog& reply, const VuCommandBytes& command,
                            int direction, std::uint32_t length, const DriveRoute& route) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    try {
        // One attempt, no wait and no line: the callers probe drives that may not answer.
        opened = platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    } catch (...) {
        lastMessage = _MESSAGE_REPLY{"DiskDevice-VU Exception Error", kColourError};
        reply.push_back(lastMessage);
        return kExceptionOccur;
    }
    if (opened == INVALID_HANDLE_VALUE) return kOpenDeviceFailed;

    std::uint8_t result = kExceptionOccur;
    try {
        reply.clear();
        result = VU(opened, reply, command, direction, length, route);
    } catch (...) {
        lastMessage = _MESSAGE_REPLY{"DiskDevice-VU(AnsiString) Exception Error", kColourError};
        reply.push_back(lastMessage);
        result = kExceptionOccur;
    }
    platform::CloseHandle(opened);
    return result;
}
