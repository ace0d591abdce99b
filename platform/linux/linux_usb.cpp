/*
 * Reads the USB tree of sysfs into a topology of controllers, hubs and ports. Run groups the root
 * hubs by controller and numbers the controllers, AddController merges the root hubs of one
 * controller into a single hub, and FillPorts and PortOf call each other down through the nested
 * hubs. Hubs are kept in one flat list and linked by name: a controller or a port stores the name
 * of its hub. A nested hub is added before the hub that contains it. Numbers that cannot be parsed
 * become defaults instead of ending the read.
 */
#include "platform/linux/linux_usb.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

// Returns 0 for anything but one to nine decimal digits, so absent and zero look alike to callers.
// The limit of nine keeps std::stoul from throwing and the result within 32 bits.
unsigned long DecimalAttribute(const fs::path& file) {
    const std::string text = ReadTrimmedAttribute(file);
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoul(text);
}

// "2.00" -> 0200h, "3.10" -> 0310h: the version attribute as the descriptor's BCD.
std::uint16_t BcdOfVersion(const std::string& text) {
    const std::size_t dot = text.find('.');
    // Accepts one or two digits, a dot and exactly two digits. Any other shape counts as USB 2.00.
    if (dot == std::string::npos || dot == 0 || dot > 2 || text.size() != dot + 3) return 0x0200;
    std::uint16_t bcd = 0;
    for (char c : text.substr(0, dot) + text.substr(dot + 1)) {
        if (c < '0' || c > '9') return 0x0200;
        // Each digit takes four bits, so "3.10" grows from 0003h through 0031h to 0310h.
        bcd = static_cast<std::uint16_t>(bcd << 4 | (c - '0'));
    }
    return bcd;
}

UsbSpeed SpeedOf(const fs::path& folder) {
    const std::string text = ReadTrimmedAttribute(folder / "speed");
    if (text == "1.5") return UsbSpeed::Low;
    if (text == "12") return UsbSpeed::Full;
    // A missing speed is taken as high speed. Any text not matched so far, such as "5000" or
    // "10000", falls through to Super.
    if (text == "480" || text.empty()) return UsbSpeed::High;
    return UsbSpeed::Super;
}

bool IsSuperSpeed(const fs::path& folder) {
    // "1.5" is not a plain decimal number and reads as 0, which correctly stays below the limit.
    return DecimalAttribute(folder / "speed") >= 5000;
}

// The port of a device on its hub: the number after the last '-' or '.' of "1-2.4".
std::uint32_t PortOfName(const std::string& name) {
    // "1-2.4" gives 4 and "1-2" gives 2. "usb1" has no separator and gives 0, which stands for "no
    // port" because ports count from 1.
    const std::size_t at = name.find_last_of("-.");
    const std::string digits = at == std::string::npos ? std::string() : name.substr(at + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

std::vector<std::uint8_t> ReadBinary(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// Configuration descriptor 0 of the raw `descriptors` file (the device descriptor, then each
// configuration with everything after it); empty when the file does not hold a whole one.
std::vector<std::uint8_t> FirstConfiguration(const std::vector<std::uint8_t>& raw) {
    // Requires the 18-byte device descriptor and the 9-byte configuration header, so the header
    // bytes read below exist.
    if (raw.size() < 18 + 9 || raw[0] != 18 || raw[1] != USB_DEVICE_DESCRIPTOR_TYPE) return {};
    const std::uint8_t* at = raw.data() + 18;
    if (at[0] != 9 || at[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) return {};
    // The total length is stored low byte first: 20h 00h means 32 bytes, counting the header
    // itself.
    const std::size_t total = static_cast<std::size_t>(at[2] | at[3] << 8);
    // Bounds the copy to what was read; a file cut short gives no configuration at all, not a
    // partial one.
    if (total < 9 || total > raw.size() - 18) return {};
    return std::vector<std::uint8_t>(at, at + total);
}

// Index 0 means the device has no such string. The first text stored for an index wins, so the
// order of the calls in PortOf decides when two fields share one.
void AddString(UsbPortFacts& port, std::uint8_t index, const std::string& text) {
    if (index == 0 || text.empty()) return;
    for (const UsbStringFacts& string : port.strings)
        if (string.index == index) return;
    port.strings.push_back({index, 0x0409, UsbStringDescriptorOf(text)});
}

// The interface texts of the device's first configuration, by the iInterface indexes of its
// interfaces (alternate setting 0).
void AddInterfaceStrings(UsbPortFacts& port, const fs::path& folder) {
    // The reference stays valid through the loop because AddString changes only port.strings.
    const std::vector<std::uint8_t>& c = port.configurationDescriptor;
    if (c.size() < 9) return;
    // Byte 5 is the configuration value. Together with the interface number it forms the sysfs
    // folder name: device "1-2", configuration 1, interface 0 gives "1-2:1.0".
    const std::string configuration = std::to_string(c[5]);
    for (std::size_t at = 0; at + 2 <= c.size();) {
        const std::uint8_t length = c[at];
        // Each descriptor starts with its own length. A length of 0 would keep the loop in place
        // forever, and one past the end would read outside the buffer, so the walk stops at
        // either.
        if (length < 2 || at + length > c.size()) break;
        if (c[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9 && c[at + 3] == 0) {
            const fs::path interface = folder / (folder.filename().string() + ":" + configuration +
                                                 "." + std::to_string(c[at + 2]));
            AddString(port, c[at + 8], ReadTrimmedAttribute(interface / "interface"));
        }
        at += length;
    }
}

// Serves one read of the tree. The node identities are loaded once at construction, and depth_
// counts the PortOf calls in progress, so each way out of PortOf has to lower it again.
class TopologyReader {
  public:
    explicit TopologyReader(const std::string& sysRoot)
        : sysRoot_(sysRoot), identities_(UsbNodeIdentities(sysRoot)) {}

    std::shared_ptr<const UsbTopology> Run() {
        auto topology = std::make_shared<UsbTopology>();
        // Each controller with its root hubs, by the lowest bus number among them.
        struct Controller {
            fs::path folder;
            unsigned long firstBus = 0;
        };
        std::map<std::string, Controller> controllers;
        for (const std::string& name : SortedEntries(fs::path(sysRoot_) / "bus/usb/devices")) {
            // Only root hubs ("usb1", "usb2") matter here; other devices are reached later by
            // walking down from them.
            if (!name.starts_with("usb") || name.size() == 3) continue;
            const std::string digits = name.substr(3);
            // Six digits at most keep std::stoul below in range.
            if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const std::string rootHub =
                CanonicalPath(fs::path(sysRoot_) / "bus/usb/devices" / name).string();
            if (rootHub.empty()) continue;
            const fs::path parent = fs::path(rootHub).parent_path();
            const unsigned long bus = std::stoul(digits);
            // A controller with both a high speed and a SuperSpeed bus has two root hubs under the
            // same parent folder. The second emplace then inserts nothing, and only the lowest bus
            // number is updated.
            auto [it, added] = controllers.emplace(parent.string(), Controller{parent, bus});
            if (!added) it->second.firstBus = std::min(it->second.firstBus, bus);
        }
        std::vector<Controller> ordered;
        for (const auto& [key, controller] : controllers) ordered.push_back(controller);
        // The map is ordered by path text, so the controllers are sorted again by bus. If one has
        // buses 1 and 2 and another bus 3, they become numbers 0 and 1.
        std::sort(ordered.begin(), ordered.end(),
                  [](const Controller& a, const Controller& b) { return a.firstBus < b.firstBus; });
        for (std::size_t i = 0; i < ordered.size(); ++i)
            AddController(ordered[i].folder, static_cast<int>(i), *topology);
        return topology;
    }

  private:
    const UsbNodeIdentity* IdentityOf(const fs::path& folder) const {
        // Looks up by canonical path, so a folder reached through a link matches too. The pointer
        // refers into identities_, which does not change after construction.
        const auto found = identities_.find(CanonicalPath(folder).string());
        return found == identities_.end() ? nullptr : &found->second;
    }

    std::string HubNameOf(const fs::path& folder, const std::string& fallbackId) const {
        const UsbNodeIdentity* identity = IdentityOf(folder);
        return UsbHubNameOf(identity != nullptr && !identity->instanceId.empty()
                                ? identity->instanceId
                                : fallbackId);
    }

    void AddController(const fs::path& folder, int number, UsbTopology& topology) {
        // The root hubs in the device tree's order: high speed first, SuperSpeed after.
        std::vector<fs::path> rootHubs;
        for (const std::string& name : SortedEntries(folder))
            if (name.starts_with("usb") && IsUsbDeviceFolder(folder / name))
                rootHubs.push_back(folder / name);
        // The partition is stable, so hubs of equal speed keep the order of SortedEntries. That
        // order fixes the port numbers given out below.
        std::stable_partition(rootHubs.begin(), rootHubs.end(),
                              [](const fs::path& hub) { return !IsSuperSpeed(hub); });

        UsbControllerFacts controller;
        controller.number = number;
        if (const UsbNodeIdentity* identity = IdentityOf(folder))
            controller.driverKey = identity->driverKey;
        // A controller without root hubs is still listed, with an empty root hub name.
        if (!rootHubs.empty()) {
            const bool superSpeed = std::any_of(rootHubs.begin(), rootHubs.end(), IsSuperSpeed);
            UsbHubFacts hub;
            // The merged hub takes its identity from the first root hub. The fallback text is
            // built from the controller's folder name, which sets controllers in differently named
            // folders apart.
            hub.name = HubNameOf(rootHubs.front(), std::string("USB\\") +
                                                       (superSpeed ? "ROOT_HUB30" : "ROOT_HUB20") +
                                                       "\\" + folder.filename().string());
            hub.rootHub = true;
            hub.superSpeed = superSpeed;
            // Ports of the merged hub are numbered through: if the first root hub has 16 ports,
            // port 3 of the second becomes port 19.
            std::uint32_t offset = 0;
            std::vector<std::pair<std::uint32_t, fs::path>> devices;
            for (const fs::path& rootHub : rootHubs) {
                for (const auto& [port, device] : ChildrenOf(rootHub))
                    devices.emplace_back(offset + port, device);
                offset += static_cast<std::uint32_t>(DecimalAttribute(rootHub / "maxchild"));
            }
            FillPorts(hub, offset, devices, topology);
            controller.rootHubName = hub.name;
            topology.hubs.push_back(std::move(hub));
        }
        topology.controllers.push_back(std::move(controller));
    }

    static std::vector<std::pair<std::uint32_t, fs::path>> ChildrenOf(const fs::path& hub) {
        std::vector<std::pair<std::uint32_t, fs::path>> children;
        for (const std::string& name : SortedEntries(hub)) {
            const std::uint32_t port = PortOfName(name);
            // The number alone is not enough: an interface folder such as "1-2:1.1" also ends in
            // one and would pass as port 1.
            if (port != 0 && IsUsbDeviceFolder(hub / name)) children.emplace_back(port, hub / name);
        }
        return children;
    }

    // The hub's ports: `count` of them, or as many as its highest occupied port.
    void FillPorts(UsbHubFacts& hub, std::uint32_t count,
                   const std::vector<std::pair<std::uint32_t, fs::path>>& devices,
                   UsbTopology& topology) {
        // Raises the count when a device sits on a higher port than the hub reported, as happens
        // when maxchild reads as 0.
        for (const auto& [port, device] : devices) count = std::max(count, port);
        // The cap also limits the resize when maxchild holds an absurd number; devices on ports
        // beyond it are skipped below.
        count = std::min<std::uint32_t>(count, 255);
        hub.ports.resize(count);
        // PortOf may add nested hubs to the topology during this loop. Both callers pass a local
        // hub and add it only after its ports are filled, so the reference is not disturbed.
        for (const auto& [port, device] : devices) {
            if (port == 0 || port > count) continue;
            hub.ports[port - 1] = PortOf(device, topology);
        }
    }

    UsbPortFacts PortOf(const fs::path& folder, UsbTopology& topology) {
        UsbPortFacts port;
        // Seven tiers at most; deeper folders are no USB devices.
        if (++depth_ > 7) {
            // The port goes back in its default state, without the connected status, and this also
            // ends the recursion.
            --depth_;
            return port;
        }
        port.status = DeviceConnected;
        const std::vector<std::uint8_t> raw = ReadBinary(folder / "descriptors");
        const std::string manufacturer = ReadTrimmedAttribute(folder / "manufacturer");
        const std::string product = ReadTrimmedAttribute(folder / "product");
        const std::string serial = ReadTrimmedAttribute(folder / "serial");

        UsbDeviceDescriptorFields f;
        f.bcdUsb = BcdOfVersion(ReadTrimmedAttribute(folder / "version"));
        f.deviceClass = static_cast<std::uint8_t>(ReadHexAttribute(folder / "bDeviceClass"));
        f.deviceSubClass = static_cast<std::uint8_t>(ReadHexAttribute(folder / "bDeviceSubClass"));
        f.deviceProtocol = static_cast<std::uint8_t>(ReadHexAttribute(folder / "bDeviceProtocol"));
        f.maxPacketSize0 = static_cast<std::uint8_t>(DecimalAttribute(folder / "bMaxPacketSize0"));
        f.vendorId = static_cast<std::uint16_t>(ReadHexAttribute(folder / "idVendor"));
        f.productId = static_cast<std::uint16_t>(ReadHexAttribute(folder / "idProduct"));
        f.bcdDevice = static_cast<std::uint16_t>(ReadHexAttribute(folder / "bcdDevice"));
        f.configurations =
            static_cast<std::uint8_t>(DecimalAttribute(folder / "bNumConfigurations"));
        // The string indexes are only in the raw descriptor; without it the texts there are
        // take 1, 2 and 3.
        if (raw.size() >= 18 && raw[0] == 18 && raw[1] == USB_DEVICE_DESCRIPTOR_TYPE) {
            // Bytes 14 to 16 of the device descriptor hold the manufacturer, product and serial
            // number indexes.
            f.manufacturerIndex = raw[14];
            f.productIndex = raw[15];
            f.serialIndex = raw[16];
        } else {
            f.manufacturerIndex = manufacturer.empty() ? 0 : 1;
            f.productIndex = product.empty() ? 0 : 2;
            f.serialIndex = serial.empty() ? 0 : 3;
        }
        port.deviceDescriptor = UsbDeviceDescriptorOf(f);
        port.configurationValue =
            static_cast<std::uint8_t>(DecimalAttribute(folder / "bConfigurationValue"));
        port.speed = SpeedOf(folder);
        port.address = static_cast<std::uint16_t>(DecimalAttribute(folder / "devnum"));
        // Has to be set before the string calls below, because AddInterfaceStrings walks this copy
        // in the port.
        port.configurationDescriptor = FirstConfiguration(raw);
        if (const UsbNodeIdentity* identity = IdentityOf(folder))
            port.driverKey = identity->driverKey;

        AddString(port, f.manufacturerIndex, manufacturer);
        AddString(port, f.productIndex, product);
        AddString(port, f.serialIndex, serial);
        // Byte 6 of the configuration header is the index of the configuration's own text; the
        // size test guards an empty descriptor.
        if (port.configurationDescriptor.size() >= 9)
            AddString(port, port.configurationDescriptor[6],
                      ReadTrimmedAttribute(folder / "configuration"));
        AddInterfaceStrings(port, folder);
        // String 0 is the list of languages, here only 0409h (US English). It goes first, and is
        // added only when there is a text for it to describe.
        if (!port.strings.empty())
            port.strings.insert(port.strings.begin(), {0, 0, UsbLanguageListOf({0x0409})});

        // Either sign is enough: class 09h is the USB hub class, and a positive maxchild shows
        // ports even if the class could not be read.
        port.isHub = f.deviceClass == 0x09 || DecimalAttribute(folder / "maxchild") > 0;
        if (port.isHub) {
            UsbHubFacts hub;
            const std::string name = folder.filename().string();
            hub.name = HubNameOf(folder, "USB\\VID_" + ReadTrimmedAttribute(folder / "idVendor") +
                                             "&PID_" + ReadTrimmedAttribute(folder / "idProduct") +
                                             "\\" + name);
            hub.superSpeed = IsSuperSpeed(folder);
            // The name is copied to the port before the hub is moved into the list; it is the only
            // link between the two.
            port.hubName = hub.name;
            FillPorts(hub, static_cast<std::uint32_t>(DecimalAttribute(folder / "maxchild")),
                      ChildrenOf(folder), topology);
            topology.hubs.push_back(std::move(hub));
        }
        --depth_;
        return port;
    }

    std::string sysRoot_;
    int depth_ = 0;
    std::map<std::string, UsbNodeIdentity> identities_;
};

}  // namespace

// Makes a new reader for each call, so the result is a snapshot that does not follow later
// plugging or unplugging.
std::shared_ptr<const UsbTopology> ReadUsbTopology(const std::string& sysRoot) {
    return TopologyReader(sysRoot).Run();
}

}  // namespace platform::linuxhost
