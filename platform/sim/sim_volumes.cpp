#include "platform/sim/sim_volumes.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform::sim {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSimSectorBytes = 512;

// A volume handle: it answers the controls that ask about the volume's place and refuses the
// pass-through controls, which only a disk handle carries.
class SimVolumeDevice final : public Device {
  public:
    SimVolumeDevice(bool onDisk, std::uint32_t diskNumber, std::uint32_t partition,
                    const DISK_GEOMETRY& geometry)
        : onDisk_(onDisk), diskNumber_(diskNumber), partition_(partition), geometry_(geometry) {}

    bool ExecuteAta(AtaRequest&, AtaResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool ExecuteScsi(ScsiRequest&, ScsiResult&, std::uint32_t& error) override {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        if (onDisk_ && controlCode == IOCTL_STORAGE_GET_DEVICE_NUMBER)
            return AnswerDeviceNumber(diskNumber_, partition_, block, blockSize, bytesReturned,
                                      error);
        if (onDisk_ && controlCode == IOCTL_DISK_GET_DRIVE_GEOMETRY)
            return AnswerGeometry(geometry_, block, blockSize, bytesReturned, error);
        return Device::OtherIoControl(controlCode, block, blockSize, bytesReturned, error);
    }

  private:
    bool onDisk_;
    std::uint32_t diskNumber_;
    std::uint32_t partition_;
    DISK_GEOMETRY geometry_;
};

void PutLittleEndian(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::string TemporaryBase() {
    const char* folder = std::getenv("TMPDIR");
    return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
}

}  // namespace

DISK_GEOMETRY GeometryOf(const DiskConfig& disk) {
    const GeometryConfig& g = disk.geometry;
    DISK_GEOMETRY geometry{};
    geometry.MediaType = kFixedMedia;
    geometry.TracksPerCylinder = g.tracksPerCylinder;
    geometry.SectorsPerTrack = g.sectorsPerTrack;
    geometry.BytesPerSector = g.bytesPerSector;
    if (g.cylinders) {
        geometry.Cylinders = *g.cylinders;
    } else {
        const std::uint64_t perCylinder =
            static_cast<std::uint64_t>(g.tracksPerCylinder) * g.sectorsPerTrack * g.bytesPerSector;
        // The product of three 32-bit values may exceed 64 bits; such a cylinder holds more than
        // any disk, so the disk has no whole cylinder.
        const bool overflow =
            g.bytesPerSector != 0 &&
            perCylinder / g.bytesPerSector !=
                static_cast<std::uint64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;
        geometry.Cylinders =
            perCylinder == 0 || overflow
                ? 0
                : static_cast<std::int64_t>(disk.drive.sectors * kSimSectorBytes / perCylinder);
    }
    return geometry;
}

bool AnswerGeometry(const DISK_GEOMETRY& geometry, void* block, std::uint32_t blockSize,
                    std::uint32_t* bytesReturned, std::uint32_t& error) {
    constexpr std::uint32_t kSize = sizeof(DISK_GEOMETRY);
    if (block == nullptr || blockSize < kSize) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(block);
    PutLittleEndian(out, static_cast<std::uint64_t>(geometry.Cylinders), 8);
    PutLittleEndian(out + 8, geometry.MediaType, 4);
    PutLittleEndian(out + 12, geometry.TracksPerCylinder, 4);
    PutLittleEndian(out + 16, geometry.SectorsPerTrack, 4);
    PutLittleEndian(out + 20, geometry.BytesPerSector, 4);
    if (bytesReturned != nullptr) *bytesReturned = kSize;
    return true;
}

bool AnswerDeviceNumber(std::uint32_t diskNumber, std::uint32_t partitionNumber, void* block,
                        std::uint32_t blockSize, std::uint32_t* bytesReturned,
                        std::uint32_t& error) {
    constexpr std::uint32_t kSize = sizeof(STORAGE_DEVICE_NUMBER);
    if (block == nullptr || blockSize < kSize) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(block);
    PutLittleEndian(out, FILE_DEVICE_DISK, 4);
    PutLittleEndian(out + 4, diskNumber, 4);
    PutLittleEndian(out + 8, partitionNumber, 4);
    if (bytesReturned != nullptr) *bytesReturned = kSize;
    return true;
}

bool IsVolumeName(const std::string& path) {
    return path.size() == 6 && path[0] == '\\' && path[1] == '\\' &&
           (path[2] == '.' || path[2] == '?') && path[3] == '\\' &&
           std::isalpha(static_cast<unsigned char>(path[4])) && path[5] == ':';
}

std::unique_ptr<SimVolumes> SimVolumes::Create(const MachineConfig& config, std::string& error) {
    std::unique_ptr<SimVolumes> volumes(new SimVolumes());
    for (std::size_t i = 0; i < config.volumes.size(); ++i) {
        const VolumeConfig& volumeConfig = config.volumes[i];
        const std::string field =
            config.sourcePath + ": volumes[" + std::to_string(i) + "].folder: ";
        Volume volume;
        volume.config = volumeConfig;
        volume.folder = volumeConfig.folder;
        if (volume.folder.empty()) {
            if (volumes->temporaryFolder_.empty()) {
                std::string pattern = TemporaryBase() + "/tarvolin-volumes-XXXXXX";
                if (::mkdtemp(pattern.data()) == nullptr) {
                    error = field + "cannot create a temporary folder in " + TemporaryBase() +
                            ": " + std::strerror(errno);
                    return nullptr;
                }
                volumes->temporaryFolder_ = pattern;
            }
            volume.folder = volumes->temporaryFolder_ + "/" + volumeConfig.letter;
        }
        std::error_code failure;
        fs::create_directories(volume.folder, failure);
        if (!fs::is_directory(volume.folder, failure)) {
            error = field + "cannot create the folder \"" + volume.folder + "\"";
            return nullptr;
        }
        if (volumeConfig.disk) {
            for (const DiskConfig& disk : config.disks) {
                if (disk.number != *volumeConfig.disk) continue;
                volume.onDisk = true;
                volume.geometry = GeometryOf(disk);
            }
            for (const Volume& earlier : volumes->volumes_)
                if (earlier.config.disk == volumeConfig.disk) ++volume.partition;
            ++volume.partition;
        }
        volumes->volumes_.push_back(std::move(volume));
    }
    std::sort(volumes->volumes_.begin(), volumes->volumes_.end(),
              [](const Volume& a, const Volume& b) { return a.config.letter < b.config.letter; });
    return volumes;
}

SimVolumes::~SimVolumes() {
    if (temporaryFolder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(temporaryFolder_, ignored);
}

const SimVolumes::Volume* SimVolumes::Find(const std::string& root) const {
    if (root.empty()) return nullptr;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    for (const Volume& volume : volumes_)
        if (volume.config.letter == letter) return &volume;
    return nullptr;
}

std::vector<std::string> SimVolumes::Roots() const {
    std::vector<std::string> roots;
    for (const Volume& volume : volumes_)
        roots.push_back(std::string(1, volume.config.letter) + ":\\");
    return roots;
}

std::uint32_t SimVolumes::DriveType(const std::string& root) const {
    const Volume* volume = Find(root);
    return volume == nullptr ? DRIVE_NO_ROOT_DIR : volume->config.driveType;
}

bool SimVolumes::FreeSpace(const std::string& root, VolumeSpace& space,
                           std::uint32_t& error) const {
    const Volume* volume = Find(root);
    if (volume == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    const VolumeConfig& config = volume->config;
    if (!config.freeBytes || !config.totalBytes) {
        struct statvfs info {};
        if (::statvfs(volume->folder.c_str(), &info) != 0) {
            error = ERROR_NOT_READY;
            return false;
        }
        const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
        space.available = static_cast<std::uint64_t>(info.f_bavail) * unit;
        space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
        space.totalFree = static_cast<std::uint64_t>(info.f_bfree) * unit;
    }
    if (config.freeBytes) space.available = space.totalFree = *config.freeBytes;
    if (config.totalBytes) space.total = *config.totalBytes;
    return true;
}

std::string SimVolumes::Folder(const std::string& root) const {
    const Volume* volume = Find(root);
    return volume == nullptr ? std::string() : volume->folder;
}

std::unique_ptr<Device> SimVolumes::Open(const std::string& path, std::uint32_t& error) const {
    const Volume* volume = IsVolumeName(path) ? Find(path.substr(4)) : nullptr;
    if (volume == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return std::make_unique<SimVolumeDevice>(
        volume->onDisk, static_cast<std::uint32_t>(volume->config.disk.value_or(0)),
        volume->partition, volume->geometry);
}

}  // namespace platform::sim
