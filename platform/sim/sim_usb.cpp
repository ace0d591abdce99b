/*
 * Builds the USB view of the simulated machine, its controllers, hubs and ports with their
 * descriptors, from two sources: the nodes of the device tree and the usb part of the
 * configuration. Builder indexes the configured devices by place, works out the place of each tree
 * node, and pairs the two where the places are equal. It then numbers the host controllers and
 * turns each hub node into a list of ports, where configured values override the defaults for the
 * kind of device. The order counts, since later steps read the maps and places that earlier ones
 * fill.
 */
#include "platform/sim/sim_usb.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform::sim {

namespace {

// The setup class of USB devices that no other class claims; it keeps the keys of devices
// without a node apart from the numbers the tree gives its own USB class.
constexpr const char* kUsbDeviceClassGuid = "{88bae032-5a81-49f0-bc3d-a4ff138216d6}";

using Place = std::pair<int, std::vector<std::uint32_t>>;  // host, port numbers from its root hub

// Starting values for one kind of device. PortOf gets its own copy, overwrites what a section sets
// and encodes the result, so changes for one port don't reach another.
struct KindDefaults {
    UsbDeviceDescriptorFields descriptor;
    UsbSpeed speed = UsbSpeed::High;
    std::string manufacturer;
    std::string product;
    std::vector<std::uint8_t> configuration;
};

// Low byte first, as USB descriptors store words: 512 becomes 0x00, 0x02.
void Put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A configuration descriptor (value 1) followed by `body`, with its total length filled in.
std::vector<std::uint8_t> Configuration(std::uint8_t interfaces, std::uint8_t attributes,
                                        std::uint8_t maxPower,
                                        const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE};
    // The total includes the 9 bytes of this header. The storage body has 9 bytes for the
    // interface and 7 for each of two endpoints, 23 in all, so the total is 32, stored as 0x20,
    // 0x00.
    Put16(bytes, static_cast<std::uint16_t>(9 + body.size()));
    // The 1 after the interface count is the configuration value, the same one PortOf starts from;
    // the 0 is a string index and means no name.
    bytes.insert(bytes.end(), {interfaces, 1, 0, attributes, maxPower});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<std::uint8_t> Endpoint(std::uint8_t address, std::uint8_t attributes,
                                   std::uint16_t maxPacket, std::uint8_t interval) {
    std::vector<std::uint8_t> bytes = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes};
    Put16(bytes, maxPacket);
    bytes.push_back(interval);
    return bytes;
}

// The order of the parts is kept and matters: an endpoint descriptor belongs to the interface
// descriptor ahead of it.
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// The bridge the tree names by its hardware id (JMicron JMS578), a four-port hub (Genesys
// GL850G) and, for devices without a node, a keyboard.
KindDefaults DefaultsOf(UsbDeviceKind kind) {
    // Fields that a case leaves alone keep their initial values, such as high speed for the bridge
    // and the hub.
    KindDefaults d;
    switch (kind) {
        case UsbDeviceKind::Storage:
            d.descriptor.vendorId = 0x152D;
            d.descriptor.productId = 0x0578;
            d.descriptor.bcdDevice = 0x0100;
            d.manufacturer = "JMicron";
            d.product = "USB to ATA/ATAPI Bridge";
            // Mass storage, SCSI transparent command set, bulk-only transport.
            d.configuration = Configuration(
                1, 0xC0, 1,
                Join({{9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 2, 0x08, 0x06, 0x50, 0},
                      Endpoint(0x81, 0x02, 512, 0),
                      Endpoint(0x02, 0x02, 512, 0)}));
            break;
        case UsbDeviceKind::Hub:
            d.descriptor.vendorId = 0x05E3;
            d.descriptor.productId = 0x0610;
            d.descriptor.bcdDevice = 0x9226;
            d.descriptor.deviceClass = 0x09;
            d.descriptor.deviceProtocol = 0x01;  // one transaction translator
            d.product = "USB2.0 Hub";
            d.configuration = Configuration(
                1, 0xE0, 50,
                Join({{9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 1, 0x09, 0x00, 0x00, 0},
                      Endpoint(0x81, 0x03, 1, 12)}));
            break;
        case UsbDeviceKind::Device:
            d.descriptor.vendorId = 0x046D;
            d.descriptor.productId = 0xC31C;
            d.descriptor.bcdDevice = 0x6400;
            d.descriptor.bcdUsb = 0x0110;
            // Low speed allows no more than 8 bytes per packet on endpoint 0, so this value and
            // the speed below belong together.
            d.descriptor.maxPacketSize0 = 8;
            d.speed = UsbSpeed::Low;
            d.manufacturer = "Logitech";
            d.product = "USB Keyboard";
            // A boot keyboard: HID interface, its class descriptor, one interrupt endpoint.
            d.configuration = Configuration(
                1, 0xA0, 45,
                Join({{9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 1, 0x03, 0x01, 0x01, 0},
                      {9, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x41, 0x00},
                      Endpoint(0x81, 0x03, 8, 10)}));
            break;
    }
    return d;
}

UsbSpeed SpeedNamed(const std::string& name) {
    if (name == "low") return UsbSpeed::Low;
    if (name == "full") return UsbSpeed::Full;
    if (name == "super") return UsbSpeed::Super;
    // Takes "high" and also names not listed above.
    return UsbSpeed::High;
}

// The serial number a bridge's instance id carries: its last part, when that is no place.
std::string SerialOfInstanceId(const std::string& instanceId) {
    const std::size_t at = instanceId.rfind('\\');
    // Without the test for npos, an id with no backslash would make at + 1 wrap to 0, and the
    // whole id would pass for its last part.
    const std::string last = at == std::string::npos ? "" : instanceId.substr(at + 1);
    // An ampersand marks a part made up from the device's place: "5&1A2B&0&3" gives an empty text,
    // while "0123ABCD" is returned as the serial number.
    return last.find('&') == std::string::npos ? last : "";
}

void SetString(std::vector<UsbStringFacts>& strings, std::uint8_t index, std::uint16_t language,
               std::vector<std::uint8_t> descriptor) {
    // Keeps one entry per pair of index and language. PortOf relies on the replacement to let
    // configured raw strings override the generated ones.
    for (UsbStringFacts& string : strings) {
        if (string.index == index && string.language == language) {
            string.descriptor = std::move(descriptor);
            return;
        }
    }
    strings.push_back({index, language, std::move(descriptor)});
}

// Good for one Run, because the address and key counters aren't reset. The section maps hold
// pointers into config_, so the configuration must stay alive and unchanged until Run returns.
class Builder {
  public:
    Builder(const MachineConfig& config, const SimDeviceTree& tree)
        : config_(config), nodes_(tree.UsbTopology()) {}

    std::shared_ptr<const UsbTopology> Run(std::string& error) {
        for (const UsbControllerConfig& controller : config_.usb.controllers) {
            if (controller.treeHost >= 0) sectionHosts_[controller.treeHost] = &controller;
            for (const UsbDeviceConfig& device : controller.devices)
                Collect(controller.treeHost, device);
        }
        PlaceNodes();
        auto topology = std::make_shared<UsbTopology>();
        NumberControllers(*topology);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].kind != ControllerKind::UsbHub) continue;
            // The first hub that fails ends the build; the topology made so far is dropped and
            // error says why.
            if (!AddHub(static_cast<int>(i), *topology, error)) return nullptr;
        }
        return topology;
    }

  private:
    void Collect(int host, const UsbDeviceConfig& device) {
        // portPath must be the full path from the root hub, since only the host is handed down to
        // the children. If two sections name the same place, the later one wins.
        section_[{host, device.portPath}] = &device;
        for (const UsbDeviceConfig& child : device.devices) Collect(host, child);
    }

    // Every node's host and port numbers; the tree lists parents before their children.
    void PlaceNodes() {
        places_.resize(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const UsbNodeFacts& node = nodes_[i];
            places_[i].first = node.hostNumber;
            // Hosts, root hubs and nodes without an earlier parent keep an empty path. The last
            // test is needed because the parent's path must already be filled in when it is copied
            // below.
            if (node.kind == ControllerKind::UsbHost || node.rootHub || node.parent < 0 ||
                node.parent >= static_cast<int>(i))
                continue;
            // A hub on port 2 of the root hub gets {2}, and a bridge on port 1 of that hub gets
            // {2, 1}. This is the form SectionAt looks up.
            places_[i].second = places_[static_cast<std::size_t>(node.parent)].second;
            places_[i].second.push_back(node.port);
        }
    }

    const UsbDeviceConfig* SectionAt(const Place& place) const {
        // Finding nothing is a normal case: the caller then goes by the tree and the defaults.
        const auto found = section_.find(place);
        return found == section_.end() ? nullptr : found->second;
    }

    const UsbControllerConfig* SectionHost(int host) const {
        const auto found = sectionHosts_.find(host);
        return found == sectionHosts_.end() ? nullptr : found->second;
    }

    // Numbers the file gives are kept; the other controllers take the lowest free ones.
    void NumberControllers(UsbTopology& topology) {
        std::set<int> used;
        // Gathered from all the sections before the first number is given out, so that an
        // automatic number can't take one that a later controller claims.
        for (const auto& [host, controller] : sectionHosts_)
            if (controller->hcd) used.insert(*controller->hcd);
        int next = 0;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const UsbNodeFacts& node = nodes_[i];
            if (node.kind != ControllerKind::UsbHost) continue;
            const UsbControllerConfig* section = SectionHost(node.hostNumber);
            UsbControllerFacts controller;
            if (section != nullptr && section->hcd) {
                controller.number = *section->hcd;
            } else {
                while (used.count(next) != 0) ++next;
                // With 0 and 2 fixed in the file, the other controllers get 1 and then 3. As next
                // only grows, it doesn't give the same number twice.
                controller.number = next++;
            }
            controller.driverKey = node.driverKey;
            if (section != nullptr) {
                controller.opens = section->opens;
                controller.driverKeySize = section->driverKeySize;
                controller.rootHubNameSize = section->rootHubNameSize;
            }
            for (const UsbNodeFacts& hub : nodes_)
                if (hub.rootHub && hub.parent == static_cast<int>(i))
                    controller.rootHubName = UsbHubNameOf(hub.instanceId);
            topology.controllers.push_back(controller);
        }
    }

    bool AddHub(int index, UsbTopology& topology, std::string& error) {
        const UsbNodeFacts& node = nodes_[static_cast<std::size_t>(index)];
        const Place& place = places_[static_cast<std::size_t>(index)];
        UsbHubFacts hub;
        hub.name = UsbHubNameOf(node.instanceId);
        hub.rootHub = node.rootHub;
        hub.superSpeed = node.rootHub && node.instanceId.find("ROOT_HUB30") != std::string::npos;
        // A root hub has no section of its own among the devices: its settings sit with the
        // controller. Other hubs are looked up by their place.
        if (node.rootHub) {
            if (const UsbControllerConfig* section = SectionHost(place.first))
                hub.opens = section->rootHubOpens;
        } else if (const UsbDeviceConfig* section = SectionAt(place)) {
            hub.opens = section->opens;
        }

        // Sorted by port number, which lets the port count below read the highest port in use from
        // the last key.
        std::map<std::uint32_t, UsbPortFacts> occupied;
        auto occupy = [&](std::uint32_t port, UsbPortFacts facts) {
            // When the port is already taken, emplace keeps the first entry and reports false, and
            // that is how a clash is noticed.
            if (occupied.emplace(port, std::move(facts)).second) return true;
            error = "usb: port " + std::to_string(port) + " of the hub " + node.instanceId +
                    " holds two devices";
            return false;
        };
        for (std::size_t j = 0; j < nodes_.size(); ++j) {
            const UsbNodeFacts& child = nodes_[j];
            if (child.parent != index || child.rootHub) continue;
            // A child that isn't a hub counts as a storage bridge. Other devices have no tree node
            // and come from the sections further down.
            const UsbDeviceKind kind =
                child.kind == ControllerKind::UsbHub ? UsbDeviceKind::Hub : UsbDeviceKind::Storage;
            if (!occupy(child.port, PortOf(kind, &child, SectionAt(places_[j]), place.first)))
                return false;
        }
        // Devices that only the USB side knows.
        for (const auto& [devicePlace, device] : section_) {
            // Picks the devices exactly one step below this hub. For a hub at {2}, the place {2,
            // 3} fits, {2, 3, 1} is too long and {1, 3} starts differently. The length is compared
            // first because std::equal reads as many numbers from the device's path as the hub's
            // has.
            if (device->kind != UsbDeviceKind::Device || devicePlace.first != place.first ||
                devicePlace.second.size() != place.second.size() + 1 ||
                !std::equal(place.second.begin(), place.second.end(), devicePlace.second.begin()))
                continue;
            if (!occupy(device->port, PortOf(UsbDeviceKind::Device, nullptr, device, place.first)))
                return false;
        }

        std::uint32_t count = node.ports;
        // A hub with 4 ports and a device on port 6 is given 6 ports, so the configured device
        // still finds room.
        if (!occupied.empty()) count = std::max(count, occupied.rbegin()->first);
        hub.ports.resize(count);
        // Ports count from 1, so port 1 goes to index 0. Ports without a device keep the default
        // values from resize.
        for (auto& [port, facts] : occupied) hub.ports[port - 1] = std::move(facts);
        topology.hubs.push_back(std::move(hub));
        return true;
    }

    // A bridge or hub from the tree has a node and perhaps a section; a device known only to the
    // USB side has a section and no node. Hence the null checks on both.
    UsbPortFacts PortOf(UsbDeviceKind kind, const UsbNodeFacts* node,
                        const UsbDeviceConfig* section, int host) {
        UsbPortFacts port;
        port.status = section != nullptr ? section->status : DeviceConnected;
        // Returning here means that an empty port uses up neither a generated driver key nor an
        // address.
        if (port.status == NoDeviceConnected) return port;
        port.connectionInformationFails = section != nullptr && section->connectionInformationFails;
        // The node's key comes first, so that it agrees with the tree, then the configured one,
        // and a generated one last.
        if (node != nullptr) {
            port.driverKey = node->driverKey;
        } else if (section != nullptr && section->driverKey) {
            port.driverKey = *section->driverKey;
        } else {
            char key[64];
            // Generated keys end in \0000, \0001 and so on. The counter runs across all hubs,
            // which keeps the keys apart.
            std::snprintf(key, sizeof key, "%s\\%04u", kUsbDeviceClassGuid, deviceKeys_++);
            port.driverKey = key;
        }
        port.isHub = kind == UsbDeviceKind::Hub;
        if (port.isHub && node != nullptr) port.hubName = UsbHubNameOf(node->instanceId);
        if (section != nullptr) {
            port.driverKeySize = section->driverKeySize;
            port.hubNameSize = section->hubNameSize;
        }
        // NextAddress is called only when no address is configured, so a fixed address doesn't
        // move the host's counter.
        port.address =
            section != nullptr && section->address ? *section->address : NextAddress(host);
        // A device that failed to enumerate has no descriptors the driver could read.
        if (port.status != DeviceConnected) return port;

        KindDefaults d = DefaultsOf(kind);
        std::string serial = node != nullptr ? SerialOfInstanceId(node->instanceId) : "";
        // 0x0409 is the language id of US English.
        std::vector<std::uint16_t> languages = {0x0409};
        std::uint8_t configurationValue = 1;
        if (section != nullptr) {
            const UsbDeviceConfig& s = *section;
            UsbDeviceDescriptorFields& f = d.descriptor;
            // A field the section leaves out keeps the default of its kind. A text set to empty
            // does count as set, and so removes the default text.
            f.vendorId = s.vendorId.value_or(f.vendorId);
            f.productId = s.productId.value_or(f.productId);
            f.bcdDevice = s.bcdDevice.value_or(f.bcdDevice);
            f.bcdUsb = s.bcdUsb.value_or(f.bcdUsb);
            f.deviceClass = s.deviceClass.value_or(f.deviceClass);
            f.deviceSubClass = s.deviceSubClass.value_or(f.deviceSubClass);
            f.deviceProtocol = s.deviceProtocol.value_or(f.deviceProtocol);
            f.maxPacketSize0 = s.maxPacketSize0.value_or(f.maxPacketSize0);
            f.configurations = s.configurations.value_or(f.configurations);
            d.manufacturer = s.manufacturer.value_or(d.manufacturer);
            d.product = s.product.value_or(d.product);
            serial = s.serial.value_or(serial);
            if (s.speed) d.speed = SpeedNamed(*s.speed);
            if (s.languages) languages = *s.languages;
            // Taken byte for byte: the total length inside it isn't worked out again.
            if (s.configurationDescriptor) d.configuration = *s.configurationDescriptor;
            configurationValue = s.configurationValue.value_or(configurationValue);
        }
        // Strings 1, 2 and 3 for the texts there are.
        std::uint8_t next = 1;
        auto text = [&](const std::string& value, std::uint8_t& index) {
            if (value.empty()) return;
            // The index moves on only for texts that aren't empty. The default hub has no
            // manufacturer, so its product is string 1 and a serial number would be string 2.
            index = next++;
            for (std::uint16_t language : languages)
                SetString(port.strings, index, language, UsbStringDescriptorOf(value));
        };
        text(d.manufacturer, d.descriptor.manufacturerIndex);
        text(d.product, d.descriptor.productIndex);
        text(serial, d.descriptor.serialIndex);
        // String 0 lists the languages and is left out when there are no strings to read.
        if (!port.strings.empty()) SetString(port.strings, 0, 0, UsbLanguageListOf(languages));
        // Comes after the generated strings so that a raw one with the same index and language
        // replaces them. Index 0 is stored under language 0, as above, so a raw string 0 replaces
        // the language list.
        if (section != nullptr)
            for (const UsbRawStringConfig& raw : section->strings)
                SetString(port.strings, raw.index, raw.index == 0 ? 0 : raw.language,
                          raw.descriptor);

        // Must follow the calls of text, which write the string indexes into d.descriptor.
        port.deviceDescriptor = UsbDeviceDescriptorOf(d.descriptor);
        port.configurationValue = configurationValue;
        port.speed = d.speed;
        port.configurationDescriptor = d.configuration;
        return port;
    }

    // Addresses are handed out per host controller from 1, as a controller assigns them.
    std::uint16_t NextAddress(int host) { return ++addresses_[host]; }

    const MachineConfig& config_;
    const std::vector<UsbNodeFacts>& nodes_;
    std::vector<Place> places_;
    std::map<Place, const UsbDeviceConfig*> section_;
    std::map<int, const UsbControllerConfig*> sectionHosts_;
    // A host seen for the first time starts at 0 here, and NextAddress adds one before returning,
    // which makes the first address 1.
    std::map<int, std::uint16_t> addresses_;
    unsigned deviceKeys_ = 0;
};

}  // namespace

// Returns null with error set when two devices claim one port; on success error is left as it was.
std::shared_ptr<const UsbTopology> BuildSimUsbTopology(const MachineConfig& config,
                                                       const SimDeviceTree& tree,
                                                       std::string& error) {
    return Builder(config, tree).Run(error);
}

}  // namespace platform::sim
