// The SAT transports through SCSI pass-through, buffered and direct: the ATA command travels
// as an ATA PASS-THROUGH command block and no registers come back, so the registers sent stand
// for the answer in the dumps and the returned task files.
#include <cstddef>
#include <cstring>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/sat_command_block.h"
#include "disklib/drive/scsi_sense_lines.h"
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
constexpr Check kScsiBufferedOrder[] = {
    {Test::CallFailed, kScsiDeviceIoControlFailed},
    {Test::ScsiStatus, kScsiStatusError},
    {Test::Timeout, kScsiDeviceIoControlTimeout},
    {Test::DataMissing, kScsiDataMissing},
    {Test::IdentifyIntegrity, kScsiDataMissing},
};
// Same tests in the same order as the buffered table; only the result codes differ. Neither table
// tests the read buffer, because both transports prepare it before the call.
constexpr Check kScsiDirectOrder[] = {
    {Test::CallFailed, kScsiDirectDeviceIoControlFailed},
    {Test::ScsiStatus, kScsiDirectStatusError},
    {Test::Timeout, kScsiDirectDeviceIoControlTimeout},
    {Test::DataMissing, kScsiDirectDataMissing},
    {Test::IdentifyIntegrity, kScsiDirectDataMissing},
};
// clang-format on

constexpr std::uint32_t kScsiStatusOffset = offsetof(SCSI_PASS_THROUGH, ScsiStatus);
// The figure in the text has to agree with kScsiBufferedDataSize, the limit both transports
// compare against.
constexpr const char* kTooLongText = "Data length bigger than 16K";

// A command that moves no data is neither in nor out and must say so with the third value.
std::uint8_t ScsiDataDirection(const Exchange& exchange) {
    if (exchange.DataIn()) return SCSI_IOCTL_DATA_IN;
    if (exchange.DataOut()) return SCSI_IOCTL_DATA_OUT;
    return SCSI_IOCTL_DATA_UNSPECIFIED;
}

// Serves both transports. The meaning of dataField depends on the caller: the buffered one passes
// the offset of the data within its block, the direct one passes the low 32 bits of the data's
// address, or 0 without data.
SCSI_PASS_THROUGH ScsiHeader(const DiskDevice& device, const Exchange& exchange,
                             const DiskDevice::TransportArgs& args, std::uint32_t dataField) {
    const SatCommandBlock cdb = BuildSatCommandBlock(device.taskFile, device.previousTaskFile,
                                                     args.lba48, args.satProtocol, args.direction);
    SCSI_PASS_THROUGH header{};
    header.Length = sizeof(SCSI_PASS_THROUGH);
    header.CdbLength = cdb.length;
    header.SenseInfoLength = kScsiSenseSize;
    header.DataIn = ScsiDataDirection(exchange);
    header.DataTransferLength = exchange.DataLength();
    header.TimeOutValue = static_cast<std::uint32_t>(exchange.Timeout());
    header.DataBufferOffset = dataField;
    // Counted from the start of the block. ScsiAnswer looks for the sense bytes at this same
    // offset, so the two must change together.
    header.SenseInfoOffset = kScsiSenseOffset;
    std::memcpy(header.Cdb, cdb.bytes, sizeof header.Cdb);
    return header;
}

// Collects pointers into the block and copies nothing. It may be called before or after the IOCTL,
// but the values behind the pointers are an answer only afterwards.
Answer ScsiAnswer(std::uint8_t* block, std::uint8_t* data, Delivery delivery) {
    Answer answer;
    answer.dataArea = data;
    answer.delivery = delivery;
    answer.scsiStatus = block + kScsiStatusOffset;
    answer.sense = block + kScsiSenseOffset;
    answer.senseArea = kScsiSenseSize;
    answer.transferred = block + offsetof(SCSI_PASS_THROUGH, DataTransferLength);
    return answer;
}

// The registers sent are all the answer a SAT command gives.
void ReturnSentRegisters(const DiskDevice& device, const Exchange& exchange) {
    exchange.ReturnTaskFiles(device.taskFile, device.previousTaskFile);
    exchange.DumpTaskFiles(device.previousTaskFile, device.taskFile, true);
}

}  // namespace

std::uint8_t DiskDevice::ScsiPassThrough(ReplyLog& reply, const TransportArgs& args) {
    // Applies to both directions, since the data has to fit inside the fixed block. With a limit
    // of 16 KiB, 16384 bytes pass and 16385 are refused, before any buffer is prepared.
    if (args.length > kScsiBufferedDataSize) {
        AppendReply(reply, kTooLongText, kColourError);
        return kScsiPassThroughCommandFailed;
    }
    Exchange exchange(*this, reply, args, Buffers::Device);
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;
    // Getting the read buffer first means that a failed allocation stops the command before the
    // drive has seen it.
    if (const std::uint8_t failure = exchange.PrepareReadBuffer()) return failure;

    std::uint8_t* block = scsiBufferedBlock;
    // The block is a member reused by each command. Clearing it keeps the status and sense bytes
    // of an earlier command from being taken for this one's.
    std::memset(block, 0, kScsiBufferedBlockSize);
    const SCSI_PASS_THROUGH header = ScsiHeader(*this, exchange, args, kScsiBufferedDataOffset);
    std::memcpy(block, &header, sizeof header);
    std::uint8_t* data = block + kScsiBufferedDataOffset;
    if (exchange.DataOut()) std::memcpy(data, writeBuffer, exchange.DataLength());
    exchange.MarkDataIn(data);
    exchange.DumpSent();

    // The full block is passed whatever the data length; the header's DataTransferLength states
    // how much of it is used.
    exchange.Call(IOCTL_SCSI_PASS_THROUGH, block, kScsiBufferedBlockSize);

    const std::uint8_t result =
        exchange.Evaluate(kScsiBufferedOrder, ScsiAnswer(block, data, Delivery::DataInBuffer));
    if (exchange.Answered()) ReturnSentRegisters(*this, exchange);
    return result;
}

std::uint8_t DiskDevice::ScsiPassThroughDirect(ReplyLog& reply, const TransportArgs& args) {
    // The driver moves at most 16 KiB out through this block; a longer write would reach the
    // drive short of the length its command block asks for, so it is refused before sending.
    if (args.direction == TransferDirection::Out && args.length > kScsiBufferedDataSize) {
        AppendReply(reply, kTooLongText, kColourError);
        return kScsiPassThroughCommandFailed;
    }
    Exchange exchange(*this, reply, args, Buffers::Device);
    if (const std::uint8_t failure = exchange.PrepareDataOut()) return failure;
    if (const std::uint8_t failure = exchange.PrepareReadBuffer()) return failure;

    std::uint8_t* block = scsiDirectBlock;
    // Fetched after both prepare steps, so it is the buffer they made ready. It may be null, in
    // which case the header gets address 0.
    std::uint8_t* data = exchange.DataBuffer();
    std::memset(block, 0, kScsiDirectBlockSize);
    const SCSI_PASS_THROUGH header =
        ScsiHeader(*this, exchange, args, data != nullptr ? AddressLow32(data) : 0);
    std::memcpy(block, &header, sizeof header);
    exchange.MarkDataIn(data);
    exchange.DumpSent();

    // The block holds only the address of the data, so the buffer and its capacity are handed to
    // Call separately.
    exchange.Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, block, kScsiDirectBlockSize, data,
                  exchange.DataBufferCapacity());

    // The driver is given the address of the data buffer itself, so the data is already in place
    // and needs no copy out of the block, unlike in ScsiPassThrough.
    const Answer answer = ScsiAnswer(block, data, Delivery::InPlace);
    const std::uint8_t result = exchange.Evaluate(kScsiDirectOrder, answer);
    if (exchange.Answered()) {
        ReturnSentRegisters(*this, exchange);
        // These lines are added only for an answered command with SCSI status zero, hence the
        // normal colour. They follow whatever Evaluate has logged.
        if (block[kScsiStatusOffset] == 0) exchange.AppendScsiLines(answer, true, kColourNormal);
    }
    return result;
}

// Appends to lines without clearing them, so a caller can gather several reports in one list. The
// sense pointer must cover senseLength bytes.
void DiskDevice::LogScsiSense(const std::uint8_t* sense, int senseLength,
                              std::vector<std::string>& lines) {
    lines.push_back("Sense Information : ");
    AppendSenseLines(nullptr, sense, senseLength, true, lines);
}
