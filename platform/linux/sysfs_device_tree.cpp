/*
 * Turns the PCI, USB and disk folders of sysfs into a tree of device nodes with Windows-style
 * instance ids, classes, services and resources. Disks are gathered first and grouped by the
 * folder they hang on; a walk from the PCI roots then emits a parent before its children, because
 * a child's id is built from its parent's final id and level. Along the way, side maps record
 * which node stands for a sysfs folder and which disk or SCSI host an interface path means. The
 * functions at the end build a fresh tree and answer lookups from those maps.
 */
#include "platform/linux/sysfs_device_tree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/linux/device_names.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/storage_nodes.h"

namespace platform::linuxhost {

namespace fs = std::filesystem;

namespace {

// A device plugged into a root hub is tier 1. A hub at tier 7 still gets its node, but its
// children are not walked, which bounds the recursion of EmitUsbDevice.
constexpr int kUsbTiers = 7;

// The pieces every instance id is made of.
using namespace deviceid;

// Gives at least eight lower-case hexadecimal digits. The input has to be the parent's id as
// UniqueId left it, so the parent must be emitted before a child's id is composed.
std::string ParentIdHash(const std::string& parentInstanceId) {
    return Format("%08lx", deviceid::ParentHash(parentInstanceId));
}

// An empty part takes its separating space with it: "" and " Disk " give "Disk", not " Disk".
std::string JoinWords(const std::string& a, const std::string& b) {
    const std::string first = Trim(a), second = Trim(b);
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

// Failure to resolve, for instance because the folder is gone, comes back as an empty string
// instead of an exception; callers test for that.
std::string CanonicalText(const fs::path& path) {
    std::error_code failure;
    const fs::path resolved = fs::canonical(path, failure);
    return failure ? std::string() : resolved.string();
}

unsigned long NumberAttribute(const fs::path& file, unsigned long fallback = 0) {
    unsigned long value = fallback;
    // On a failed read the fallback is returned explicitly, so the result does not depend on what
    // the reader left in `value`.
    return ReadNumberAttribute(file, value) ? value : fallback;
}

// The port of a USB device on its hub: the number after the last '-' or '.' of "1-2.4".
unsigned long UsbPortOf(const std::string& name) {
    // "1-2.4" gives 4 and "1-2" gives 2. A name without a separator, such as "usb1", gives 0.
    const std::size_t at = name.find_last_of("-.");
    const std::string digits = at == std::string::npos ? std::string() : name.substr(at + 1);
    // Three digits at most, all of them decimal, so std::stoul below can neither throw nor
    // overflow.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoul(digits);
}

// The USB devices plugged into a hub (or root hub), in port order.
std::vector<fs::path> UsbChildrenOf(const fs::path& hub) {
    std::vector<fs::path> children;
    for (const std::string& name : SortedEntries(hub))
        if (IsUsbDeviceFolder(hub / name)) children.push_back(hub / name);
    return children;
}

// The lowest SCSI host number in `folder` or one level below (ATA ports, virtio devices).
ControllerAddress LowestHostBeneath(const fs::path& folder) {
    ControllerAddress address;
    auto consider = [&address](const std::string& name) {
        // A bare "host" has no number. Thirteen characters leave nine digits, which fit even a
        // 32-bit unsigned long, so std::stoul cannot throw.
        if (!name.starts_with("host") || name.size() == 4 || name.size() > 13) return;
        const std::string digits = name.substr(4);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        const unsigned long host = std::stoul(digits);
        // The first host found is taken as it is; later ones replace it only when lower, so the
        // result does not depend on the order of the folder's entries.
        if (!address.hasHost || host < address.host) address = ControllerAddress{true, host};
    };
    for (const std::string& name : SortedEntries(folder)) {
        consider(name);
        // An ATA port keeps its host one level down, as in "ata1/host0", so the controller's own
        // entries are not enough.
        if (name.starts_with("ata") || name.starts_with("virtio"))
            for (const std::string& inner : SortedEntries(folder / name)) consider(inner);
    }
    return address;
}

// Decides which controllers RegisterController makes reachable by interface path; USB hosts get a
// node but no such path.
bool IsStorageController(ControllerKind kind) {
    return kind != ControllerKind::None && kind != ControllerKind::Bridge && !IsUsbHost(kind);
}

// For these kinds EmitScsiDisk prefers the model text of the ATA identity as a disk's friendly
// name.
bool IsAtaLayer(ControllerKind kind) {
    return kind == ControllerKind::Ahci || kind == ControllerKind::Si3124 ||
           kind == ControllerKind::OtherAta || kind == ControllerKind::Ide;
}

// The other system's service of a host adapter's driver; the kernel's driver name otherwise.
std::string ScsiAdapterService(const PciFunction& function) {
    const std::string& driver = function.driver;
    // The fused SAS2/SAS3 driver: SAS2 chips are numbered below 0x0090.
    if (driver == "mpt3sas") return function.device < 0x0090 ? "LSI_SAS2" : "LSI_SAS3";
    if (driver == "mpt2sas") return "LSI_SAS2";
    if (driver == "mptsas") return "LSI_SAS";
    if (driver == "mptspi") return "LSI_SCSI";
    if (driver == "mptfc") return "LSI_FC";
    return driver;
}

using Draft = NodeDraft;

// Builds one tree per object: Run moves the nodes out at its end, so it is not meant to be called
// twice. A node is known by its index in nodes_, and levels_ holds the matching level at the same
// index.
class SysfsTreeBuilder {
  public:
    SysfsTreeBuilder(const std::string& sysRoot, SysfsDeviceTree& tree)
        : sysRoot_(sysRoot), tree_(tree) {}

    void Run() {
        // Has to come before the PCI walk, which looks up a controller's disks at the moment it
        // emits that controller.
        GatherDisks();
        Draft root;
        root.instanceId = "HTREE\\ROOT\\0";
        root.status = kNodeStartedRoot;
        // The root becomes index 0, the parent that EmitRootBus passes for its buses. It is the
        // one node with parent -1.
        Emit(-1, root, 0);

        // Canonical, so that folders compare equal to those the disk facts resolved.
        std::error_code failure;
        const fs::path devices = fs::canonical(fs::path(sysRoot_) / "devices", failure);
        // Counts PCI root folders, including those EmitRootBus skips for lack of controllers, so a
        // bus's number does not shift when an earlier bus gains or loses its controllers.
        unsigned busNumber = 0;
        if (!failure)
            for (const std::string& name : PciEntries(devices))
                if (IsPciRootName(name)) EmitRootBus(devices / name, busNumber++);

        // Done last: after the move nodes_ no longer holds the ids that IdOf reads. If the devices
        // folder could not be resolved, the snapshot holds just the root.
        tree_.snapshot = std::make_shared<DeviceTreeSnapshot>();
        tree_.snapshot->nodes = std::move(nodes_);
    }

  private:
    // ---- Disks, grouped by the node they hang on

    void GatherDisks() {
        for (const std::string& name : ListWholeDisks(sysRoot_)) {
            LinuxDiskFacts facts = ReadLinuxDiskFacts(sysRoot_, name);
            // Without a controller folder there is no node to hang the disk on, so it stays out of
            // the tree.
            if (!facts.found || facts.controllerFolder.empty()) continue;
            // A USB disk is filed under its USB device and not under the host controller, since
            // its node becomes a child of the device's node. The key is built before push_back
            // moves the facts away.
            if (!facts.usbDeviceFolder.empty())
                usbDisks_[facts.usbDeviceFolder.string()].push_back(std::move(facts));
            else
                controllerDisks_[facts.controllerFolder.string()].push_back(std::move(facts));
        }
        // Compares the last component of the device folder first and the disk name when two are
        // equal. This order decides the order of the disk nodes, and with it their driver numbers
        // and object names.
        auto order = [](const LinuxDiskFacts& a, const LinuxDiskFacts& b) {
            const std::string left = a.deviceFolder.filename().string();
            const std::string right = b.deviceFolder.filename().string();
            if (left != right) return NaturalNameLess(left, right);
            return NaturalNameLess(a.name, b.name);
        };
        for (auto& [folder, disks] : controllerDisks_)
            std::stable_sort(disks.begin(), disks.end(), order);
        for (auto& [folder, disks] : usbDisks_) std::stable_sort(disks.begin(), disks.end(), order);
    }

    // The lookup compares folder strings exactly, so the folder passed in has to be spelled as the
    // disk facts spell it; that is why Run starts from a canonical path.
    const std::vector<LinuxDiskFacts>& DisksOf(
        const std::map<std::string, std::vector<LinuxDiskFacts>>& groups,
        const fs::path& folder) const {
        // Static, so that the reference returned for a folder without disks stays valid after the
        // call.
        static const std::vector<LinuxDiskFacts> none;
        const auto found = groups.find(folder.string());
        return found == groups.end() ? none : found->second;
    }

    // ---- Placing nodes

    int Emit(int parent, Draft draft, int level, const fs::path& folder = {}) {
        // Nodes enter the tree here and nowhere else. The draft is taken by value, so callers must
        // finish it first; they get back the index to use as the parent of later nodes and for
        // IdOf.
        DeviceNodeFacts node;
        // Two devices must never share an id: a repeated one gets a distinguishing middle part.
        node.instanceId = UniqueId(draft.instanceId);
        node.status = draft.status;
        // The driver key is the class GUID plus a counter kept per class: the first node of a
        // class ends in "\0000", the second in "\0001". Numbers therefore follow emission order. A
        // draft without a class, such as the root, gets no key.
        if (!draft.classGuid.empty())
            draft.Text(CM_DRP_DRIVER,
                       draft.classGuid + "\\" + Format("%04lu", driverNumbers_[draft.classGuid]++));
        // Must follow the driver key above, which is itself written into the draft's properties.
        node.properties = std::move(draft.properties);
        node.hasAllocatedConfig = draft.hasAllocatedConfig;
        node.allocatedResources = std::move(draft.resources);
        node.parent = parent;
        const int index = static_cast<int>(nodes_.size());
        // The parent has to exist already, so children lists grow in emission order.
        if (parent >= 0) nodes_[parent].children.push_back(index);
        // May reallocate nodes_, which ends the life of references obtained from IdOf before this
        // call.
        nodes_.push_back(std::move(node));
        // Must stay in step with nodes_, because children read levels_[parent] to build their ids.
        levels_.push_back(level);
        if (!folder.empty()) MapFolder(folder, index);
        return index;
    }

    // A repeated "X\3&ab&0&FA" becomes "X\3&ab&1&FA", then "X\3&ab&2&FA"; an id without "&0&" gets
    // "&1", "&2" at its end. Each try starts again from the original id, so suffixes do not pile
    // up.
    std::string UniqueId(const std::string& id) {
        std::string candidate = id;
        // Ids are compared in upper case, so two that differ only in case count as the same.
        for (unsigned k = 1; usedIds_.count(Upper(candidate)) != 0; ++k) {
            const std::size_t at = id.rfind("&0&");
            candidate = at == std::string::npos
                            ? id + "&" + std::to_string(k)
                            : id.substr(0, at) + "&" + std::to_string(k) + id.substr(at + 2);
        }
        usedIds_.insert(Upper(candidate));
        return candidate;
    }

    // A folder that cannot be resolved is left out. emplace keeps the first node when a folder is
    // mapped twice.
    void MapFolder(const fs::path& folder, int node) {
        const std::string canonical = CanonicalText(folder);
        if (!canonical.empty()) tree_.nodeOfFolder.emplace(canonical, node);
    }

    // Returns a reference into nodes_, good until the next Emit. Registration code calls it after
    // Emit, so that it sees the id UniqueId settled on.
    const std::string& IdOf(int node) const { return nodes_[node].instanceId; }

    // The first call gives "\Device\00000030", the next "\Device\00000031". Each call uses up a
    // number, so adding or reordering calls renumbers the nodes that follow.
    std::string ObjectName() { return Format("\\Device\\%08lX", 0x30 + objectNumber_++); }

    // The same address is filed under two interface classes, so a path of either kind finds the
    // controller. Keys are lower case because ResolveInterfacePath lowers what it looks up. The
    // address may have no host, when none was found beneath the folder.
    void RegisterController(int node, const ControllerAddress& address) {
        tree_.controllerPaths.emplace(Lower(InterfacePathOf(IdOf(node), kControllerClassGuid)),
                                      address);
        tree_.controllerPaths.emplace(Lower(InterfacePathOf(IdOf(node), kStoragePortInterfaceGuid)),
                                      address);
    }

    // ---- PCI

    // PCI names are fixed-width hexadecimal: byte order is bus order ("1c" after "14").
    static std::vector<std::string> PciEntries(const fs::path& folder) {
        std::vector<std::string> names = SortedEntries(folder);
        // Sorted again by plain byte order, whatever order SortedEntries gave.
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool IsPciRootName(const std::string& name) {
        // pcidddd:bb
        return name.size() == 10 && name.starts_with("pci") && name[7] == ':';
    }

    void EmitRootBus(const fs::path& folder, unsigned number) {
        // A root bus that leads to no controller gets no node.
        if (!HasControllers(folder)) return;
        Draft bus;
        bus.instanceId = "ACPI\\PNP0A08\\" + std::to_string(number);
        bus.Class("System", kSystemClassGuid);
        bus.Describe("pci", "PCI Express Root Complex", "(Standard system devices)");
        bus.Texts(CM_DRP_HARDWAREID, {"ACPI\\PNP0A08", "*PNP0A08"});
        bus.Texts(CM_DRP_COMPATIBLEIDS, {"*PNP0A03"});
        bus.Number(CM_DRP_CONFIGFLAGS, 0);
        bus.Number(CM_DRP_CAPABILITIES, 0);
        bus.Number(CM_DRP_BUSNUMBER, number);
        bus.Text(CM_DRP_ENUMERATOR_NAME, "ACPI");
        bus.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, ObjectName());
        bus.properties[CM_DRP_BUSTYPEGUID] = GuidProperty(kAcpiBusTypeGuid);
        // The bus is put at level 2 although its parent, the root, has level 0, so the ids of
        // functions directly on the bus start their last part with "3&".
        const int node = Emit(0, bus, 2, folder);
        EmitFunctions(folder, node);
    }

    // Whether a bus or bridge leads to a controller that stands in the tree.
    bool HasControllers(const fs::path& folder, int depth = 0) const {
        // Stops the descent after nine nested folders, counting the first as depth 0.
        if (depth > 8) return false;
        for (const std::string& name : SortedEntries(folder)) {
            PciFunction function;
            // Entries of a bus folder that are not PCI functions fail this read and are passed
            // over.
            if (!ReadPciFunction(folder / name, function)) continue;
            const ControllerKind kind = ClassifyController(function);
            // A bridge counts only through what lies behind it; a function of another kind counts
            // by itself unless it is None. USB hosts count as well as storage controllers.
            if (kind == ControllerKind::Bridge ? HasControllers(folder / name, depth + 1)
                                               : kind != ControllerKind::None)
                return true;
        }
        return false;
    }

    void EmitFunctions(const fs::path& folder, int parent) {
        for (const std::string& name : PciEntries(folder)) {
            PciFunction function;
            if (!ReadPciFunction(folder / name, function)) continue;
            const ControllerKind kind = ClassifyController(function);
            if (kind == ControllerKind::Bridge) {
                // Bridges with nothing to show behind them are dropped, so a bridge in the tree
                // leads to at least one controller.
                if (HasControllers(function.folder)) EmitBridge(function, parent);
            } else if (kind != ControllerKind::None) {
                EmitController(function, kind, parent);
            }
        }
    }

    // Fills in what bridges and controllers have in common: ids, location and object number. The
    // caller adds class, service and resources before Emit. The parent must already be emitted, as
    // its level and id go into the instance id.
    Draft PciDraft(const PciFunction& f, int parent) {
        Draft d;
        const std::string vendorDevice =
            Format("VEN_%04lX", f.vendor) + Format("&DEV_%04lX", f.device);
        const std::string subsys =
            Format("&SUBSYS_%04lX", f.subsystemDevice) + Format("%04lX", f.subsystemVendor);
        const std::string revision = Format("&REV_%02lX", f.revision);
        const std::string classCode = Format("%06lX", f.classCode);
        const std::string vendor = Format("VEN_%04lX", f.vendor);
        // The last part packs slot and function into one byte: slot 0x1F, function 2 gives 31 * 8
        // + 2 = 250, written "FA". The "&0&" before it is the place where UniqueId puts its number
        // when ids collide.
        d.instanceId = "PCI\\" + vendorDevice + subsys + revision + "\\" +
                       std::to_string(levels_[parent] + 1) + "&" + ParentIdHash(IdOf(parent)) +
                       "&0&" + Format("%02lX", f.slot * 8 + f.function);
        // Ordered from the most specific match to the most general. A class code of 010601 appears
        // in full and as its first four digits, 0106, which leave out the programming interface.
        d.Texts(CM_DRP_HARDWAREID,
                {"PCI\\" + vendorDevice + subsys + revision, "PCI\\" + vendorDevice + subsys,
                 "PCI\\" + vendorDevice + "&CC_" + classCode,
                 "PCI\\" + vendorDevice + "&CC_" + classCode.substr(0, 4)});
        d.Texts(CM_DRP_COMPATIBLEIDS,
                {"PCI\\" + vendorDevice + revision, "PCI\\" + vendorDevice,
                 "PCI\\" + vendor + "&CC_" + classCode,
                 "PCI\\" + vendor + "&CC_" + classCode.substr(0, 4), "PCI\\" + vendor,
                 "PCI\\CC_" + classCode, "PCI\\CC_" + classCode.substr(0, 4)});
        // Takes its numbers from a counter of its own, which PCI functions use in place of
        // ObjectName.
        DescribePciFunction(d, f.bus, f.slot, f.function, pciObjectNumber_++);
        return d;
    }

    // The function's ranges as allocated resources: memory always, I/O ranges when asked.
    static void GiveRanges(Draft& d, const std::vector<PciRange>& ranges, bool withIo) {
        for (const PciRange& range : ranges) {
            // A base of zero marks a range to leave out; the IDE case relies on this to hide the
            // ranges it has cleared.
            if (range.base == 0) continue;
            if (!range.io)
                d.resources.push_back(MemoryRange(range.base, range.end));
            else if (withIo)
                d.resources.push_back(IoRange(range.base, range.end));
        }
        // With no range left the node reports no allocated configuration, not an empty one.
        d.hasAllocatedConfig = !d.resources.empty();
    }

    void EmitBridge(const PciFunction& function, int parent) {
        Draft d = PciDraft(function, parent);
        d.Class("System", kSystemClassGuid);
        d.Describe("pci", "PCI standard PCI-to-PCI bridge", "(Standard system devices)");
        // The bridge is emitted before its functions are walked, since their ids need its index,
        // level and id.
        const int node = Emit(parent, d, levels_[parent] + 1, function.folder);
        EmitFunctions(function.folder, node);
    }

    // Works in two halves: the switch picks class, service and resources for the kind, then, once
    // the node exists, the code below it registers the controller and emits the root hub, IDE
    // channels or disks that belong under it.
    void EmitController(const PciFunction& f, ControllerKind kind, int parent) {
        Draft d = PciDraft(f, parent);
        const std::vector<PciRange> ranges = ReadBaseAddressRanges(f.folder);
        switch (kind) {
            case ControllerKind::Ahci:
                d.Class("HDC", kControllerClassGuid);
                d.Describe("storahci", "Standard SATA AHCI Controller",
                           "Standard SATA AHCI Controller");
                // The I/O windows of the IDE-compatible register set are unused in AHCI mode;
                // listed, they would make the discovery read the disks as legacy IDE ones.
                GiveRanges(d, ranges, false);
                break;
            case ControllerKind::Ide: {
                d.Class("HDC", kControllerClassGuid);
                d.Describe("pciide", "Standard Dual Channel PCI IDE Controller",
                           "(Standard IDE ATA/ATAPI controllers)");
                // The channels hold registers 0-3; the controller keeps the bus-master window.
                std::vector<PciRange> own = ranges;
                // Works on a copy because EmitIdeChannels later needs entries 0-3 from the full
                // list. The cleared entries stay in place, so the positions of the remaining ones
                // do not shift.
                for (std::size_t i = 0; i < 4 && i < own.size(); ++i) own[i] = PciRange{};
                GiveRanges(d, own, true);
                break;
            }
            case ControllerKind::Si3124:
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("SI3124", "Silicon Image SiI 3124 SATALink Controller",
                           "Silicon Image, Inc.");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::OtherAta:
                d.Class("HDC", kControllerClassGuid);
                d.Describe(f.driver, "Standard SATA Controller", "(Standard SATA controllers)");
                // Memory ranges alone, as in the AHCI case.
                GiveRanges(d, ranges, false);
                break;
            case ControllerKind::ScsiHba:
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe(ScsiAdapterService(f), "SCSI and RAID controller",
                           "(Standard SCSI and RAID controllers)");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::MegaRaid:
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("megasas", "LSI MegaRAID SAS Adapter", "LSI");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::Nvme:
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("stornvme", "Standard NVM Express Controller",
                           "Standard NVM Express Controller");
                GiveRanges(d, ranges, false);
                break;
            case ControllerKind::Virtio: {
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                // A virtio function with a SCSI host beneath it is described as the SCSI
                // controller; without one it is described as the block controller.
                const bool scsi = LowestHostBeneath(f.folder).hasHost;
                d.Describe(scsi ? "vioscsi" : "viostor",
                           scsi ? "Red Hat VirtIO SCSI pass-through controller"
                                : "Red Hat VirtIO SCSI controller",
                           "Red Hat, Inc.");
                GiveRanges(d, ranges, true);
                break;
            }
            case ControllerKind::UsbXhci:
                d.Class("USB", kUsbClassGuid);
                d.Describe("USBXHCI", "USB xHCI Compliant Host Controller",
                           "Generic USB xHCI Host Controller");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::UsbEhci:
                d.Class("USB", kUsbClassGuid);
                d.Describe("usbehci", "Standard Enhanced PCI to USB Host Controller",
                           "(Standard USB Host Controller)");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::UsbOhci:
                d.Class("USB", kUsbClassGuid);
                d.Describe("usbohci", "Standard OpenHCD USB Host Controller",
                           "(Standard USB Host Controller)");
                GiveRanges(d, ranges, true);
                break;
            case ControllerKind::UsbUhci:
                d.Class("USB", kUsbClassGuid);
                d.Describe("usbuhci", "Standard Universal PCI to USB Host Controller",
                           "(Standard USB Host Controller)");
                GiveRanges(d, ranges, true);
                break;
            // EmitFunctions does not pass these kinds here; returning before Emit keeps a
            // half-filled draft out of the tree.
            case ControllerKind::None:
            case ControllerKind::Bridge:
                return;
        }
        const int node = Emit(parent, d, levels_[parent] + 1, f.folder);
        // For an IDE controller this is the lowest host of all its ports; EmitIdeChannels also
        // registers each channel with that channel's own host.
        if (IsStorageController(kind)) RegisterController(node, LowestHostBeneath(f.folder));

        if (IsUsbHost(kind)) {
            EmitRootHub(f, kind, node);
        } else if (kind == ControllerKind::Ide) {
            EmitIdeChannels(f, ranges, node);
        } else {
            // Maps ATA port folders to port numbers, so that a disk's port can be looked up by its
            // folder. A disk whose port folder is not in the map is passed on with -1, which tells
            // EmitScsiDisk to use the SCSI channel instead.
            std::map<std::string, unsigned> portNumbers;
            for (const AtaPortFolder& port : AtaPortsOf(f.folder))
                portNumbers[port.folder.string()] = port.portNumber;
            for (const LinuxDiskFacts& disk : DisksOf(controllerDisks_, f.folder)) {
                const auto port = portNumbers.find(disk.ataPortFolder.string());
                EmitScsiDisk(disk, kind, node,
                             port == portNumbers.end() ? -1 : static_cast<int>(port->second));
            }
        }
    }

    // ---- IDE channels and their disks

    void EmitIdeChannels(const PciFunction& f, const std::vector<PciRange>& ranges, int parent) {
        // A channel gets a node even when no disk is attached to it.
        for (const AtaPortFolder& port : AtaPortsOf(f.folder)) {
            const unsigned channel = port.portNumber;
            Draft d;
            d.instanceId = "PCIIDE\\IDECHANNEL\\" + std::to_string(levels_[parent] + 1) + "&" +
                           ParentIdHash(IdOf(parent)) + "&0&" + std::to_string(channel);
            DescribeIdeChannel(d, channel);
            d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, ObjectName());
            // The channel's command block and control registers (the legacy ports 0x1F0/0x3F6
            // and 0x170/0x376 when the controller runs in compatibility mode).
            const std::size_t first = 2 * static_cast<std::size_t>(channel);
            // Channel 0 takes ranges 0 and 1, channel 1 takes 2 and 3. The bounds test comes
            // first, so a short list leaves the channel without resources.
            if (first + 1 < ranges.size() && ranges[first].io && ranges[first].base != 0) {
                d.resources.push_back(IoRange(ranges[first].base, ranges[first].end));
                // The control range is optional: the command range alone is enough for an
                // allocated configuration.
                if (ranges[first + 1].io && ranges[first + 1].base != 0)
                    d.resources.push_back(IoRange(ranges[first + 1].base, ranges[first + 1].end));
                d.hasAllocatedConfig = true;
            }
            const int node = Emit(parent, d, levels_[parent] + 1, port.folder);
            RegisterController(node, LowestHostBeneath(port.folder));
            // Disks are grouped by PCI function, not by channel, so the function's whole group is
            // gone through and filtered by port folder.
            for (const LinuxDiskFacts& disk : DisksOf(controllerDisks_, f.folder))
                if (disk.ataPortFolder == port.folder) EmitIdeDisk(disk, channel, node);
        }
    }

    // Last step shared by the IDE, SCSI and USB disks. The interface path is built after Emit,
    // from the final id, so two disks with equal drafts still get separate entries in diskPaths.
    void EmitDiskNode(const LinuxDiskFacts& disk, int parent, Draft& d) {
        d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, ObjectName());
        const int node = Emit(parent, d, levels_[parent] + 1, disk.deviceFolder);
        tree_.diskPaths.emplace(Lower(InterfacePathOf(IdOf(node), kDiskInterfaceGuid)), disk.name);
    }

    void EmitIdeDisk(const LinuxDiskFacts& disk, unsigned channel, int parent) {
        // Model and firmware come from the ATA identity when it is valid; otherwise the product
        // and revision texts stand in.
        const std::string model = disk.identity.valid ? disk.identity.model : Trim(disk.product);
        const std::string firmware =
            disk.identity.valid ? disk.identity.firmware : Trim(disk.revision);
        // Model and firmware are padded to 40 and 8 characters, the widths of these fields in the
        // ATA identify data, so the firmware starts at the same column whatever the model's
        // length.
        const std::string model40 = Pad(IdText(Trim(model)), 40, '_');
        const std::string firmware8 = Pad(IdText(Trim(firmware)), 8, '_');
        const auto target = static_cast<std::uint32_t>(disk.address.target);
        Draft d;
        // Target 1 gives an id ending in "&0&0.1.0".
        d.instanceId = "IDE\\DISK" + model40 + firmware8 + "\\" +
                       std::to_string(levels_[parent] + 1) + "&" + ParentIdHash(IdOf(parent)) +
                       "&0&0." + std::to_string(target) + ".0";
        DescribeDiskNode(d, "IDE", target, target);
        d.Text(CM_DRP_FRIENDLYNAME, model + " ATA Device");
        SetIdeDiskIds(d, model40, firmware8);
        d.Text(CM_DRP_LOCATION_INFORMATION, IdeDiskLocation(channel, target));
        EmitDiskNode(disk, parent, d);
    }

    // ---- Disks of storage-port drivers (AHCI, host adapters, NVMe, virtio)

    void EmitScsiDisk(const LinuxDiskFacts& disk, ControllerKind kind, int parent, int ataPort) {
        // The widths 8, 16 and 4 are those of the SCSI inquiry fields. The padded forms go into
        // the hardware ids; the instance id below uses the unpadded texts.
        const std::string vendor8 = Pad(IdText(Trim(disk.vendor)), 8, '_');
        const std::string product16 = Pad(IdText(Trim(disk.product)), 16, '_');
        const std::string revision4 = Pad(IdText(Trim(disk.revision)), 4, '_');
        // The path of the address is the ATA port on an ATA controller, as its driver numbers
        // the ports there.
        const unsigned long path =
            ataPort >= 0 ? static_cast<unsigned long>(ataPort) : disk.address.channel;
        const unsigned long target = disk.address.target, lun = disk.address.lun;
        Draft d;
        // The last part holds path, target and LUN as two hexadecimal digits each: port 2, target
        // 0, LUN 1 gives "020001". The masks keep the width fixed by dropping higher bits; the
        // location text further down shows the full numbers.
        d.instanceId = "SCSI\\DISK&VEN_" + IdText(Trim(disk.vendor)) + "&PROD_" +
                       IdText(Trim(disk.product)) + "\\" + std::to_string(levels_[parent] + 1) +
                       "&" + ParentIdHash(IdOf(parent)) + "&0&" + Format("%02lX", path & 0xFF) +
                       Format("%02lX", target & 0xFF) + Format("%02lX", lun & 0xFF);
        // Disks on an ATA port are told apart by the port, others by their target.
        const std::uint32_t uiNumber =
            static_cast<std::uint32_t>(ataPort >= 0 ? static_cast<unsigned long>(ataPort) : target);
        DescribeDiskNode(d, "SCSI", uiNumber, uiNumber);
        // ATA and NVMe disks show their bare model or product text; other disks show vendor and
        // product followed by " SCSI Disk Device".
        std::string friendly;
        if (IsAtaLayer(kind))
            friendly = disk.identity.valid ? disk.identity.model : Trim(disk.product);
        else if (kind == ControllerKind::Nvme)
            friendly = Trim(disk.product);
        else
            friendly = JoinWords(disk.vendor, disk.product) + " SCSI Disk Device";
        d.Text(CM_DRP_FRIENDLYNAME, friendly);
        SetScsiDiskIds(d, vendor8, product16, revision4);
        d.Text(CM_DRP_LOCATION_INFORMATION, Format("Bus Number %lu, ", path) +
                                                Format("Target Id %lu, ", target) +
                                                Format("LUN %lu", lun));
        EmitDiskNode(disk, parent, d);
    }

    // ---- USB

    static void UsbCommon(Draft& d) {
        // Values shared by root hubs and plugged-in devices. Callers apply it to a new draft first
        // and then add what is particular to the node.
        d.Class("USB", kUsbClassGuid);
        d.Number(CM_DRP_BUSNUMBER, 0);
        d.Number(CM_DRP_CONFIGFLAGS, 0);
        d.Text(CM_DRP_ENUMERATOR_NAME, "USB");
        d.properties[CM_DRP_BUSTYPEGUID] = GuidProperty(kUsbBusTypeGuid);
    }

    // The other system shows one root hub per host controller; a USB 3 controller's high-speed
    // and SuperSpeed root hubs become one, the SuperSpeed ports numbered after the others.
    void EmitRootHub(const PciFunction& f, ControllerKind kind, int parent) {
        std::vector<fs::path> rootHubs;
        for (const std::string& name : SortedEntries(f.folder))
            if (name.starts_with("usb") && IsUsbDeviceFolder(f.folder / name))
                rootHubs.push_back(f.folder / name);
        // Without a root hub the controller's node stays a leaf.
        if (rootHubs.empty()) return;
        // Puts hubs slower than 5000 Mbit/s first and otherwise keeps their order. An unreadable
        // speed counts as 0 and so as slow. The port offsets below depend on this order.
        std::stable_partition(rootHubs.begin(), rootHubs.end(), [](const fs::path& hub) {
            return NumberAttribute(hub / "speed") < 5000;
        });

        const bool xhci = kind == ControllerKind::UsbXhci;
        const char* id = xhci                              ? "ROOT_HUB30"
                         : kind == ControllerKind::UsbEhci ? "ROOT_HUB20"
                                                           : "ROOT_HUB";
        Draft d;
        UsbCommon(d);
        // There is one root hub per controller, so the last part can be a constant 0; the hash of
        // the parent's id keeps the hubs of different controllers apart.
        d.instanceId = std::string("USB\\") + id + "\\" + std::to_string(levels_[parent] + 1) +
                       "&" + ParentIdHash(IdOf(parent)) + "&0&0";
        d.Describe(xhci ? "USBHUB3" : "usbhub", xhci ? "USB Root Hub (USB 3.0)" : "USB Root Hub",
                   xhci ? "(Standard USB HUBs)" : "(Standard USB Host Controller)");
        d.Texts(CM_DRP_HARDWAREID,
                {std::string("USB\\") + id + Format("&VID%04lX", f.vendor) +
                     Format("&PID%04lX", f.device) + Format("&REV%04lX", f.revision),
                 std::string("USB\\") + id});
        d.Number(CM_DRP_CAPABILITIES, 0);
        d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, ObjectName());
        const int node = Emit(parent, d, levels_[parent] + 1, rootHubs.front());
        // The other root hubs get no node of their own, but their folders must still lead to the
        // merged one.
        for (std::size_t i = 1; i < rootHubs.size(); ++i) MapFolder(rootHubs[i], node);
        const unsigned hubNumber = ++hubCount_;

        struct Port {
            unsigned long number;
            fs::path device;
        };
        std::vector<Port> ports;
        // Number of ports on the hubs already handled. If the first hub has 8 ports, port 3 of the
        // second becomes 8 + 3 = 11. An unreadable maxchild adds 0.
        unsigned long offset = 0;
        for (const fs::path& hub : rootHubs) {
            for (const fs::path& device : UsbChildrenOf(hub))
                ports.push_back(Port{offset + UsbPortOf(device.filename().string()), device});
            offset += NumberAttribute(hub / "maxchild");
        }
        // Puts the ports of all merged hubs in one rising sequence before their devices are
        // emitted.
        std::stable_sort(ports.begin(), ports.end(),
                         [](const Port& a, const Port& b) { return a.number < b.number; });
        for (const Port& port : ports)
            EmitUsbDevice(port.device, port.number, hubNumber, xhci, node);
    }

    struct UsbIds {
        unsigned long vendor = 0, product = 0, release = 0;
        unsigned long deviceClass = 0;
        std::string serial;
        std::string productText;
    };

    static UsbIds ReadUsbIds(const fs::path& folder) {
        UsbIds ids;
        // sysfs writes these four as hexadecimal without a prefix: "0110" in bcdDevice means
        // 0x0110, so a decimal reader would get them wrong.
        ids.vendor = ReadHexAttribute(folder / "idVendor");
        ids.product = ReadHexAttribute(folder / "idProduct");
        ids.release = ReadHexAttribute(folder / "bcdDevice");
        ids.deviceClass = ReadHexAttribute(folder / "bDeviceClass");
        ids.serial = ReadTrimmedAttribute(folder / "serial");
        ids.productText = ReadTrimmedAttribute(folder / "product");
        return ids;
    }

    // The interface classes of a device: {class, subclass, protocol} of each interface.
    static std::vector<std::array<unsigned long, 3>> InterfacesOf(const fs::path& folder) {
        std::vector<std::array<unsigned long, 3>> interfaces;
        for (const std::string& name : SortedEntries(folder)) {
            // Interface folders carry a colon, as in "1-2:1.0"; devices plugged in further down,
            // such as "1-2.4", do not.
            if (name.find(':') == std::string::npos) continue;
            const fs::path at = folder / name;
            std::error_code failure;
            if (!fs::exists(at / "bInterfaceClass", failure)) continue;
            interfaces.push_back({ReadHexAttribute(at / "bInterfaceClass"),
                                  ReadHexAttribute(at / "bInterfaceSubClass"),
                                  ReadHexAttribute(at / "bInterfaceProtocol")});
        }
        return interfaces;
    }

    // A serial number names the device when it can be part of an id and no other device has
    // it; otherwise the device is known by its place.
    std::string UsbInstanceId(const UsbIds& ids, unsigned long port, int parent) {
        // Runs before the device is emitted, so usedIds_ holds only earlier nodes and the device
        // cannot collide with itself.
        const std::string base =
            "USB\\" + Format("VID_%04lX", ids.vendor) + Format("&PID_%04lX", ids.product) + "\\";
        // Accepts up to 100 printable ASCII characters without spaces, commas or the separators
        // that ids and interface paths use; otherwise the serial could not be told from the
        // structure around it.
        const bool usable = !ids.serial.empty() && ids.serial.size() <= 100 &&
                            std::all_of(ids.serial.begin(), ids.serial.end(), [](char c) {
                                const auto u = static_cast<unsigned char>(c);
                                return u > 0x20 && u < 0x7F && c != ',' && c != '\\' && c != '/' &&
                                       c != '#' && c != '&';
                            });
        // Of two devices with the same ids and serial, the one emitted first gets the serial; the
        // second falls through to the form below, so the outcome depends on walk order.
        if (usable && usedIds_.count(Upper(base + ids.serial)) == 0)
            return base + Upper(ids.serial);
        // On port 4 of a hub at level 4 the last part is "5&", the hash of the hub's id, then
        // "&0&4".
        return base + std::to_string(levels_[parent] + 1) + "&" + ParentIdHash(IdOf(parent)) +
               "&0&" + std::to_string(port);
    }

    // Emits one device and then what hangs on it: the devices of a hub, by recursion, or the disks
    // of a storage device. `usb3` comes from the host controller and is handed down unchanged; it
    // tells nothing about the speed of this device.
    void EmitUsbDevice(const fs::path& folder, unsigned long port, unsigned hubNumber, bool usb3,
                       int parent, int tier = 1) {
        const UsbIds ids = ReadUsbIds(folder);
        const auto interfaces = InterfacesOf(folder);
        // Hubs are recognised by the class of the device itself, storage by the class of its
        // interfaces, where one storage interface among several is enough.
        const bool hub = ids.deviceClass == 0x09;
        const bool storage = std::any_of(interfaces.begin(), interfaces.end(),
                                         [](const auto& i) { return i[0] == 0x08; });
        const std::string vidPid =
            Format("USB\\VID_%04lX", ids.vendor) + Format("&PID_%04lX", ids.product);

        Draft d;
        UsbCommon(d);
        d.instanceId = UsbInstanceId(ids, port, parent);
        d.Text(CM_DRP_LOCATION_INFORMATION,
               Format("Port_#%04lu", port) + Format(".Hub_#%04lu", hubNumber));
        d.Number(CM_DRP_ADDRESS, static_cast<std::uint32_t>(port));
        d.status = kNodeStartedRemovable;
        d.Texts(CM_DRP_HARDWAREID, {vidPid + Format("&REV_%04lX", ids.release), vidPid});
        // Compatible ids come from the first interface alone, most specific first: class 08,
        // subclass 06, protocol 50 gives "USB\Class_08&SubClass_06&Prot_50", then shorter forms.
        if (!interfaces.empty()) {
            const auto& first = interfaces.front();
            const std::string klass = Format("USB\\Class_%02lX", first[0]);
            const std::string sub = Format("&SubClass_%02lX", first[1]);
            d.Texts(CM_DRP_COMPATIBLEIDS,
                    {klass + sub + Format("&Prot_%02lX", first[2]), klass + sub, klass});
        }
        d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, ObjectName());
        if (hub) {
            // The hub's own speed affects just its description; the service follows the host
            // controller.
            const bool superSpeed = NumberAttribute(folder / "speed") >= 5000;
            d.Describe(usb3 ? "USBHUB3" : "usbhub",
                       superSpeed ? "Generic SuperSpeed USB Hub" : "Generic USB Hub",
                       "(Generic USB Hub)");
            d.Number(CM_DRP_CAPABILITIES, 0x84);  // removable, surprise removal
        } else if (storage) {
            // UAS devices too: the discovery knows USB disks by this service.
            d.Describe("USBSTOR", "USB Mass Storage Device", "Compatible USB storage device");
            d.Number(CM_DRP_CAPABILITIES, 0x94);  // removable, unique id, surprise removal
        } else {
            // More than one interface makes the device composite. With one or none, its product
            // text is shown if it has any, else "USB Device".
            d.Describe("usbccgp",
                       interfaces.size() > 1     ? "USB Composite Device"
                       : ids.productText.empty() ? "USB Device"
                                                 : ids.productText,
                       "(Standard USB Host Controller)");
            d.Number(CM_DRP_CAPABILITIES, 0x84);
        }
        const int node = Emit(parent, d, levels_[parent] + 1, folder);

        // USB allows at most seven tiers; a deeper chain can only be a broken tree.
        if (hub && tier < kUsbTiers) {
            // Hubs are numbered as the walk enters them, depth first and across all controllers.
            // The number is taken before the children are emitted because their location text
            // names it.
            const unsigned number = ++hubCount_;
            // Ports below a plain hub keep their own numbers; offsets apply only to merged root
            // hubs.
            for (const fs::path& child : UsbChildrenOf(folder))
                EmitUsbDevice(child, UsbPortOf(child.filename().string()), number, usb3, node,
                              tier + 1);
        } else if (storage) {
            // One device may have several disks, one per LUN, and all of them become children of
            // its node.
            for (const LinuxDiskFacts& disk : DisksOf(usbDisks_, folder)) EmitUsbDisk(disk, node);
        }
    }

    void EmitUsbDisk(const LinuxDiskFacts& disk, int parent) {
        const std::string vendor8 = Pad(IdText(Trim(disk.vendor)), 8, '_');
        const std::string product16 = Pad(IdText(Trim(disk.product)), 16, '_');
        const std::string revision4 = Pad(IdText(Trim(disk.revision)), 4, '_');
        const auto lun = static_cast<std::uint32_t>(disk.address.lun);
        Draft d;
        // The id ends in the last component of the parent's id and the LUN: under a device known
        // by serial AB12, LUN 1 gives "AB12&1". This keeps the LUNs of one device apart.
        d.instanceId = "USBSTOR\\DISK&VEN_" + IdText(Trim(disk.vendor)) + "&PROD_" +
                       IdText(Trim(disk.product)) + "&REV_" + IdText(Trim(disk.revision)) + "\\" +
                       LastComponent(IdOf(parent)) + "&" + std::to_string(lun);
        DescribeDiskNode(d, "USBSTOR", lun, lun);
        d.status = kNodeStartedRemovable;
        d.Text(CM_DRP_FRIENDLYNAME, JoinWords(disk.vendor, disk.product) + " USB Device");
        SetUsbStorageDiskIds(d, vendor8, product16, revision4);
        EmitDiskNode(disk, parent, d);
    }

    // A reference, as is tree_, so both objects must outlive the builder.
    const std::string& sysRoot_;
    SysfsDeviceTree& tree_;
    std::vector<DeviceNodeFacts> nodes_;
    std::vector<int> levels_;  // the number before the first '&' of a child's instance suffix
    // Holds the ids in upper case; lookups must convert theirs the same way.
    std::set<std::string> usedIds_;
    std::map<std::string, unsigned long> driverNumbers_;                  // by class GUID
    std::map<std::string, std::vector<LinuxDiskFacts>> controllerDisks_;  // by PCI function
    std::map<std::string, std::vector<LinuxDiskFacts>> usbDisks_;         // by USB device
    // ObjectName adds this to 0x30, so counting starts from 0 here.
    unsigned long objectNumber_ = 0;
    unsigned long pciObjectNumber_ = 1;
    // Incremented before use, so the first hub is number 1.
    unsigned hubCount_ = 0;
};

// A missing property gives an empty string. The bytes are cut at the first NUL, so of a list of
// strings only the first is returned; without a NUL the whole value is.
std::string TextOfProperty(const DeviceNodeFacts& node, std::uint32_t code) {
    const auto found = node.properties.find(code);
    if (found == node.properties.end()) return {};
    const std::string text(found->second.data.begin(), found->second.data.end());
    return text.substr(0, text.find('\0'));
}

// Accepts the prefixes "\\?\" and "\\.\" and returns what follows them, or an empty view for other
// text. The result points into the caller's characters and must not outlive them.
std::string_view InterfaceBody(std::string_view path) {
    if (path.size() < 4 || path[0] != '\\' || path[1] != '\\' || path[3] != '\\' ||
        (path[2] != '?' && path[2] != '.'))
        return {};
    return path.substr(4);
}

}  // namespace

// Nothing is cached: each call reads sysfs again, and so do the functions below that rely on it.
// Callers with many questions do better to keep one tree.
SysfsDeviceTree ReadSysfsDeviceTree(const std::string& sysRoot) {
    SysfsDeviceTree tree;
    SysfsTreeBuilder(sysRoot, tree).Run();
    return tree;
}

std::map<std::string, UsbNodeIdentity> UsbNodeIdentities(const std::string& sysRoot) {
    const SysfsDeviceTree tree = ReadSysfsDeviceTree(sysRoot);
    std::map<std::string, UsbNodeIdentity> identities;
    // Two folders can lead to the same node, as with merged root hubs; each then gets its own
    // entry with equal contents.
    for (const auto& [folder, node] : tree.nodeOfFolder) {
        const DeviceNodeFacts& facts = tree.snapshot->nodes[node];
        UsbNodeIdentity identity;
        identity.instanceId = facts.instanceId;
        identity.driverKey = TextOfProperty(facts, CM_DRP_DRIVER);
        identity.description = TextOfProperty(facts, CM_DRP_DEVICEDESC);
        // A driver key begins with the class GUID, so this keeps USB host controllers, hubs and
        // devices and leaves out nodes of other classes.
        if (identity.driverKey.starts_with(kUsbClassGuid))
            identities.emplace(folder, std::move(identity));
    }
    return identities;
}

std::map<std::string, std::string> UsbDriverKeys(const std::string& sysRoot) {
    std::map<std::string, std::string> keys;
    for (const auto& [folder, identity] : UsbNodeIdentities(sysRoot))
        keys.emplace(folder, identity.driverKey);
    return keys;
}

std::string UsbDriverKeyFor(const std::string& sysRoot, const std::string& sysfsPath) {
    // An absolute path is used as it is, without sysRoot in front; a relative one is taken from
    // sysRoot.
    const fs::path path =
        fs::path(sysfsPath).is_absolute() ? fs::path(sysfsPath) : fs::path(sysRoot) / sysfsPath;
    // The keys of the map are canonical folders, so a path through a symbolic link has to be
    // resolved before it can match. One that does not resolve gives an empty result without
    // reading the tree.
    const std::string canonical = CanonicalText(path);
    if (canonical.empty()) return {};
    const std::map<std::string, std::string> keys = UsbDriverKeys(sysRoot);
    // Matches the device's own folder exactly; a folder inside it, such as that of an interface,
    // finds nothing.
    const auto found = keys.find(canonical);
    return found == keys.end() ? std::string() : found->second;
}

// Tests the form alone, a known prefix with "#{" after it and "}" at the end, and does not ask
// whether such a device exists.
bool IsInterfacePath(std::string_view path) {
    const std::string_view body = InterfaceBody(path);
    return body.find("#{") != std::string_view::npos && body.ends_with("}");
}

InterfacePathTarget ResolveInterfacePath(const std::string& sysRoot, const std::string& path) {
    // Returned with its default values when the path is malformed or matches neither map.
    InterfacePathTarget target;
    if (!IsInterfacePath(path)) return target;
    // Both prefixes name the same path.
    const std::string key = Lower("\\\\?\\" + std::string(InterfaceBody(path)));
    const SysfsDeviceTree tree = ReadSysfsDeviceTree(sysRoot);
    if (const auto disk = tree.diskPaths.find(key); disk != tree.diskPaths.end()) {
        target.kind = InterfacePathTarget::Kind::Disk;
        target.disk = disk->second;
    } else if (const auto controller = tree.controllerPaths.find(key);
               controller != tree.controllerPaths.end()) {
        target.kind = InterfacePathTarget::Kind::Controller;
        target.controller = controller->second;
    }
    return target;
}

}  // namespace platform::linuxhost
