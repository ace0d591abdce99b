/*
 * Takes one pass-through command from buffer preparation to a single result code for a transport
 * that builds the request block itself. The Prepare methods size and fill the buffers, MarkDataIn
 * seeds the reply area, and Call or CallUntimed sends the block and records the outcome in the
 * Exchange. Evaluate then runs the transport's list of checks on that state and moves the data to
 * its destination. The marker must be set before the call, because the data-missing check looks
 * for it afterwards. The failed and delivered flags are not reset, so each command needs an
 * Exchange of its own.
 */
#include "disklib/drive/transport_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "disklib/drive/scsi_sense_lines.h"
#include "platform/ioctl_blocks.h"

namespace transport {

namespace {

constexpr std::uint8_t kStatusErr = 0x01;
constexpr std::uint8_t kMarker = 0xCF;
constexpr std::uint32_t kMarkerBytes = 4;
constexpr std::uint32_t kIdentifySignatureOffset = 510;
constexpr std::uint8_t kIdentifySignature = 0xA5;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kCommandTerminated = 0x22;

}  // namespace

// Keeps references to the drive, the log and the arguments, so all three must outlive it. A
// timeout of 0 or -5 becomes 60, a timeout of 1 stays 1.
Exchange::Exchange(DiskDevice& device, ReplyLog& reply, const DiskDevice::TransportArgs& args,
                   Buffers buffers)
    : device(device),
      reply(reply),
      args(args),
      buffers(buffers),
      timeout(args.timeoutSeconds < 1 ? 60 : args.timeoutSeconds) {}

bool Exchange::DataIn() const {
    return args.direction == TransferDirection::In && args.length > 0;
}

bool Exchange::DataOut() const {
    return args.direction == TransferDirection::Out && args.length > 0;
}

std::uint32_t Exchange::DataLength() const {
    return DataIn() || DataOut() ? args.length : 0;
}

// Read from the drive's task file at each call and not kept, so taskFile must stay as sent until
// Evaluate has finished: the ERR exemption and the IDENTIFY check depend on it.
std::uint8_t Exchange::Command() const {
    return device.taskFile[platform::kCommand];
}

std::uint8_t Exchange::PrepareCommandBuffer(std::uint32_t headerSize, std::uint32_t& requestSize) {
    // A length near 4 GiB would wrap the request size round to a block too small for it.
    const std::uint64_t size = std::uint64_t{headerSize} + DataLength();
    // With a 48-byte header and 0xFFFFFFF0 bytes of data the sum is 0x100000020; cut to 32 bits it
    // would ask for only 32 bytes.
    if (size > UINT32_MAX) return kAllocateTempBufferFailed;
    requestSize = static_cast<std::uint32_t>(size);
    return device.AllocateCommandBuffer(requestSize) ? 0 : kAllocateTempBufferFailed;
}

std::uint8_t Exchange::PrepareDataOut() {
    if (!DataOut()) return 0;
    // The caller's buffer is filled where it lies and nothing is allocated. When both fill options
    // are 1, the words option wins; with neither, the caller's bytes go out as they are.
    if (buffers == Buffers::Caller) {
        if (args.fillRandomWords == 1)
            device.FillRandomWordsInto(args.callerBuffer, args.length);
        else if (args.fillRandomSector == 1)
            device.FillRandomSectorInto(args.callerBuffer, args.length);
        return 0;
    }
    if (!device.AllocateWriteBuffer(args.length)) return kAllocateWriteBufferFailed;
    if (args.fillRandomWords == 1)
        device.FillRandomWords();
    else if (args.fillRandomSector == 1)
        device.FillRandomSector();
    return 0;
}

std::uint8_t Exchange::PrepareReadBuffer() {
    if (!DataIn()) return 0;
    return device.AllocateReadBuffer(args.length) ? 0 : kAllocateReadBufferFailed;
}

std::uint8_t* Exchange::DataBuffer() const {
    if (!DataIn() && !DataOut()) return nullptr;
    if (buffers == Buffers::Caller) return args.callerBuffer;
    return DataOut() ? device.writeBuffer : device.dataInBuffer;
}

std::uint32_t Exchange::DataBufferCapacity() const {
    if (!DataIn() && !DataOut()) return 0;
    if (buffers == Buffers::Caller) return args.length;
    return DataOut() ? device.writeCapacity : device.readCapacity;
}

void Exchange::MarkDataIn(std::uint8_t* area) const {
    if (!DataIn() || area == nullptr) return;
    // A 2-byte transfer gets 2 marker bytes, so the marker stays inside the data.
    std::memset(area, kMarker, std::min(kMarkerBytes, args.length));
}

void Exchange::Call(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                    std::uint8_t* data, std::uint32_t dataCapacity) {
    std::optional<HiTimer> own;
    HiTimer& timer = args.timer != nullptr ? *args.timer : own.emplace();
    timer.Restart(true);
    try {
        completed = platform::IoControl(args.handle, controlCode, block, blockSize, &bytesReturned,
                                        data, dataCapacity);
    } catch (...) {
        // An exception from the call counts as a failed call, so Evaluate reports it through
        // CallFailed.
        completed = false;
    }
    elapsed = timer.ElapsedSeconds();
    timer.Stop();
}

// Leaves elapsed at 0, so a Timeout test would pass whatever the call took.
void Exchange::CallUntimed(std::uint32_t controlCode, void* block, std::uint32_t blockSize) {
    try {
        completed = platform::IoControl(args.handle, controlCode, block, blockSize, &bytesReturned);
    } catch (...) {
        completed = false;
    }
}

// Stops at the first check that fails, which FailedAt can then name. The order carries meaning:
// ReadBuffer has to precede IdentifyIntegrity when the data goes to dataInBuffer, because delivery
// copies into it.
std::uint8_t Exchange::Evaluate(std::span<const Check> order, const Answer& answer) {
    for (const Check& check : order) {
        // The integrity check reads the delivered copy, so the data is moved first. An IDENTIFY
        // block that then fails is still left in its destination.
        if (check.test == Test::IdentifyIntegrity) Deliver(answer);
        if (!Passes(check.test, answer)) {
            failed = true;
            failedTest = check.test;
            return check.result;
        }
    }
    Deliver(answer);
    return kExecutionPass;
}

bool Exchange::Passes(Test test, const Answer& answer) {
    switch (test) {
        case Test::CallFailed:
            if (completed) return true;
            AppendReply(reply, DiskDevice::GetLastErrorText(), kColourError);
            return false;
        case Test::Timeout:
            // A command that took exactly the timeout still passes.
            if (elapsed <= timeout) return true;
            if (answer.timeoutLines) {
                AppendReply(reply, "Timeout Spec. : " + std::to_string(timeout) + " Sec.",
                            kColourNormal);
                AppendReply(reply,
                            "DeviceIoControl Command Time : " + FixedSeconds(elapsed) + " Sec.",
                            kColourNormal);
            }
            return false;
        case Test::StatusError:
            if (answer.status == nullptr || (*answer.status & kStatusErr) == 0) return true;
            // With ERR set, IDENTIFY goes on to the later checks only if the transport asked for
            // the exemption; IdentifyIntact then demands the signature and a good checksum.
            return answer.identifyExempt && Command() == kIdentifyDevice;
        case Test::ScsiStatus: {
            const std::uint8_t status = *answer.scsiStatus;
            if (status == 0) return true;
            AppendScsiLines(answer, status == kCheckCondition || status == kCommandTerminated,
                            kColourError);
            return false;
        }
        case Test::DataMissing:
            return !DataMissing(answer);
        case Test::ReadBuffer:
            // The buffer grows in the middle of the judging, so a command that failed an earlier
            // check does not touch dataInBuffer.
            return PrepareReadBuffer() == 0;
        case Test::IdentifyIntegrity:
            return Command() != kIdentifyDevice || !DataIn() || IdentifyIntact(answer);
    }
    return false;
}

bool Exchange::DataMissing(const Answer& answer) const {
    // The byte count matters for data-in only, and a requestSize of 0 turns this comparison off.
    if (DataIn() && answer.requestSize != 0 && bytesReturned != answer.requestSize) return true;
    if (ShortTransfer(answer)) return true;
    if (!DataIn()) return false;
    const std::uint8_t* data = answer.dataArea;
    const std::uint32_t marked = std::min(kMarkerBytes, args.length);
    // One changed marker byte proves that data arrived. If all four still read 0xCF, a 512-byte
    // transfer counts as missing only when the other 508 bytes are zero; a transfer of up to 4
    // bytes counts as missing at once.
    for (std::uint32_t i = 0; i < marked; ++i)
        if (data[i] != kMarker) return false;
    return args.length <= kMarkerBytes ||
           IsAnyNonZero(data + kMarkerBytes, static_cast<int>(args.length - kMarkerBytes)) == 0;
}

// A good status with a residual count says that part of the data never moved: the buffer (or
// the disk) holds old bytes, which must never pass for the answer.
bool Exchange::ShortTransfer(const Answer& answer) const {
    const std::uint32_t asked = DataLength();
    if (answer.transferred == nullptr || asked == 0) return false;
    const std::uint8_t* field = answer.transferred;
    // Put together byte by byte, low byte first, so the field needs no alignment: 00 02 00 00
    // gives 512.
    const std::uint32_t moved =
        static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
        static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
    if (moved >= asked) return false;
    AppendReply(reply,
                "Short Transfer : " + std::to_string(moved) + " Of " + std::to_string(asked) +
                    " Bytes " + (DataIn() ? "Received" : "Sent"),
                kColourError);
    return true;
}

bool Exchange::IdentifyIntact(const Answer& answer) {
    const std::uint8_t* data = DeliveredData(answer);
    // A block shorter than 512 bytes cannot hold the signature.
    const bool signature =
        args.length >= kIdentifyBytes && data[kIdentifySignatureOffset] == kIdentifySignature;
    // Once the signature is there, the checksum alone decides, whatever the rule or the ERR bit.
    if (signature) return device.IdentifyChecksum(reply, data, kIdentifyBytes) == 0;
    if (answer.identifyRule == IdentifyRule::SignatureRequired) return false;
    return answer.status == nullptr || (*answer.status & kStatusErr) == 0;
}

std::uint8_t* Exchange::DeliveredData(const Answer& answer) const {
    switch (answer.delivery) {
        case Delivery::InPlace:
            return answer.dataArea;
        case Delivery::DataInBuffer:
            return device.dataInBuffer;
        case Delivery::CallerBuffer:
            return args.callerBuffer;
    }
    return answer.dataArea;
}

void Exchange::Deliver(const Answer& answer) {
    // Evaluate asks again at its end after an integrity check; the flag keeps it to one copy.
    if (delivered || !DataIn()) return;
    delivered = true;
    std::uint8_t* target = DeliveredData(answer);
    // The requested length, never a length the driver reports: both areas hold exactly that.
    if (target != answer.dataArea) std::memcpy(target, answer.dataArea, args.length);
}

void Exchange::ReturnTaskFiles(const std::uint8_t* current, const std::uint8_t* previous) const {
    if (args.taskFileOut != nullptr) std::memcpy(args.taskFileOut, current, 8);
    if (args.previousTaskFileOut != nullptr) std::memcpy(args.previousTaskFileOut, previous, 8);
}

void Exchange::DumpTaskFiles(const std::uint8_t* previous, const std::uint8_t* current,
                             bool returned) const {
    device.DumpTaskFile(previous, current, args.lba48, reply, returned);
}

void Exchange::DumpSent() const {
    DumpTaskFiles(device.previousTaskFile, device.taskFile, false);
}

void Exchange::AppendScsiLines(const Answer& answer, bool withSense, int colour) const {
    LineList lines;
    AppendScsiStatusLine(*answer.scsiStatus, lines);
    if (withSense) {
        // The sense length asked for may exceed the block's sense area; never read past it.
        const int length = std::clamp(args.senseLength, 0, static_cast<int>(answer.senseArea));
        device.LogScsiSense(answer.sense, length, lines);
    }
    DiskDevice::AppendLines(reply, lines, colour);
}

// AtaFlags sets the DMA flag from this list, so an opcode absent from it is sent as a non-DMA
// transfer.
bool IsDmaCommand(std::uint8_t command) {
    static constexpr std::uint8_t kDmaCommands[] = {0x06, 0x25, 0x26, 0x2A, 0x35, 0x36,
                                                    0x3A, 0x3D, 0x3E, 0x60, 0x61, 0x86,
                                                    0x88, 0xC7, 0xC8, 0xCA, 0xCC};
    return std::ranges::find(kDmaCommands, command) != std::end(kDmaCommands);
}

std::string FixedSeconds(long double seconds) {
    // Rounded to four significant digits first, then shown with two decimals; a value with
    // more than four integer digits cannot be shown that way and goes to exponent form.
    char text[64];
    std::snprintf(text, sizeof text, "%.3Le", seconds);
    const long double rounded = std::strtold(text, nullptr);
    // The limit is tested on the rounded value: 9999.6 becomes 10000 and prints as 1.000E+04,
    // while 123.456 becomes 123.5 and prints as 123.50.
    if (std::fabs(rounded) >= 10000.0L) {
        std::snprintf(text, sizeof text, "%.3LE", rounded);
        return text;
    }
    std::snprintf(text, sizeof text, "%.2Lf", rounded);
    return text;
}

}  // namespace transport
