// What a machine file's "usb" section says (docs/simulated-machine.md, "USB"): host controllers
// with their root hubs, and on the hubs' ports storage bridges, hubs and other devices with
// their descriptors and strings. Bridges and hubs become nodes of the device tree too (entries
// appended to its controllers), so the tree and the hub driver show one topology with one
// driver key per device; other devices live on the USB side only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

enum class UsbDeviceKind {
    Storage,  // a mass-storage bridge: a "usb-storage" node of the tree, a disk below it
    Hub,      // a "usb-hub" node of the tree
    Device,   // anything else (keyboard, camera...): no node in the tree
};

// A string descriptor given byte for byte.
struct UsbRawStringConfig {
    std::uint8_t index = 0;
    std::uint16_t language = 0x0409;
    std::vector<std::uint8_t> descriptor;
};

struct UsbDeviceConfig {
    std::string field;  // where the file describes it, for messages
    UsbDeviceKind kind = UsbDeviceKind::Device;
    std::uint32_t port = 1;
    std::uint32_t status = 1;  // DeviceConnected
    bool connectionInformationFails = false;
    std::optional<int> disk;  // a bridge's disk, by its number
    std::optional<std::string> driverKey;
    std::optional<std::uint32_t> driverKeySize;
    std::optional<std::string> description;  // a bridge's or hub's node: its "DeviceDesc"

    // The device descriptor; none given: the kind's defaults.
    std::optional<std::uint16_t> vendorId, productId, bcdDevice, bcdUsb;
    std::optional<std::uint8_t> deviceClass, deviceSubClass, deviceProtocol;
    std::optional<std::uint8_t> maxPacketSize0, configurations;
    std::optional<std::uint8_t> configurationValue;  // 0: connected but not configured
    std::optional<std::string> speed;                // "low", "full", "high", "super"
    std::optional<std::uint16_t> address;
    std::optional<std::string> manufacturer, product, serial;
    std::optional<std::vector<std::uint16_t>> languages;
    std::optional<std::vector<std::uint8_t>> configurationDescriptor;  // raw bytes
    std::vector<UsbRawStringConfig> strings;  // raw, replacing built ones of the same key

    // A hub.
    std::uint32_t ports = 4;
    bool opens = true;
    std::optional<std::uint32_t> hubNameSize;
    std::vector<UsbDeviceConfig> devices;

    // Where the tree placed it: the index of its entry among the tree's controllers (bridges
    // and hubs), and its port numbers from the root hub down.
    int treeEntry = -1;
    std::vector<std::uint32_t> portPath;
};

struct UsbControllerConfig {
    std::string field;
    std::optional<int> hcd;  // the n of "\\.\HCDn"; none: the lowest number free
    bool opens = true;
    std::optional<std::string> driverKey;
    std::optional<std::uint32_t> driverKeySize;
    std::optional<std::uint32_t> rootHubNameSize;
    bool rootHubOpens = true;
    std::uint32_t ports = 4;  // of the root hub
    std::vector<UsbDeviceConfig> devices;

    int treeHost = -1;  // the host controllers of the tree counted from 0
};

struct UsbConfig {
    std::vector<UsbControllerConfig> controllers;
};

}  // namespace platform::sim
