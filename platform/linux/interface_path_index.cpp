#include "platform/linux/interface_path_index.h"

#include <filesystem>

#include "platform/device_tree.h"
#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

}  // namespace

std::string InterfacePathKey(const std::string& path) {
    // Both prefixes name the same path.
    if (!IsInterfacePath(path)) return {};
    return deviceid::Lower("\\\\?\\" + path.substr(4));
}

void InterfacePathIndex::Learn(const SysfsDeviceTree& tree) {
    std::map<std::string, KnownDisk> disks;
    for (const auto& [path, name] : tree.diskPaths) {
        const fs::path folder = fs::path(sysRoot_) / "block" / name;
        disks.emplace(path, KnownDisk{name, ReadTrimmedAttribute(folder / "dev"),
                                      ReadTrimmedAttribute(folder / "diskseq")});
    }
    std::lock_guard lock(mutex_);
    disks_ = std::move(disks);
    controllers_ = tree.controllerPaths;
}

std::optional<KnownInterfacePath> InterfacePathIndex::Find(const std::string& key) const {
    KnownInterfacePath known;
    if (const auto disk = disks_.find(key); disk != disks_.end()) {
        known.target.kind = InterfacePathTarget::Kind::Disk;
        known.target.disk = disk->second.name;
        known.disk = disk->second;
        return known;
    }
    if (const auto controller = controllers_.find(key); controller != controllers_.end()) {
        known.target.kind = InterfacePathTarget::Kind::Controller;
        known.target.controller = controller->second;
        return known;
    }
    return std::nullopt;
}

std::optional<KnownInterfacePath> InterfacePathIndex::Lookup(const std::string& path) const {
    const std::string key = InterfacePathKey(path);
    if (key.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return Find(key);
}

std::optional<KnownInterfacePath> InterfacePathIndex::Walk(const std::string& path) {
    const std::string key = InterfacePathKey(path);
    if (key.empty()) return std::nullopt;
    Learn(ReadSysfsDeviceTree(sysRoot_));
    std::lock_guard lock(mutex_);
    return Find(key);
}

bool InterfacePathIndex::StillSameDisk(const KnownDisk& disk) const {
    const fs::path folder = fs::path(sysRoot_) / "block" / disk.name;
    return !disk.majorMinor.empty() && ReadTrimmedAttribute(folder / "dev") == disk.majorMinor &&
           ReadTrimmedAttribute(folder / "diskseq") == disk.sequence;
}

}  // namespace platform::linuxhost
