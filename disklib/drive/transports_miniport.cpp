// The SCSI miniport transports: "CMD_IDE " hands the ATA registers to the miniport driver and
// gets them back; "LSILOGIC" wraps the command in a SAT command block for the RAID controller.
// Both requests travel with their data in commandBuffer.
#include <cstddef>
#include <cstring>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/sat_command_block.h"
#include "disklib/drive/transport_steps.h"
#include "platform/ioctl_blocks.h"

using namespace platform;
using transport::Answer;
using transport::Buffers;
using transport::Check;
using transport::Delivery;
using transport::Exchange;
using transport::Test;

namespace {

// Order of tests, after the call, per transport.
// clang-format off
// Also the order of CmdIdeMiniportDma.
constexpr Check kCmdIdeOrder[] = {
    {Test::CallFailed, kMiniportDeviceIoControlFailed},
    {Test::Timeout, kMiniportDeviceIoControlTimeout},
    {Test::StatusError, kMiniportAtaCommandFailed},
    {Test::DataMissing, kMiniportDataMissing},
    {Test::ReadBuffer, kAllocateReadBufferFailed},
    {Test::IdentifyIntegrity, kMiniportDataMissing},
};
// The miniport has no SCSI status row of its own; it shares the direct SCSI pass-through's.
constexpr Check kLsiOrder[] = {
    {Test::CallFailed, kMiniportDeviceIoControlFailed},
    {Test::ScsiStatus, kScsiDirectStatusError},
    {Test::Timeout, kMiniportDeviceIoControlTimeout},
    {Test::ReadBuffer, kAllocateReadBufferFailed},
    {Test::DataMissing, kMiniportDataMissing},
    {Test::IdentifyIntegrity, kMiniportDataMissing},
};
// clang-format on

constexpr std::uint32_t kCmdIdeDataOffset = sizeof(CMD_IDE_REQUEST);
// Measured from the end of the SRB header to the start of the data. The same number serves as
// blockLength and as dataOffset in CmdIdeRequest, so a field added to CMD_IDE_REQUEST moves both
// together with kCmdIdeDataOffset.
constexpr std::uint32_t kCmdIdeBlockLength = kCmdIdeDataOffset - sizeof(SRB_IO_CONTROL);
// This offset and the three after it locate the returned registers in the raw reply bytes, which
// are read in place and not through a CMD_IDE_REQUEST object.
constexpr std::uint32_t kCmdIdeCurrent = offsetof(CMD_IDE_REQUEST, current);
constexpr std::uint32_t kCmdIdePreviousLba = offsetof(CMD_IDE_REQUEST, previousLba);
constexpr std::uint32_t kCmdIdePreviousFeatures = offsetof(CMD_IDE_REQUEST, previousFeatures);
constexpr std::uint32_t kCmdIdePreviousCount = offsetof(CMD_IDE_REQUEST, previousCount);
constexpr std::uint32_t kLsiDataOffset = sizeof(LSI_MINIPORT_REQUEST);
constexpr std::uint32_t kLsiRequestLength = kLsiDataOffset - sizeof(SRB_IO_CONTROL);
constexpr std::uint32_t kLsiSenseSize = sizeof(LSI_MINIPORT_REQUEST::sense);

// The array reference of nine chars admits only literals of eight characters plus the terminator,
// and the copy takes the eight that fill Signature. That is why "CMD_IDE " carries a trailing
// blank: without it the call would not compile. Length counts the bytes after the SRB header, data
// included, so callers must not add the header's own size.
SRB_IO_CONTROL MiniportHeader(const char (&signature)[9], const Exchange& exchange,
                              std::uint32_t controlCode, std::uint32_t length) {
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, signature, sizeof header.Signature);
    header.Timeout = static_cast<std::uint32_t>(exchange.Timeout());
    header.ControlCode = controlCode;
    header.Length = length;
    return header;
}

// Builds the request as a local value from the device's task files. Nothing is written to
// commandBuffer here; RunCmdIde copies the result there and puts the data behind it.
CMD_IDE_REQUEST CmdIdeRequest(const DiskDevice& device, const Exchange& exchange,
                              const DiskDevice::TransportArgs& args) {
    const std::uint32_t n = exchange.DataLength();
    CMD_IDE_REQUEST request{};
    request.header =
        MiniportHeader("CMD_IDE ", exchange, CMD_IDE_MINIPORT_CODE, kCmdIdeBlockLength + n);
    request.blockLength = kCmdIdeBlockLength;
    // A command without data sets neither direction and leaves flags at zero. These two lines
    // assign, while the 48-bit flag is or-ed in, so that flag has to come after them.
    if (exchange.DataOut()) request.flags = CMD_IDE_FLAG_DATA_OUT;
    if (exchange.DataIn()) request.flags = CMD_IDE_FLAG_DATA_IN;
    if (args.lba48) request.flags |= CMD_IDE_FLAG_48BIT;
    // Without a SCSI address the path, target and unit stay zero from the value initialisation.
    if (args.scsiAddress != nullptr) {
        request.pathId = args.scsiAddress->PathId;
        request.targetId = args.scsiAddress->TargetId;
        request.lun = args.scsiAddress->Lun;
    }
    request.dataLength = n;
    // Counted from the end of the SRB header, not from the start of the block:
    // sizeof(SRB_IO_CONTROL) plus this value is kCmdIdeDataOffset, the place where RunCmdIde puts
    // the data.
    request.dataOffset = kCmdIdeBlockLength;
    std::memcpy(request.current, device.taskFile, sizeof request.current);
    // A 48-bit ATA command sends the high-order bytes through the previous registers. For LBA
    // 0x01234567 the current low, mid and high registers hold 0x67, 0x45 and 0x23, and the
    // previous low register holds 0x01. For 28-bit commands the previous fields stay zero.
    if (args.lba48) {
        const std::uint8_t* previous = device.previousTaskFile;
        request.previousLba[0] = previous[kLbaLow];
        request.previousLba[1] = previous[kLbaMid];
        request.previousLba[2] = previous[kLbaHigh];
        request.previousFeatures = previous[kFeatures];
        request.previousCount = previous[kCount];
    }
    return request;
}

// The registers a "CMD_IDE " request returns, as task files.
struct ReturnedRegisters {
    // Seven registers are filled from the reply; whatever lies beyond them stays zero. In
    // previous, only the five registers that have a high-order half are filled.
    std::uint8_t current[kTaskFileSize] = {};
    std::uint8_t previous[kTaskFileSize] = {};
};

// Must run after the call, when the block holds the driver's reply, and needs a block of at least
// sizeof(CMD_IDE_REQUEST) bytes. The previous registers lie in three separate fields of the
// request, so they are put back one by one at their task file index. They are read for 28-bit
// commands too.
ReturnedRegisters ReadCmdIdeRegisters(const std::uint8_t* block) {
    ReturnedRegisters registers;
    std::memcpy(registers.current, block + kCmdIdeCurrent, 7);
    registers.previous[kFeatures] = block[kCmdIdePreviousFeatures];
    registers.previous[kCount] = block[kCmdIdePreviousCount];
    registers.previous[kLbaLow] = block[kCmdIdePreviousLba];
    registers.previous[kLbaMid] = block[kCmdIdePreviousLba + 1];
    registers.previous[kLbaHigh] = block[kCmdIdePreviousLba + 2];
    return registers;
}

// Only the registers the request carries are written; the other bytes of the outputs stay.
void CopyMiniportTaskFiles(const ReturnedRegisters& registers,
                           const DiskDevice::TransportArgs& args) {
    // Either output may be null when the caller does not want it. A non-null one needs room for
    // seven bytes here and five for the previous registers.
    if (args.taskFileOut != nullptr) std::memcpy(args.taskFileOut, registers.current, 7);
    if (args.previousTaskFileOut != nullptr)
        std::memcpy(args.previousTaskFileOut, registers.previous, 5);
}

// CmdIdeMiniport and CmdIdeMiniportDma.
std::uint8_t RunCmdIde(DiskDevice& device, ReplyLog& reply, const DiskDevice::TransportArgs& args,
                       Buffers buffers) {
    Exchange exchange(device, reply, args, buffers);
    std::uint32_t size = 0;
    // Asks for room for the request in front of the data. The size that comes back is the length
    // later given to the IOCTL. A failure here or in PrepareDataOut returns before anything is
    // sent.
    if (const std::uint8_t failure = exchange.PrepareCommandBuffer(kCmdIdeDataOffset, size))
        return failure;
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;

    // Taken only after PrepareCommandBuffer has succeeded, so that the pointer belongs to the
    // buffer prepared for this command.
    std::uint8_t* block = device.commandBuffer;
    const CMD_IDE_REQUEST request = CmdIdeRequest(device, exchange, args);
    std::memcpy(block, &request, sizeof request);
    std::uint8_t* data = block + kCmdIdeDataOffset;
    // The source is the exchange's buffer and not writeBuffer, because with Buffers::Caller the
    // data comes from the caller.
    if (exchange.DataOut()) std::memcpy(data, exchange.DataBuffer(), exchange.DataLength());
    exchange.MarkDataIn(data);
    exchange.DumpSent();

    // One block serves as input and output, so from here on its bytes are the reply; anything
    // needed from the request as sent has to come from elsewhere.
    exchange.Call(IOCTL_SCSI_MINIPORT, block, size);

    // The answer holds pointers into the block rather than values, so Evaluate sees what the
    // driver left there.
    Answer answer;
    answer.dataArea = data;
    answer.delivery = buffers == Buffers::Caller ? Delivery::CallerBuffer : Delivery::DataInBuffer;
    answer.requestSize = size;
    answer.transferred = block + offsetof(CMD_IDE_REQUEST, dataLength);
    // In ATA the command register reads back as the status register, so the status stands in the
    // slot that carried the command.
    answer.status = block + kCmdIdeCurrent + kCommand;
    answer.timeoutLines = true;
    const std::uint8_t result = exchange.Evaluate(kCmdIdeOrder, answer);

    // Needs the outcome of Evaluate, so it cannot move above it. When IDENTIFY DEVICE ends in a
    // status error, its registers are neither returned nor dumped; another command that fails the
    // same test still hands them back, provided the exchange was answered.
    const bool identifyRefused =
        exchange.FailedAt(Test::StatusError) && exchange.Command() == kIdentifyDevice;
    if (exchange.Answered() && !identifyRefused) {
        const ReturnedRegisters registers = ReadCmdIdeRegisters(block);
        CopyMiniportTaskFiles(registers, args);
        exchange.DumpTaskFiles(registers.previous, registers.current, true);
    }
    return result;
}

}  // namespace

std::uint8_t DiskDevice::CmdIdeMiniport(ReplyLog& reply, const TransportArgs& args) {
    return RunCmdIde(*this, reply, args, Buffers::Device);
}

// Differs from CmdIdeMiniport in working on the caller's buffer. A null buffer is refused before
// an Exchange exists, so the reply log and the device stay untouched.
std::uint8_t DiskDevice::CmdIdeMiniportDma(ReplyLog& reply, const TransportArgs& args) {
    if (args.callerBuffer == nullptr) return kAllocateBufferFailed;
    return RunCmdIde(*this, reply, args, Buffers::Caller);
}

// Follows the same steps as RunCmdIde, but the result is judged by SCSI status and sense data
// instead of an ATA status register.
std::uint8_t DiskDevice::LsiMiniport(ReplyLog& reply, const TransportArgs& args) {
    Exchange exchange(*this, reply, args, Buffers::Device);
    const std::uint32_t n = exchange.DataLength();
    std::uint32_t size = 0;
    if (const std::uint8_t failure = exchange.PrepareCommandBuffer(kLsiDataOffset, size))
        return failure;
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;

    std::uint8_t* block = commandBuffer;
    const SatCommandBlock cdb = BuildSatCommandBlock(taskFile, previousTaskFile, args.lba48,
                                                     args.satProtocol, args.direction);
    LSI_MINIPORT_REQUEST request{};
    // The control code is 0 here, so the signature is what tells this request apart. The length is
    // again everything behind the SRB header, data included.
    request.header = MiniportHeader("LSILOGIC", exchange, 0, kLsiRequestLength + n);
    request.constant4 = 4;
    request.constant32 = 32;
    if (args.scsiAddress != nullptr) {
        request.portNumber = args.scsiAddress->PortNumber;
        request.lun = args.scsiAddress->Lun;
    }
    request.cdbLength = cdb.length;
    // Without data neither line applies and direction keeps its zero.
    if (exchange.DataIn()) request.direction = LSI_DIRECTION_IN;
    if (exchange.DataOut()) request.direction = LSI_DIRECTION_OUT;
    // This field has 16 bits, so the timeout must not exceed 65535; the SRB header carries the
    // same value in 32 bits.
    request.timeout = static_cast<std::uint16_t>(exchange.Timeout());
    request.dataLength = n;
    // Points at the sense array inside the block, not at the one in the local request, which the
    // driver never sees. The block must therefore stay where it is until the call returns.
    request.senseAddress = AddressLow32(block + offsetof(LSI_MINIPORT_REQUEST, sense));
    // Copies the whole fixed-size field, unused tail included; cdbLength says how many of the
    // bytes count.
    std::memcpy(request.cdb, cdb.bytes, sizeof request.cdb);
    std::memcpy(block, &request, sizeof request);
    std::uint8_t* data = block + kLsiDataOffset;
    if (exchange.DataOut()) std::memcpy(data, writeBuffer, n);
    exchange.MarkDataIn(data);
    exchange.DumpSent();

    exchange.Call(IOCTL_SCSI_MINIPORT, block, size);

    Answer answer;
    answer.dataArea = data;
    answer.delivery = Delivery::DataInBuffer;
    // These pointers also refer to the block after the call. No ATA status is set, and kLsiOrder
    // has no StatusError test that would need one.
    answer.scsiStatus = block + offsetof(LSI_MINIPORT_REQUEST, scsiStatus);
    answer.sense = block + offsetof(LSI_MINIPORT_REQUEST, sense);
    answer.senseArea = kLsiSenseSize;
    answer.transferred = block + offsetof(LSI_MINIPORT_REQUEST, dataLength);
    const std::uint8_t result = exchange.Evaluate(kLsiOrder, answer);

    // No registers come back through a SAT command: the ones sent stand for them.
    if (exchange.Answered()) {
        exchange.ReturnTaskFiles(taskFile, previousTaskFile);
        exchange.DumpTaskFiles(previousTaskFile, taskFile, true);
    }
    return result;
}
