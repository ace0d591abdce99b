// An open handle on a simulated disk: the storage driver in front of the drive. It refuses the
// controls the disk's bus does not answer, checks the handle's access, injects call failures,
// lets the drive (or its SCSI side) run the command, moves the clock and records everything.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/backend.h"
#include "platform/sim/sim_disk.h"

namespace platform::sim {

class SimMachine;

class SimDevice final : public Device {
  public:
    SimDevice(std::shared_ptr<SimMachine> machine, std::shared_ptr<SimDisk> disk,
              std::uint32_t access)
        : machine_(std::move(machine)), disk_(std::move(disk)), access_(access) {}

    bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) override;
    bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) override;
    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override;
    void Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                 const std::uint8_t* data, std::uint32_t dataLength) override;
    std::uint32_t MaximumTransferLength() const override;

    // The disk's sectors through the file calls, as the system's disk driver serves them on an
    // uncached disk handle: whole sectors into sector-aligned buffers only.
    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override;
    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override;
    bool FlushBuffers(std::uint32_t& error) override;
    bool GetSize(std::uint64_t& size, std::uint32_t& error) override;

    SimDisk& Disk() { return *disk_; }

  private:
    // The record of the control being served: the one Observe opened, else a new one.
    std::uint64_t CurrentRecord(std::uint32_t controlCode, std::uint32_t dataLength);
    bool HasAccessFor(std::uint32_t controlCode) const;
    bool ExceedsTransferLimit(std::uint32_t length) const;
    bool Fail(std::uint64_t record, std::uint32_t code, std::uint32_t& error);
    bool TransferMedia(bool write, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                       std::uint32_t& transferred, std::uint32_t& error);

    std::shared_ptr<SimMachine> machine_;
    std::shared_ptr<SimDisk> disk_;
    std::uint32_t access_;
    std::uint64_t observed_ = 0;  // record opened by Observe and not yet served
};

}  // namespace platform::sim
