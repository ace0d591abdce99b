// The host-controller and hub drivers' half of the USB controls, shared by both backends: a
// backend describes its USB topology as a plain UsbTopology, and the devices made here answer
// the controls of usb_ioctl_blocks.h from it with the size rules of the real drivers:
//   - a name record smaller than its fixed part (6 bytes, 10 for port queries) is refused with
//     ERROR_INSUFFICIENT_BUFFER;
//   - a record that holds its fixed part but not the whole name gets the size field only (the
//     name's first character zero) and the fixed part's size as the bytes returned;
//   - nothing is ever written past the caller's block, and the bytes returned never exceed it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/usb_ioctl_blocks.h"

namespace platform {

enum class UsbSpeed : std::uint8_t { Low = 0, Full = 1, High = 2, Super = 3 };

// One string descriptor exactly as the device returns it (bLength, type 3, UTF-16LE text).
// Index 0 is the list of languages, whatever language is asked for.
struct UsbStringFacts {
    std::uint8_t index = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> descriptor;
};

// One port of a hub and what is plugged into it.
struct UsbPortFacts {
    std::uint32_t status = NoDeviceConnected;
    bool connectionInformationFails = false;  // the port's connection query fails
    std::array<std::uint8_t, 18> deviceDescriptor{};
    std::uint8_t configurationValue = 0;  // 0: not configured
    UsbSpeed speed = UsbSpeed::High;
    bool isHub = false;
    std::uint16_t address = 0;
    // Endpoint descriptors of the open pipes; none given: those of the configuration's
    // interfaces (alternate setting 0) while the device is configured.
    std::optional<std::vector<std::array<std::uint8_t, 7>>> pipes;
    std::string driverKey;                       // empty: the port has no device object
    std::optional<std::uint32_t> driverKeySize;  // a size field the driver gets wrong
    std::string hubName;                         // a hub's name, without "\\.\"
    std::optional<std::uint32_t> hubNameSize;
    // Configuration descriptor 0 with everything after it, as the device returns it (its
    // wTotalLength field is the device's claim and need not match the bytes).
    std::vector<std::uint8_t> configurationDescriptor;
    std::vector<UsbStringFacts> strings;
};

struct UsbHubFacts {
    std::string name;  // without "\\.\"
    bool opens = true;
    bool rootHub = false;
    bool superSpeed = false;                 // a USB 3 hub descriptor type
    std::uint16_t characteristics = 0x0009;  // individual power switching and over-current
    bool busPowered = false;
    // Port p is ports[p - 1]; the hub descriptor's number of ports is the vector's size.
    std::vector<UsbPortFacts> ports;
};

struct UsbControllerFacts {
    int number = 0;  // n of "\\.\HCDn"
    bool opens = true;
    std::string driverKey;
    std::optional<std::uint32_t> driverKeySize;
    std::string rootHubName;  // empty: no root hub name
    std::optional<std::uint32_t> rootHubNameSize;
};

struct UsbTopology {
    std::vector<UsbControllerFacts> controllers;
    std::vector<UsbHubFacts> hubs;
};

// True for the names USB devices open by: "\\.\HCDn" and hub names (ending in the hub
// interface class). Either prefix "\\.\" or "\\?\"; any case.
bool IsUsbDeviceName(const std::string& path);

// Opens a host controller or hub of `topology` by its name. Null when no controller or hub
// of that name opens: `error` is then ERROR_FILE_NOT_FOUND.
std::unique_ptr<Device> OpenUsbDevice(std::shared_ptr<const UsbTopology> topology,
                                      const std::string& path, std::uint32_t& error);

// ---- Helpers for backends that describe devices

// The hub name an instance id gives: '\' and '/' become '#', then "#" and the hub class.
std::string UsbHubNameOf(const std::string& instanceId);

// A string descriptor of a UTF-8 text (at most 126 UTF-16 characters are kept).
std::vector<std::uint8_t> UsbStringDescriptorOf(const std::string& utf8);
// String descriptor 0: the list of languages.
std::vector<std::uint8_t> UsbLanguageListOf(const std::vector<std::uint16_t>& languages);

// The endpoint descriptors of the interfaces (alternate setting 0) of a configuration
// descriptor; the walk stops at a length that is zero or runs past the bytes.
std::vector<std::array<std::uint8_t, 7>> UsbEndpointsOf(
    const std::vector<std::uint8_t>& configuration);

// The 18-byte device descriptor of these fields.
struct UsbDeviceDescriptorFields {
    std::uint16_t bcdUsb = 0x0200;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t maxPacketSize0 = 64;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t manufacturerIndex = 0;
    std::uint8_t productIndex = 0;
    std::uint8_t serialIndex = 0;
    std::uint8_t configurations = 1;
};
std::array<std::uint8_t, 18> UsbDeviceDescriptorOf(const UsbDeviceDescriptorFields& fields);

}  // namespace platform
