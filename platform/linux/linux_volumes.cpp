#include "platform/linux/linux_volumes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/linux/device_names.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTracksPerCylinder = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kFileSectorBytes = 512;

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::optional<VolumeLetter> FindVolume(std::string_view mountinfo, const std::string& root) {
    if (root.empty()) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    for (VolumeLetter& volume : AssignDriveLetters(mountinfo))
        if (volume.letter == letter) return std::move(volume);
    return std::nullopt;
}

// The volume's device as an opened node would describe it; a file system on an anonymous device
// number (btrfs) is found by its source's name instead.
OpenedNode NodeOfVolume(const VolumeLetter& volume) {
    OpenedNode node;
    node.path = volume.source;
    if (!volume.majorMinor.empty() && !volume.majorMinor.starts_with("0:")) {
        node.kind = OpenedNode::Kind::Block;
        node.majorMinor = volume.majorMinor;
    }
    return node;
}

void PutLittleEndian(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

bool AnswerGeometry(int fd, void* block, std::uint32_t blockSize, std::uint32_t* bytesReturned,
                    std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(DISK_GEOMETRY)) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    std::uint64_t bytes = 0;
    std::uint32_t sectorSize = 0;
    if (!ReadNodeSize(fd, bytes, sectorSize)) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    const DISK_GEOMETRY geometry = GeometryFromSize(bytes, sectorSize);
    auto* out = static_cast<std::uint8_t*>(block);
    PutLittleEndian(out, static_cast<std::uint64_t>(geometry.Cylinders), 8);
    PutLittleEndian(out + 8, geometry.MediaType, 4);
    PutLittleEndian(out + 12, geometry.TracksPerCylinder, 4);
    PutLittleEndian(out + 16, geometry.SectorsPerTrack, 4);
    PutLittleEndian(out + 20, geometry.BytesPerSector, 4);
    if (bytesReturned != nullptr) *bytesReturned = sizeof(DISK_GEOMETRY);
    return true;
}

bool AnswerDeviceNumber(const std::string& sysRoot, const OpenedNode& node, void* block,
                        std::uint32_t blockSize, std::uint32_t* bytesReturned,
                        std::uint32_t& error) {
    if (block == nullptr || blockSize < sizeof(STORAGE_DEVICE_NUMBER)) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    const int number = PhysicalDriveNumberOf(sysRoot, node);
    if (number < 0) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(block);
    PutLittleEndian(out, FILE_DEVICE_DISK, 4);
    PutLittleEndian(out + 4, static_cast<std::uint32_t>(number), 4);
    PutLittleEndian(out + 8, PartitionNumberOf(sysRoot, node), 4);
    if (bytesReturned != nullptr) *bytesReturned = sizeof(STORAGE_DEVICE_NUMBER);
    return true;
}

}  // namespace

std::vector<std::string> VolumeRootsOf(std::string_view mountinfo) {
    std::vector<std::string> roots;
    for (const VolumeLetter& volume : AssignDriveLetters(mountinfo))
        roots.push_back(std::string(1, volume.letter) + ":\\");
    return roots;
}

std::uint32_t VolumeDriveTypeOf(const std::string& sysRoot, std::string_view mountinfo,
                                const std::string& root) {
    const std::optional<VolumeLetter> volume = FindVolume(mountinfo, root);
    if (!volume) return DRIVE_NO_ROOT_DIR;
    for (const std::string& disk : FindDisksBehind(sysRoot, NodeOfVolume(*volume)).disks)
        if (FirstLine(fs::path(sysRoot) / "block" / disk / "removable") == "1")
            return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

std::string VolumeFolderOf(std::string_view mountinfo, const std::string& root) {
    const std::optional<VolumeLetter> volume = FindVolume(mountinfo, root);
    return volume ? volume->mountPoint : std::string();
}

bool VolumeFreeSpaceOf(std::string_view mountinfo, const std::string& root, VolumeSpace& space,
                       std::uint32_t& error) {
    const std::optional<VolumeLetter> volume = FindVolume(mountinfo, root);
    if (!volume) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    struct statvfs info {};
    if (::statvfs(volume->mountPoint.c_str(), &info) != 0) {
        error = ERROR_NOT_READY;
        return false;
    }
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    space.available = static_cast<std::uint64_t>(info.f_bavail) * unit;
    space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
    space.totalFree = static_cast<std::uint64_t>(info.f_bfree) * unit;
    return true;
}

DISK_GEOMETRY GeometryFromSize(std::uint64_t bytes, std::uint32_t sectorSize) {
    DISK_GEOMETRY geometry{};
    geometry.MediaType = kFixedMedia;
    geometry.TracksPerCylinder = kTracksPerCylinder;
    geometry.SectorsPerTrack = kSectorsPerTrack;
    geometry.BytesPerSector = sectorSize;
    const std::uint64_t perCylinder =
        static_cast<std::uint64_t>(kTracksPerCylinder) * kSectorsPerTrack * sectorSize;
    geometry.Cylinders = perCylinder == 0 ? 0 : static_cast<std::int64_t>(bytes / perCylinder);
    return geometry;
}

bool ReadNodeSize(int fd, std::uint64_t& bytes, std::uint32_t& sectorSize) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) {
        bytes = static_cast<std::uint64_t>(status.st_size);
        sectorSize = kFileSectorBytes;
        return true;
    }
    if (!S_ISBLK(status.st_mode)) return false;
    std::uint64_t size = 0;
    int logicalSector = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || ::ioctl(fd, BLKSSZGET, &logicalSector) != 0 ||
        logicalSector <= 0)
        return false;
    bytes = size;
    sectorSize = static_cast<std::uint32_t>(logicalSector);
    return true;
}

int PhysicalDriveNumberOf(const std::string& sysRoot, const OpenedNode& node) {
    const DisksBehind behind = FindDisksBehind(sysRoot, node);
    if (!behind.known) return -1;
    const std::vector<std::string> wholeDisks = ListWholeDisks(sysRoot);
    int found = -1;
    for (std::size_t i = 0; i < wholeDisks.size(); ++i) {
        if (std::find(behind.disks.begin(), behind.disks.end(), wholeDisks[i]) ==
            behind.disks.end())
            continue;
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    return found;
}

std::uint32_t PartitionNumberOf(const std::string& sysRoot, const OpenedNode& node) {
    std::string text;
    if (node.kind == OpenedNode::Kind::Block) {
        text = FirstLine(fs::path(sysRoot) / "dev/block" / node.majorMinor / "partition");
    } else if (node.kind == OpenedNode::Kind::Other) {
        // "/dev/block/8:2" names the node by number, "/dev/sda2" by name.
        const std::string name = fs::path(node.path).filename().string();
        if (name.find(':') != std::string::npos)
            text = FirstLine(fs::path(sysRoot) / "dev/block" / name / "partition");
        std::error_code failure;
        for (fs::directory_iterator it(fs::path(sysRoot) / "block", failure), end;
             !failure && it != end && text.empty() && !name.empty(); it.increment(failure))
            text = FirstLine(it->path() / name / "partition");
    }
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<std::uint32_t>(std::stoul(text));
}

StorageControls MakeStorageControls(std::string sysRoot, OpenedNode node) {
    return [sysRoot = std::move(sysRoot), node = std::move(node)](
               int fd, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
               std::uint32_t* bytesReturned, std::uint32_t& error) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        switch (controlCode) {
            case IOCTL_DISK_GET_DRIVE_GEOMETRY:
                return AnswerGeometry(fd, block, blockSize, bytesReturned, error);
            case IOCTL_STORAGE_GET_DEVICE_NUMBER:
                return AnswerDeviceNumber(sysRoot, node, block, blockSize, bytesReturned, error);
            default:
                error = ERROR_INVALID_FUNCTION;
                return false;
        }
    };
}

}  // namespace platform::linuxhost
