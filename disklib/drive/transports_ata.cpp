// The transports that hand the ATA registers to the driver as they are: the IDE pass-through,
// the ATA pass-through in its buffered and direct forms, and the DMA variants of the latter two
// that the chunked transfers use on the caller's buffer.
#include <cstddef>
#include <cstring>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/transport_steps.h"
#include "platform/ioctl_blocks.h"

using namespace platform;
using transport::Answer;
using transport::Buffers;
using transport::Check;
using transport::Delivery;
using transport::Exchange;
using transport::IdentifyRule;
using transport::Test;

namespace {

// Order of tests, after the call, per transport.
// clang-format off
constexpr Check kIdeOrder[] = {
    {Test::CallFailed, kIdeDeviceIoControlFailed},
    {Test::StatusError, kIdeAtaCommandFailed},
    {Test::DataMissing, kIdeDataMissing},
    {Test::ReadBuffer, kAllocateReadBufferFailed},
    {Test::IdentifyIntegrity, kIdeDataMissing},
};
// Also the order of AtaPassThroughDma.
constexpr Check kAtaBufferedOrder[] = {
    {Test::CallFailed, kAtaDeviceIoControlFailed},
    {Test::Timeout, kAtaDeviceIoControlTimeout},
    {Test::StatusError, kAtaAtaCommandFailed},
    {Test::DataMissing, kAtaDataMissing},
    {Test::ReadBuffer, kAllocateReadBufferFailed},
    {Test::IdentifyIntegrity, kAtaDataMissing},
};
// Also the order of AtaPassThroughDirectDma.
constexpr Check kAtaDirectOrder[] = {
    {Test::CallFailed, kAtaDirectDeviceIoControlFailed},
    {Test::Timeout, kAtaDirectDeviceIoControlTimeout},
    {Test::StatusError, kAtaDirectAtaCommandFailed},
    {Test::DataMissing, kAtaDirectDataMissing},
    {Test::IdentifyIntegrity, kAtaDirectDataMissing},
};
// clang-format on

constexpr std::uint32_t kIdeMaxData = 512;
// The driver writes its answer over the request in the same block, so the returned registers lie
// at the offsets the sent ones had.
constexpr std::size_t kAtaPreviousOffset = offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile);
constexpr std::size_t kAtaCurrentOffset = offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile);

enum class AtaForm { Buffered, Direct };

// DRDY is asked for only in the direct form and only together with a data direction; a command
// without data starts from 0 and can gain just the 48-bit and DMA flags.
std::uint16_t AtaFlags(const Exchange& exchange, AtaForm form, bool lba48) {
    const std::uint16_t ready = form == AtaForm::Direct ? ATA_FLAGS_DRDY_REQUIRED : 0;
    std::uint16_t flags = 0;
    if (exchange.DataIn()) flags = ready | ATA_FLAGS_DATA_IN;
    if (exchange.DataOut()) flags = ready | ATA_FLAGS_DATA_OUT;
    if (lba48) flags |= ATA_FLAGS_48BIT_COMMAND;
    if (transport::IsDmaCommand(exchange.Command())) flags |= ATA_FLAGS_USE_DMA;
    return flags;
}

// dataField has two meanings: in the buffered form the distance from the block's start to the
// data, in the direct form the low 32 bits of the data's address, or 0 without data. The previous
// registers are copied even when lba48 is false; fields not set here are zero.
ATA_PASS_THROUGH_EX AtaHeader(const DiskDevice& device, const Exchange& exchange, AtaForm form,
                              bool lba48, std::uint32_t dataField) {
    ATA_PASS_THROUGH_EX header{};
    header.Length = sizeof(ATA_PASS_THROUGH_EX);
    header.AtaFlags = AtaFlags(exchange, form, lba48);
    header.DataTransferLength = exchange.DataLength();
    header.TimeOutValue = static_cast<std::uint32_t>(exchange.Timeout());
    header.DataBufferOffset = dataField;
    std::memcpy(header.PreviousTaskFile, device.previousTaskFile, kTaskFileSize);
    std::memcpy(header.CurrentTaskFile, device.taskFile, kTaskFileSize);
    return header;
}

// The dumps of the transports that log only a failed command.
void DumpFailure(const Exchange& exchange, const std::uint8_t* returnedPrevious,
                 const std::uint8_t* returnedCurrent, bool sentDump) {
    if (sentDump) exchange.DumpSent();
    // Unless the driver completed the call, the block cannot be taken to hold returned registers:
    // it was filled with the ones sent.
    if (exchange.Answered()) exchange.DumpTaskFiles(returnedPrevious, returnedCurrent, true);
}

// AtaPassThrough and AtaPassThroughDma: block and data travel together in commandBuffer.
std::uint8_t RunAtaBuffered(DiskDevice& device, ReplyLog& reply,
                            const DiskDevice::TransportArgs& args, Buffers buffers) {
    Exchange exchange(device, reply, args, buffers);
    std::uint32_t size = 0;
    if (const std::uint8_t failure = exchange.PrepareCommandBuffer(kAtaBufferedDataOffset, size))
        return failure;
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;

    std::uint8_t* block = device.commandBuffer;
    const ATA_PASS_THROUGH_EX header =
        AtaHeader(device, exchange, AtaForm::Buffered, args.lba48, kAtaBufferedDataOffset);
    std::memcpy(block, &header, sizeof header);
    std::uint8_t* data = block + kAtaBufferedDataOffset;
    if (exchange.DataOut()) std::memcpy(data, exchange.DataBuffer(), exchange.DataLength());
    // Does nothing for data out, so the bytes just copied in stay as they are.
    exchange.MarkDataIn(data);

    exchange.Call(IOCTL_ATA_PASS_THROUGH, block, size);

    Answer answer;
    answer.dataArea = data;
    answer.delivery = buffers == Buffers::Caller ? Delivery::CallerBuffer : Delivery::DataInBuffer;
    // Block and data come back as one piece: a 512-byte read must report kAtaBufferedDataOffset +
    // 512 bytes, or DataMissing fails it.
    answer.requestSize = size;
    // This field held the length asked for and after the call holds the length moved, so
    // ShortTransfer compares it with the length in args, not with the block.
    answer.transferred = block + offsetof(ATA_PASS_THROUGH_EX, DataTransferLength);
    answer.status = block + kAtaCurrentOffset + kCommand;
    answer.identifyExempt = true;
    answer.identifyRule = IdentifyRule::SignatureOrNoError;
    const std::uint8_t result = exchange.Evaluate(kAtaBufferedOrder, answer);

    const std::uint8_t* returnedPrevious = block + kAtaPreviousOffset;
    const std::uint8_t* returnedCurrent = block + kAtaCurrentOffset;
    // Done whatever the result, so a caller also gets the registers of a command the drive ended
    // with ERR. After a failed call the output arrays stay untouched.
    if (exchange.Answered()) exchange.ReturnTaskFiles(returnedCurrent, returnedPrevious);
    if (result != kExecutionPass) {
        // In the caller-buffer form, an IDENTIFY block that arrived but failed its integrity check
        // logs only the returned registers; every other failure logs the sent ones too.
        const bool sentDump =
            buffers == Buffers::Device || !exchange.FailedAt(Test::IdentifyIntegrity);
        DumpFailure(exchange, returnedPrevious, returnedCurrent, sentDump);
    }
    return result;
}

// AtaPassThroughDirect and AtaPassThroughDirectDma: the block is the device's, the data stays
// where it is and travels beside the block.
std::uint8_t RunAtaDirect(DiskDevice& device, ReplyLog& reply,
                          const DiskDevice::TransportArgs& args, Buffers buffers) {
    Exchange exchange(device, reply, args, buffers);
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;
    // The driver writes straight into the read buffer, so it has to be large enough before the
    // call, and kAtaDirectOrder can do without a ReadBuffer test. The caller's buffer is used at
    // the size given.
    if (buffers == Buffers::Device) {
        if (const std::uint8_t failure = exchange.PrepareReadBuffer()) return failure;
    }

    std::uint8_t* data = exchange.DataBuffer();
    ATA_PASS_THROUGH_EX& block = device.ataDirectBlock;
    block = AtaHeader(device, exchange, AtaForm::Direct, args.lba48,
                      data != nullptr ? AddressLow32(data) : 0);
    exchange.MarkDataIn(data);
    // The device form logs both sides of every command, so this dump comes before the call; the
    // caller form logs only failures, further down.
    if (buffers == Buffers::Device) exchange.DumpSent();

    // The block carries only the low 32 bits of the address; the full pointer and the buffer's
    // capacity go beside it.
    exchange.Call(IOCTL_ATA_PASS_THROUGH_DIRECT, &block, sizeof block, data,
                  exchange.DataBufferCapacity());

    Answer answer;
    answer.dataArea = data;
    // Only the block is counted here, whatever the data length, since the data does not pass
    // through it. The delivery stays InPlace, so nothing is copied.
    answer.requestSize = sizeof block;
    answer.transferred = reinterpret_cast<const std::uint8_t*>(&block.DataTransferLength);
    answer.status = &block.CurrentTaskFile[kCommand];
    answer.identifyExempt = true;
    answer.identifyRule = IdentifyRule::SignatureOrNoError;
    const std::uint8_t result = exchange.Evaluate(kAtaDirectOrder, answer);

    if (exchange.Answered())
        exchange.ReturnTaskFiles(block.CurrentTaskFile, block.PreviousTaskFile);
    if (buffers == Buffers::Device) {
        if (exchange.Answered())
            exchange.DumpTaskFiles(block.PreviousTaskFile, block.CurrentTaskFile, true);
    } else if (result != kExecutionPass) {
        DumpFailure(exchange, block.PreviousTaskFile, block.CurrentTaskFile,
                    !exchange.FailedAt(Test::IdentifyIntegrity));
    }
    return result;
}

}  // namespace

std::uint8_t DiskDevice::IdePassThrough(ReplyLog& reply, const TransportArgs& args) {
    // A read over 512 bytes is refused without a log line, before any buffer is touched; 512
    // itself passes.
    if (args.direction == TransferDirection::In && args.length > kIdeMaxData)
        return kIdePassThroughCommandFailed;
    // The block has no room for data out: such a command would reach the drive without its
    // data, so it is refused before anything is sent.
    if (args.direction == TransferDirection::Out && args.length > 0) {
        AppendReply(reply, ResultCodeTable[kIdeNoSupportDataOut].message, kColourError);
        return kIdeNoSupportDataOut;
    }

    Exchange exchange(*this, reply, args, Buffers::Device);
    std::uint32_t size = 0;
    if (const std::uint8_t failure = exchange.PrepareCommandBuffer(kIdeBlockHeaderSize, size))
        return failure;

    std::uint8_t* block = commandBuffer;
    IDEREGS_BLOCK header{};
    std::memcpy(header.registers, taskFile, kTaskFileSize);
    header.dataBufferSize = exchange.DataLength();
    std::memcpy(block, &header, sizeof header);
    std::uint8_t* data = block + kIdeBlockHeaderSize;
    exchange.MarkDataIn(data);
    DumpIdeRegisters(taskFile, false, reply);

    // The timeout argument has no effect here: neither the header built above nor kIdeOrder uses
    // it.
    exchange.CallUntimed(IOCTL_IDE_PASS_THROUGH, block, size);

    Answer answer;
    answer.dataArea = data;
    answer.delivery = Delivery::DataInBuffer;
    answer.requestSize = size;
    // The registers are at the start of this block, so the command slot holds the returned status.
    // No transferred length is set, which leaves the byte count and the marker to show missing
    // data.
    answer.status = block + kCommand;
    answer.identifyExempt = true;
    answer.identifyRule = IdentifyRule::SignatureOrNoError;
    const std::uint8_t result = exchange.Evaluate(kIdeOrder, answer);

    if (exchange.Answered()) {
        // Only the current registers come back on this interface.
        if (args.taskFileOut != nullptr) std::memcpy(args.taskFileOut, block, kTaskFileSize);
        DumpIdeRegisters(block, true, reply);
    }
    return result;
}

std::uint8_t DiskDevice::AtaPassThrough(ReplyLog& reply, const TransportArgs& args) {
    return RunAtaBuffered(*this, reply, args, Buffers::Device);
}

std::uint8_t DiskDevice::AtaPassThroughDirect(ReplyLog& reply, const TransportArgs& args) {
    return RunAtaDirect(*this, reply, args, Buffers::Device);
}

std::uint8_t DiskDevice::AtaPassThroughDma(ReplyLog& reply, const TransportArgs& args) {
    // Refused even for a command without data, before anything is filled or sent: further on the
    // caller's buffer is filled and copied with no null test.
    if (args.callerBuffer == nullptr) return kAllocateBufferFailed;
    return RunAtaBuffered(*this, reply, args, Buffers::Caller);
}

std::uint8_t DiskDevice::AtaPassThroughDirectDma(ReplyLog& reply, const TransportArgs& args) {
    // The same guard as in AtaPassThroughDma; here the driver works on the caller's buffer
    // directly, so it must stay valid until the call returns.
    if (args.callerBuffer == nullptr) return kAllocateBufferFailed;
    return RunAtaDirect(*this, reply, args, Buffers::Caller);
}
