#include "platform/linux/linux_disk_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/linux/device_names.h"
#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

// Calls `visit` with the name of each entry of a folder (following a link to it, as sysfs
// needs) until it returns false; nothing when the folder cannot be opened. The kernel's directory
// reads straight: a decision made again every 250 ms lists a dozen folders, and a directory
// iterator adds four calls to each.
template <typename Visit>
void ForEachEntry(const fs::path& folder, Visit visit) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(dirent64) char buffer[8192];
    bool more = true;
    while (more) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; more && at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") more = visit(name);
            at += entry->d_reclen;
        }
    }
    ::close(fd);
}

// Names of the entries of a folder; none when it is missing.
std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    ForEachEntry(folder, [&names](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

// Whether a folder has an entry; false when it is missing.
bool HasEntries(const fs::path& folder) {
    bool found = false;
    ForEachEntry(folder, [&found](std::string_view) {
        found = true;
        return false;
    });
    return found;
}

bool HasBlockFolder(const std::string& sysRoot) {
    std::error_code ignored;
    return fs::is_directory(fs::path(sysRoot) / "block", ignored);
}

// A partition's name starts with its disk's ("sda1", "nvme0n1p1"), so the disk folder's other
// entries (its attributes) need no look.
std::vector<std::string> PartitionsOf(const fs::path& diskDir) {
    const std::string disk = diskDir.filename().string();
    std::vector<std::string> partitions;
    for (std::string& name : EntryNames(diskDir)) {
        if (name.size() > disk.size() && name.starts_with(disk) &&
            PathExists(diskDir / name / "partition"))
            partitions.push_back(std::move(name));
    }
    return partitions;
}

std::string DiskOfName(const std::string& sysRoot, const std::string& name) {
    if (name.empty() || name == "." || name == "..") return {};
    const fs::path blockDir = fs::path(sysRoot) / "block";
    if (PathExists(blockDir / name)) return name;
    for (const std::string& disk : EntryNames(blockDir)) {
        if (PathExists(blockDir / disk / name / "partition")) return disk;
    }
    return {};
}

// The kernel's link by number ("<sysRoot>/dev/block/8:1") names the device's folder: a whole
// disk's is named as the disk, a partition's lies in its disk's.
std::string DiskOfNumberLink(const std::string& sysRoot, const std::string& majorMinor) {
    std::error_code failure;
    const fs::path target = fs::read_symlink(fs::path(sysRoot) / "dev/block" / majorMinor, failure);
    if (failure || majorMinor.empty()) return {};
    const fs::path blockDir = fs::path(sysRoot) / "block";
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return {};
    if (ReadAttribute(blockDir / name / "dev") == majorMinor) return name;
    const std::string parent = target.parent_path().filename().string();
    if (!parent.empty() && parent != "." && parent != ".." &&
        PathExists(blockDir / parent / name / "partition") &&
        ReadAttribute(blockDir / parent / name / "dev") == majorMinor)
        return parent;
    return {};
}

std::string DiskOfNumber(const std::string& sysRoot, const std::string& majorMinor) {
    if (std::string disk = DiskOfNumberLink(sysRoot, majorMinor); !disk.empty()) return disk;
    const fs::path blockDir = fs::path(sysRoot) / "block";
    for (const std::string& disk : EntryNames(blockDir)) {
        if (ReadAttribute(blockDir / disk / "dev") == majorMinor) return disk;
        for (const std::string& partition : PartitionsOf(blockDir / disk)) {
            if (ReadAttribute(blockDir / disk / partition / "dev") == majorMinor) return disk;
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

std::string NumberText(dev_t number) {
    return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// The node of a block device named as sysfs names it ("cciss!c0d0" is /dev/cciss/c0d0).
std::string NodeOf(const std::string& devRoot, std::string name) {
    std::replace(name.begin(), name.end(), '!', '/');
    return devRoot + "/" + name;
}

// A path of the system's /dev as it lies under `devRoot`.
std::string InDevRoot(const std::string& devRoot, const std::string& path) {
    constexpr std::string_view kDev = "/dev/";
    if (!std::string_view(path).starts_with(kDev)) return path;
    return devRoot + path.substr(kDev.size() - 1);
}

// A loop device is set up on the disk when its backing device is one of the disk's (by name or
// number), or its backing file lies in a file system on one of them. The kernel claims neither,
// so no exclusive open would tell.
bool BacksALoopDevice(const DiskUseView& view, const DiskMembers& members) {
    constexpr std::string_view kDeleted = " (deleted)";
    const fs::path blockDir = fs::path(view.sysRoot) / "block";
    for (const std::string& name : EntryNames(blockDir)) {
        if (!name.starts_with("loop")) continue;
        std::string backing = ReadAttribute(blockDir / name / "loop/backing_file");
        if (backing.empty()) continue;
        if (std::string_view(backing).ends_with(kDeleted))
            backing.resize(backing.size() - kDeleted.size());
        if (backing.starts_with("/dev/") && members.Has(DeviceOfPath(backing))) return true;
        struct stat status {};
        if (::stat(InDevRoot(view.devRoot, backing).c_str(), &status) != 0) continue;
        const dev_t holder = S_ISBLK(status.st_mode) ? status.st_rdev : status.st_dev;
        if (members.numbers.count(NumberText(holder)) > 0) return true;
    }
    return false;
}

// The worst answer of the disk's own node and its partitions' nodes.
ClaimAnswer ClaimOfMembers(const DiskUseView& view, const std::vector<std::string>& names,
                           const std::vector<std::string>& numbers) {
    ClaimAnswer worst = ClaimAnswer::Free;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ClaimAnswer answer = view.claim
                                       ? view.claim(NodeOf(view.devRoot, names[i]), numbers[i])
                                       : ClaimAnswer::CannotTell;
        if (answer == ClaimAnswer::Claimed) return answer;
        if (answer == ClaimAnswer::CannotTell) worst = answer;
    }
    return worst;
}

}  // namespace

ClaimAnswer ProbeNodeClaim(const std::string& nodePath, const std::string& majorMinor) {
    // Read-only, so that closing it makes no change event; non-blocking, so that a drive without
    // a medium does not wait for one.
    const int fd = ::open(nodePath.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? ClaimAnswer::Claimed : ClaimAnswer::CannotTell;
    struct stat status {};
    const bool same = ::fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) &&
                      NumberText(status.st_rdev) == majorMinor;
    ::close(fd);
    return same ? ClaimAnswer::Free : ClaimAnswer::CannotTell;
}

DiskUse FindDiskUse(const DiskUseView& view, const std::string& disk, std::string_view mountinfo,
                    std::string_view swaps) {
    const fs::path diskDir = fs::path(view.sysRoot) / "block" / disk;
    if (disk.empty() || !PathExists(diskDir)) return DiskUse::Unknown;

    // The disk first, then its partitions: the nodes the claim is asked of, in order.
    std::vector<std::string> names{disk};
    std::vector<std::string> numbers{ReadAttribute(diskDir / "dev")};
    const std::vector<std::string> partitions = PartitionsOf(diskDir);
    for (const std::string& partition : partitions) {
        names.push_back(partition);
        numbers.push_back(ReadAttribute(diskDir / partition / "dev"));
    }
    DiskMembers members;
    members.names.insert(names.begin(), names.end());
    for (const std::string& number : numbers)
        if (!number.empty()) members.numbers.insert(number);

    if (MountTableUses(mountinfo, members) || MountedBtrfsMember(view.sysRoot, members)) {
        return DiskUse::Mounted;
    }
    if (SwapListUses(swaps, members)) return DiskUse::Swap;
    if (HasEntries(diskDir / "holders")) return DiskUse::Held;
    for (const std::string& partition : partitions) {
        if (HasEntries(diskDir / partition / "holders")) return DiskUse::Held;
    }
    if (BacksALoopDevice(view, members)) return DiskUse::Held;
    // A node whose number sysfs does not give cannot be asked.
    if (std::find(numbers.begin(), numbers.end(), std::string()) != numbers.end())
        return DiskUse::Unknown;
    switch (ClaimOfMembers(view, names, numbers)) {
        case ClaimAnswer::Free:
            return DiskUse::Free;
        case ClaimAnswer::Claimed:
            return DiskUse::Claimed;
        case ClaimAnswer::CannotTell:
            break;
    }
    return DiskUse::Unknown;
}

OpenedNode DescribeOpenedNode(int fd, const std::string& path) {
    OpenedNode node;
    node.path = path;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return node;
    if (!S_ISBLK(status.st_mode) && !S_ISCHR(status.st_mode)) return node;
    node.kind = S_ISBLK(status.st_mode) ? OpenedNode::Kind::Block : OpenedNode::Kind::Character;
    node.majorMinor = NumberText(status.st_rdev);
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

DiskUse FindNodeUse(const DiskUseView& view, const OpenedNode& node, std::string_view mountinfo,
                    std::string_view swaps) {
    if (!HasBlockFolder(view.sysRoot)) return DiskUse::Unknown;
    const DisksBehind behind = FindDisksBehind(view.sysRoot, node);
    if (!behind.known) return DiskUse::Unknown;
    for (const std::string& disk : behind.disks) {
        const DiskUse use = FindDiskUse(view, disk, mountinfo, swaps);
        if (use != DiskUse::Free) return use;
    }
    return DiskUse::Free;
}

DiskUse FindDevicePathUse(const DiskUseView& view, const std::string& devicePath,
                          std::string_view mountinfo, std::string_view swaps) {
    OpenedNode node;
    node.path = devicePath;
    if (!HasBlockFolder(view.sysRoot) || FindDisksBehind(view.sysRoot, node).disks.empty()) {
        return DiskUse::Unknown;
    }
    return FindNodeUse(view, node, mountinfo, swaps);
}

}  // namespace platform::linuxhost
