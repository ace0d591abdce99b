/*
 * Maps drive letters to host folders and answers questions about them. Create prepares the
 * folders, works out each volume's disk geometry and partition number, and sorts the list by
 * letter. After that the list does not change, and the queries look volumes up through Find. Open
 * gives a handle that answers facts about the volume rather than one onto its folder. The
 * destructor removes only the temporary folder that Create made.
 */
#include "platform/sim/sim_volumes.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/storage_controls.h"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSimSectorBytes = 512;

// What a volume handle answers: its place on its disk and the disk's geometry. The pass-through
// controls only a disk handle carries.
class VolumeFacts final : public StorageFacts {
  public:
    VolumeFacts(std::uint32_t diskNumber, std::uint32_t partition, const DISK_GEOMETRY& geometry)
        : diskNumber_(diskNumber), partition_(partition), geometry_(geometry) {}

    ControlAnswer<DISK_GEOMETRY> Geometry() override {
        return ControlAnswer<DISK_GEOMETRY>::With(geometry_);
    }
    ControlAnswer<DeviceNumberFacts> DeviceNumber() override {
        return ControlAnswer<DeviceNumberFacts>::With({diskNumber_, partition_});
    }

  private:
    std::uint32_t diskNumber_;
    std::uint32_t partition_;
    DISK_GEOMETRY geometry_;
};

std::string TemporaryBase() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise the temporary folder would be made
    // directly under the root.
    return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
}

}  // namespace

DISK_GEOMETRY GeometryOf(const DiskConfig& disk) {
    const GeometryConfig& g = disk.geometry;
    // The drive's sector count is in units of 512 bytes, whatever bytesPerSector the geometry
    // reports.
    DISK_GEOMETRY geometry =
        GeometryFromSize(disk.drive.sectors * kSimSectorBytes, g.bytesPerSector,
                         g.tracksPerCylinder, g.sectorsPerTrack);
    // A cylinder count given in the configuration replaces the computed one, even if it does not
    // match the disk's size.
    if (g.cylinders) geometry.Cylinders = *g.cylinders;
    return geometry;
}

bool IsVolumeName(const std::string& path) {
    // Exactly six characters: a trailing backslash, as in "\\.\C:\", makes seven and is refused.
    return path.size() == 6 && path[0] == '\\' && path[1] == '\\' &&
           (path[2] == '.' || path[2] == '?') && path[3] == '\\' &&
           std::isalpha(static_cast<unsigned char>(path[4])) && path[5] == ':';
}

std::unique_ptr<SimVolumes> SimVolumes::Create(const MachineConfig& config, std::string& error) {
    // The constructor is private, so make_unique cannot be used. Owning the object from the start
    // means that an early return also removes a temporary folder already made.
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
                // mkdtemp replaces the X's in place, so the string must be writable and afterwards
                // holds the real name.
                if (::mkdtemp(pattern.data()) == nullptr) {
                    error = field + "cannot create a temporary folder in " + TemporaryBase() +
                            ": " + std::strerror(errno);
                    return nullptr;
                }
                // Stored only after success, since the destructor deletes whatever this names.
                // Later volumes without a folder share it, each in a subfolder named by its
                // letter.
                volumes->temporaryFolder_ = pattern;
            }
            volume.folder = volumes->temporaryFolder_ + "/" + volumeConfig.letter;
        }
        std::error_code failure;
        fs::create_directories(volume.folder, failure);
        // This check decides, not the result of the creation, so a folder that already exists is
        // accepted.
        if (!fs::is_directory(volume.folder, failure)) {
            error = field + "cannot create the folder \"" + volume.folder + "\"";
            return nullptr;
        }
        if (volumeConfig.disk) {
            for (const DiskConfig& disk : config.disks) {
                // If no disk has this number, onDisk stays false and Open gives a handle without
                // geometry or disk number.
                if (disk.number != *volumeConfig.disk) continue;
                volume.onDisk = true;
                volume.geometry = GeometryOf(disk);
            }
            // Counts in configuration order, so it must run before the sort below. If D and then C
            // are listed on one disk, D is partition 1 and C is partition 2.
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
    // With an error code, a folder that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(temporaryFolder_, ignored);
}

// Only the first character counts, so "c:\", "C:" and "C" find the same volume. Just the argument
// is converted to upper case; the configured letters must already be. The pointer stays valid as
// long as the SimVolumes object.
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
    // The host folder is measured only when a figure is missing, so with both configured this
    // cannot fail. With only totalBytes given, the free figures come from the host.
    if ((!config.freeBytes || !config.totalBytes) && !FolderSpace(volume->folder, space, error))
        return false;
    if (config.freeBytes) space.available = space.totalFree = *config.freeBytes;
    if (config.totalBytes) space.total = *config.totalBytes;
    return true;
}

std::string SimVolumes::Folder(const std::string& root) const {
    const Volume* volume = Find(root);
    return volume == nullptr ? std::string() : volume->folder;
}

std::unique_ptr<Device> SimVolumes::Open(const std::string& path, std::uint32_t& error) const {
    // Dropping the first four characters of "\\.\C:" leaves "C:", which Find can use.
    const Volume* volume = IsVolumeName(path) ? Find(path.substr(4)) : nullptr;
    if (volume == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // A volume on no disk knows neither its geometry nor its place.
    if (!volume->onDisk) return MakeFactsOnlyDevice(std::make_unique<StorageFacts>());
    // Reading the disk number is valid here because onDisk is set only for a volume with a
    // configured disk.
    return MakeFactsOnlyDevice(std::make_unique<VolumeFacts>(
        static_cast<std::uint32_t>(*volume->config.disk), volume->partition, volume->geometry));
}

}  // namespace platform::sim
