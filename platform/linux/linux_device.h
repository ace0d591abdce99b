// An open block device (or SCSI generic node) of this machine. ATA commands travel as ATA
// PASS-THROUGH (16) and SCSI command blocks as they are, both through the SG_IO ioctl.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/backend.h"
#include "platform/linux/write_guard.h"

namespace platform::linuxhost {

// One SG_IO call on a descriptor: 0 on success, else the errno of the failed ioctl. Tests put a
// scripted one in place of the kernel's.
using SgIoCall = std::function<int(int fd, sg_io_hdr_t& header)>;

int SystemSgIo(int fd, sg_io_hdr_t& header);

// Answers the controls other than pass-through (geometry, device number) for an open descriptor
// (linux_storage_queries.h makes them).
using StorageControls =
    std::function<bool(int fd, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                       std::uint32_t* bytesReturned, std::uint32_t& error)>;

// What a device makes of its node only when first asked, so that an open that sends a few
// queries (a status refresh) pays for none of it. The backend gives one to all its devices.
class NodeServices {
  public:
    virtual ~NodeServices() = default;
    // The check asked before each destructive command (write_guard.h).
    virtual InUseCheck GuardFor(const OpenedNode& node) const = 0;
    // The answers to the controls other than pass-through.
    virtual StorageControls ControlsFor(const OpenedNode& node) const = 0;
    // The most one command may carry (transfer_limit.h); 0 when none is known.
    virtual std::uint32_t TransferLimitFor(int fd, const OpenedNode& node) const = 0;
};

// Sense bytes the kernel may return for one command.
inline constexpr std::size_t kSenseBufferSize = 96;

class LinuxDevice : public Device {
  public:
    // Takes ownership of `fd` (closed on destruction when not negative). `inUse` is asked before
    // each command that can destroy data; without one such commands are refused. Such a device
    // answers no other control and knows no transfer limit.
    explicit LinuxDevice(int fd, SgIoCall sgIo = SystemSgIo, InUseCheck inUse = {});
    // A device of the node `node` whose check, controls and transfer limit `services` makes
    // when each is first needed.
    LinuxDevice(int fd, SgIoCall sgIo, std::shared_ptr<const NodeServices> services,
                OpenedNode node);
    ~LinuxDevice() override;
    LinuxDevice(const LinuxDevice&) = delete;
    LinuxDevice& operator=(const LinuxDevice&) = delete;

    bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) override;
    bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) override;

    // Without storage controls every other control fails as unknown.
    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override;

    // The sectors of the disk through the file calls. The backend opens a block device with
    // O_DIRECT, so these move whole sectors between the medium and the caller's aligned buffer,
    // never through the page cache. A write asks the in-use check first, as a destructive
    // command does.
    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override;
    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override;
    bool FlushBuffers(std::uint32_t& error) override;
    bool GetSize(std::uint64_t& size, std::uint32_t& error) override;

    // The node's transfer limit, read at most once and only when someone asks.
    std::uint32_t MaximumTransferLength() const override;

  private:
    bool RefusedAsInUse(bool destructive);

    int fd_;
    SgIoCall sgIo_;
    std::shared_ptr<const NodeServices> services_;
    OpenedNode node_;
    InUseCheck inUse_;
    StorageControls storageControls_;
    std::once_flag inUseMade_;
    std::once_flag storageControlsMade_;
    mutable std::once_flag transferLimitRead_;
    mutable std::uint32_t maximumTransfer_ = 0;
};

}  // namespace platform::linuxhost
