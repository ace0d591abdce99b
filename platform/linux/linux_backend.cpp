#include "platform/linux/linux_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/linux/device_names.h"
#include "platform/linux/interface_path_index.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/linux_entry.h"
#include "platform/linux/linux_network_state.h"
#include "platform/linux/linux_os_facts.h"
#include "platform/linux/linux_storage_queries.h"
#include "platform/linux/linux_usb.h"
#include "platform/linux/linux_volumes.h"
#include "platform/linux/sg_errors.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/linux/transfer_limit.h"
#include "platform/linux/write_guard.h"
#include "platform/name_case.h"
#include "platform/platform.h"

namespace platform::linuxhost {

namespace {

// What the devices of a backend make of their nodes when first asked, from the machine's sysfs
// and tables.
class SysfsNodeServices final : public NodeServices {
  public:
    explicit SysfsNodeServices(std::shared_ptr<const InUsePlaces> places)
        : places_(std::move(places)) {}

    InUseCheck GuardFor(const OpenedNode& node) const override {
        return MakeInUseCheck(places_, node);
    }
    StorageControls ControlsFor(const OpenedNode& node) const override {
        return MakeStorageControls(places_->view.sysRoot, node);
    }
    std::uint32_t TransferLimitFor(int fd, const OpenedNode& node) const override {
        return ReadMaximumTransferLength(places_->view.sysRoot, fd, node);
    }

  private:
    std::shared_ptr<const InUsePlaces> places_;  // what every guard of the backend reads
};

class LinuxBackend : public Backend {
  public:
    LinuxBackend(HostPaths paths, SgIoCall sgIo, ClaimProbe claim)
        : paths_(std::move(paths)),
          sgIo_(std::move(sgIo)),
          claim_(std::move(claim)),
          nodeServices_(
              std::make_shared<const SysfsNodeServices>(std::make_shared<const InUsePlaces>(
                  InUsePlaces{View(), paths_.mountinfoPath, paths_.swapsPath}))) {}

    std::unique_ptr<Device> Open(const std::string& path, std::uint32_t access,
                                 std::uint32_t /*share*/, std::uint32_t& error) override {
        // Hub names are interface paths too: they open into the USB topology (linux_usb.h).
        if (IsUsbDeviceName(path)) return OpenUsbDevice(UsbTree(), path, error);
        if (IsInterfacePath(path)) return OpenInterfacePath(path, access, error);
        const std::string mountinfo =
            IsVolumeName(path) ? ReadWholeFile(paths_.mountinfoPath) : std::string();
        const ResolvedName resolved = ResolveDeviceName(path, paths_.sysRoot, mountinfo);
        if (!resolved.found) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        std::string opened;
        bool direct = false;
        const int fd = OpenNode(resolved, access, opened, direct, error);
        if (fd < 0) return nullptr;
        return MakeDevice(fd, DescribeOpenedNode(fd, opened), direct);
    }

    // ---- Volumes (linux_volumes.h); the mount table is read afresh, as mounts come and go.
    std::vector<std::string> VolumeRoots() override {
        return VolumeRootsOf(ReadWholeFile(paths_.mountinfoPath));
    }
    std::uint32_t VolumeDriveType(const std::string& root) override {
        return VolumeDriveTypeOf(paths_.sysRoot, ReadWholeFile(paths_.mountinfoPath), root);
    }
    bool VolumeFreeSpace(const std::string& root, VolumeSpace& space,
                         std::uint32_t& error) override {
        return VolumeFreeSpaceOf(ReadWholeFile(paths_.mountinfoPath), root, space, error);
    }
    std::string VolumeFolder(const std::string& root) override {
        return VolumeFolderOf(ReadWholeFile(paths_.mountinfoPath), root);
    }

    std::int64_t Counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::int64_t Frequency() override { return 1'000'000'000; }

    void Idle(double remainingSeconds) override {
        if (!(remainingSeconds > 0)) {
            std::this_thread::yield();
            return;
        }
        // Short steps keep a waiting loop responsive to an abort of its wait.
        const std::chrono::duration<double> remaining(remainingSeconds);
        std::this_thread::sleep_for(
            std::min<std::chrono::duration<double>>(remaining, std::chrono::milliseconds(1)));
    }

    // Formatting goes through the system's own tools here; the entry points count as present.
    bool LibraryLoads(const std::string& library) override { return IsFormatLibrary(library); }
    bool LibraryHasModuleHandle(const std::string& library) override {
        return IsFormatLibrary(library);
    }
    bool LibraryExports(const std::string& library, const std::string& entryPoint) override {
        const std::string name = Lower(library);
        if (name == "fmifs.dll") {
            return entryPoint == "FormatEx" || entryPoint == "EnableVolumeCompression";
        }
        if (name == "shell32.dll") return entryPoint == "SHFormatDrive";
        return false;
    }

    // Windows 8 facts (linux_os_facts.h), never the kernel's version.
    OsFacts OperatingSystem() override { return LinuxOsFacts(); }

    // ---- Device tree (sysfs_device_tree.h), read afresh for every connection of a walk; the
    //      interface paths it shows are kept for the opens that follow.
    std::shared_ptr<const DeviceTreeSnapshot> DeviceTree() override {
        SysfsDeviceTree tree = ReadSysfsDeviceTree(paths_.sysRoot);
        interfacePaths_.Learn(tree);
        return tree.snapshot;
    }
    // The kernel finds new devices by itself; there is nothing to ask for.
    bool Reenumerate() override { return true; }

    // ---- USB host controllers and hubs (linux_usb.h), read afresh for every open.
    std::shared_ptr<const UsbTopology> UsbTree() override {
        return ReadUsbTopology(paths_.sysRoot);
    }

    // ---- Whether the system uses a disk (linux_disk_use.h), from the tables as they are now. A
    //      mount table that cannot be read, or a name no disk answers to, counts as in use.
    DiskUse DiskInUse(const std::string& devicePath) override {
        std::ifstream mountTable(paths_.mountinfoPath, std::ios::binary);
        if (!mountTable) return DiskUse::Unknown;
        std::ostringstream text;
        text << mountTable.rdbuf();
        const std::string mountinfo = text.str();
        const std::string swaps = ReadWholeFile(paths_.swapsPath);
        if (IsInterfacePath(devicePath)) {
            std::optional<KnownInterfacePath> known = interfacePaths_.Lookup(devicePath);
            if (!known || (known->target.kind == InterfacePathTarget::Kind::Disk &&
                           !interfacePaths_.StillSameDisk(known->disk)))
                known = interfacePaths_.Walk(devicePath);
            if (!known || known->target.kind != InterfacePathTarget::Kind::Disk)
                return DiskUse::Unknown;
            return FindDevicePathUse(View(), "/dev/" + known->target.disk, mountinfo, swaps);
        }
        const ResolvedName resolved = ResolveDeviceName(devicePath, paths_.sysRoot, mountinfo);
        if (!resolved.found) return DiskUse::Unknown;
        const DiskUse use = FindDevicePathUse(View(), resolved.devicePath, mountinfo, swaps);
        if (use != DiskUse::Unknown || resolved.fallbackPath.empty()) return use;
        return FindDevicePathUse(View(), resolved.fallbackPath, mountinfo, swaps);
    }

    // ---- Network (linux_network_state.h): the routing table and the interfaces as they are now.
    bool NetworkConnected() override {
        return HasLiveDefaultRoute(ReadWholeFile(paths_.ipv4RoutesPath),
                                   ReadWholeFile(paths_.ipv6RoutesPath),
                                   SysfsInterfaceLive(paths_.sysRoot));
    }

  private:
    DiskUseView View() const { return DiskUseView{paths_.sysRoot, paths_.devRoot, claim_}; }

    // Opens the node of a resolved name (or its fallback when the node does not exist); -1 with
    // `error` set when it cannot be opened. `direct`: the descriptor came with O_DIRECT.
    int OpenNode(const ResolvedName& resolved, std::uint32_t access, std::string& opened,
                 bool& direct, std::uint32_t& error) const {
        const int flags = OpenFlags(access);
        opened = InDevRoot(resolved.devicePath);
        int fd = OpenPreferringDirect(opened, flags, direct);
        if (fd < 0 && errno == ENOENT && !resolved.fallbackPath.empty()) {
            opened = InDevRoot(resolved.fallbackPath);
            fd = OpenPreferringDirect(opened, flags, direct);
        }
        if (fd < 0) error = ErrorFromErrno(errno);
        return fd;
    }

    // Share modes have no counterpart: O_EXCL on a block device would also refuse every disk
    // that holds a mounted volume, which a status query or a file test on it must not be.
    static int OpenFlags(std::uint32_t access) {
        return ((access & GENERIC_WRITE) != 0 ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    }

    // A disk's node is opened for direct transfers at once, which spares every open of a status
    // refresh two fcntl calls; a node that refuses the flag (a SCSI generic node) opens without.
    static int OpenPreferringDirect(const std::string& path, int flags, bool& direct) {
        int fd = ::open(path.c_str(), flags | O_DIRECT);
        direct = fd >= 0;
        if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags);
        return fd;
    }

    std::unique_ptr<Device> MakeDevice(int fd, OpenedNode node, bool direct) const {
        // The file calls on a disk measure the medium, never the page cache; SG_IO does not mind
        // the flag. Anything else (a test tree's ordinary file) keeps the page cache.
        const bool wanted = node.kind == OpenedNode::Kind::Block;
        if (wanted != direct) {
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, wanted ? flags | O_DIRECT : flags & ~O_DIRECT);
        }
        return std::make_unique<LinuxDevice>(fd, sgIo_, nodeServices_, node);
    }

    // A disk's interface path opens its block device; a storage controller's opens a device
    // that answers its SCSI address. What the last tree read found is tried first; the tree is
    // read again only when it has no such path or the disk under that name has changed.
    std::unique_ptr<Device> OpenInterfacePath(const std::string& path, std::uint32_t access,
                                              std::uint32_t& error) {
        if (const std::optional<KnownInterfacePath> known = interfacePaths_.Lookup(path)) {
            if (known->target.kind == InterfacePathTarget::Kind::Controller)
                return MakeSysfsControllerDevice(known->target.controller);
            bool stale = false;
            std::unique_ptr<Device> device = OpenKnownDisk(known->disk, access, stale, error);
            if (!stale) return device;
        }
        const std::optional<KnownInterfacePath> walked = interfacePaths_.Walk(path);
        if (walked && walked->target.kind == InterfacePathTarget::Kind::Disk)
            return Open("/dev/" + walked->target.disk, access, 0, error);
        if (walked && walked->target.kind == InterfacePathTarget::Kind::Controller)
            return MakeSysfsControllerDevice(walked->target.controller);
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    // Opens a disk by the name a tree read gave it: the open() and the check that the name still
    // names that disk, nothing more. `stale`: the name is gone or now belongs to another disk, so
    // the tree must be read again.
    std::unique_ptr<Device> OpenKnownDisk(const KnownDisk& disk, std::uint32_t access, bool& stale,
                                          std::uint32_t& error) const {
        std::string opened = paths_.devRoot;
        opened.append("/").append(disk.name);
        bool direct = false;
        const int fd = OpenPreferringDirect(opened, OpenFlags(access), direct);
        if (fd < 0) {
            error = ErrorFromErrno(errno);
            stale = error == ERROR_FILE_NOT_FOUND || error == ERROR_DEVICE_NOT_CONNECTED;
            return nullptr;
        }
        OpenedNode node;
        if (!IsKnownDisk(fd, disk, std::move(opened), node)) {
            ::close(fd);
            stale = true;
            return nullptr;
        }
        return MakeDevice(fd, std::move(node), direct);
    }

    // The kernel's sequence number of the disk tells it in one call: no two disks of a boot share
    // one, so the node is that disk, with the number the tree read found. Without one (an older
    // kernel, a test tree's ordinary file) the node's number tells it, or for a test tree's file
    // what sysfs shows under its name. `node` is what was opened.
    bool IsKnownDisk(int fd, const KnownDisk& disk, std::string opened, OpenedNode& node) const {
#ifdef BLKGETDISKSEQ
        std::uint64_t sequence = 0;
        if (!disk.sequence.empty() && ::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) {
            if (!SameNumber(disk.sequence, sequence)) return false;
            node = OpenedNode{OpenedNode::Kind::Block, disk.majorMinor, std::move(opened)};
            return true;
        }
#endif
        node = DescribeOpenedNode(fd, opened);
        if (node.kind != OpenedNode::Kind::Block) return interfacePaths_.StillSameDisk(disk);
        return node.majorMinor == disk.majorMinor;
    }

    static bool SameNumber(std::string_view text, std::uint64_t number) {
        std::uint64_t parsed = 0;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        return failure == std::errc() && end == text.data() + text.size() && parsed == number;
    }

    static bool IsFormatLibrary(const std::string& library) {
        const std::string name = Lower(library);
        return name == "fmifs.dll" || name == "shell32.dll";
    }

    std::string InDevRoot(const std::string& devicePath) const {
        constexpr std::string_view kDev = "/dev/";
        if (!std::string_view(devicePath).starts_with(kDev)) return devicePath;
        return paths_.devRoot + devicePath.substr(kDev.size() - 1);
    }

    HostPaths paths_;
    SgIoCall sgIo_;
    ClaimProbe claim_;
    std::shared_ptr<const NodeServices> nodeServices_;  // shared by every device it opens
    InterfacePathIndex interfacePaths_{paths_.sysRoot};
};

}  // namespace

std::shared_ptr<Backend> MakeLinuxBackendAt(const HostPaths& paths, SgIoCall sgIo,
                                            ClaimProbe claim) {
    return std::make_shared<LinuxBackend>(paths, std::move(sgIo), std::move(claim));
}

std::shared_ptr<Backend> MakeLinuxBackend() {
    return MakeLinuxBackendAt(HostPaths{});
}

}  // namespace platform::linuxhost
