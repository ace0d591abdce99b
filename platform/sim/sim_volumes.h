// The volumes of a simulated machine and the geometry its disks report. A volume is a drive
// letter whose root is a folder of the host; it lies on one of the machine's disks, whose number
// its volume handle ("\\.\C:") reports through IOCTL_STORAGE_GET_DEVICE_NUMBER.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/sim/machine_config.h"

namespace platform::sim {

// The geometry of a disk: as its machine file gives it, the cylinders otherwise following from
// the disk's size (whole cylinders only, as a driver reports them).
DISK_GEOMETRY GeometryOf(const DiskConfig& disk);

// "\\.\X:" or "\\?\X:" (any case): the name of a volume.
bool IsVolumeName(const std::string& path);

class SimVolumes {
  public:
    // Sets up every volume's folder: a given folder is created when missing and kept; a volume
    // without one gets a folder inside a temporary folder of the machine, removed with it.
    // Null with a message naming the field when a folder cannot be made.
    static std::unique_ptr<SimVolumes> Create(const MachineConfig& config, std::string& error);
    ~SimVolumes();
    SimVolumes(const SimVolumes&) = delete;
    SimVolumes& operator=(const SimVolumes&) = delete;

    // Roots ("C:\") in letter order.
    std::vector<std::string> Roots() const;
    std::uint32_t DriveType(const std::string& root) const;
    bool FreeSpace(const std::string& root, VolumeSpace& space, std::uint32_t& error) const;
    std::string Folder(const std::string& root) const;

    // Opens a volume by its name; null with ERROR_FILE_NOT_FOUND for a letter no volume has.
    std::unique_ptr<Device> Open(const std::string& path, std::uint32_t& error) const;

  private:
    struct Volume {
        VolumeConfig config;
        std::string folder;
        bool onDisk = false;
        DISK_GEOMETRY geometry{};     // of the disk it lies on
        std::uint32_t partition = 0;  // its place among the volumes of its disk, from 1
    };

    SimVolumes() = default;
    const Volume* Find(const std::string& root) const;

    std::vector<Volume> volumes_;
    std::string temporaryFolder_;  // empty when no volume needed one
};

}  // namespace platform::sim
