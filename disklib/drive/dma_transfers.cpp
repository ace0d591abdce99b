// READ/WRITE DMA task files and the chunked transfers of the media tests, which move data
// straight between the drive and the caller's buffer, in commands no larger than the device takes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "disklib/drive/disk_device.h"

namespace {

// Sizes in bytes, not sectors: 65,536 and 256 sectors of 512 bytes. A count register pair or
// single register that reads 0 stands for these maxima, so a full chunk is legal although its
// count is written as 0.
constexpr std::uint32_t kChunkBytes48 = 33554432;  // 65,536 sectors: count 0
constexpr std::uint32_t kChunkBytes28 = 131072;    // 256 sectors: count 0
constexpr std::int64_t kLastLba28 = 0x0FFFFFFF;
constexpr std::int64_t kLastLba48 = 0xFFFFFFFFFFFF;

// One transport call of the device per value; RunChunks picks the value once and keeps it for all
// chunks of a transfer.
enum class DmaRoute { CmdIdeMiniport, AtaPassThrough, AtaPassThroughDirect };

// The order of the tests is the priority: with both flags set the miniport route wins, and the
// direct route is what remains when neither is.
DmaRoute ChooseDmaRoute(int scsiFlag, std::uint8_t bufferedFlag) {
    if (scsiFlag) return DmaRoute::CmdIdeMiniport;
    if (bufferedFlag) return DmaRoute::AtaPassThrough;
    return DmaRoute::AtaPassThroughDirect;
}

// Bytes per command: the most one READ/WRITE DMA (EXT) count addresses, and no more than the
// device's queue takes (`limit`, 0 for none), in whole sectors.
std::uint32_t ChunkBytes(bool lba48, std::uint32_t limit) {
    // Rounds the device limit down to whole sectors: a limit of 1,000,000 bytes gives 1,953
    // sectors, or 999,936 bytes. The floor of one sector matters for limits below 512, where the
    // division gives 0 and the loop in RunChunks would never advance.
    const std::uint32_t ataChunk = lba48 ? kChunkBytes48 : kChunkBytes28;
    if (limit == 0 || limit >= ataChunk) return ataChunk;
    return std::max(kSectorBytes, limit / kSectorBytes * kSectorBytes);
}

// The step after each chunk belongs to the legacy-port path, which is not provided: it fails.
std::uint8_t PostChunkStep() {
    return kExecutionFail;
}

// The arguments that reads and writes share, so that one loop serves both. The pointers are
// borrowed and must stay valid until RunChunks returns.
struct ChunkedTransfer {
    bool read = true;
    int fillRandomSector = 0;
    bool fua = false;
    const platform::SCSI_ADDRESS* scsiAddress = nullptr;
    int scsiFlag = 0;
    int postChunkStep = 0;
    int timeoutSeconds = 0;
    bool lba48 = false;
    std::uint8_t bufferedFlag = 0;
    std::uint32_t byteCount = 0;
    std::int64_t byteOffset = 0;
    std::uint8_t* buffer = nullptr;
    std::uint8_t* taskFileOut = nullptr;
    std::uint8_t* previousTaskFileOut = nullptr;
};

// The refusal text for a range the DMA task files cannot address, or empty. A 28-bit task file
// keeps only LBA bits 0-27 and a 48-bit one bits 0-47: a sector beyond them would wrap to the
// start of the disk, where its partition table lies.
std::string RangeRefusal(const ChunkedTransfer& transfer) {
    if (transfer.byteCount % kSectorBytes != 0)
        return "Parameter Error - Byte Count Not A Multiple Of 512";
    const std::int64_t lastLba = transfer.lba48 ? kLastLba48 : kLastLba28;
    const char* text = transfer.lba48 ? "Parameter Error - Lba Out Of 48-bit Range"
                                      : "Parameter Error - Lba Out Of 28-bit Range";
    if (transfer.byteOffset < 0) return text;
    const std::int64_t firstLba = transfer.byteOffset / kSectorBytes;
    const std::int64_t sectors = transfer.byteCount / kSectorBytes;
    // The first test keeps the subtraction from going negative, and the second compares the last
    // sector touched. With 28 bits, one sector at LBA 0x0FFFFFFF passes, while two there are
    // refused because 1 > 0.
    if (firstLba > lastLba || sectors - 1 > lastLba - firstLba) return text;
    return {};
}

// Checks the whole range before the first command goes out, so a transfer that ends beyond the
// addressable sectors is refused outright and not left half written.
std::uint8_t RunChunks(DiskDevice& device, HANDLE handle, ReplyLog& reply,
                       const ChunkedTransfer& transfer) {
    // Nothing to move: no command is sent and nothing has passed.
    if (transfer.byteCount == 0) return kExecutionFail;
    const std::string refusal = RangeRefusal(transfer);
    if (!refusal.empty()) {
        AppendReply(reply, refusal, kColourError);
        return kCommandSyntaxError;
    }

    // The device is asked for its limit only when the transfer exceeds the threshold; otherwise 0
    // leaves just the ATA maximum to split it.
    const std::uint32_t limit =
        transfer.byteCount > kTransferEveryQueueTakes ? device.MaximumTransferLength(handle) : 0;
    const std::uint32_t chunkBytes = ChunkBytes(transfer.lba48, limit);
    const DmaRoute route = ChooseDmaRoute(transfer.scsiFlag, transfer.bufferedFlag);
    HiTimer timer;

    // The offset is 64-bit because byteCount can come close to 4 GiB: the last step may then reach
    // 4,294,967,296, which would wrap to 0 in 32 bits and start over. As an example, 307,200 bytes
    // in 28-bit mode without a lower device limit go out as 256, 256 and 88 sectors.
    for (std::uint64_t start = 0; start < transfer.byteCount; start += chunkBytes) {
        const auto bytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(chunkBytes, transfer.byteCount - start));
        // A whole ATA chunk's count (65,536 or 256 sectors) lands in the registers as 0.
        device.BuildDmaTaskFile(static_cast<int>(bytes / kSectorBytes), transfer.lba48,
                                transfer.fua, transfer.read,
                                transfer.byteOffset + static_cast<std::int64_t>(start));

        DiskDevice::TransportArgs args;
        args.handle = handle;
        args.fillRandomSector = transfer.read ? 0 : transfer.fillRandomSector;
        args.timeoutSeconds = transfer.timeoutSeconds < 1 ? 60 : transfer.timeoutSeconds;
        args.lba48 = transfer.lba48;
        args.direction = transfer.read ? TransferDirection::In : TransferDirection::Out;
        args.length = bytes;
        args.satProtocol = 6;
        args.scsiAddress = transfer.scsiAddress;
        args.taskFileOut = transfer.taskFileOut;
        args.previousTaskFileOut = transfer.previousTaskFileOut;
        // A null buffer stays null for later chunks too; adding the offset to it would yield a
        // pointer that looks valid.
        args.callerBuffer = transfer.buffer ? transfer.buffer + start : nullptr;
        // The same timer object is handed to every chunk's command.
        args.timer = &timer;

        // Starts as a failure, so a route without a case below could not be reported as passed.
        std::uint8_t result = kExecutionFail;
        switch (route) {
            case DmaRoute::CmdIdeMiniport:
                result = device.CmdIdeMiniportDma(reply, args);
                break;
            case DmaRoute::AtaPassThrough:
                result = device.AtaPassThroughDma(reply, args);
                break;
            case DmaRoute::AtaPassThroughDirect:
                result = device.AtaPassThroughDirectDma(reply, args);
                break;
        }
        // The first failure ends the transfer. Chunks before it have already been moved, and the
        // result does not tell how many.
        if (result != kExecutionPass) return result;

        // The miniport route skips this step. On the other two a nonzero flag ends the transfer
        // with a failure after its first chunk, even though that chunk's command passed.
        if (transfer.postChunkStep && route != DmaRoute::CmdIdeMiniport) {
            result = PostChunkStep();
            if (result != kExecutionPass) return result;
        }
    }
    return kExecutionPass;
}

}  // namespace

// Leaves the registers in the device's own taskFile and previousTaskFile; TransportArgs does not
// carry them. RunChunks therefore rebuilds them before each command, with that chunk's count and
// offset.
void DiskDevice::BuildDmaTaskFile(int sectorCount, bool lba48, bool fua, bool read,
                                  std::int64_t byteOffset) {
    using namespace platform;
    // The 28-bit branch writes nothing to previousTaskFile, so without this clearing the high
    // bytes of an earlier 48-bit command would remain there.
    for (int i = 0; i < kTaskFileSize; ++i) taskFile[i] = previousTaskFile[i] = 0;
    const std::uint64_t lba = static_cast<std::uint64_t>(byteOffset / kSectorBytes);
    auto byteOf = [lba](int shift) { return static_cast<std::uint8_t>((lba >> shift) & 0xFF); };

    if (lba48) {
        // FUA changes the opcode only for 48-bit writes; the 28-bit branch ignores it, which is
        // why WriteFileATA forces lba48 when fua is set.
        taskFile[kCommand] = read ? 0x25 : (fua ? 0x3D : 0x35);
        // The previous registers take the high halves. A count of 1,000 (0x3E8) puts 0x03 here and
        // 0xE8 in taskFile; LBA 0x123456789A puts 0x34, 0x12 and 0x00 here and 0x9A, 0x78 and 0x56
        // there.
        previousTaskFile[kCount] = static_cast<std::uint8_t>((sectorCount >> 8) & 0xFF);
        previousTaskFile[kLbaLow] = byteOf(24);
        previousTaskFile[kLbaMid] = byteOf(32);
        previousTaskFile[kLbaHigh] = byteOf(40);
        taskFile[kDevice] = 0x40;
    } else {
        taskFile[kCommand] = read ? 0xC8 : 0xCA;
        // In 28-bit mode LBA bits 24-27 share the device register with the LBA mode bit: LBA
        // 0x0ABCDEF1 gives 0x4A here and 0xF1, 0xDE and 0xBC in the low, mid and high registers.
        taskFile[kDevice] = static_cast<std::uint8_t>(0x40 | ((lba >> 24) & 0x0F));
    }
    taskFile[kFeatures] = 0;
    taskFile[kCount] = static_cast<std::uint8_t>(sectorCount & 0xFF);
    taskFile[kLbaLow] = byteOf(0);
    taskFile[kLbaMid] = byteOf(8);
    taskFile[kLbaHigh] = byteOf(16);
}

// Only fills in the transfer and runs it. The master and port arguments are ignored, and fua and
// fillRandomSector keep their defaults, as they concern writes.
std::uint8_t DiskDevice::ReadFileATA(HANDLE deviceHandle, ReplyLog& reply,
                                     const platform::SCSI_ADDRESS* scsiAddress, int scsiFlag,
                                     int postChunkStep, int timeoutSeconds, std::uint8_t lba48,
                                     std::uint8_t bufferedFlag, std::uint32_t byteCount,
                                     std::int64_t byteOffset, std::uint8_t* buffer,
                                     std::uint8_t /*isMaster*/, int /*controlPort*/,
                                     int /*commandPort*/, std::uint8_t* taskFileOut,
                                     std::uint8_t* previousTaskFileOut) {
    ChunkedTransfer transfer;
    transfer.read = true;
    transfer.scsiAddress = scsiAddress;
    transfer.scsiFlag = scsiFlag;
    transfer.postChunkStep = postChunkStep;
    transfer.timeoutSeconds = timeoutSeconds;
    transfer.lba48 = lba48 != 0;
    transfer.bufferedFlag = bufferedFlag;
    transfer.byteCount = byteCount;
    transfer.byteOffset = byteOffset;
    transfer.buffer = buffer;
    transfer.taskFileOut = taskFileOut;
    transfer.previousTaskFileOut = previousTaskFileOut;
    return RunChunks(*this, deviceHandle, reply, transfer);
}

// The write counterpart of ReadFileATA. A nonzero fua also brings the 48-bit limits with it:
// chunks of up to 32 MiB and the wider LBA range, even if the caller passed lba48 as 0.
std::uint8_t DiskDevice::WriteFileATA(
    HANDLE deviceHandle, ReplyLog& reply, int fillRandomSector,
    const platform::SCSI_ADDRESS* scsiAddress, int scsiFlag, std::uint8_t fua, int postChunkStep,
    int timeoutSeconds, std::uint8_t lba48, std::uint8_t bufferedFlag, std::uint32_t byteCount,
    std::int64_t byteOffset, std::uint8_t* buffer, std::uint8_t /*isMaster*/, int /*controlPort*/,
    int /*commandPort*/, std::uint8_t* taskFileOut, std::uint8_t* previousTaskFileOut) {
    ChunkedTransfer transfer;
    transfer.read = false;
    transfer.fillRandomSector = fillRandomSector;
    transfer.fua = fua != 0;
    transfer.scsiAddress = scsiAddress;
    transfer.scsiFlag = scsiFlag;
    transfer.postChunkStep = postChunkStep;
    transfer.timeoutSeconds = timeoutSeconds;
    // WRITE DMA FUA exists only as a 48-bit command.
    transfer.lba48 = lba48 != 0 || transfer.fua;
    transfer.bufferedFlag = bufferedFlag;
    transfer.byteCount = byteCount;
    transfer.byteOffset = byteOffset;
    transfer.buffer = buffer;
    transfer.taskFileOut = taskFileOut;
    transfer.previousTaskFileOut = previousTaskFileOut;
    return RunChunks(*this, deviceHandle, reply, transfer);
}
