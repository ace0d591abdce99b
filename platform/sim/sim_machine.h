// A simulated machine: the backend that answers the platform layer from a JSON description
// instead of real hardware. Besides the backend interface it offers tests a view into the
// machine: its disks, the controls they received, injected faults and the virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_device_tree.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/sim_volume_files.h"
#include "platform/sim/sim_volumes.h"
#include "platform/usb_driver.h"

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

    // ---- Operating-system facts: the "os" section's raw facts (WindowsRelease above is the
    //      code whose typical Windows they started from).
    OsFacts OperatingSystem() override { return config_.osFacts; }

    // Disks, by their number (the N of "\\.\PhysicalDriveN"); null for an unknown number.
    std::size_t DiskCount() const { return disks_.size(); }
    SimDisk* Disk(int number) const;
    const std::vector<std::shared_ptr<SimDisk>>& Disks() const { return disks_; }

    // Faults added while the machine runs, next to those of its file. False: no such disk.
    bool AddFault(int diskNumber, const FaultSpec& fault);
    void ClearFaults(int diskNumber);

    // Faults of the files on the volumes, for the files opened from now on.
    void AddFileFault(const FileFault& fault) { fileFaults_->Add(fault); }
    void ClearFileFaults() { fileFaults_->Clear(); }

    // What the disk received, oldest first.
    std::vector<ControlRecord> Records(int diskNumber) const;
    void ClearRecords(int diskNumber);
    void ClearAllRecords();

    // The virtual clock, in nanoseconds. Commands and waits move it on; nothing else does.
    std::int64_t NowNanoseconds() const { return clock_.load(std::memory_order_acquire); }
    void Advance(double seconds);

    // ---- Volumes (sim_volumes.h) and the local date
    std::vector<std::string> VolumeRoots() override;
    std::uint32_t VolumeDriveType(const std::string& root) override;
    bool VolumeFreeSpace(const std::string& root, VolumeSpace& space,
                         std::uint32_t& error) override;
    std::string VolumeFolder(const std::string& root) override;
    // The host's local time when the machine was made (or the time last set), moved on by the
    // virtual clock since then.
    SYSTEMTIME LocalTime() override;
    void SetLocalTime(const SYSTEMTIME& time);

    // ---- Device tree (sim_device_tree.h)
    std::shared_ptr<const DeviceTreeSnapshot> DeviceTree() override;
    // Counts every call; fails while the machine file or SetReenumerateFails says so.
    bool Reenumerate() override;
    int ReenumerateCount() const { return reenumerations_.load(); }
    void SetReenumerateFails(bool fails) { reenumerateFails_.store(fails); }
    const SimDeviceTree& Tree() const { return *tree_; }

    // ---- USB host controllers and hubs (sim_usb.h): "\\.\HCDn" and the hub names open.
    std::shared_ptr<const UsbTopology> UsbTree() override { return usb_; }

    // ---- What the system uses a disk for: the disk's "use", else Mounted when a volume lies on
    //      it, else Free; Unknown for a path that names no disk. SetDiskUse changes the answer
    //      while the machine runs (none: back to what the volumes say).
    DiskUse DiskInUse(const std::string& devicePath) override;
    DiskUse UseOfDisk(int diskNumber) const;
    void SetDiskUse(int diskNumber, std::optional<DiskUse> use);
    // A raw write is refused on a disk that carries a volume, whatever its use says (the system
    // keeps a mounted file system's sectors to itself), and on a disk in any use but Free.
    bool RefusesRawWrites(int diskNumber) const;

    // ---- Files on the volumes' folders: the host's files, without O_DIRECT (a temporary
    //      folder may not have it) but with the sector rules of an uncached handle.
    std::unique_ptr<Device> OpenFile(const std::string& hostPath, std::uint32_t access,
                                     std::uint32_t disposition, std::uint32_t flags,
                                     std::uint32_t& error) override;

    // ---- The network: the file's `online` fact, which SetOnline changes while the machine runs.
    //      Every question is counted.
    bool NetworkConnected() override;
    void SetOnline(bool online) { online_.store(online); }
    int ConnectedStateQueries() const { return connectedStateQueries_.load(); }

  private:
    explicit SimMachine(const MachineConfig& config) : config_(config) {}
    const LibraryConfig* Library(const std::string& name) const;
    // The disk a name opens: "\\.\PhysicalDriveN", its interface path or its node's.
    std::shared_ptr<SimDisk> DiskOfPath(const std::string& path) const;
    bool CarriesVolume(int diskNumber) const;

    MachineConfig config_;
    std::vector<std::shared_ptr<SimDisk>> disks_;
    // Positions in disks_ by disk number and by lower-case interface path from the machine file,
    // the first disk of the file order when two share one, so that finding a disk costs the same
    // on a machine of a thousand disks as on one of eight.
    std::map<int, std::size_t> diskByNumber_;
    std::map<std::string, std::size_t> diskByInterfacePath_;
    std::atomic<std::int64_t> clock_{1'000'000'000};

    std::unique_ptr<SimVolumes> volumes_;
    mutable std::mutex timeMutex_;
    std::int64_t timeBaseMilliseconds_ = 0;  // the date set, in milliseconds of its calendar
    std::int64_t timeBaseClock_ = 0;         // the virtual clock when it was set

    std::unique_ptr<SimDeviceTree> tree_;
    std::atomic<int> reenumerations_{0};
    std::atomic<bool> reenumerateFails_{false};

    std::shared_ptr<const UsbTopology> usb_;

    std::shared_ptr<FileFaults> fileFaults_ = std::make_shared<FileFaults>();
    mutable std::mutex useMutex_;
    std::map<int, DiskUse> diskUses_;  // by disk number; only disks whose use is set

    std::atomic<bool> online_{true};
    std::atomic<int> connectedStateQueries_{0};
};

}  // namespace platform::sim
