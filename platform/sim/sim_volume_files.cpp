/*
 * Wraps an open host file so that its reads, writes and flushes cost simulated time and its reads,
 * writes and seeks can be made to go wrong. VolumeFile charges the time through a callback, asks
 * the shared FileFaults whether a fault acts on the call, and otherwise passes reads and writes on
 * to the wrapped file. The fault list has its own mutex, so faults can be added or cleared while
 * files are open.
 */
#include "platform/sim/sim_volume_files.h"

#include <algorithm>
#include <utility>

#include "platform/sim/sim_drive.h"

namespace platform::sim {

void FileFaults::Add(const FileFault& fault) {
    std::lock_guard lock(mutex_);
    entries_.push_back({fault, 0});
}

void FileFaults::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// Entries are tried in the order they were added, and the first match wins, so one call uses up at
// most one fault of a type.
bool FileFaults::Take(FileFaultType type, const std::string& hostPath, FileFault& taken) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        const FileFault& fault = entry.fault;
        if (fault.type != type) continue;
        // With times = 2 the entry acts on two calls; from the third on it is passed over and
        // later entries get their turn.
        if (fault.times > 0 && entry.used >= fault.times) continue;
        const std::string& name = fault.fileName;
        // The size test must come first, or the subtraction would wrap around. This is a plain,
        // case-sensitive comparison of endings: "a.bin" matches "/x/a.bin" and also "/x/data.bin".
        if (name.size() > hostPath.size() ||
            hostPath.compare(hostPath.size() - name.size(), name.size(), name) != 0)
            continue;
        ++entry.used;
        // A copy is handed out because Clear may empty the list once the lock is released.
        taken = fault;
        return true;
    }
    return false;
}

namespace {

class VolumeFile final : public Device {
  public:
    VolumeFile(std::unique_ptr<Device> file, std::string hostPath,
               std::shared_ptr<FileFaults> faults, std::function<void(double)> advance)
        : file_(std::move(file)),
          hostPath_(std::move(hostPath)),
          faults_(std::move(faults)),
          advance_(std::move(advance)) {}

    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override {
        // Time is charged before the read, so a failing read takes time too.
        Take(count);
        if (!file_->ReadAt(offset, buffer, count, transferred, error)) return false;
        FileFault fault;
        // Asked only after a successful read, so a failed one does not use up the fault. Inverting
        // turns 0x0F into 0xF0, which always differs from the original.
        if (faults_->Take(FileFaultType::CorruptRead, hostPath_, fault) &&
            fault.byteOffset < transferred)
            buffer[fault.byteOffset] = static_cast<std::uint8_t>(~buffer[fault.byteOffset]);
        return true;
    }
    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override {
        Take(count);
        FileFault fault;
        // The fault returns before the wrapped file is touched, so its contents stay as they were.
        if (faults_->Take(FileFaultType::WriteFails, hostPath_, fault)) {
            transferred = 0;
            error = fault.error;
            return false;
        }
        return file_->WriteAt(offset, buffer, count, transferred, error);
    }
    // The machine's medium is the host file as the host caches it: a flush takes a command's
    // time and does not wait for the host's own disk.
    bool FlushBuffers(std::uint32_t&) override {
        Take(0);
        return true;
    }
    bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
        return file_->GetSize(size, error);
    }
    bool SetSize(std::uint64_t size, std::uint32_t& error) override {
        return file_->SetSize(size, error);
    }
    int HostDescriptor() const override { return file_->HostDescriptor(); }

    bool MovePosition(std::int64_t& position, std::uint32_t& error) override {
        FileFault fault;
        if (faults_->Take(FileFaultType::SeekFails, hostPath_, fault)) {
            error = fault.error;
            return false;
        }
        // The step back stops at the start of the file: with byteOffset 16, position 100 becomes
        // 84 and position 10 becomes 0.
        if (faults_->Take(FileFaultType::SeekShort, hostPath_, fault))
            position -= std::min<std::int64_t>(position, fault.byteOffset);
        return true;
    }

  private:
    // Charges time only and has nothing to do with FileFaults::Take. An empty callback leaves the
    // clock alone.
    void Take(std::uint32_t count) const {
        if (advance_) advance_(DriveAnswerSeconds(count));
    }

    std::unique_ptr<Device> file_;
    std::string hostPath_;
    std::shared_ptr<FileFaults> faults_;
    std::function<void(double)> advance_;
};

}  // namespace

std::unique_ptr<Device> AsVolumeFile(std::unique_ptr<Device> file, std::string hostPath,
                                     std::shared_ptr<FileFaults> faults,
                                     std::function<void(double)> advance) {
    // A null file comes back as null, so the result of a failed open can be passed straight in.
    if (!file) return file;
    return std::make_unique<VolumeFile>(std::move(file), std::move(hostPath), std::move(faults),
                                        std::move(advance));
}

}  // namespace platform::sim
