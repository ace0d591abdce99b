/*
 * Finds a volume's folder, space and drive type, and an open node's size, disk number and
 * partition number. The volume functions start from the mount table text, and those given a root
 * go through FindVolume, which assigns the letters afresh on each call, so nothing is cached here.
 * Disk questions then pass through FindDisksBehind: the drive type turns its volume into an
 * OpenedNode first, while PhysicalDriveNumberOf takes a node from the caller. ReadNodeSize stands
 * apart and asks the open descriptor itself.
 */
#include "platform/linux/linux_volumes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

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

constexpr std::uint32_t kFileSectorBytes = 512;

// A file that is missing or cannot be read gives an empty string, just like an empty file; callers
// treat that as "attribute absent".
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Compares only the first character of `root`, upper-cased, so "c:\" finds the volume lettered C.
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
    // Major number 0 marks an anonymous device: "8:1" yields a Block node, while "0:35" keeps the
    // default kind and leaves only the path to go by.
    if (!volume.majorMinor.empty() && !volume.majorMinor.starts_with("0:")) {
        node.kind = OpenedNode::Kind::Block;
        node.majorMinor = volume.majorMinor;
    }
    return node;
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
    // One removable disk is enough for a volume that spans several. When no disk is found, the
    // answer falls through to fixed.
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
    return FolderSpace(volume->mountPoint, space, error);
}

// Writes `bytes` and `sectorSize` only on success; other node types, such as character devices,
// return false.
bool ReadNodeSize(int fd, std::uint64_t& bytes, std::uint32_t& sectorSize) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) {
        bytes = static_cast<std::uint64_t>(status.st_size);
        sectorSize = kFileSectorBytes;
        return true;
    }
    if (!S_ISBLK(status.st_mode)) return false;
    // The kernel writes through these pointers, 64 bits for BLKGETSIZE64 and an int for BLKSSZGET,
    // so the types must stay. Using locals keeps the outputs untouched if the second call fails.
    std::uint64_t size = 0;
    int logicalSector = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || ::ioctl(fd, BLKSSZGET, &logicalSector) != 0 ||
        logicalSector <= 0)
        return false;
    bytes = size;
    sectorSize = static_cast<std::uint32_t>(logicalSector);
    return true;
}

// The number is the disk's index in ListWholeDisks, so it depends on that order. With sda, sdb,
// sdc listed, a node on sdb gives 1; a node on sdb and sdc gives -1 at the second match.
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
        // Partitions are folders inside their disk's folder, as in block/sda/sda2/partition, so
        // each disk is tried until one has the name. The error_code overloads make an unreadable
        // folder end the search instead of throwing.
        std::error_code failure;
        for (fs::directory_iterator it(fs::path(sysRoot) / "block", failure), end;
             !failure && it != end && text.empty() && !name.empty(); it.increment(failure))
            text = FirstLine(it->path() / name / "partition");
    }
    // Whole disks have no `partition` file and end here with 0. Allowing only one to six digits
    // keeps std::stoul from throwing and the result within 32 bits.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<std::uint32_t>(std::stoul(text));
}

}  // namespace platform::linuxhost
