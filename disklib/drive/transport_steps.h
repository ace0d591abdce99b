// The steps every pass-through transport shares: buffers, the data-missing marker, the timed
// call, the judging of the answer in the transport's own order of tests, and the delivery of
// data and registers. A transport builds its request block, states its order of tests and where
// its answer lies; the steps here do the rest the same way for all of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disklib/drive/disk_device.h"

namespace transport {

// The tests a transport applies to the answer. The data tests concern data-in commands only.
enum class Test : std::uint8_t {
    CallFailed,         // the system call failed: its error text in red
    Timeout,            // the call took longer than the command timeout
    StatusError,        // ERR in the returned status register
    ScsiStatus,         // a SCSI status other than GOOD: status (and sense) lines in red
    DataMissing,        // a short answer or transfer, or the marker untouched with zeros behind it
    ReadBuffer,         // dataInBuffer grown to the transfer length
    IdentifyIntegrity,  // IDENTIFY DEVICE data: signature 0xA5 and checksum
};

// One test of a transport's order and the result it gives when it fails.
struct Check {
    Test test;
    std::uint8_t result;
};

// Whose memory the data travels in: the drive object's buffers, or the caller's buffer of a
// chunked DMA transfer.
enum class Buffers { Device, Caller };

// The ATA transports accept IDENTIFY data without the signature when the drive reported no
// error; the SAT and miniport transports require the signature.
enum class IdentifyRule { SignatureOrNoError, SignatureRequired };

// Where the data-in bytes must end up once judged.
enum class Delivery { InPlace, DataInBuffer, CallerBuffer };

// Where the answer to a request lies; filled by the transport once its block is built.
struct Answer {
    std::uint8_t* dataArea = nullptr;  // where the driver puts the data-in bytes
    Delivery delivery = Delivery::InPlace;
    std::uint32_t requestSize = 0;  // bytes the driver must report back; 0: not tested
    // The block's returned transfer length (32 bits, little-endian): a data phase that moved
    // fewer bytes than asked, in either direction, is a failure. Null where the block has none.
    const std::uint8_t* transferred = nullptr;
    const std::uint8_t* status = nullptr;  // returned ATA status register
    bool identifyExempt = false;           // IDENTIFY is judged by its data, not by ERR
    IdentifyRule identifyRule = IdentifyRule::SignatureRequired;
    const std::uint8_t* scsiStatus = nullptr;
    const std::uint8_t* sense = nullptr;
    std::uint32_t senseArea = 0;  // bytes of the block's sense area
    bool timeoutLines = false;    // a timeout logs the limit and the time taken
};

class Exchange {
  public:
    Exchange(DiskDevice& device, ReplyLog& reply, const DiskDevice::TransportArgs& args,
             Buffers buffers);

    bool DataIn() const;
    bool DataOut() const;
    // Bytes that travel with the command: the transfer length, 0 without data.
    std::uint32_t DataLength() const;
    // The command timeout in seconds (below 1 means 60, as for every command).
    int Timeout() const { return timeout; }
    std::uint8_t Command() const;

    // Step 1. Each returns 0, or the result of the failure.
    // commandBuffer grown to a request of `headerSize` bytes followed by the data.
    std::uint8_t PrepareCommandBuffer(std::uint32_t headerSize, std::uint32_t& requestSize);  // 137
    std::uint8_t PrepareDataOut();     // 16; the fill options applied
    std::uint8_t PrepareReadBuffer();  // 15

    // The buffer that holds the data out or receives the data in; null without data.
    std::uint8_t* DataBuffer() const;
    std::uint32_t DataBufferCapacity() const;

    // Step 2: the first data bytes become 0xCF, so that an answer without data shows.
    void MarkDataIn(std::uint8_t* area) const;

    // Step 4.
    void Call(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
              std::uint8_t* data = nullptr, std::uint32_t dataCapacity = 0);
    void CallUntimed(std::uint32_t controlCode, void* block, std::uint32_t blockSize);
    // The driver completed the call, so the block holds its answer.
    bool Answered() const { return completed; }

    // Steps 5 and 6: the tests in the given order; the first that fails gives the result, else
    // 1. The data-in bytes are delivered before the IDENTIFY integrity is judged.
    std::uint8_t Evaluate(std::span<const Check> order, const Answer& answer);
    bool FailedAt(Test test) const { return failed && failedTest == test; }

    // Step 7 for the transports that hand whole task files back.
    void ReturnTaskFiles(const std::uint8_t* current, const std::uint8_t* previous) const;
    void DumpTaskFiles(const std::uint8_t* previous, const std::uint8_t* current,
                       bool returned) const;
    void DumpSent() const;

    // "SCSI Status : " and, when asked, the sense lines of the block, in the given colour.
    void AppendScsiLines(const Answer& answer, bool withSense, int colour) const;

  private:
    bool Passes(Test test, const Answer& answer);
    bool DataMissing(const Answer& answer) const;
    bool ShortTransfer(const Answer& answer) const;
    bool IdentifyIntact(const Answer& answer);
    std::uint8_t* DeliveredData(const Answer& answer) const;
    void Deliver(const Answer& answer);

    DiskDevice& device;
    ReplyLog& reply;
    const DiskDevice::TransportArgs& args;
    Buffers buffers;
    int timeout;
    bool completed = false;
    long double elapsed = 0;
    std::uint32_t bytesReturned = 0;
    bool delivered = false;
    bool failed = false;
    Test failedTest = Test::CallFailed;
};

// The commands the ATA pass-through marks as DMA transfers.
bool IsDmaCommand(std::uint8_t command);

// Seconds with four significant digits and two decimals ("61.00").
std::string FixedSeconds(long double seconds);

}  // namespace transport
