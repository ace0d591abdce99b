/*
 * Builds the device tree of a simulated Windows machine from its configuration and answers lookups
 * about it. Build runs a TreeBuilder in two stages. The first works on a list of slots, one per
 * controller, and settles each slot's parent and disks, adding controllers where the configuration
 * leaves gaps. The second walks the slots from the PCI bus down and turns them into nodes; no slot
 * is added once this walk has begun. Counters hand out numbers during the walk, so its order
 * decides ports, driver keys and object names. The walk also fills the path, disk and USB tables
 * that the lookup methods read.
 */
#include "platform/sim/sim_device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "platform/storage_nodes.h"

namespace platform::sim {

namespace {

// Release codes of the Windows releases whose drivers differ.
constexpr int kWindowsVista = 9;
// Both codes are compared with >=, so a later release must have a larger code. A release of 9 to
// 12 counts as Vista or later but not yet as Windows 8.
constexpr int kWindows8 = 13;

// Thrown for a configuration that cannot be built, with a message that starts with the offending
// field. It does not derive from std::exception; Build catches it by this type and hands the
// message to its caller.
struct BuildError {
    std::string message;
};

// The pieces every instance id is made of.
using namespace deviceid;

// Callers pass the id the parent has in the tree, overrides included, so giving a controller an id
// of its own changes the ids hashed from it one level below. The hex digits are upper case and not
// padded.
std::string ParentIdHash(const std::string& parentInstanceId) {
    return Format("%lX", deviceid::ParentHash(parentInstanceId));
}

// Vendor and product as SCSI inquiry data split a model: the first word when it is a short one.
void SplitModel(const std::string& model, std::string& vendor, std::string& product) {
    // Trimming first means a leading blank cannot pass for an empty vendor. "ABC 1234" gives
    // vendor "ABC" and product "1234"; "LONGMAKER 1234" has a first word of nine characters, so
    // the vendor stays empty and the whole text is the product.
    const std::string text = Trim(model);
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos && blank > 0 && blank <= 8) {
        vendor = text.substr(0, blank);
        product = Trim(text.substr(blank + 1));
    } else {
        vendor.clear();
        product = text;
    }
    // SCSI inquiry data has 8 characters for the vendor and 16 for the product, hence both limits.
    // A longer product loses its end.
    if (product.size() > 16) product.resize(16);
}

// An id without a backslash comes back whole, because find then gives npos and substr takes
// everything. The result is upper case, so it can be compared directly with "IDE" and "USBSTOR".
std::string EnumeratorOf(const std::string& instanceId) {
    return Upper(instanceId.substr(0, instanceId.find('\\')));
}

// Reads a text property back from a finished node. A missing property and one set to fail both
// give an empty string. The text ends at the first NUL, so a list of strings would yield just its
// first entry.
std::string TextOf(const DeviceNodeFacts& node, std::uint32_t code) {
    const auto found = node.properties.find(code);
    if (found == node.properties.end() || found->second.failure != CR_SUCCESS) return "";
    const std::vector<std::uint8_t>& data = found->second.data;
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
}

using Draft = NodeDraft;

// One controller of the machine: from the file, or made for disks that name none.
struct Slot {
    ControllerConfig config;
    std::string field;  // "controllers[3]"; empty for one the machine made
    int parent = -1;    // another slot; -1: the PCI bus
    // Indexes into config_.disks, in the order they were placed. A disk's place in this list
    // becomes its position in EmitDisk, which goes into its instance id.
    std::vector<std::size_t> disks;
};

// This test decides three things in the walk: whether a controller can be opened by default,
// whether it is recorded in the USB topology, and whether its disks start out under USBSTOR.
bool IsUsb(ControllerKind kind) {
    return kind == ControllerKind::UsbHost || kind == ControllerKind::UsbHub ||
           kind == ControllerKind::UsbStorage;
}

// The numbers are those of the Windows STORAGE_BUS_TYPE enumeration, for example 11 for SATA and 7
// for USB. Descriptor uses them when the configuration gives no bus type; 0, the unknown type, is
// left for a value outside the cases.
std::uint32_t DefaultBusType(Bus bus) {
    switch (bus) {
        case Bus::Sata:
            return 11;
        case Bus::Ide:
            return 3;
        case Bus::Scsi:
            return 1;
        case Bus::Raid:
            return 8;
        case Bus::Usb:
            return 7;
        case Bus::Sas:
            return 10;
    }
    return 0;
}

}  // namespace

// Good for one run: Emit moves nodes_ into the snapshot and the counters stay where they ended, so
// each tree needs a builder of its own.
class TreeBuilder {
  public:
    TreeBuilder(const MachineConfig& config, SimDeviceTree& tree) : config_(config), tree_(tree) {}

    // The order matters. Parents must be known before loops can be found, and root hubs must be in
    // place before disks look for a hub. Every slot must exist before Emit, which keeps references
    // into slots_ while it recurses.
    void Run() {
        const DeviceTreeConfig& tree = config_.deviceTree;
        for (std::size_t i = 0; i < tree.controllers.size(); ++i)
            slots_.push_back(
                Slot{tree.controllers[i], "controllers[" + std::to_string(i) + "]", -1, {}});
        // Taken before any slot is added, so the slots below this index are exactly those of the
        // configuration. Resolve looks no further, so a reference cannot reach a controller the
        // machine made.
        fileSlots_ = slots_.size();
        ResolveParents();
        CheckLoops();
        GiveHostsRootHubs();
        PlaceDisks();
        Emit();
    }

  private:
    // ---- Where everything goes

    int Resolve(const ControllerRef& ref) const {
        // An index wins over an id when a reference has both.
        if (ref.index) {
            if (*ref.index >= fileSlots_)
                throw BuildError{ref.field + ": there is no controllers[" +
                                 std::to_string(*ref.index) + "]"};
            return static_cast<int>(*ref.index);
        }
        // When two controllers share an id, the first in the list is meant.
        for (std::size_t i = 0; i < fileSlots_; ++i)
            if (slots_[i].config.id == ref.id) return static_cast<int>(i);
        throw BuildError{ref.field + ": no controller has the id \"" + ref.id + "\""};
    }

    // Returns an index and not a reference, since a later push_back may move the slots. The new
    // slot keeps an empty field, which marks it as made by the machine.
    int Append(ControllerKind kind, int parent) {
        Slot slot;
        slot.config.kind = kind;
        slot.parent = parent;
        slots_.push_back(std::move(slot));
        return static_cast<int>(slots_.size() - 1);
    }

    // Makes at most one controller of a kind, on the PCI bus, and gives the same slot to every
    // later caller.
    int Shared(ControllerKind kind) {
        auto found = shared_.find(kind);
        if (found != shared_.end()) return found->second;
        const int slot = Append(kind, -1);
        shared_[kind] = slot;
        return slot;
    }

    // The root hub of the USB host controller the machine adds for USB devices that name none.
    int SharedUsbRootHub() {
        // The inner call makes the host controller first, so the hub gets a parent that already
        // exists. The pair is complete, and GiveHostsRootHubs later finds this hub and adds no
        // other.
        if (sharedUsbRootHub_ < 0)
            sharedUsbRootHub_ = Append(ControllerKind::UsbHub, Shared(ControllerKind::UsbHost));
        return sharedUsbRootHub_;
    }

    // A PCI IDE controller for IDE channels that name none, two channels each.
    int IdeControllerForOrphanChannel() {
        // The first call makes a controller without touching the count, because the left side of
        // the || already holds. The second call raises the count to 2 and reuses the controller;
        // the third raises it to 3 and starts a new one, with the count back at 1.
        if (orphanIdeController_ < 0 || ++orphanChannels_ > 2) {
            orphanIdeController_ = Append(ControllerKind::IdeController, -1);
            orphanChannels_ = 1;
        }
        return orphanIdeController_;
    }

    // Looks backwards from the slot just before index, so the closest earlier match wins and the
    // slot itself is never a candidate. Index 3 tries 2, 1 and 0; index 0 tries nothing and gives
    // -1.
    int NearestBefore(std::size_t index, std::initializer_list<ControllerKind> kinds) const {
        for (std::size_t i = index; i-- > 0;)
            if (std::find(kinds.begin(), kinds.end(), slots_[i].config.kind) != kinds.end())
                return static_cast<int>(i);
        return -1;
    }

    // The parent of each controller of the file. Adding a controller may move the list, so no
    // reference into it is held across one.
    void ResolveParents() {
        // Bounded by fileSlots_ and not by the size of the list, which can grow in this loop;
        // added slots come with their parent already set.
        for (std::size_t i = 0; i < fileSlots_; ++i) {
            // A copy, because IdeControllerForOrphanChannel and SharedUsbRootHub append to slots_
            // and could leave a reference dangling.
            const ControllerConfig config = slots_[i].config;
            int parent = -1;
            if (config.parent) {
                parent = Resolve(*config.parent);
                if (parent == static_cast<int>(i))
                    throw BuildError{config.parent->field + ": a controller is not its own parent"};
            } else if (config.kind == ControllerKind::IdeChannel) {
                parent = NearestBefore(i, {ControllerKind::IdeController});
                if (parent < 0) parent = IdeControllerForOrphanChannel();
            } else if (config.kind == ControllerKind::UsbHub ||
                       config.kind == ControllerKind::UsbStorage) {
                // The nearest host or hub above a USB device in the list takes it. In the order
                // host, hub, storage, the storage device therefore hangs on the hub and not on the
                // host.
                parent = NearestBefore(i, {ControllerKind::UsbHost, ControllerKind::UsbHub});
                if (parent < 0) parent = SharedUsbRootHub();
            }
            slots_[i].parent = parent;
        }
    }

    // Emit starts at the slots with parent -1 and goes down, so controllers on a loop would never
    // be reached and would vanish from the tree along with their disks. Hence the error here.
    void CheckLoops() const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            int at = slots_[i].parent;
            for (std::size_t steps = 0; at >= 0; ++steps) {
                // Without a loop a chain passes each slot at most once, so more steps than slots
                // means it has run into a loop that slot i is not on. With 0 under 1, and 1 and 2
                // under each other, the walk from 0 never returns to 0 and only the step count
                // ends it.
                if (steps > slots_.size() || at == static_cast<int>(i))
                    throw BuildError{slots_[i].field +
                                     ".parent: the parents of the controllers form a loop"};
                at = slots_[at].parent;
            }
        }
    }

    // Every USB host controller has one root hub, the first hub below it; whatever else names
    // the host controller as its parent hangs on that hub.
    void GiveHostsRootHubs() {
        // The count is taken before hubs are appended. Those are never host controllers, so no
        // host is missed.
        const std::size_t count = slots_.size();
        for (std::size_t host = 0; host < count; ++host) {
            if (slots_[host].config.kind != ControllerKind::UsbHost) continue;
            int rootHub = -1;
            for (std::size_t i = 0; i < slots_.size() && rootHub < 0; ++i)
                if (slots_[i].parent == static_cast<int>(host) &&
                    slots_[i].config.kind == ControllerKind::UsbHub)
                    rootHub = static_cast<int>(i);
            if (rootHub < 0) rootHub = Append(ControllerKind::UsbHub, static_cast<int>(host));
            // Everything but the root hub moves one level down, further hubs included. With host 0
            // above hubs 1 and 2 and storage 3, slot 1 becomes the root hub and 2 and 3 end up
            // below it. Later code relies on this: a hub directly under a host is its root hub.
            for (std::size_t i = 0; i < slots_.size(); ++i)
                if (slots_[i].parent == static_cast<int>(host) && static_cast<int>(i) != rootHub)
                    slots_[i].parent = rootHub;
        }
    }

    int FirstOfKind(ControllerKind kind) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].config.kind == kind) return static_cast<int>(i);
        return -1;
    }

    // Picks the place for a disk that names no controller, and may append slots, so references
    // into slots_ do not survive the call. Controllers of the configuration come first, being
    // first in the list.
    int DefaultController(Bus bus) {
        auto firstOrShared = [this](ControllerKind kind) {
            const int found = FirstOfKind(kind);
            return found >= 0 ? found : Shared(kind);
        };
        switch (bus) {
            case Bus::Sata:
                return firstOrShared(ControllerKind::Ahci);
            case Bus::Scsi:
                return firstOrShared(ControllerKind::Scsi);
            case Bus::Raid:
                return firstOrShared(ControllerKind::Raid);
            case Bus::Sas:
                return firstOrShared(ControllerKind::Sas);
            case Bus::Ide: {
                // A channel takes two disks by default. Without any IDE controller configured, the
                // first disk makes a controller with two channels and sits on the primary, the
                // second joins it, the third and fourth fill the secondary, and the fifth makes
                // another controller.
                for (std::size_t i = 0; i < slots_.size(); ++i)
                    if (slots_[i].config.kind == ControllerKind::IdeChannel &&
                        slots_[i].disks.size() < 2)
                        return static_cast<int>(i);
                const int controller = Append(ControllerKind::IdeController, -1);
                const int primary = Append(ControllerKind::IdeChannel, controller);
                Append(ControllerKind::IdeChannel, controller);
                return primary;
            }
            case Bus::Usb: {
                // By default each USB disk has a storage device to itself, so one already holding
                // a disk is passed over. A disk that names its controller is not held to this.
                for (std::size_t i = 0; i < slots_.size(); ++i)
                    if (slots_[i].config.kind == ControllerKind::UsbStorage &&
                        slots_[i].disks.empty())
                        return static_cast<int>(i);
                // Every host has a root hub by now, so finding no hub means there is no USB host
                // either, and the shared pair is made.
                const int hub = FirstOfKind(ControllerKind::UsbHub);
                return Append(ControllerKind::UsbStorage, hub >= 0 ? hub : SharedUsbRootHub());
            }
        }
        // Reached only by a bus value that none of the cases handles.
        return firstOrShared(ControllerKind::Ahci);
    }

    void PlaceDisks() {
        for (std::size_t d = 0; d < config_.disks.size(); ++d) {
            const DiskConfig& disk = config_.disks[d];
            // The slot is settled before slots_ is indexed, as DefaultController may move the
            // list. Disks are placed one at a time because the choice for the next one depends on
            // how full the channels and storage devices already are.
            const int slot =
                disk.tree.controller ? Resolve(*disk.tree.controller) : DefaultController(disk.bus);
            slots_[slot].disks.push_back(d);
        }
    }

    // Keeps the order of the list, from which NumberChildren derives channel and port numbers. A
    // slot of -1 gives the controllers directly on the PCI bus.
    std::vector<int> ChildrenOf(int slot) const {
        std::vector<int> children;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].parent == slot) children.push_back(static_cast<int>(i));
        return children;
    }

    // ---- The nodes

    int EmitNode(int parentNode, Draft draft, const NodeOverrides& overrides) {
        // Layers the values: first the draft, then the driver key, then the overriding properties,
        // then the failures, so the configuration has the last word. The instance id is the
        // exception: it comes from the draft alone, and callers must put an overriding id there
        // beforehand.
        DeviceNodeFacts node;
        node.instanceId = draft.instanceId;
        node.instanceIdFailure = overrides.instanceIdFailure;
        node.status = overrides.status.value_or(draft.status);
        node.problem = overrides.problem.value_or(0);
        node.statusFailure = overrides.statusFailure;
        // Driver keys count up within each class: the first node of a class ends in \0000, the
        // next in \0001. The number is used up even if an override then replaces the key.
        if (!draft.classGuid.empty())
            draft.Text(CM_DRP_DRIVER,
                       draft.classGuid + "\\" + Format("%04lu", driverNumbers_[draft.classGuid]++));
        node.properties = std::move(draft.properties);
        // An override without a value removes the property, which differs from setting it to
        // empty.
        for (const auto& [code, value] : overrides.properties) {
            if (value)
                node.properties[code] = *value;
            else
                node.properties.erase(code);
        }
        // Done last so that the failure is kept whatever value was set. Indexing creates the entry
        // if needed, so a property the draft never had can fail too.
        for (const auto& [code, failure] : overrides.failures)
            node.properties[code].failure = failure;
        // Resources are overridden as a whole: once given, both the flag and the list come from
        // the configuration and nothing of the draft's is mixed in.
        node.hasAllocatedConfig =
            overrides.resourcesGiven ? overrides.hasAllocatedConfig : draft.hasAllocatedConfig;
        node.allocatedResources = overrides.resourcesGiven ? overrides.resources : draft.resources;
        node.parent = parentNode;
        // The index is the size before the push, and the parent must already be in the list.
        // Parents therefore always come before their children. The push may move the nodes, so a
        // reference into nodes_ ends with the next call.
        const int index = static_cast<int>(nodes_.size());
        if (parentNode >= 0) nodes_[parentNode].children.push_back(index);
        nodes_.push_back(std::move(node));
        // Kept in upper case so that UsbStorageDraft can find a clash without regard to case.
        usedIds_.insert(Upper(nodes_.back().instanceId));
        return index;
    }

    // The PCI bus, which asks first, gets \Device\00000030 and the next caller \Device\00000031.
    // An extra call anywhere shifts every name after it.
    std::string NextObjectName() { return Format("\\Device\\%08lX", 0x30 + objectNumber_++); }

    void Emit() {
        const DeviceTreeConfig& tree = config_.deviceTree;
        Draft root;
        // The root goes in first and so has index 0, which the PCI bus below names as its parent.
        root.instanceId = tree.root.instanceId.value_or("HTREE\\ROOT\\0");
        root.status = kNodeStartedRoot;
        EmitNode(-1, root, tree.root);

        Draft bus;
        bus.instanceId = tree.pciBus.instanceId.value_or("ACPI\\PNP0A08\\0");
        bus.Class("System", kSystemClassGuid);
        bus.Text(CM_DRP_SERVICE, "pci");
        bus.Text(CM_DRP_DEVICEDESC, Vista() ? "PCI Express Root Complex" : "PCI bus");
        bus.Text(CM_DRP_MFG, "(Standard system devices)");
        bus.Texts(CM_DRP_HARDWAREID, {"ACPI\\PNP0A08", "*PNP0A08"});
        bus.Texts(CM_DRP_COMPATIBLEIDS, {"*PNP0A03"});
        bus.Number(CM_DRP_CONFIGFLAGS, 0);
        bus.Number(CM_DRP_CAPABILITIES, 0);
        bus.Number(CM_DRP_BUSNUMBER, 0);
        bus.Text(CM_DRP_ENUMERATOR_NAME, "ACPI");
        bus.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, NextObjectName());
        bus.properties[CM_DRP_BUSTYPEGUID] = GuidProperty(kAcpiBusTypeGuid);
        const int pci = EmitNode(0, bus, tree.pciBus);

        // Each call emits a whole branch, depth first, so a controller, what hangs below it and
        // its disks are finished before the next controller on the bus begins.
        for (int slot : ChildrenOf(-1)) EmitController(slot, pci);

        // Published only now that every node is in place, and handed out as const by Snapshot. The
        // move empties nodes_.
        tree_.snapshot_ = std::make_shared<DeviceTreeSnapshot>();
        tree_.snapshot_->nodes = std::move(nodes_);
        tree_.available_ = tree.available;
    }

    bool Vista() const { return config_.windowsRelease >= kWindowsVista; }
    bool Windows8() const { return config_.windowsRelease >= kWindows8; }
    // The AHCI driver from Windows 8 names its disks SCSI\..., which the program reads as a SAS
    // or ATA bus. An AHCI controller the file does not describe names them IDE\... on every
    // release, so that they read as the SATA bus their entries give.
    bool NamesDisksScsi(int slotIndex) const {
        // An empty field is what tells a controller made by the machine from a configured one.
        return Windows8() && !slots_[static_cast<std::size_t>(slotIndex)].field.empty();
    }

    // Fills in what all PCI controllers share and takes the next device number. The ident must
    // hold VEN, DEV, SUBSYS and REV in that order, as the ids below are cut from it at those
    // marks.
    void PciDraft(Draft& d, const std::string& ident, const char* classCode,
                  const std::string& parentId) {
        const unsigned device = pciDevice_++;
        // The last part is the device number times 8, which leaves the low three bits for the
        // function, here 0. The first controller is device 0x10 and ends in &0&80, the second ends
        // in &0&88.
        d.instanceId =
            "PCI\\" + ident + "\\3&" + ParentIdHash(parentId) + "&0&" + Format("%02lX", device * 8);
        // From VEN_8086&DEV_A102&SUBSYS_86941043&REV_31 this keeps VEN_8086&DEV_A102, and the next
        // line VEN_8086. Both id lists run from the most specific id to the least, the order in
        // which Windows matches drivers.
        const std::string vendorDevice = ident.substr(0, ident.find("&SUBSYS_"));
        const std::string vendor = ident.substr(0, ident.find('&'));
        d.Texts(CM_DRP_HARDWAREID,
                {"PCI\\" + ident, "PCI\\" + ident.substr(0, ident.rfind("&REV_")),
                 "PCI\\" + vendorDevice + "&CC_" + classCode});
        d.Texts(CM_DRP_COMPATIBLEIDS,
                {"PCI\\" + vendorDevice, "PCI\\" + vendor + "&CC_" + classCode, "PCI\\" + vendor,
                 std::string("PCI\\CC_") + classCode});
        DescribePciFunction(d, 0, device, 0, pciObject_++);
        d.hasAllocatedConfig = true;
        // Left in members for the caller to build its resource list from, so the list must be
        // filled after this call and before the next. Device 0x10 gets memory from 0xF8000000 and
        // ports from 0xD000, device 0x11 gets 0xF8100000 and 0xD100. Ranges within 1 MB of memory
        // and 0x100 ports do not meet those of the next device.
        memoryBase_ = 0xF7000000 + static_cast<std::int64_t>(device) * 0x100000;
        ioBase_ = 0xD000 + static_cast<std::int64_t>(device - 0x10) * 0x100;
    }

    // Makes the node a controller of this kind would have on this release. It uses up device
    // numbers and object names, so it is to be called once per slot.
    Draft ControllerDraft(int slotIndex, const std::string& parentId) {
        const Slot& slot = slots_[slotIndex];
        const ControllerKind kind = slot.config.kind;
        Draft d;
        switch (kind) {
            case ControllerKind::Ahci:
                PciDraft(d, "VEN_8086&DEV_A102&SUBSYS_86941043&REV_31", "010601", parentId);
                d.Class("HDC", kControllerClassGuid);
                if (Windows8())
                    d.Describe("storahci", "Standard SATA AHCI Controller",
                               "Standard SATA AHCI Controller");
                else
                    d.Describe("msahci", "Standard AHCI 1.0 Serial ATA Controller",
                               "(Standard IDE ATA/ATAPI controllers)");
                // Ranges include their last address, hence 0x7FF for a block of 0x800 bytes.
                d.resources = {MemoryRange(memoryBase_, memoryBase_ + 0x7FF)};
                break;
            case ControllerKind::IdeController:
                PciDraft(d, "VEN_8086&DEV_7111&SUBSYS_197615AD&REV_01", "01018A", parentId);
                d.Class("HDC", kControllerClassGuid);
                d.Describe("pciide", "Standard Dual Channel PCI IDE Controller",
                           "(Standard IDE ATA/ATAPI controllers)");
                d.resources = {IoRange(ioBase_, ioBase_ + 0xF)};  // bus-master registers
                break;
            case ControllerKind::IdeChannel: {
                // Set by NumberChildren when the parent was emitted, which is always before its
                // children are drafted.
                const unsigned channel = channels_[slotIndex];
                d.instanceId = "PCIIDE\\IDECHANNEL\\4&" + ParentIdHash(parentId) + "&0&" +
                               std::to_string(channel);
                // Before Vista the first two channels had names of their own.
                std::string description;
                // From Vista on, and for channels from 2 up, the description is passed on empty.
                if (!Vista() && channel < 2)
                    description = channel == 0 ? "Primary IDE Channel" : "Secondary IDE Channel";
                DescribeIdeChannel(d, channel, description);
                d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, NextObjectName());
                // The legacy command and control ports of the compatibility-mode channels.
                if (channel < 2) {
                    // Channel 0 gets ports 0x1F0 to 0x1F7 and 0x3F6, channel 1 gets 0x170 to 0x177
                    // and 0x376. Higher channels keep the draft's own resource settings.
                    const std::int64_t command = channel == 0 ? 0x1F0 : 0x170;
                    const std::int64_t control = channel == 0 ? 0x3F6 : 0x376;
                    d.hasAllocatedConfig = true;
                    d.resources = {IoRange(command, command + 7), IoRange(control, control)};
                }
                break;
            }
            case ControllerKind::Scsi:
                PciDraft(d, "VEN_1095&DEV_3124&SUBSYS_71241095&REV_02", "010400", parentId);
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("SI3124", "Silicon Image SiI 3124 SATALink Controller",
                           "Silicon Image, Inc.");
                d.resources = {MemoryRange(memoryBase_, memoryBase_ + 0x7F),
                               MemoryRange(memoryBase_ + 0x8000, memoryBase_ + 0xFFFF)};
                break;
            case ControllerKind::Raid:
                PciDraft(d, "VEN_1000&DEV_0079&SUBSYS_92601000&REV_04", "010400", parentId);
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("megasas", "LSI MegaRAID SAS 9260-8i", "LSI");
                d.resources = {IoRange(ioBase_, ioBase_ + 0xFF),
                               MemoryRange(memoryBase_, memoryBase_ + 0x3FFFF)};
                break;
            case ControllerKind::IntelRaid:
                PciDraft(d, "VEN_8086&DEV_2822&SUBSYS_86941043&REV_31", "010400", parentId);
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe(
                    "iaStorA",
                    "Intel(R) Desktop/Workstation/Server Express Chipset SATA RAID Controller",
                    "Intel");
                d.resources = {MemoryRange(memoryBase_, memoryBase_ + 0x7FF)};
                break;
            case ControllerKind::Sas:
                PciDraft(d, "VEN_1000&DEV_0072&SUBSYS_30201000&REV_03", "010700", parentId);
                d.Class("SCSIAdapter", kScsiAdapterClassGuid);
                d.Describe("LSI_SAS2", "LSI Adapter, SAS2 2008 Falcon -StorPort",
                           "LSI Corporation");
                d.resources = {IoRange(ioBase_, ioBase_ + 0xFF),
                               MemoryRange(memoryBase_, memoryBase_ + 0x3FFF),
                               MemoryRange(memoryBase_ + 0x40000, memoryBase_ + 0x7FFFF)};
                break;
            case ControllerKind::UsbHost:
                // The release picks the kind of host: xHCI from Windows 8, EHCI before.
                // UsbHubDraft makes the same split for the root hub, so change the two together.
                if (Windows8()) {
                    PciDraft(d, "VEN_8086&DEV_A12F&SUBSYS_86941043&REV_31", "0C0330", parentId);
                    d.Describe("USBXHCI", "USB xHCI Compliant Host Controller",
                               "Generic USB xHCI Host Controller");
                    d.resources = {MemoryRange(memoryBase_, memoryBase_ + 0xFFFF)};
                } else {
                    PciDraft(d, "VEN_8086&DEV_1C26&SUBSYS_84CA1043&REV_05", "0C0320", parentId);
                    d.Describe("usbehci",
                               "Intel(R) 6 Series/C200 Series Chipset Family USB Enhanced Host "
                               "Controller - 1C26",
                               "Intel");
                    d.resources = {MemoryRange(memoryBase_, memoryBase_ + 0x3FF)};
                }
                d.Class("USB", kUsbClassGuid);
                break;
            case ControllerKind::UsbHub:
                UsbHubDraft(d, slotIndex, parentId);
                break;
            case ControllerKind::UsbStorage:
                UsbStorageDraft(d, slotIndex, parentId);
                break;
        }
        // Comes after the switch so that a configured id replaces the one made there, while the
        // hardware ids and the rest still follow the kind.
        if (slot.config.node.instanceId) d.instanceId = *slot.config.node.instanceId;
        return d;
    }

    // Sets what hubs and storage devices have in common. Host controllers do not use it, being PCI
    // functions. It takes an object name, so it is to be called once per node.
    void UsbCommon(Draft& d) {
        d.Class("USB", kUsbClassGuid);
        d.Number(CM_DRP_BUSNUMBER, 0);
        d.Number(CM_DRP_CONFIGFLAGS, 0);
        d.Text(CM_DRP_ENUMERATOR_NAME, "USB");
        d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, NextObjectName());
        d.properties[CM_DRP_BUSTYPEGUID] = GuidProperty(kUsbBusTypeGuid);
    }

    void UsbPortDraft(Draft& d, int slotIndex) {
        // Both numbers come from maps filled earlier in the walk: the port by NumberChildren, the
        // hub's by EmitController. Port 2 of the first hub reads Port_#0002.Hub_#0001.
        const unsigned port = ports_[slotIndex];
        const unsigned hub = hubNumbers_[slots_[slotIndex].parent];
        d.Text(CM_DRP_LOCATION_INFORMATION,
               Format("Port_#%04lu", port) + Format(".Hub_#%04lu", hub));
        d.Number(CM_DRP_ADDRESS, port);
        d.status = kNodeStartedRemovable;
    }

    void UsbHubDraft(Draft& d, int slotIndex, const std::string& parentId) {
        const Slot& slot = slots_[slotIndex];
        UsbCommon(d);
        // GiveHostsRootHubs leaves one hub directly under each host, so looking at the parent's
        // kind is enough.
        const bool root =
            slot.parent >= 0 && slots_[slot.parent].config.kind == ControllerKind::UsbHost;
        const char* service = Windows8() ? "USBHUB3" : "usbhub";
        if (root) {
            const char* id = Windows8() ? "ROOT_HUB30" : "ROOT_HUB20";
            // The constant ending is no clash: a host has one root hub, and the hash of the host's
            // id tells the hubs of different hosts apart.
            d.instanceId = std::string("USB\\") + id + "\\4&" + ParentIdHash(parentId) + "&0&0";
            d.Describe(service, Windows8() ? "USB Root Hub (USB 3.0)" : "USB Root Hub",
                       Windows8() ? "(Standard USB HUBs)" : "(Standard USB Host Controller)");
            d.Texts(CM_DRP_HARDWAREID, {std::string("USB\\") + id});
            d.Number(CM_DRP_CAPABILITIES, 0);
        } else {
            d.instanceId = "USB\\VID_05E3&PID_0610\\5&" + ParentIdHash(parentId) + "&0&" +
                           std::to_string(ports_[slotIndex]);
            d.Describe(service, "Generic USB Hub", "(Generic USB Hub)");
            d.Texts(CM_DRP_HARDWAREID,
                    {"USB\\VID_05E3&PID_0610&REV_9226", "USB\\VID_05E3&PID_0610"});
            d.Texts(CM_DRP_COMPATIBLEIDS, {"USB\\Class_09&SubClass_00&Prot_02",
                                           "USB\\Class_09&SubClass_00", "USB\\Class_09"});
            d.Number(CM_DRP_CAPABILITIES, 0x84);  // removable, surprise removal
            // Only hubs below other hubs sit on a port. This call also changes the status to
            // removable, which a root hub does not get.
            UsbPortDraft(d, slotIndex);
        }
    }

    void UsbStorageDraft(Draft& d, int slotIndex, const std::string& parentId) {
        const Slot& slot = slots_[slotIndex];
        UsbCommon(d);
        d.Describe("USBSTOR", "USB Mass Storage Device", "Compatible USB storage device");
        d.Texts(CM_DRP_HARDWAREID, {"USB\\VID_152D&PID_0578&REV_0100", "USB\\VID_152D&PID_0578"});
        d.Texts(CM_DRP_COMPATIBLEIDS, {"USB\\Class_08&SubClass_06&Prot_50",
                                       "USB\\Class_08&SubClass_06", "USB\\Class_08"});
        d.Number(CM_DRP_CAPABILITIES, 0x94);  // removable, unique id, surprise removal
        UsbPortDraft(d, slotIndex);
        // A device with a serial number is known by it; one without by its place.
        std::string serial;
        // The serial is that of the first disk, cut down to letters and digits: "AB-12 34" becomes
        // "AB1234". The temporary descriptor lives as long as the loop, since the loop binds
        // directly to its member. A device without disks has no serial.
        if (!slot.disks.empty()) {
            for (char c : Descriptor(slot.disks.front(), slotIndex).serial)
                if (std::isalnum(static_cast<unsigned char>(c))) serial += c;
        }
        d.instanceId = "USB\\VID_152D&PID_0578\\" + IdText(serial);
        // Instance ids must be unique, so when two devices have the same serial, the one emitted
        // first keeps it and the other is named by its parent and port. Only nodes already emitted
        // are compared.
        if (serial.empty() || usedIds_.count(Upper(d.instanceId)) != 0)
            d.instanceId = "USB\\VID_152D&PID_0578\\6&" + ParentIdHash(parentId) + "&0&" +
                           std::to_string(ports_[slotIndex]);
    }

    // The numbers that depend on a controller's siblings: IDE channel numbers, USB ports.
    void NumberChildren(int slot) {
        unsigned channel = 0;
        unsigned port = 0;
        for (int child : ChildrenOf(slot)) {
            const ControllerConfig& config = slots_[child].config;
            // The counter moves on even when the channel is configured, because the argument of
            // value_or is evaluated either way. Three channels with the second set to 5 get 0, 5
            // and 2.
            if (config.kind == ControllerKind::IdeChannel)
                channels_[child] = config.channel.value_or(static_cast<std::uint8_t>(channel++));
            if (config.kind == ControllerKind::UsbHub ||
                config.kind == ControllerKind::UsbStorage) {
                // Hubs and storage devices share one count that starts at 1, while channels start
                // at 0. Here too a configured port uses up its turn: three devices with the second
                // set to 7 get 1, 7 and 3.
                ++port;
                ports_[child] = config.port.value_or(port);
            }
        }
    }

    void EmitController(int slotIndex, int parentNode) {
        const Slot& slot = slots_[slotIndex];
        const ControllerKind kind = slot.config.kind;
        // Numbered before the children are emitted, since their location text names this hub. Hubs
        // count from 1 over the whole machine, in the order of the walk.
        if (kind == ControllerKind::UsbHub) hubNumbers_[slotIndex] = ++hubCount_;
        // A copy, because EmitNode adds to nodes_ and may move the parent's string.
        const std::string parentId = nodes_[parentNode].instanceId;
        const int node =
            EmitNode(parentNode, ControllerDraft(slotIndex, parentId), slot.config.node);
        // Valid only until the next node is added, so both interface paths are made before the
        // recursion below.
        const std::string& id = nodes_[node].instanceId;

        // Unless configured otherwise, every controller except the USB kinds can be opened, IDE
        // channels included.
        if (slot.config.opens.value_or(!IsUsb(kind))) {
            SimDeviceTree::OpenableController controller;
            NodeScsiAddress fallback;
            // Port numbers count the openable controllers from 0. One with a configured address
            // still uses up a number, so setting an address does not renumber the others.
            fallback.port = static_cast<std::uint8_t>(storagePort_++);
            controller.address = slot.config.scsiAddress.value_or(fallback);
            controller.answer = slot.config.scsiAddressAnswer;
            // The same answer is stored under two interface classes, so the controller opens by
            // either path. Keys are lower case to match PathKey, and emplace keeps the earlier
            // entry if a path is already there.
            tree_.controllerPaths_.emplace(Lower(InterfacePathOf(id, kControllerClassGuid)),
                                           controller);
            tree_.controllerPaths_.emplace(Lower(InterfacePathOf(id, kStoragePortInterfaceGuid)),
                                           controller);
        }
        // Before the recursion, because the children look up this slot in usbIndex_ to find their
        // parent and host number.
        if (IsUsb(kind)) RecordUsb(slotIndex, node);

        NumberChildren(slotIndex);
        // Child controllers get their nodes before the disks of this controller. The reference to
        // the slot outlives the recursion because slots_ no longer changes.
        for (int child : ChildrenOf(slotIndex)) EmitController(child, node);
        for (std::size_t position = 0; position < slot.disks.size(); ++position)
            EmitDisk(slot.disks[position], slotIndex, node, static_cast<unsigned>(position));
    }

    void RecordUsb(int slotIndex, int node) {
        const Slot& slot = slots_[slotIndex];
        UsbNodeFacts facts;
        facts.kind = slot.config.kind;
        facts.node = node;
        facts.instanceId = nodes_[node].instanceId;
        // Read from the finished node and not from the draft, so overrides count: a driver
        // property set to fail gives an empty key here.
        facts.driverKey = TextOf(nodes_[node], CM_DRP_DRIVER);
        facts.description = TextOf(nodes_[node], CM_DRP_DEVICEDESC);
        if (facts.kind == ControllerKind::UsbHost) {
            facts.hostNumber = hostCount_++;
        } else {
            // A device whose parent is no USB controller has no entry to find and keeps the
            // default parent and host number.
            const auto parent = usbIndex_.find(slot.parent);
            if (parent != usbIndex_.end()) {
                facts.parent = parent->second;
                facts.hostNumber = tree_.usb_[parent->second].hostNumber;
                facts.rootHub = tree_.usb_[parent->second].kind == ControllerKind::UsbHost;
            }
            // The root hub is part of its host and sits on no port, so its port keeps the default.
            if (!facts.rootHub) facts.port = ports_[slotIndex];
        }
        if (facts.kind == ControllerKind::UsbHub) facts.ports = slot.config.ports;
        // The size before the push is the index the new entry will have.
        usbIndex_[slotIndex] = static_cast<int>(tree_.usb_.size());
        tree_.usb_.push_back(facts);
    }

    // ---- Disks

    StorageDescriptorFacts Descriptor(std::size_t diskIndex, int slotIndex) const {
        const DiskConfig& disk = config_.disks[diskIndex];
        const StorageDescriptorConfig& c = disk.tree.descriptor;
        StorageDescriptorFacts facts;
        facts.deviceType = c.deviceType;
        facts.deviceTypeModifier = c.deviceTypeModifier;
        facts.removableMedia = c.removableMedia;
        // Without a setting, SATA, SCSI, RAID and SAS disks report command queueing; IDE and USB
        // disks do not.
        facts.commandQueueing =
            c.commandQueueing.value_or(disk.bus == Bus::Sata || disk.bus == Bus::Scsi ||
                                       disk.bus == Bus::Raid || disk.bus == Bus::Sas);
        // An Intel RAID member reports the RAID bus whatever drive it is.
        facts.busType = c.busType.value_or(
            slots_[slotIndex].config.kind == ControllerKind::IntelRaid ? 8
                                                                       : DefaultBusType(disk.bus));
        std::string vendor, product;
        SplitModel(disk.drive.model, vendor, product);
        const std::string firmware = Trim(disk.drive.firmware);
        facts.vendorId = c.vendorId.value_or(vendor);
        facts.productId = c.productId.value_or(product);
        // A USB bridge reports a four-character revision, as SCSI inquiry data has it.
        facts.revision = c.revision.value_or(disk.bus == Bus::Usb && firmware.size() > 4
                                                 ? firmware.substr(firmware.size() - 4)
                                                 : firmware);
        facts.serial = c.serial.value_or(Trim(disk.drive.serial));
        facts.error = c.error;
        return facts;
    }

    // The instance id an explicit interface path names ("\\?\ide#disk...#5&...#{guid}").
    static std::string InstanceIdOfInterfacePath(const std::string& path) {
        // \\?\ide#diskabc#5&1&0&0.0.0#{...} gives IDE\DISKABC\5&1&0&0.0.0. Whatever does not have
        // this shape gives an empty string, which tells EmitDisk to keep the id it made;
        // \\.\PhysicalDrive0, for one, has the prefix but no "#{".
        const std::string lower = Lower(path);
        if (lower.rfind("\\\\?\\", 0) != 0 && lower.rfind("\\\\.\\", 0) != 0) return "";
        std::string body = path.substr(4);
        const std::size_t guid = body.rfind("#{");
        if (guid == std::string::npos) return "";
        body.resize(guid);
        const std::size_t first = body.find('#');
        // When there is no first mark, npos is carried over, so a single test below covers both
        // cases.
        const std::size_t second = first == std::string::npos ? first : body.find('#', first + 1);
        // Enumerator, device and instance must all be there and none may be empty. Only the first
        // two marks turn into backslashes; later ones stay in the instance part.
        if (second == std::string::npos || first == 0 || second == first + 1 ||
            second + 1 == body.size())
            return "";
        body[first] = '\\';
        body[second] = '\\';
        return Upper(body);
    }

    // Makes the id, lets the configuration replace it, then derives the other properties from the
    // id that stands. The controller's node must already be in the tree, as the id is built from
    // its id.
    void EmitDisk(std::size_t diskIndex, int slotIndex, int parentNode, unsigned position) {
        const DiskConfig& disk = config_.disks[diskIndex];
        const ControllerKind kind = slots_[slotIndex].config.kind;
        const StorageDescriptorFacts descriptor = Descriptor(diskIndex, slotIndex);
        const std::string parentId = nodes_[parentNode].instanceId;
        const std::string model = Trim(disk.drive.model);

        // A first choice from the kind of controller, used only to make an id; it is read again
        // from the final id further down.
        std::string enumerator = "SCSI";
        if (IsUsb(kind))
            enumerator = "USBSTOR";
        else if (kind == ControllerKind::IdeChannel || kind == ControllerKind::IdeController ||
                 (kind == ControllerKind::Ahci && !NamesDisksScsi(slotIndex)))
            enumerator = "IDE";

        const std::string vendor8 = Pad(IdText(descriptor.vendorId), 8, '_');
        const std::string product16 = Pad(IdText(descriptor.productId), 16, '_');
        const std::string revision4 = Pad(IdText(descriptor.revision), 4, '_');
        Draft d;
        if (enumerator == "IDE") {
            // ATA identify data has 40 characters for the model and 8 for the firmware, and the id
            // holds both at full width.
            const std::string model40 = Pad(IdText(model), 40, '_');
            const std::string firmware8 = Pad(IdText(Trim(disk.drive.firmware)), 8, '_');
            d.instanceId = "IDE\\DISK" + model40 + firmware8 + "\\5&" + ParentIdHash(parentId) +
                           "&0&0." + std::to_string(position) + ".0";
        } else if (enumerator == "USBSTOR") {
            // The end joins LastComponent of the storage device's id and the position with &, so
            // disks on the same device stay apart by position.
            d.instanceId = "USBSTOR\\DISK&VEN_" + IdText(descriptor.vendorId) + "&PROD_" +
                           IdText(descriptor.productId) + "&REV_" + IdText(descriptor.revision) +
                           "\\" + LastComponent(parentId) + "&" + std::to_string(position);
        } else {
            // The position goes in as two hex digits: position 1 ends in &0&000100 and position 10
            // in &0&000A00. The location text further down gives the same target in decimal.
            d.instanceId = "SCSI\\DISK&VEN_" + IdText(descriptor.vendorId) + "&PROD_" +
                           IdText(descriptor.productId) + "\\4&" + ParentIdHash(parentId) +
                           "&0&00" + Format("%02lX", position) + "00";
        }
        // An id read from a configured interface path replaces the one made above, and an id
        // configured for the node itself replaces both.
        if (const std::string named = InstanceIdOfInterfacePath(disk.interfacePath); !named.empty())
            d.instanceId = named;
        if (disk.tree.node.instanceId) d.instanceId = *disk.tree.node.instanceId;
        // A replaced id may lie under another enumerator than the controller suggests. Going by
        // the id keeps the names, hardware ids and location in step with it.
        enumerator = EnumeratorOf(d.instanceId);

        DescribeDiskNode(d, enumerator, position, position);
        d.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, NextObjectName());
        if (enumerator == "IDE") {
            // Worked out again because this branch can be reached with an id from the
            // configuration, without passing through the IDE branch above.
            const std::string model40 = Pad(IdText(model), 40, '_');
            const std::string firmware8 = Pad(IdText(Trim(disk.drive.firmware)), 8, '_');
            d.Text(CM_DRP_FRIENDLYNAME, model + " ATA Device");
            SetIdeDiskIds(d, model40, firmware8);
            // Only an IDE channel has a channel number; disks directly on any other controller
            // count as channel 0.
            const unsigned channel = kind == ControllerKind::IdeChannel ? channels_[slotIndex] : 0;
            d.Text(CM_DRP_LOCATION_INFORMATION, IdeDiskLocation(channel, position));
        } else if (enumerator == "USBSTOR") {
            const std::string name = Trim(descriptor.vendorId + " " + descriptor.productId);
            d.Text(CM_DRP_FRIENDLYNAME, name + " USB Device");
            SetUsbStorageDiskIds(d, vendor8, product16, revision4);
            d.status = kNodeStartedRemovable;
        } else {
            // The AHCI driver of Windows 8 names a disk by its model alone.
            d.Text(CM_DRP_FRIENDLYNAME,
                   kind == ControllerKind::Ahci ? model : model + " SCSI Disk Device");
            SetScsiDiskIds(d, vendor8, product16, revision4);
            d.Text(CM_DRP_LOCATION_INFORMATION,
                   Format("Bus Number 0, Target Id %lu, LUN 0", position));
        }

        const int node = EmitNode(parentNode, d, disk.tree.node);
        const std::string& id = nodes_[node].instanceId;
        // Keyed in lower case, as PathKey looks it up. A path already there keeps its first disk,
        // while in disks_ a repeated number takes the later one.
        tree_.diskPaths_.emplace(Lower(InterfacePathOf(id, kDiskInterfaceGuid)), disk.number);
        // The id is copied from the node, so it stays good after nodes_ has moved into the
        // snapshot.
        tree_.disks_[disk.number] = SimDeviceTree::DiskFacts{id, descriptor};
    }

    const MachineConfig& config_;
    SimDeviceTree& tree_;
    // A slot's index is its identity: parents, the maps below and the walk all use it, so slots
    // are only ever added at the end and never removed or reordered.
    std::vector<Slot> slots_;
    std::size_t fileSlots_ = 0;
    std::map<ControllerKind, int> shared_;
    int sharedUsbRootHub_ = -1;
    int orphanIdeController_ = -1;
    int orphanChannels_ = 0;

    std::vector<DeviceNodeFacts> nodes_;
    // In upper case, for every node emitted so far.
    std::set<std::string> usedIds_;
    std::map<std::string, unsigned> driverNumbers_;  // by class GUID
    std::map<int, unsigned> channels_;               // by slot
    std::map<int, unsigned> ports_;                  // by slot
    std::map<int, unsigned> hubNumbers_;             // by slot
    std::map<int, int> usbIndex_;                    // slot -> index in the USB topology
    // Starts at 0x10, the value PciDraft subtracts for the port base, so that the first controller
    // gets ports from 0xD000.
    unsigned pciDevice_ = 0x10;
    unsigned pciObject_ = 1;
    unsigned objectNumber_ = 0;
    unsigned storagePort_ = 0;
    // Raised before use, so the first hub is 1; hostCount_ is raised after use, so the first host
    // is 0.
    unsigned hubCount_ = 0;
    int hostCount_ = 0;
    // Set by each PciDraft call for the controller being drafted, and meaningless before the
    // first.
    std::int64_t memoryBase_ = 0;
    std::int64_t ioBase_ = 0;
};

// On a configuration error it returns null with the message in error, and the half-built tree is
// destroyed. On success error is left as it was, so test the pointer and not the text. Other
// exceptions pass through.
std::unique_ptr<SimDeviceTree> SimDeviceTree::Build(const MachineConfig& config,
                                                    std::string& error) {
    std::unique_ptr<SimDeviceTree> tree(new SimDeviceTree());
    try {
        TreeBuilder(config, *tree).Run();
    } catch (const BuildError& failure) {
        error = failure.message;
        return nullptr;
    }
    return tree;
}

// Null stands for a machine whose device tree cannot be read. The lookups below do not ask for
// this flag and keep answering. The shared pointer lets a caller keep the snapshot after the tree
// is gone.
std::shared_ptr<const DeviceTreeSnapshot> SimDeviceTree::Snapshot() const {
    return available_ ? snapshot_ : nullptr;
}

namespace {

// Object names are found without regard to case, and "\\.\" names what "\\?\" names.
std::string PathKey(const std::string& path) {
    // The tables hold lower case keys, so a lookup that skipped this step would miss a path in
    // mixed case. Character 2 is the dot in the prefix.
    std::string key = Lower(path);
    if (key.rfind("\\\\.\\", 0) == 0) key[2] = '?';
    return key;
}

}  // namespace

// Knows only the interface paths registered by EmitDisk; any other path gives -1.
int SimDeviceTree::DiskNumberOfPath(const std::string& path) const {
    const auto found = diskPaths_.find(PathKey(path));
    return found == diskPaths_.end() ? -1 : found->second;
}

// Each call makes a new device, which belongs to the caller, from the stored address and answer.
// Null means that no openable controller has this path.
std::unique_ptr<Device> SimDeviceTree::OpenController(const std::string& path) const {
    const auto found = controllerPaths_.find(PathKey(path));
    if (found == controllerPaths_.end()) return nullptr;
    return MakeControllerDevice(found->second.address, found->second.answer);
}

std::string SimDeviceTree::DiskInstanceId(int diskNumber) const {
    const auto found = disks_.find(diskNumber);
    return found == disks_.end() ? "" : found->second.instanceId;
}

// Built by the same call whose lower case result EmitDisk stored as the key, so DiskNumberOfPath
// finds the disk again from it. Empty for an unknown disk number.
std::string SimDeviceTree::DiskInterfacePath(int diskNumber) const {
    const std::string id = DiskInstanceId(diskNumber);
    return id.empty() ? "" : InterfacePathOf(id, kDiskInterfaceGuid);
}

// Points into the tree's own table, so it must not be kept longer than the tree. Null for an
// unknown disk number.
const StorageDescriptorFacts* SimDeviceTree::Descriptor(int diskNumber) const {
    const auto found = disks_.find(diskNumber);
    return found == disks_.end() ? nullptr : &found->second.descriptor;
}

}  // namespace platform::sim
