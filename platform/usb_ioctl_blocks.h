// Control codes and request blocks of the USB host-controller and hub controls, in the packed
// layouts their drivers receive. Offsets are bytes from the start of a block and multi-byte
// fields are little-endian. Every one of these controls is buffered: the block carries the
// input and receives the output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Control codes (FILE_DEVICE_USB, METHOD_BUFFERED). A host controller answers the first two; a
// hub answers the others. IOCTL_USB_GET_ROOT_HUB_NAME and IOCTL_USB_GET_NODE_INFORMATION share
// one code: which one is meant depends on the device the handle names.

inline constexpr std::uint32_t IOCTL_GET_HCD_DRIVERKEY_NAME = 0x220424;
inline constexpr std::uint32_t IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_INFORMATION = 0x220408;
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = 0x220420;
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
inline constexpr std::uint32_t IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;

// The device-interface class of hubs: every hub name ends in it.
inline constexpr const char* kUsbHubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Connection status of a port.
enum UsbConnectionStatus : std::uint32_t {
    NoDeviceConnected = 0,
    DeviceConnected = 1,
    DeviceFailedEnumeration = 2,
    DeviceGeneralFailure = 3,
    DeviceCausedOvercurrent = 4,
    DeviceNotEnoughPower = 5,
    DeviceNotEnoughBandwidth = 6,
    DeviceHubNestedTooDeeply = 7,
    DeviceInLegacyHub = 8,
};

// Descriptor types of the standard requests.
inline constexpr std::uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr std::uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr std::uint8_t USB_STRING_DESCRIPTOR_TYPE = 3;
inline constexpr std::uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr std::uint8_t USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
inline constexpr std::uint8_t USB_HUB_DESCRIPTOR_TYPE = 0x29;
inline constexpr std::uint8_t USB_30_HUB_DESCRIPTOR_TYPE = 0x2A;

#pragma pack(push, 1)

// ---- The name records: a size field (the size of the whole record the name needs, its wide
//      terminator included) and the wide name. Port queries put the port number first.

// IOCTL_GET_HCD_DRIVERKEY_NAME and IOCTL_USB_GET_ROOT_HUB_NAME.
struct USB_HCD_DRIVERKEY_NAME {
    std::uint32_t ActualLength;
    std::uint16_t DriverKeyName[1];
};
static_assert(sizeof(USB_HCD_DRIVERKEY_NAME) == 6);
static_assert(offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName) == 4);

struct USB_ROOT_HUB_NAME {
    std::uint32_t ActualLength;
    std::uint16_t RootHubName[1];
};
static_assert(sizeof(USB_ROOT_HUB_NAME) == 6);
static_assert(offsetof(USB_ROOT_HUB_NAME, RootHubName) == 4);

// IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME.
struct USB_NODE_CONNECTION_DRIVERKEY_NAME {
    std::uint32_t ConnectionIndex;
    std::uint32_t ActualLength;
    std::uint16_t DriverKeyName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) == 10);
static_assert(offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, ActualLength) == 4);
static_assert(offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName) == 8);

// IOCTL_USB_GET_NODE_CONNECTION_NAME: the name of the hub on the port (empty for other devices).
struct USB_NODE_CONNECTION_NAME {
    std::uint32_t ConnectionIndex;
    std::uint32_t ActualLength;
    std::uint16_t NodeName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10);
static_assert(offsetof(USB_NODE_CONNECTION_NAME, NodeName) == 8);

inline constexpr std::uint32_t kUsbControllerNameHeader = 4;  // bytes before the wide name
inline constexpr std::uint32_t kUsbPortNameHeader = 8;

// ---- Standard descriptors

struct USB_DEVICE_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, iManufacturer) == 14);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bNumConfigurations) == 17);

struct USB_CONFIGURATION_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t wTotalLength;
    std::uint8_t bNumInterfaces;
    std::uint8_t bConfigurationValue;
    std::uint8_t iConfiguration;
    std::uint8_t bmAttributes;
    std::uint8_t MaxPower;
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength) == 2);
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, iConfiguration) == 6);

struct USB_INTERFACE_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bInterfaceNumber;
    std::uint8_t bAlternateSetting;
    std::uint8_t bNumEndpoints;
    std::uint8_t bInterfaceClass;
    std::uint8_t bInterfaceSubClass;
    std::uint8_t bInterfaceProtocol;
    std::uint8_t iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(offsetof(USB_INTERFACE_DESCRIPTOR, iInterface) == 8);

struct USB_ENDPOINT_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// ---- IOCTL_USB_GET_NODE_INFORMATION: a hub's descriptor; the number of ports at byte 6.

struct USB_HUB_DESCRIPTOR {
    std::uint8_t bDescriptorLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bNumberOfPorts;
    std::uint16_t wHubCharacteristics;
    std::uint8_t bPowerOnToPowerGood;
    std::uint8_t bHubControlCurrent;
    std::uint8_t bRemoveAndPowerMask[64];
};
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71);

struct USB_HUB_INFORMATION {
    USB_HUB_DESCRIPTOR HubDescriptor;
    std::uint8_t HubIsBusPowered;
};
static_assert(sizeof(USB_HUB_INFORMATION) == 72);

inline constexpr std::uint32_t UsbHub = 0;  // USB_HUB_NODE of a hub

struct USB_NODE_INFORMATION {
    std::uint32_t NodeType;
    USB_HUB_INFORMATION HubInformation;
};
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
static_assert(offsetof(USB_NODE_INFORMATION, HubInformation.HubDescriptor.bNumberOfPorts) == 6);
static_assert(offsetof(USB_NODE_INFORMATION, HubInformation.HubIsBusPowered) == 75);

// ---- IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: the port number in, the port's state out,
//      followed by as many open pipes as the block holds.

struct USB_PIPE_INFO {
    USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
    std::uint32_t ScheduleOffset;
};
static_assert(sizeof(USB_PIPE_INFO) == 11);

struct USB_NODE_CONNECTION_INFORMATION {
    std::uint32_t ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    std::uint8_t CurrentConfigurationValue;
    std::uint8_t LowSpeed;
    std::uint8_t DeviceIsHub;
    std::uint16_t DeviceAddress;
    std::uint32_t NumberOfOpenPipes;
    std::uint32_t ConnectionStatus;
    // followed by USB_PIPE_INFO PipeList[]
};
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == 4);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, CurrentConfigurationValue) == 22);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, LowSpeed) == 23);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceAddress) == 25);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes) == 27);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31);

// ---- IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: the port number, the setup packet of a
//      GET_DESCRIPTOR request (the hub driver fills in the request type and code itself), then
//      the data the device returned.

struct USB_SETUP_PACKET {
    std::uint8_t bmRequest;
    std::uint8_t bRequest;
    std::uint16_t wValue;  // descriptor type in the high byte, index in the low byte
    std::uint16_t wIndex;  // language of a string descriptor
    std::uint16_t wLength;
};
static_assert(sizeof(USB_SETUP_PACKET) == 8);

struct USB_DESCRIPTOR_REQUEST {
    std::uint32_t ConnectionIndex;
    USB_SETUP_PACKET SetupPacket;
    // followed by the data
};
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 12);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wValue) == 6);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wIndex) == 8);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wLength) == 10);

#pragma pack(pop)

}  // namespace platform
