// A backend that passes everything on to another (the real machine's) and keeps a list of the
// commands that reached a device, so that the lab probe can tell how often an operation sent a
// command to a disk that no one here wrote: retries are counted, not guessed from timings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/linux_device.h"

namespace disklab {

// One command as it reached a device: an ATA command of the ATA-carrying controls, or a SCSI
// command block (for an ATA PASS-THROUGH block, the ATA command inside it).
struct SentCommand {
    std::string path;  // the name the device was opened by
    bool scsi = false;
    std::uint8_t scsiOpcode = 0;   // byte 0 of the command block (SCSI only)
    std::uint8_t ataCommand = 0;   // the ATA command, also inside an ATA PASS-THROUGH block
    std::uint8_t ataFeatures = 0;  // its features register (low byte)
    bool completed = false;        // the call completed (the drive answered, maybe with an error)
    std::uint32_t error = 0;       // the call's error number when it did not complete
    std::uint8_t status = 0;       // returned ATA status (ATA) or SCSI status (SCSI)
};

// One SG_IO call as the kernel answered it: the command block, the SCSI status and the sense
// bytes, before the linux backend reads them.
struct WireReply {
    std::uint8_t cdb[16] = {};
    std::uint8_t status = 0;
    std::vector<std::uint8_t> sense;
};

// Keeps the kernel's answers to every SG_IO call made through Call().
class WireLog {
  public:
    // The system's SG_IO call, recording as it goes. The log must outlive its use.
    platform::linuxhost::SgIoCall Call();
    std::vector<WireReply> Replies() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<WireReply> replies_;
};

class RecordingBackend : public platform::Backend {
  public:
    explicit RecordingBackend(std::shared_ptr<platform::Backend> inner);

    // Commands sent since the last Clear, oldest first.
    std::vector<SentCommand> Sent() const;
    void Clear();

    // Since the last Clear: devices opened, file reads (ReadFile on a handle) and the opens
    // they came through (one open serving every read counts 1), file writes on an opened device
    // (not on a test file), and in-use questions.
    int Opens() const { return opens_.load(); }
    int FileReads() const { return fileReads_.load(); }
    int FileWrites() const { return fileWrites_.load(); }
    int OpensThatRead() const;
    int InUseQuestions() const { return inUseQuestions_.load(); }
    void CountFileRead(const void* device);
    void CountFileWrite() { ++fileWrites_; }

    std::unique_ptr<platform::Device> Open(const std::string& path, std::uint32_t access,
                                           std::uint32_t share, std::uint32_t& error) override;
    std::int64_t Counter() override { return inner_->Counter(); }
    std::int64_t Frequency() override { return inner_->Frequency(); }
    void Idle(double remainingSeconds) override { inner_->Idle(remainingSeconds); }
    bool LibraryLoads(const std::string& library) override { return inner_->LibraryLoads(library); }
    bool LibraryHasModuleHandle(const std::string& library) override {
        return inner_->LibraryHasModuleHandle(library);
    }
    bool LibraryExports(const std::string& library, const std::string& entryPoint) override {
        return inner_->LibraryExports(library, entryPoint);
    }
    std::vector<std::string> VolumeRoots() override { return inner_->VolumeRoots(); }
    std::uint32_t VolumeDriveType(const std::string& root) override {
        return inner_->VolumeDriveType(root);
    }
    bool VolumeFreeSpace(const std::string& root, platform::VolumeSpace& space,
                         std::uint32_t& error) override {
        return inner_->VolumeFreeSpace(root, space, error);
    }
    std::string VolumeFolder(const std::string& root) override {
        return inner_->VolumeFolder(root);
    }
    platform::SYSTEMTIME LocalTime() override { return inner_->LocalTime(); }
    std::shared_ptr<const platform::DeviceTreeSnapshot> DeviceTree() override {
        return inner_->DeviceTree();
    }
    bool Reenumerate() override { return inner_->Reenumerate(); }
    platform::OsFacts OperatingSystem() override { return inner_->OperatingSystem(); }
    std::shared_ptr<const platform::UsbTopology> UsbTree() override { return inner_->UsbTree(); }
    std::unique_ptr<platform::Device> OpenFile(const std::string& hostPath, std::uint32_t access,
                                               std::uint32_t disposition, std::uint32_t flags,
                                               std::uint32_t& error) override {
        return inner_->OpenFile(hostPath, access, disposition, flags, error);
    }
    platform::DiskUse DiskInUse(const std::string& devicePath) override {
        ++inUseQuestions_;
        return inner_->DiskInUse(devicePath);
    }

    void Record(SentCommand command);

  private:
    std::shared_ptr<platform::Backend> inner_;
    mutable std::mutex mutex_;
    std::vector<SentCommand> sent_;
    std::vector<const void*> readingDevices_;
    std::atomic<int> opens_{0};
    std::atomic<int> fileReads_{0};
    std::atomic<int> fileWrites_{0};
    std::atomic<int> inUseQuestions_{0};
};

}  // namespace disklab
