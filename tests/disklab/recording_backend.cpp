/*
 * Wraps a real backend so that commands and file transfers on its devices are noted while they
 * pass through unchanged. Open puts a forwarding device around the inner one, and that device
 * reports back to the backend that made it, which must therefore outlive it. The command list and
 * the set of reading devices are guarded by a mutex, while the plain counts are atomics. Files
 * opened through OpenFile are not wrapped, so their traffic stays out of the counts. The wire log
 * is separate: it records at the SG_IO call itself.
 */
#include "tests/disklab/recording_backend.h"

#include <algorithm>
#include <utility>

#include "platform/ioctl_blocks.h"

namespace disklab {

namespace {

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kAtaPassThrough12 = 0xA1;

// Forwards to the real device and tells the backend what was sent and how it ended.
class RecordingDevice : public platform::Device {
  public:
    RecordingDevice(std::unique_ptr<platform::Device> inner, std::string path,
                    RecordingBackend& owner)
        : inner_(std::move(inner)), path_(std::move(path)), owner_(owner) {}

    bool ExecuteAta(platform::AtaRequest& request, platform::AtaResult& result,
                    std::uint32_t& error) override {
        SentCommand sent;
        sent.path = path_;
        // The request is passed by non-const reference, so its registers are copied before the
        // call that could change them.
        sent.ataCommand = request.current[platform::kCommand];
        sent.ataFeatures = request.current[platform::kFeatures];
        sent.completed = inner_->ExecuteAta(request, result, error);
        sent.error = sent.completed ? 0 : error;
        // After an ATA command the command register's place holds the status. A command that the
        // drive answered with an error still counts as completed, so its status is kept and the
        // error number stays 0.
        sent.status = sent.completed ? result.current[platform::kCommand] : 0;
        owner_.Record(std::move(sent));
        return sent.completed;
    }

    bool ExecuteScsi(platform::ScsiRequest& request, platform::ScsiResult& result,
                     std::uint32_t& error) override {
        SentCommand sent;
        sent.path = path_;
        sent.scsi = true;
        sent.scsiOpcode = request.cdb[0];
        // The two pass-through forms keep the ATA registers in different bytes: command in 14 and
        // low features in 4 for the 16-byte block, 9 and 3 for the 12-byte one. For other opcodes
        // both ATA fields stay 0.
        if (request.cdb[0] == kAtaPassThrough16) {
            sent.ataCommand = request.cdb[14];
            sent.ataFeatures = request.cdb[4];
        } else if (request.cdb[0] == kAtaPassThrough12) {
            sent.ataCommand = request.cdb[9];
            sent.ataFeatures = request.cdb[3];
        }
        sent.completed = inner_->ExecuteScsi(request, result, error);
        sent.error = sent.completed ? 0 : error;
        sent.status = sent.completed ? result.status : 0;
        owner_.Record(std::move(sent));
        return sent.completed;
    }

    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        // Forwarded without a record, so controls that come this way do not appear in the Sent
        // list.
        return inner_->OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    }

    void Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                 const std::uint8_t* data, std::uint32_t dataLength) override {
        inner_->Observe(controlCode, block, blockSize, data, dataLength);
    }

    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override {
        // Counted before the call, so a read that fails is included. The wrapper's own address
        // stands for the open it came from.
        owner_.CountFileRead(this);
        return inner_->ReadAt(offset, buffer, count, transferred, error);
    }
    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override {
        // Counted as an attempt too: a refused or short write still raises the number.
        owner_.CountFileWrite();
        return inner_->WriteAt(offset, buffer, count, transferred, error);
    }
    bool FlushBuffers(std::uint32_t& error) override { return inner_->FlushBuffers(error); }
    bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
        return inner_->GetSize(size, error);
    }
    bool SetSize(std::uint64_t size, std::uint32_t& error) override {
        return inner_->SetSize(size, error);
    }

    std::uint32_t MaximumTransferLength() const override { return inner_->MaximumTransferLength(); }

  private:
    std::unique_ptr<platform::Device> inner_;
    std::string path_;
    // A plain reference that does not keep the backend alive.
    RecordingBackend& owner_;
};

}  // namespace

platform::linuxhost::SgIoCall WireLog::Call() {
    return [this](int fd, sg_io_hdr_t& header) {
        // Made outside the lock, so concurrent calls do not wait for one another's device.
        const int failure = platform::linuxhost::SystemSgIo(fd, header);
        WireReply reply;
        // Copies at most 16 bytes; a 10-byte command leaves the last six at zero.
        std::copy_n(header.cmdp, std::min<std::size_t>(header.cmd_len, sizeof reply.cdb),
                    reply.cdb);
        // A failed call is still logged, with its command block but with status 0 and no sense
        // bytes.
        if (failure == 0) {
            reply.status = header.status;
            // The kernel's written length is capped by the buffer's size, so the copy cannot run
            // past it: 18 written into a 32-byte buffer gives 18.
            const std::size_t written = std::min<std::size_t>(header.sb_len_wr, header.mx_sb_len);
            reply.sense.assign(header.sbp, header.sbp + written);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(std::move(reply));
        return failure;
    };
}

std::vector<WireReply> WireLog::Replies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while further calls are being
    // logged.
    return replies_;
}

void WireLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.clear();
}

RecordingBackend::RecordingBackend(std::shared_ptr<platform::Backend> inner)
    : inner_(std::move(inner)) {}

std::vector<SentCommand> RecordingBackend::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// Devices opened earlier keep working and count afresh. One that reads again after this makes
// OpensThatRead 1 while Opens is still 0.
void RecordingBackend::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    readingDevices_.clear();
    opens_ = 0;
    fileReads_ = 0;
    fileWrites_ = 0;
    inUseQuestions_ = 0;
}

void RecordingBackend::CountFileRead(const void* device) {
    ++fileReads_;
    std::lock_guard<std::mutex> lock(mutex_);
    // A device is entered once however often it reads: 100 reads through one open give 100 file
    // reads and one open that read.
    if (std::find(readingDevices_.begin(), readingDevices_.end(), device) == readingDevices_.end())
        readingDevices_.push_back(device);
}

int RecordingBackend::OpensThatRead() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(readingDevices_.size());
}

void RecordingBackend::Record(SentCommand command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wrapper calls this after the inner call returns, so with concurrent commands the list
    // follows the order of completion.
    sent_.push_back(std::move(command));
}

std::unique_ptr<platform::Device> RecordingBackend::Open(const std::string& path,
                                                         std::uint32_t access, std::uint32_t share,
                                                         std::uint32_t& error) {
    std::unique_ptr<platform::Device> device = inner_->Open(path, access, share, error);
    // A failed open is not counted, and the error set by the inner backend reaches the caller as
    // it is.
    if (!device) return nullptr;
    ++opens_;
    return std::make_unique<RecordingDevice>(std::move(device), path, *this);
}

}  // namespace disklab
