// A simulated machine: the backend that answers the platform layer from a JSON description
// instead of real hardware. Besides the backend interface it offers tests a view into the
// machine: its disks, the controls they received, injected faults and the virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_disk.h"

namespace platform::sim {

class SimMachine final : public Backend, public std::enable_shared_from_this<SimMachine> {
  public:
    // Builds the machine; null with a message naming the file and the field when a disk
    // cannot be set up (its image, for instance).
    static std::shared_ptr<SimMachine> Create(const MachineConfig& config, std::string& error);

    // Backend
    std::unique_ptr<Device> Open(const std::string& path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t& error) override;
    std::int64_t Counter() override;
    std::int64_t Frequency() override;
    void Idle(double remainingSeconds) override;
    bool LibraryLoads(const std::string& library) override;
    bool LibraryHasModuleHandle(const std::string& library) override;
    bool LibraryExports(const std::string& library, const std::string& entryPoint) override;

    const MachineConfig& Config() const { return config_; }
    int WindowsRelease() const { return config_.windowsRelease; }

    // Disks, by their number (the N of "\\.\PhysicalDriveN"); null for an unknown number.
    std::size_t DiskCount() const { return disks_.size(); }
    SimDisk* Disk(int number) const;
    const std::vector<std::shared_ptr<SimDisk>>& Disks() const { return disks_; }

    // Faults added while the machine runs, next to those of its file. False: no such disk.
    bool AddFault(int diskNumber, const FaultSpec& fault);
    void ClearFaults(int diskNumber);

    // What the disk received, oldest first.
    std::vector<ControlRecord> Records(int diskNumber) const;
    void ClearRecords(int diskNumber);
    void ClearAllRecords();

    // The virtual clock, in nanoseconds. Commands and waits move it on; nothing else does.
    std::int64_t NowNanoseconds() const { return clock_.load(std::memory_order_acquire); }
    void Advance(double seconds);

  private:
    explicit SimMachine(const MachineConfig& config) : config_(config) {}
    const LibraryConfig* Library(const std::string& name) const;

    MachineConfig config_;
    std::vector<std::shared_ptr<SimDisk>> disks_;
    std::atomic<std::int64_t> clock_{1'000'000'000};
};

}  // namespace platform::sim
