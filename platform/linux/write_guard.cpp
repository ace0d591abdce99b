#include "platform/linux/write_guard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ioctl_blocks.h"
#include "platform/linux/device_names.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Commands

// Subcommands (features) that leave the data alone; any other value counts as destructive, so
// that a subcommand added later is refused until it is known.
constexpr std::uint8_t kSanitizeDevice = 0xB4;
constexpr std::uint16_t kSanitizeStatus = 0x0000;
constexpr std::uint16_t kSanitizeFreezeLock = 0x0020;
constexpr std::uint16_t kSanitizeAntifreezeLock = 0x0040;

constexpr std::uint8_t kDeviceConfigurationOverlay = 0xB1;
constexpr std::uint16_t kDcoFreezeLock = 0xC1;
constexpr std::uint16_t kDcoIdentify = 0xC2;
constexpr std::uint16_t kDcoIdentifyDma = 0xC4;

constexpr std::uint8_t kAccessibleMaxAddressConfiguration = 0x78;
constexpr std::uint16_t kGetNativeMaxAddressExt = 0x0000;
constexpr std::uint16_t kFreezeAccessibleMaxAddressExt = 0x0002;

bool IsAlwaysDestructiveAta(std::uint8_t command) {
    switch (command) {
        case 0x06:  // DATA SET MANAGEMENT (TRIM)
        case 0x07:  // DATA SET MANAGEMENT XL
        case 0x30:  // WRITE SECTORS
        case 0x31:  // WRITE SECTORS without retry
        case 0x32:  // WRITE LONG
        case 0x33:  // WRITE LONG without retry
        case 0x34:  // WRITE SECTORS EXT
        case 0x35:  // WRITE DMA EXT
        case 0x36:  // WRITE DMA QUEUED EXT
        case 0x37:  // SET MAX ADDRESS EXT
        case 0x38:  // CFA WRITE SECTORS WITHOUT ERASE
        case 0x39:  // WRITE MULTIPLE EXT
        case 0x3A:  // WRITE STREAM DMA EXT
        case 0x3B:  // WRITE STREAM EXT
        case 0x3C:  // WRITE VERIFY
        case 0x3D:  // WRITE DMA FUA EXT
        case 0x3E:  // WRITE DMA QUEUED FUA EXT
        case 0x44:  // ZERO EXT
        case 0x45:  // WRITE UNCORRECTABLE EXT
        case 0x61:  // WRITE FPDMA QUEUED
        case 0x64:  // SEND FPDMA QUEUED (queued TRIM, zone resets)
        case 0x92:  // DOWNLOAD MICROCODE
        case 0x93:  // DOWNLOAD MICROCODE DMA
        case 0x9F:  // ZAC MANAGEMENT OUT (zone resets)
        case 0xC0:  // CFA ERASE SECTORS
        case 0xC5:  // WRITE MULTIPLE
        case 0xCA:  // WRITE DMA
        case 0xCB:  // WRITE DMA without retry
        case 0xCC:  // WRITE DMA QUEUED
        case 0xCD:  // CFA WRITE MULTIPLE WITHOUT ERASE
        case 0xCE:  // WRITE MULTIPLE FUA EXT
        case 0xF1:  // SECURITY SET PASSWORD
        case 0xF4:  // SECURITY ERASE UNIT
        case 0xF9:  // SET MAX ADDRESS and its subcommands
            return true;
        default:
            return false;
    }
}

bool IsAlwaysDestructiveCdb(std::uint8_t opcode) {
    switch (opcode) {
        case 0x04:  // FORMAT UNIT
        case 0x0A:  // WRITE (6)
        case 0x2A:  // WRITE (10)
        case 0x2E:  // WRITE AND VERIFY (10)
        case 0x3B:  // WRITE BUFFER (also downloads microcode)
        case 0x3F:  // WRITE LONG (10)
        case 0x41:  // WRITE SAME (10)
        case 0x42:  // UNMAP
        case 0x48:  // SANITIZE
        case 0x50:  // XDWRITE (10)
        case 0x51:  // XPWRITE (10)
        case 0x53:  // XDWRITEREAD (10)
        case 0x7F:  // variable length: WRITE, WRITE SAME, ... (32); cannot fit 16 bytes anyway
        case 0x89:  // COMPARE AND WRITE
        case 0x8A:  // WRITE (16)
        case 0x8B:  // ORWRITE (16)
        case 0x8E:  // WRITE AND VERIFY (16)
        case 0x93:  // WRITE SAME (16)
        case 0x94:  // ZBC OUT (zone resets)
        case 0x9C:  // WRITE ATOMIC (16)
        case 0x9F:  // SERVICE ACTION OUT (16): WRITE LONG (16), WRITE SCATTERED
        case 0xAA:  // WRITE (12)
        case 0xAE:  // WRITE AND VERIFY (12)
            return true;
        default:
            return false;
    }
}

constexpr std::uint8_t kAtaPassThrough12 = 0xA1;
constexpr std::uint8_t kAtaPassThrough16 = 0x85;

// ---------------------------------------------------------------------------------------------
// Sysfs and the two tables

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return Trimmed(line);
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Names of the entries of a folder (following symlinks, as sysfs needs); none when it is missing.
std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code failure;
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

bool HasBlockFolder(const std::string& sysRoot) {
    std::error_code ignored;
    return fs::is_directory(fs::path(sysRoot) / "block", ignored);
}

std::vector<std::string> PartitionsOf(const fs::path& diskDir) {
    std::vector<std::string> partitions;
    for (std::string& name : EntryNames(diskDir)) {
        if (Exists(diskDir / name / "partition")) partitions.push_back(std::move(name));
    }
    return partitions;
}

std::string DiskOfName(const std::string& sysRoot, const std::string& name) {
    if (name.empty() || name == "." || name == "..") return {};
    const fs::path blockDir = fs::path(sysRoot) / "block";
    if (Exists(blockDir / name)) return name;
    for (const std::string& disk : EntryNames(blockDir)) {
        if (Exists(blockDir / disk / name / "partition")) return disk;
    }
    return {};
}

std::string DiskOfNumber(const std::string& sysRoot, const std::string& majorMinor) {
    const fs::path blockDir = fs::path(sysRoot) / "block";
    for (const std::string& disk : EntryNames(blockDir)) {
        if (ReadFirstLine(blockDir / disk / "dev") == majorMinor) return disk;
        for (const std::string& partition : PartitionsOf(blockDir / disk)) {
            if (ReadFirstLine(blockDir / disk / partition / "dev") == majorMinor) return disk;
        }
    }
    return {};
}

// A disk and the disks beneath it when it is stacked (device mapper, md), each once.
void AddWithSlaves(const std::string& sysRoot, const std::string& disk, int depth,
                   std::vector<std::string>& disks) {
    if (disk.empty() || depth > 8) return;
    if (std::find(disks.begin(), disks.end(), disk) != disks.end()) return;
    disks.push_back(disk);
    for (const std::string& slave : EntryNames(fs::path(sysRoot) / "block" / disk / "slaves")) {
        AddWithSlaves(sysRoot, DiskOfName(sysRoot, slave), depth + 1, disks);
    }
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (position < line.size()) {
        while (position < line.size() && blank(line[position])) ++position;
        if (position >= line.size()) break;
        std::size_t end = position;
        while (end < line.size() && !blank(line[end])) ++end;
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = std::min(text.find('\n', position), text.size());
        visit(text.substr(position, end - position));
        position = end + 1;
    }
}

// The device a table names: "/dev/sda2" -> name "sda2", "/dev/block/8:2" -> number "8:2".
struct NamedDevice {
    std::string name;
    std::string majorMinor;
};

NamedDevice DeviceOfPath(const std::string& path) {
    NamedDevice device;
    const fs::path p(path);
    device.name = p.filename().string();
    if (p.parent_path().filename() == "block" && device.name.find(':') != std::string::npos) {
        device.majorMinor = device.name;
    }
    return device;
}

// The names and numbers of a disk and its partitions.
struct DiskMembers {
    std::set<std::string> names;
    std::set<std::string> numbers;

    bool Has(const NamedDevice& device) const {
        return names.count(device.name) > 0 ||
               (!device.majorMinor.empty() && numbers.count(device.majorMinor) > 0);
    }
};

bool MountTableUses(std::string_view mountinfo, const DiskMembers& members) {
    bool used = false;
    ForEachLine(mountinfo, [&](std::string_view line) {
        if (used) return;
        const std::vector<std::string_view> fields = SplitBlanks(line);
        // id, parent, major:minor, root, mount point, options, optional..., "-", type, source
        if (fields.size() < 3) return;
        if (members.numbers.count(std::string(fields[2])) > 0) {
            used = true;
            return;
        }
        if (fields.size() < 7) return;
        const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        if (separator == fields.end() || fields.end() - separator < 3) return;
        const std::string source = UnescapeMountField(*(separator + 2));
        if (source.starts_with("/dev/") && members.Has(DeviceOfPath(source))) used = true;
    });
    return used;
}

bool SwapListUses(std::string_view swaps, const DiskMembers& members) {
    bool used = false;
    ForEachLine(swaps, [&](std::string_view line) {
        const std::vector<std::string_view> fields = SplitBlanks(line);
        if (used || fields.empty() || fields[0] == "Filename") return;
        const std::string file = UnescapeMountField(fields[0]);
        if (file.starts_with("/dev/") && members.Has(DeviceOfPath(file))) used = true;
    });
    return used;
}

// Members of a multi-device btrfs are not all named in the mount table.
bool MountedBtrfsMember(const std::string& sysRoot, const DiskMembers& members) {
    for (const std::string& fsid : EntryNames(fs::path(sysRoot) / "fs/btrfs")) {
        for (const std::string& device :
             EntryNames(fs::path(sysRoot) / "fs/btrfs" / fsid / "devices")) {
            if (members.names.count(device) > 0) return true;
        }
    }
    return false;
}

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

}  // namespace

bool IsDestructiveAtaCommand(std::uint8_t command, std::uint16_t features) {
    if (IsAlwaysDestructiveAta(command)) return true;
    switch (command) {
        case kSanitizeDevice:
            return features != kSanitizeStatus && features != kSanitizeFreezeLock &&
                   features != kSanitizeAntifreezeLock;
        case kDeviceConfigurationOverlay:
            return features != kDcoFreezeLock && features != kDcoIdentify &&
                   features != kDcoIdentifyDma;
        case kAccessibleMaxAddressConfiguration:
            return features != kGetNativeMaxAddressExt &&
                   features != kFreezeAccessibleMaxAddressExt;
        default:
            return false;
    }
}

bool IsDestructiveAta(const AtaRequest& request) {
    const std::uint16_t high = request.lba48 ? request.previous[kFeatures] : 0;
    return IsDestructiveAtaCommand(
        request.current[kCommand],
        static_cast<std::uint16_t>(high << 8 | request.current[kFeatures]));
}

bool IsDestructiveCdb(const std::uint8_t* cdb, std::size_t length) {
    if (cdb == nullptr || length == 0) return false;
    const std::uint8_t opcode = cdb[0];
    if (opcode == kAtaPassThrough16) {
        if (length < 15) return true;
        const bool extend = (cdb[1] & 0x01) != 0;
        const std::uint16_t features =
            static_cast<std::uint16_t>((extend ? cdb[3] << 8 : 0) | cdb[4]);
        return IsDestructiveAtaCommand(cdb[14], features);
    }
    if (opcode == kAtaPassThrough12) {
        if (length < 10) return true;
        return IsDestructiveAtaCommand(cdb[9], cdb[3]);
    }
    return IsAlwaysDestructiveCdb(opcode);
}

DiskUse FindDiskUse(const std::string& sysRoot, const std::string& disk, std::string_view mountinfo,
                    std::string_view swaps) {
    const fs::path diskDir = fs::path(sysRoot) / "block" / disk;
    if (disk.empty() || !Exists(diskDir)) return DiskUse::Unknown;

    DiskMembers members;
    members.names.insert(disk);
    const std::string diskNumber = ReadFirstLine(diskDir / "dev");
    if (!diskNumber.empty()) members.numbers.insert(diskNumber);
    const std::vector<std::string> partitions = PartitionsOf(diskDir);
    for (const std::string& partition : partitions) {
        members.names.insert(partition);
        const std::string number = ReadFirstLine(diskDir / partition / "dev");
        if (!number.empty()) members.numbers.insert(number);
    }

    if (MountTableUses(mountinfo, members) || MountedBtrfsMember(sysRoot, members)) {
        return DiskUse::Mounted;
    }
    if (SwapListUses(swaps, members)) return DiskUse::Swap;
    if (!EntryNames(diskDir / "holders").empty()) return DiskUse::Held;
    for (const std::string& partition : partitions) {
        if (!EntryNames(diskDir / partition / "holders").empty()) return DiskUse::Held;
    }
    return DiskUse::Free;
}

OpenedNode DescribeOpenedNode(int fd, const std::string& path) {
    OpenedNode node;
    node.path = path;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return node;
    if (!S_ISBLK(status.st_mode) && !S_ISCHR(status.st_mode)) return node;
    node.kind = S_ISBLK(status.st_mode) ? OpenedNode::Kind::Block : OpenedNode::Kind::Character;
    node.majorMinor =
        std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    return node;
}

DisksBehind FindDisksBehind(const std::string& sysRoot, const OpenedNode& node) {
    DisksBehind behind;
    switch (node.kind) {
        case OpenedNode::Kind::Block: {
            const std::string disk = DiskOfNumber(sysRoot, node.majorMinor);
            if (disk.empty()) {
                behind.known = false;
                return behind;
            }
            AddWithSlaves(sysRoot, disk, 0, behind.disks);
            break;
        }
        case OpenedNode::Kind::Character: {
            // A SCSI generic (or bsg) node: the block devices of the same SCSI device.
            const fs::path blocks =
                fs::path(sysRoot) / "dev/char" / node.majorMinor / "device/block";
            for (const std::string& name : EntryNames(blocks)) {
                AddWithSlaves(sysRoot, DiskOfName(sysRoot, name), 0, behind.disks);
            }
            break;
        }
        case OpenedNode::Kind::Other: {
            const NamedDevice device = DeviceOfPath(node.path);
            const std::string disk = device.majorMinor.empty()
                                         ? DiskOfName(sysRoot, device.name)
                                         : DiskOfNumber(sysRoot, device.majorMinor);
            AddWithSlaves(sysRoot, disk, 0, behind.disks);
            break;
        }
    }
    return behind;
}

DiskUse FindNodeUse(const std::string& sysRoot, const OpenedNode& node, std::string_view mountinfo,
                    std::string_view swaps) {
    if (!HasBlockFolder(sysRoot)) return DiskUse::Unknown;
    const DisksBehind behind = FindDisksBehind(sysRoot, node);
    if (!behind.known) return DiskUse::Unknown;
    for (const std::string& disk : behind.disks) {
        const DiskUse use = FindDiskUse(sysRoot, disk, mountinfo, swaps);
        if (use != DiskUse::Free) return use;
    }
    return DiskUse::Free;
}

DiskUse FindDevicePathUse(const std::string& sysRoot, const std::string& devicePath,
                          std::string_view mountinfo, std::string_view swaps) {
    OpenedNode node;
    node.path = devicePath;
    if (!HasBlockFolder(sysRoot) || FindDisksBehind(sysRoot, node).disks.empty()) {
        return DiskUse::Unknown;
    }
    return FindNodeUse(sysRoot, node, mountinfo, swaps);
}

InUseCheck MakeInUseCheck(std::string sysRoot, std::string mountinfoPath, std::string swapsPath,
                          OpenedNode node) {
    return [sysRoot = std::move(sysRoot), mountinfoPath = std::move(mountinfoPath),
            swapsPath = std::move(swapsPath), node = std::move(node)]() {
        std::string mountinfo;
        if (!ReadText(mountinfoPath, mountinfo)) return true;
        std::string swaps;
        ReadText(swapsPath, swaps);
        return FindNodeUse(sysRoot, node, mountinfo, swaps) != DiskUse::Free;
    };
}

}  // namespace platform::linuxhost
