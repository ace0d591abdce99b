// The USB tree walker: every host controller "\\.\HCD0" to "\\.\HCD9", its root hub, every
// port of every hub and external hubs recursively, read through the host-controller and hub
// drivers' controls. FlattenUsbTree turns the tree into the list of connected, configured
// devices that are not hubs, each with its port path text ("1-1-3": first controller found,
// its root hub, port 3), which the disk probe searches by driver key.
//
// Every size and offset a driver returns is checked before it is used: a name size that is
// zero or larger than the text buffer gives no name, a descriptor walk stops at a length of
// zero or one that runs past the descriptor, and every text ends inside its block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

// One string descriptor as read: its index, its language and the bLength bytes.
struct _USB_STRING_BLOCK {
    std::uint8_t index = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> descriptor;
};

// One hub or one port. The blocks are owned byte copies, so a copy of a record (the
// enumerator's flat list, a drive record's bridge) keeps everything it read; its handle is
// the walker's and is valid only until the walker releases the tree.
struct _USBDEVICE {
    std::uint8_t connected = 0;  // DeviceConnected, or a hub that opened and answered
    std::uint8_t isRootHub = 0;
    std::uint8_t isHub = 0;         // the port's device is a hub
    std::uint8_t unconfigured = 0;  // connected with configuration value 0
    std::string hubName;            // the hub this record stands for
    std::string hubPath;            // "\\.\" + hubName
    platform::HANDLE hubHandle = platform::INVALID_HANDLE_VALUE;
    std::string driverKey;  // of the port's device; empty for root hubs and empty ports
    std::string description;
    std::string displayText;                     // the record's line for a tree view
    std::vector<std::uint8_t> nodeInfo;          // USB_NODE_INFORMATION of a hub (76 bytes)
    std::vector<std::uint8_t> connectionInfo;    // USB_NODE_CONNECTION_INFORMATION (366 bytes)
    std::vector<std::uint8_t> configDescriptor;  // the descriptor request with its data
    std::vector<_USB_STRING_BLOCK> stringDescriptors;  // in the order they were read
    std::vector<_USBDEVICE> children;                  // a hub's ports, in port order
    int imageIndex = -1;
};

// One host controller.
struct _HC {
    std::string controllerName;  // "\\.\HCD" and its number
    platform::HANDLE controllerHandle = platform::INVALID_HANDLE_VALUE;
    std::string driverKey;
    std::string description;  // of its devnode, or the name without "\\.\"
    std::vector<_USBDEVICE> rootHubs;
    int imageIndex = -1;
};

// A 16-bit little-endian value from unaligned bytes.
std::uint16_t ReadLe16(const std::uint8_t* bytes);

// The name of a connection status ("DeviceConnected"); empty for a value without a name.
std::string ConnectionStatusName(std::uint32_t status);

class UsbDevice {
  public:
    // Sizes of the blocks the walk sends.
    static constexpr std::uint32_t kNodeInfoSize = 76;
    static constexpr std::uint32_t kConnectionInfoSize = 366;  // room for 30 pipes
    static constexpr std::uint32_t kDescriptorRequestHeader = 12;
    static constexpr std::uint32_t kStringRequestSize = 267;  // header + 255 bytes
    static constexpr std::size_t kPropertyBufferSize = 4096;
    static constexpr std::size_t kTextBufferSize =
        2048;  // the longest name text, its zero included

    UsbDevice();
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    // The host controllers after a fresh walk.
    std::vector<_HC>& GetHostControllers();
    const std::vector<_HC>& HostControllers() const { return hostControllers; }

    // ---- Steps of the walk
    void WalkHostControllers();
    void AddRootHub(const std::string& rootHubName, std::vector<_USBDEVICE>& target,
                    const std::string& displayText);
    void OpenExternalHub(_USBDEVICE& record, const std::string& hubName);
    void WalkHubPorts(_USBDEVICE& hub, platform::HANDLE hubHandle, std::uint32_t portCount);

    // Each gives the name as an 8-bit text, or nothing.
    std::optional<std::string> QueryRootHubName(platform::HANDLE controller);
    std::optional<std::string> QueryControllerDriverKey(platform::HANDLE controller);
    std::optional<std::string> QueryPortDriverKey(platform::HANDLE hub, std::uint32_t port);
    std::optional<std::string> QueryPortHubName(platform::HANDLE hub, std::uint32_t port);

    // The description of the devnode whose driver key is `driverKey`, and its class image
    // index (-1 when it cannot be had); nothing when no devnode has the key or its
    // description cannot be read.
    std::optional<std::string> FindDeviceDescription(const std::string& driverKey, int& imageIndex);

    // The descriptor request holding the whole configuration descriptor; empty when none.
    std::vector<std::uint8_t> ReadConfigurationDescriptor(platform::HANDLE hub, std::uint32_t port);
    static bool HasStringIndexes(const std::vector<std::uint8_t>& connectionInfo,
                                 const std::vector<std::uint8_t>& configDescriptor);
    std::vector<_USB_STRING_BLOCK> ReadAllStrings(
        platform::HANDLE hub, std::uint32_t port, const std::vector<std::uint8_t>& connectionInfo,
        const std::vector<std::uint8_t>& configDescriptor);
    std::optional<_USB_STRING_BLOCK> ReadStringDescriptor(platform::HANDLE hub, std::uint32_t port,
                                                          std::uint8_t index,
                                                          std::uint16_t language);
    void ReadStringForLanguages(platform::HANDLE hub, std::uint32_t port, std::uint8_t index,
                                const std::vector<std::uint16_t>& languages,
                                std::vector<_USB_STRING_BLOCK>& chain);

    // UTF-16LE to the system code page (Windows-1252; what it cannot hold becomes '?'), up to
    // the first zero character or the end of the bytes.
    static std::string WideToAnsi(const std::uint8_t* wide, std::size_t bytes);

    static void ResetRecord(_USBDEVICE& record);
    static void ReleaseRecord(_USBDEVICE& record);
    void ReleaseTree();
    static void ResetController(_HC& controller);

    int ConnectedCount() const { return connectedCount; }
    int HubCount() const { return hubCount; }
    void SetReadDescriptors(bool read) { readDescriptors = read ? 1 : 0; }

  private:
    std::optional<std::string> QueryName(platform::HANDLE device, std::uint32_t controlCode,
                                         std::optional<std::uint32_t> port);
    bool QueryNodeInformation(platform::HANDLE hub, std::vector<std::uint8_t>& nodeInfo);
    std::optional<std::string> ReadPropertyText(std::uint32_t node, std::uint32_t property);

    std::vector<_HC> hostControllers;
    int connectedCount = 0;
    int hubCount = 0;
    std::uint8_t readDescriptors = 1;
    std::vector<std::uint8_t> propertyBuffer;
    _HC scratch;
    bool classImageList = false;     // the device-installation class image list is held
    std::uintptr_t treeMachine = 0;  // the device-tree connection of the running walk
    int hubDepth = 0;                // external hubs open above the ports being walked
};

// Walks the tree and flattens it: `usbDevices` and `usbPortTexts` (same index) become the
// connected, configured devices that are not hubs, each with its port path text. When no
// controller opens both lists keep what they held; an exception leaves them as far as they got.
void FlattenUsbTree(UsbDevice& usbDevice, std::vector<_USBDEVICE>& usbDevices,
                    std::vector<std::string>& usbPortTexts);
