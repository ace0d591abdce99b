#include "platform/linux/interface_path_index.h"

#include <algorithm>
#include <filesystem>

#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The part after "\\?\" or "\\.\"; empty for anything but an interface path.
std::string_view BodyOf(const std::string& path) {
    return IsInterfacePath(path) ? std::string_view(path).substr(4) : std::string_view();
}

}  // namespace

bool InterfacePathIndex::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(x) < LowerAscii(y);
    });
}

void InterfacePathIndex::Learn(const SysfsDeviceTree& tree) {
    std::map<std::string, KnownDisk, NoCaseLess> disks;
    for (const auto& [path, name] : tree.diskPaths) {
        const fs::path folder = fs::path(sysRoot_) / "block" / name;
        disks.emplace(std::string(BodyOf(path)),
                      KnownDisk{name, ReadTrimmedAttribute(folder / "dev"),
                                ReadTrimmedAttribute(folder / "diskseq")});
    }
    std::map<std::string, ControllerAddress, NoCaseLess> controllers;
    for (const auto& [path, address] : tree.controllerPaths)
        controllers.emplace(std::string(BodyOf(path)), address);
    std::lock_guard lock(mutex_);
    disks_ = std::move(disks);
    controllers_ = std::move(controllers);
    lastPath_.clear();
    lastFound_.reset();
}

std::optional<KnownInterfacePath> InterfacePathIndex::Find(std::string_view body) const {
    KnownInterfacePath known;
    if (const auto disk = disks_.find(body); disk != disks_.end()) {
        known.target.kind = InterfacePathTarget::Kind::Disk;
        known.target.disk = disk->second.name;
        known.disk = disk->second;
        return known;
    }
    if (const auto controller = controllers_.find(body); controller != controllers_.end()) {
        known.target.kind = InterfacePathTarget::Kind::Controller;
        known.target.controller = controller->second;
        return known;
    }
    return std::nullopt;
}

std::optional<KnownInterfacePath> InterfacePathIndex::Lookup(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (!lastPath_.empty() && path == lastPath_) return lastFound_;
    const std::string_view body = BodyOf(path);
    if (body.empty()) return std::nullopt;
    lastFound_ = Find(body);
    lastPath_ = path;
    return lastFound_;
}

std::optional<KnownInterfacePath> InterfacePathIndex::Walk(const std::string& path) {
    const std::string_view body = BodyOf(path);
    if (body.empty()) return std::nullopt;
    Learn(ReadSysfsDeviceTree(sysRoot_));
    std::lock_guard lock(mutex_);
    return Find(body);
}

bool InterfacePathIndex::StillSameDisk(const KnownDisk& disk) const {
    const fs::path folder = fs::path(sysRoot_) / "block" / disk.name;
    return !disk.majorMinor.empty() && ReadTrimmedAttribute(folder / "dev") == disk.majorMinor &&
           ReadTrimmedAttribute(folder / "diskseq") == disk.sequence;
}

}  // namespace platform::linuxhost
