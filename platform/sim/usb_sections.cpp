/*
 * Reads the "usb" section and the disks' "usbPort" keys into the configuration, and mirrors hosts,
 * hubs and storage bridges as entries of the device tree. Reader first reads and checks the whole
 * section, then places its controllers in the tree, and after that gives the remaining usb disks
 * their bridges. Tree entries refer to each other by index, so a parent is appended before its
 * children. A bad field is reported by an exception that ReadUsbSection turns into its result. The
 * disks and the tree's own controllers must already be in the configuration.
 */
#include "platform/sim/usb_sections.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "platform/device_tree.h"
#include "platform/sim/machine_file_fields.h"
#include "platform/usb_driver.h"

namespace platform::sim {

namespace {

using fields::CheckKeys;
using fields::Fail;
using fields::FieldError;
using fields::Find;
using fields::Index;
using fields::Join;
using fields::ReadBool;
using fields::ReadText;
using fields::RequireList;
using fields::RequireObject;
using nlohmann::json;

// Callers narrow the result with a plain cast, so max must fit the type they store it in.
std::uint64_t ReadUsbNumber(const json& value, const std::string& field, std::uint64_t min,
                            std::uint64_t max) {
    return fields::ReadNumber(value, field, min, max, "0x1F");
}

template <typename T>
std::optional<T> OptionalNumber(const json& object, const std::string& path, const char* key,
                                std::uint64_t min, std::uint64_t max) {
    // An absent key gives nullopt and a given 0 gives 0, so later code can tell "not said" from
    // zero.
    const json* value = Find(object, key);
    if (value == nullptr) return std::nullopt;
    return static_cast<T>(ReadUsbNumber(*value, Join(path, key), min, max));
}

std::optional<std::string> OptionalText(const json& object, const std::string& path,
                                        const char* key, std::size_t maxLength) {
    const json* value = Find(object, key);
    if (value == nullptr) return std::nullopt;
    return ReadText(*value, Join(path, key), maxLength);
}

std::vector<std::uint8_t> ReadBytes(const json& value, const std::string& field,
                                    std::size_t maxCount) {
    RequireList(value, field);
    // The count is checked before any element is read, so an overlong list fails as a whole and
    // not at one of its bytes.
    if (value.size() > maxCount)
        Fail(field, "expected at most " + std::to_string(maxCount) + " bytes");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < value.size(); ++i)
        bytes.push_back(
            static_cast<std::uint8_t>(ReadUsbNumber(value[i], Index(field, i), 0, 255)));
    return bytes;
}

// The position in the list is the numeric status: "DeviceConnected" is at index 1, the default of
// UsbDeviceConfig::status. Reordering the names would change what files mean.
constexpr const char* kStatusNames[] = {
    "NoDeviceConnected",        "DeviceConnected",          "DeviceFailedEnumeration",
    "DeviceGeneralFailure",     "DeviceCausedOvercurrent",  "DeviceNotEnoughPower",
    "DeviceNotEnoughBandwidth", "DeviceHubNestedTooDeeply", "DeviceInLegacyHub",
};

// Accepts a name, matched with its exact case, or a number. A number need not have a name in the
// list: the whole 32-bit range is allowed.
std::uint32_t ReadStatus(const json& value, const std::string& field) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        for (std::uint32_t i = 0; i < std::size(kStatusNames); ++i)
            if (text == kStatusNames[i]) return i;
        // rfind with position 0 tests the prefix alone. Text that starts like a hexadecimal number
        // goes on to the number reader below; other unknown text fails here with a message about
        // status names.
        if (text.rfind("0x", 0) != 0 && text.rfind("0X", 0) != 0)
            Fail(field, "expected a connection status such as \"DeviceConnected\" or a number");
    }
    return static_cast<std::uint32_t>(ReadUsbNumber(value, field, 0, 0xFFFFFFFFu));
}

// Pads to four upper-case digits, the form used in USB hardware ids: 0x5E3 becomes "05E3".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// ---- Devices

const std::vector<std::string> kDeviceKeys = {
    "port",
    "kind",
    "status",
    "connectionFails",
    "disk",
    "driverKey",
    "driverKeySize",
    "description",
    "vendorId",
    "productId",
    "bcdDevice",
    "bcdUsb",
    "class",
    "subClass",
    "protocol",
    "maxPacketSize0",
    "configurations",
    "configurationValue",
    "speed",
    "address",
    "manufacturer",
    "product",
    "serial",
    "languages",
    "configurationDescriptor",
    "strings",
    "ports",
    "opens",
    "hubNameSize",
    "devices",
};

UsbRawStringConfig ReadRawString(const json& entry, const std::string& path) {
    RequireObject(entry, path);
    CheckKeys(entry, path, {"index", "language", "bytes", "text"});
    UsbRawStringConfig out;
    out.index = OptionalNumber<std::uint8_t>(entry, path, "index", 0, 255).value_or(0);
    out.language =
        OptionalNumber<std::uint16_t>(entry, path, "language", 0, 0xFFFF).value_or(0x0409);
    const json* bytes = Find(entry, "bytes");
    const json* text = Find(entry, "text");
    // The two tests are equal when both keys are given or both are missing, and either case is an
    // error.
    if ((bytes == nullptr) == (text == nullptr))
        Fail(path, "a string gives either its \"bytes\" or its \"text\"");
    // Raw bytes are checked for count and range but not against the descriptor's own header. Both
    // limits come from the one-byte length field: 126 UTF-16 units take 252 bytes, and the 2
    // header bytes make 254.
    out.descriptor = bytes != nullptr
                         ? ReadBytes(*bytes, Join(path, "bytes"), 255)
                         : UsbStringDescriptorOf(ReadText(*text, Join(path, "text"), 126));
    return out;
}

// Meant for a single Run on one configuration: a second run would append the section's controllers
// and tree entries again.
class Reader {
  public:
    explicit Reader(MachineConfig& config) : config_(config) {}

    void Run(const json& machine) {
        // Counted before anything is appended, because PlaceController adds UsbHost entries of its
        // own. With two hosts already in the tree, the section's first controller becomes host 2,
        // counted from 0.
        hostsInFile_ = static_cast<int>(std::count_if(
            config_.deviceTree.controllers.begin(), config_.deviceTree.controllers.end(),
            [](const ControllerConfig& c) { return c.kind == ControllerKind::UsbHost; }));
        // The order decides who gets a port. The section claims its ports first, then disks that
        // name a "usbPort", and last the disks that name no place; otherwise an automatic bridge
        // could sit on a port that the file gives to another disk.
        if (const json* usb = Find(machine, "usb")) ReadSection(*usb, "usb");
        ReadDiskPorts(machine);
        PlaceOtherUsbDisks();
    }

  private:
    // ---- Reading

    void ReadSection(const json& usb, const std::string& path) {
        RequireObject(usb, path);
        CheckKeys(usb, path, {"controllers"});
        const json* controllers = Find(usb, "controllers");
        if (controllers == nullptr) return;
        const std::string field = Join(path, "controllers");
        RequireList(*controllers, field);
        // Holds the explicit numbers only; controllers without "hcd" may repeat freely and keep an
        // empty value.
        std::set<int> numbers;
        for (std::size_t i = 0; i < controllers->size(); ++i) {
            UsbControllerConfig controller = ReadController((*controllers)[i], Index(field, i));
            if (controller.hcd && !numbers.insert(*controller.hcd).second)
                Fail(Join(controller.field, "hcd"),
                     "HCD" + std::to_string(*controller.hcd) + " names another controller");
            config_.usb.controllers.push_back(std::move(controller));
        }
        // Placing waits until all controllers are read, so a mistake in a later one is reported
        // before the tree is touched.
        for (std::size_t i = 0; i < config_.usb.controllers.size(); ++i) PlaceController(i);
    }

    UsbControllerConfig ReadController(const json& entry, const std::string& path) {
        RequireObject(entry, path);
        CheckKeys(entry, path,
                  {"hcd", "opens", "driverKey", "driverKeySize", "rootHubNameSize", "rootHubOpens",
                   "ports", "devices"});
        UsbControllerConfig out;
        out.field = path;
        out.hcd = OptionalNumber<int>(entry, path, "hcd", 0, 9);
        out.opens = ReadBool(entry, path, "opens", true);
        out.driverKey = OptionalText(entry, path, "driverKey", 255);
        out.driverKeySize =
            OptionalNumber<std::uint32_t>(entry, path, "driverKeySize", 0, 0xFFFFFFFFu);
        out.rootHubNameSize =
            OptionalNumber<std::uint32_t>(entry, path, "rootHubNameSize", 0, 0xFFFFFFFFu);
        out.rootHubOpens = ReadBool(entry, path, "rootHubOpens", true);
        // Read before the devices, whose ports are checked against this count.
        out.ports = OptionalNumber<std::uint32_t>(entry, path, "ports", 1, 255).value_or(4);
        out.devices = ReadDevices(entry, path, out.ports);
        return out;
    }

    // A device without "port" takes the one after the device listed before it: ports given as
    // none, 3, none become 1, 3, 4. After 3, 1, none the last gets 2, since counting goes on from
    // the previous entry and not from the highest port.
    std::vector<UsbDeviceConfig> ReadDevices(const json& hub, const std::string& path,
                                             std::uint32_t ports) {
        std::vector<UsbDeviceConfig> devices;
        const json* list = Find(hub, "devices");
        if (list == nullptr) return devices;
        const std::string field = Join(path, "devices");
        RequireList(*list, field);
        std::map<std::uint32_t, std::string> taken;
        std::uint32_t next = 1;
        for (std::size_t i = 0; i < list->size(); ++i) {
            UsbDeviceConfig device = ReadDevice((*list)[i], Index(field, i), next);
            // Also catches defaulted ports: a fifth unnumbered device on a four-port hub gets 5
            // and fails here, as does 256 after a device on port 255.
            if (device.port > ports)
                Fail(Join(device.field, "port"), "the hub has " + std::to_string(ports) + " ports");
            // emplace leaves the earlier entry in place when the port is taken, so the message can
            // name the device that holds it.
            if (auto [it, added] = taken.emplace(device.port, device.field); !added)
                Fail(Join(device.field, "port"),
                     "port " + std::to_string(device.port) + " already holds " + it->second);
            next = device.port + 1;
            devices.push_back(std::move(device));
        }
        return devices;
    }

    UsbDeviceConfig ReadDevice(const json& entry, const std::string& path, std::uint32_t port) {
        RequireObject(entry, path);
        CheckKeys(entry, path, kDeviceKeys);
        UsbDeviceConfig out;
        out.field = path;
        out.port = OptionalNumber<std::uint32_t>(entry, path, "port", 1, 255).value_or(port);
        // "opens" or "hubNameSize" alone does not make an entry a hub; without "kind" such an
        // entry is read as a plain device and then refused below.
        const bool hubKeys = Find(entry, "devices") != nullptr || Find(entry, "ports") != nullptr;
        if (const json* kind = Find(entry, "kind")) {
            // A value that is not a string becomes empty text, which matches no kind and ends in
            // the field's own message. Calling get on it would throw a JSON exception that
            // ReadUsbSection does not catch.
            const std::string text = kind->is_string() ? kind->get<std::string>() : "";
            if (text == "storage")
                out.kind = UsbDeviceKind::Storage;
            else if (text == "hub")
                out.kind = UsbDeviceKind::Hub;
            else if (text == "device")
                out.kind = UsbDeviceKind::Device;
            else
                Fail(Join(path, "kind"), "expected \"storage\", \"hub\" or \"device\"");
        } else {
            // "disk" is tested before the hub keys, so an entry with both "disk" and "ports"
            // counts as storage and fails on "ports" below.
            out.kind = Find(entry, "disk") != nullptr ? UsbDeviceKind::Storage
                       : hubKeys                      ? UsbDeviceKind::Hub
                                                      : UsbDeviceKind::Device;
        }
        const bool hub = out.kind == UsbDeviceKind::Hub;
        for (const char* key : {"ports", "devices", "opens", "hubNameSize"})
            if (!hub && Find(entry, key) != nullptr)
                Fail(Join(path, key), "only a hub has \"" + std::string(key) + "\"");
        if (out.kind != UsbDeviceKind::Storage && Find(entry, "disk") != nullptr)
            Fail(Join(path, "disk"), "only a storage bridge holds a disk");
        if (out.kind == UsbDeviceKind::Device && Find(entry, "description") != nullptr)
            Fail(Join(path, "description"),
                 "a device of kind \"device\" has no node in the device tree to describe");

        if (const json* status = Find(entry, "status"))
            out.status = ReadStatus(*status, Join(path, "status"));
        out.connectionInformationFails = ReadBool(entry, path, "connectionFails", false);
        // Just the number is kept here; LinkDisk checks during placing that such a disk exists and
        // is free.
        out.disk = OptionalNumber<int>(entry, path, "disk", 0, 999);
        out.driverKey = OptionalText(entry, path, "driverKey", 255);
        out.driverKeySize =
            OptionalNumber<std::uint32_t>(entry, path, "driverKeySize", 0, 0xFFFFFFFFu);
        out.description = OptionalText(entry, path, "description", 255);
        // Descriptor values that are not given stay empty and get no default here, because
        // PlaceDevice writes hardware ids only when the file names at least one of them.
        out.vendorId = OptionalNumber<std::uint16_t>(entry, path, "vendorId", 0, 0xFFFF);
        out.productId = OptionalNumber<std::uint16_t>(entry, path, "productId", 0, 0xFFFF);
        out.bcdDevice = OptionalNumber<std::uint16_t>(entry, path, "bcdDevice", 0, 0xFFFF);
        out.bcdUsb = OptionalNumber<std::uint16_t>(entry, path, "bcdUsb", 0, 0xFFFF);
        out.deviceClass = OptionalNumber<std::uint8_t>(entry, path, "class", 0, 255);
        out.deviceSubClass = OptionalNumber<std::uint8_t>(entry, path, "subClass", 0, 255);
        out.deviceProtocol = OptionalNumber<std::uint8_t>(entry, path, "protocol", 0, 255);
        out.maxPacketSize0 = OptionalNumber<std::uint8_t>(entry, path, "maxPacketSize0", 0, 255);
        out.configurations = OptionalNumber<std::uint8_t>(entry, path, "configurations", 0, 255);
        out.configurationValue =
            OptionalNumber<std::uint8_t>(entry, path, "configurationValue", 0, 255);
        if (const json* speed = Find(entry, "speed")) {
            const std::string text = speed->is_string() ? speed->get<std::string>() : "";
            if (text != "low" && text != "full" && text != "high" && text != "super")
                Fail(Join(path, "speed"), "expected \"low\", \"full\", \"high\" or \"super\"");
            out.speed = text;
        }
        // A USB device address has seven bits, hence 127.
        out.address = OptionalNumber<std::uint16_t>(entry, path, "address", 0, 127);
        // 126 is the longest text that fits a string descriptor, as in ReadRawString.
        out.manufacturer = OptionalText(entry, path, "manufacturer", 126);
        out.product = OptionalText(entry, path, "product", 126);
        out.serial = OptionalText(entry, path, "serial", 126);
        if (const json* languages = Find(entry, "languages")) {
            const std::string field = Join(path, "languages");
            RequireList(*languages, field);
            // The list of languages travels in a string descriptor too, at two bytes each, so the
            // same limit of 126 applies.
            if (languages->size() > 126) Fail(field, "expected at most 126 languages");
            std::vector<std::uint16_t> list;
            for (std::size_t i = 0; i < languages->size(); ++i)
                list.push_back(static_cast<std::uint16_t>(
                    ReadUsbNumber((*languages)[i], Index(field, i), 0, 0xFFFF)));
            out.languages = list;
        }
        // The total length of a configuration is a 16-bit field, hence at most 65535 bytes.
        if (const json* bytes = Find(entry, "configurationDescriptor"))
            out.configurationDescriptor =
                ReadBytes(*bytes, Join(path, "configurationDescriptor"), 65535);
        if (const json* strings = Find(entry, "strings")) {
            const std::string field = Join(path, "strings");
            RequireList(*strings, field);
            for (std::size_t i = 0; i < strings->size(); ++i)
                out.strings.push_back(ReadRawString((*strings)[i], Index(field, i)));
        }
        if (hub) {
            out.ports = OptionalNumber<std::uint32_t>(entry, path, "ports", 1, 255).value_or(4);
            out.opens = ReadBool(entry, path, "opens", true);
            out.hubNameSize =
                OptionalNumber<std::uint32_t>(entry, path, "hubNameSize", 0, 0xFFFFFFFFu);
            // Recurses through ReadDevice, so hubs nest as the file nests them, each level checked
            // against its own port count.
            out.devices = ReadDevices(entry, path, out.ports);
        }
        return out;
    }

    // ---- Placing devices in the tree

    ControllerRef RefTo(int entry, const std::string& field) const {
        // The field is kept beside the index so that a later conflict can say where the link was
        // made.
        ControllerRef ref;
        ref.index = static_cast<std::size_t>(entry);
        ref.field = field;
        return ref;
    }

    // Hands out an index and not a pointer, because growing the vector may move its entries.
    // Indexes stay valid as long as entries are added at the end and none is removed.
    int Append(ControllerConfig controller) {
        config_.deviceTree.controllers.push_back(std::move(controller));
        return static_cast<int>(config_.deviceTree.controllers.size() - 1);
    }

    void PlaceController(std::size_t index) {
        UsbControllerConfig& controller = config_.usb.controllers[index];
        // With one host already in the tree, controller 0 of the section becomes host 1. This
        // holds because controllers are placed in index order.
        controller.treeHost = hostsInFile_ + static_cast<int>(index);
        ControllerConfig host;
        host.kind = ControllerKind::UsbHost;
        if (controller.driverKey)
            host.node.properties[CM_DRP_DRIVER] = TextProperty(*controller.driverKey);
        // The root hub needs this index as its parent, so the host goes in first.
        const int hostEntry = Append(host);
        ControllerConfig rootHub;
        rootHub.kind = ControllerKind::UsbHub;
        rootHub.parent = RefTo(hostEntry, Join(controller.field, "ports"));
        rootHub.ports = controller.ports;
        // Gains one element per placed controller, so rootHubs_[i] belongs to usb.controllers[i];
        // PlaceBridge relies on that for the first one.
        rootHubs_.push_back(Append(rootHub));
        for (UsbDeviceConfig& device : controller.devices)
            PlaceDevice(device, rootHubs_.back(), {});
    }

    // The path is passed by value, so each sibling extends its own copy. A device on port 3 of a
    // hub on the root hub's port 2 gets {2, 3}; the root hub itself adds no number.
    void PlaceDevice(UsbDeviceConfig& device, int parentEntry, std::vector<std::uint32_t> path) {
        path.push_back(device.port);
        device.portPath = path;
        // A plain device has its port path by now but keeps treeEntry at -1. Nothing below it is
        // lost, since ReadDevice refuses "devices" and "disk" for this kind.
        if (device.kind == UsbDeviceKind::Device) return;
        ControllerConfig entry;
        entry.kind =
            device.kind == UsbDeviceKind::Hub ? ControllerKind::UsbHub : ControllerKind::UsbStorage;
        entry.parent = RefTo(parentEntry, Join(device.field, "port"));
        entry.port = device.port;
        if (device.kind == UsbDeviceKind::Hub) entry.ports = device.ports;
        if (device.driverKey)
            entry.node.properties[CM_DRP_DRIVER] = TextProperty(*device.driverKey);
        if (device.description)
            entry.node.properties[CM_DRP_DEVICEDESC] = TextProperty(*device.description);
        // One given id is enough to write the whole list, with the kind's defaults for the rest. A
        // bridge with just vendorId 0x1234 gets "USB\VID_1234&PID_0578&REV_0100" and then
        // "USB\VID_1234&PID_0578". With none given, the property is not set here.
        if (device.vendorId || device.productId || device.bcdDevice) {
            const bool hub = device.kind == UsbDeviceKind::Hub;
            const std::string ids =
                "USB\\VID_" + Hex4(device.vendorId.value_or(hub ? 0x05E3 : 0x152D)) + "&PID_" +
                Hex4(device.productId.value_or(hub ? 0x0610 : 0x0578));
            // Windows lists hardware ids from the most specific to the least, so the one with the
            // revision comes first.
            entry.node.properties[CM_DRP_HARDWAREID] = MultiTextProperty(
                {ids + "&REV_" + Hex4(device.bcdDevice.value_or(hub ? 0x9226 : 0x0100)), ids});
        }
        // Must come before the disk and the children, which both refer to this index.
        device.treeEntry = Append(entry);
        if (device.disk) LinkDisk(*device.disk, device.treeEntry, Join(device.field, "disk"));
        for (UsbDeviceConfig& child : device.devices) PlaceDevice(child, device.treeEntry, path);
    }

    // Searches by the disk's number, which need not be its position in the list; null when no disk
    // has it.
    DiskConfig* DiskNumbered(int number) {
        for (DiskConfig& disk : config_.disks)
            if (disk.number == number) return &disk;
        return nullptr;
    }

    void LinkDisk(int number, int entry, const std::string& field) {
        DiskConfig* disk = DiskNumbered(number);
        if (disk == nullptr) Fail(field, "there is no disk numbered " + std::to_string(number));
        if (disk->bus != Bus::Usb)
            Fail(field, "disk " + std::to_string(number) + " is no \"usb\" disk");
        // A disk hangs on one place only. This catches a second bridge naming the same disk as
        // well as a disk that already had a controller, and the stored field tells where the first
        // link came from.
        if (disk->tree.controller)
            Fail(field, "disk " + std::to_string(number) + " already hangs on " +
                            disk->tree.controller->field);
        disk->tree.controller = RefTo(entry, field);
    }

    // A port of the first controller's root hub that the section leaves free; the hub grows
    // when every port is taken.
    bool PortTaken(std::uint32_t port) const {
        // Needs at least one controller, since front() of an empty vector is undefined. Both
        // callers see to that first.
        for (const UsbDeviceConfig& device : config_.usb.controllers.front().devices)
            if (device.port == port) return true;
        return placedPorts_.count(port) != 0;
    }

    // Lets a file use "usbPort" without a "usb" section: it adds a controller with the default
    // four ports and places it. From then on PlaceOtherUsbDisks finds a controller too and gives
    // the other usb disks bridges as well.
    void EnsureFirstController() {
        if (!config_.usb.controllers.empty()) return;
        UsbControllerConfig controller;
        controller.field = "usb.controllers[0]";
        config_.usb.controllers.push_back(controller);
        PlaceController(0);
    }

    void PlaceBridge(DiskConfig& disk, std::uint32_t port, const std::string& field) {
        UsbControllerConfig& first = config_.usb.controllers.front();
        // A port beyond the hub's count enlarges the hub: "usbPort" 7 on a four-port root hub
        // makes it seven ports. The tree's entry gets the same number, so that both sides agree.
        first.ports = std::max(first.ports, port);
        config_.deviceTree.controllers[static_cast<std::size_t>(rootHubs_.front())].ports =
            first.ports;
        UsbDeviceConfig bridge;
        bridge.field = field;
        bridge.kind = UsbDeviceKind::Storage;
        bridge.port = port;
        bridge.disk = disk.number;
        ControllerConfig entry;
        entry.kind = ControllerKind::UsbStorage;
        entry.parent = RefTo(rootHubs_.front(), field);
        entry.port = port;
        bridge.treeEntry = Append(entry);
        bridge.portPath = {port};
        disk.tree.controller = RefTo(bridge.treeEntry, field);
        placedPorts_.insert(port);
        // Stored as a copy, so the tree entry and port path have to be filled in before this
        // point.
        first.devices.push_back(bridge);
    }

    // A usb disk's "usbPort": the port of the first controller's root hub its bridge sits on.
    void ReadDiskPorts(const json& machine) {
        const json* disks = Find(machine, "disks");
        // A missing or malformed list is passed over without a message here.
        if (disks == nullptr || !disks->is_array()) return;
        // Entry i of the file's list is taken to be config_.disks[i], so the disks must have been
        // stored in file order. The second bound keeps the index inside the stored disks.
        for (std::size_t i = 0; i < disks->size() && i < config_.disks.size(); ++i) {
            const json* port = (*disks)[i].is_object() ? Find((*disks)[i], "usbPort") : nullptr;
            if (port == nullptr) continue;
            const std::string field = Join(Index("disks", i), "usbPort");
            DiskConfig& disk = config_.disks[i];
            if (disk.bus != Bus::Usb) Fail(field, "only a \"usb\" disk hangs on a USB port");
            if (disk.tree.controller)
                Fail(field, "the disk already hangs on " + disk.tree.controller->field);
            const auto number = static_cast<std::uint32_t>(ReadUsbNumber(*port, field, 1, 255));
            // Has to precede PortTaken, which looks at the first controller.
            EnsureFirstController();
            if (PortTaken(number))
                Fail(field, "port " + std::to_string(number) +
                                " of the first USB controller's root hub is already taken");
            PlaceBridge(disk, number, field);
        }
    }

    // Once the file describes USB, every usb disk that names no place gets a bridge on the next
    // free port of the first controller's root hub, so that no disk lands on a bridge that the
    // file meant for another.
    void PlaceOtherUsbDisks() {
        if (config_.usb.controllers.empty()) return;
        // Never goes back, because ports behind it are taken. With devices on ports 1 and 3 of a
        // four-port hub, three disks get 2, 4 and 5, and the hub grows to five ports.
        std::uint32_t port = 1;
        for (std::size_t i = 0; i < config_.disks.size(); ++i) {
            DiskConfig& disk = config_.disks[i];
            if (disk.bus != Bus::Usb || disk.tree.controller) continue;
            while (PortTaken(port)) ++port;
            // 255 is the highest port that the section accepts as well, so the hub cannot grow
            // past it.
            if (port > 255) Fail(Index("disks", i), "no free port is left on the root hub");
            PlaceBridge(disk, port, Index("disks", i));
        }
    }

    MachineConfig& config_;
    // The host number of the section's first controller; set once at the start of Run.
    int hostsInFile_ = 0;
    std::vector<int> rootHubs_;  // tree entries of the section's root hubs, by controller
    // Ports of the first root hub that PlaceBridge has filled, apart from those the section gave
    // out.
    std::set<std::uint32_t> placedPorts_;
};

}  // namespace

// An empty result means success. After a problem, config keeps whatever was added before the bad
// field was met, so it does not return to its earlier state. Exceptions other than FieldError pass
// through to the caller.
std::optional<UsbFieldProblem> ReadUsbSection(const json& machine, MachineConfig& config) {
    try {
        Reader(config).Run(machine);
    } catch (const FieldError& problem) {
        return UsbFieldProblem{problem.field, problem.message};
    }
    return std::nullopt;
}

}  // namespace platform::sim
