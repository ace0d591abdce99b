/*
 * Builds a tree of USB host controllers, hubs and devices by opening controllers by name and
 * asking each hub about its ports. WalkHostControllers starts at the controllers, AddRootHub opens
 * the hub below one, and WalkHubPorts and OpenExternalHub call each other to go down through
 * further hubs. Descriptions are found by matching driver keys in the device tree, over a
 * connection that lasts for one walk. Hub and controller handles stay open inside the records
 * until ReleaseTree closes them. The walk keeps its working state in members, so two threads must
 * not use one object at the same time.
 */
#include "disklib/discovery/usb_device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/device_tree.h"
#include "platform/usb_ioctl_blocks.h"

using platform::HANDLE;
using platform::INVALID_HANDLE_VALUE;

namespace {

constexpr std::uint32_t kControllerNameHeader = platform::kUsbControllerNameHeader;
constexpr std::uint32_t kPortNameHeader = platform::kUsbPortNameHeader;
constexpr std::uint32_t kConnectionHeader = sizeof(platform::USB_NODE_CONNECTION_INFORMATION);
// Byte positions in the packed connection block: the port number fills bytes 0 to 3 and the
// 18-byte device descriptor bytes 4 to 21, which puts the configuration value at 22. The status at
// 31 is not aligned, so it is read byte by byte.
constexpr std::size_t kStatusOffset = 31;
constexpr std::size_t kConfigurationValueOffset = 22;
constexpr std::size_t kDeviceIsHubOffset = 24;
// The product and serial number indexes follow in the next two bytes, which is why callers look at
// three bytes from here.
constexpr std::size_t kStringIndexOffset = 4 + 14;  // iManufacturer of the device descriptor
// The hub descriptor starts at byte 4 of the node information, and its third byte is the number of
// ports.
constexpr std::size_t kPortCountOffset = 6;

// External hubs in one chain below a root hub: USB allows five. It also ends a walk whose
// hubs name each other.
constexpr int kMaxExternalHubDepth = 5;

// Characters 80h-9Fh of Windows-1252; 0 where the code page has none.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes the low byte first, whatever the alignment of `at`.
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Get32(const std::uint8_t* at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 80h or more would not
    // fit after a shift by 24.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// A GET_DESCRIPTOR request block: port, setup packet (value, index, length), zeroed data.
std::vector<std::uint8_t> DescriptorRequest(std::uint32_t port, std::uint16_t value,
                                            std::uint16_t index, std::uint16_t length,
                                            std::size_t blockSize) {
    // Bytes 4 and 5, the first two of the setup packet, stay zero.
    std::vector<std::uint8_t> block(blockSize, 0);
    Put32(block.data(), port);
    Put16(block.data() + 6, value);
    Put16(block.data() + 8, index);
    Put16(block.data() + 10, length);
    return block;
}

// The non-zero iConfiguration and iInterface indexes of a configuration descriptor request,
// walking it by bLength. A configuration or interface descriptor of a length it cannot have
// ends the walk, and so does a length of zero or one that runs past wTotalLength.
std::vector<std::uint8_t> ConfigurationStringIndexes(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> indexes;
    constexpr std::size_t kData = UsbDevice::kDescriptorRequestHeader;
    // The first four data bytes must be there, because wTotalLength is read from bytes 2 and 3.
    if (request.size() < kData + 4) return indexes;
    // The smaller limit wins, so a descriptor that claims more than was read cannot lead the walk
    // past the block.
    const std::size_t end = std::min(request.size(), kData + ReadLe16(&request[kData + 2]));
    for (std::size_t at = kData; at + 2 <= end;) {
        const std::uint8_t length = request[at];
        const std::uint8_t type = request[at + 1];
        // A length below 2 could not cover its own length and type bytes, and zero would keep the
        // loop at the same place.
        if (length < 2 || at + length > end) break;
        if (type == platform::USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            if (length != 9) break;
            if (request[at + 6] != 0) indexes.push_back(request[at + 6]);
        } else if (type == platform::USB_INTERFACE_DESCRIPTOR_TYPE) {
            // Together with the check against `end`, this keeps byte 8 of the descriptor inside
            // the block.
            if (length != 9 && length != 12) break;
            if (request[at + 8] != 0) indexes.push_back(request[at + 8]);
        }
        // Other types, such as endpoint descriptors, are passed over by their length. An index
        // named twice is returned twice.
        at += length;
    }
    return indexes;
}

std::string PortText(std::uint32_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "[Port%d] ", static_cast<int>(port));
    return text;
}

// Port number and status of a port record's connection block.
std::uint32_t PortOf(const _USBDEVICE& record) {
    // Ports are numbered from 1, so 0 means that the record holds no port number.
    return record.connectionInfo.size() >= 4 ? Get32(record.connectionInfo.data()) : 0;
}

std::uint32_t StatusOf(const _USBDEVICE& record) {
    // A block too short to hold the status reads as an empty port.
    return record.connectionInfo.size() >= kStatusOffset + 4
               ? Get32(record.connectionInfo.data() + kStatusOffset)
               : platform::NoDeviceConnected;
}

}  // namespace

std::uint16_t ReadLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::string ConnectionStatusName(std::uint32_t status) {
    // Indexed by the status value, so the order must follow the numbering of the enumeration; a
    // value beyond the list gives an empty text.
    static const char* const kNames[] = {
        "NoDeviceConnected",        "DeviceConnected",          "DeviceFailedEnumeration",
        "DeviceGeneralFailure",     "DeviceCausedOvercurrent",  "DeviceNotEnoughPower",
        "DeviceNotEnoughBandwidth", "DeviceHubNestedTooDeeply", "DeviceInLegacyHub",
    };
    return status < std::size(kNames) ? kNames[status] : "";
}

UsbDevice::UsbDevice() : propertyBuffer(kPropertyBufferSize), classImageList(true) {}

UsbDevice::~UsbDevice() {
    ReleaseTree();
    classImageList = false;
}

// Each call walks again and returns the same member. Records and handles taken from an earlier
// call are gone after the next one.
std::vector<_HC>& UsbDevice::GetHostControllers() {
    WalkHostControllers();
    return hostControllers;
}

// ---------------------------------------------------------------------------------------------
// The walk

void UsbDevice::WalkHostControllers() {
    connectedCount = 0;
    hubCount = 0;
    // The old tree is released first, so its handles are closed before the same controllers and
    // hubs are opened again.
    ReleaseTree();
    // One snapshot of the device tree for every description the walk looks up.
    platform::HMACHINE machine = 0;
    // A failed connection leaves 0, which the lookups still receive as their machine; the
    // disconnect at the end is then skipped.
    if (platform::CM_Connect_Machine("", &machine) != platform::CR_SUCCESS) machine = 0;
    treeMachine = machine;

    // A name that does not open is skipped and does not end the loop, so HCD2 is found even when
    // HCD1 is missing.
    for (int n = 0; n <= 9; ++n) {
        // `scratch` was moved from in the last round, or only partly filled if the open failed, so
        // it starts afresh each time.
        ResetController(scratch);
        scratch.controllerName = "\\\\.\\HCD" + std::to_string(n);
        const HANDLE handle = platform::CreateFile(scratch.controllerName, platform::GENERIC_WRITE,
                                                   platform::FILE_SHARE_WRITE);
        if (handle == INVALID_HANDLE_VALUE) continue;
        scratch.controllerHandle = handle;
        const std::optional<std::string> driverKey = QueryControllerDriverKey(handle);
        // Without a driver key there is nothing to match in the device tree, and the description
        // falls back to the controller name without its four-character device prefix, for example
        // "HCD0".
        scratch.driverKey = driverKey.value_or("");
        std::optional<std::string> description;
        if (driverKey) description = FindDeviceDescription(*driverKey, scratch.imageIndex);
        scratch.description = description.value_or(scratch.controllerName.substr(4));
        // A controller whose root hub cannot be named or opened is still listed, with no root
        // hubs.
        if (const std::optional<std::string> rootHub = QueryRootHubName(handle))
            AddRootHub(*rootHub, scratch.rootHubs, "RootHub");
        hostControllers.push_back(std::move(scratch));
    }

    // Cleared before the disconnect, so the member does not keep a closed connection.
    treeMachine = 0;
    if (machine != 0) platform::CM_Disconnect_Machine(machine);
}

bool UsbDevice::QueryNodeInformation(HANDLE hub, std::vector<std::uint8_t>& nodeInfo) {
    // Works on a local block, so `nodeInfo` keeps its old content when the request fails.
    std::vector<std::uint8_t> block(kNodeInfoSize, 0);
    std::uint32_t returned = 0;
    // Only a whole answer is taken: the number of ports is read from it.
    if (!platform::IoControl(hub, platform::IOCTL_USB_GET_NODE_INFORMATION, block.data(),
                             kNodeInfoSize, &returned) ||
        returned != kNodeInfoSize)
        return false;
    nodeInfo = std::move(block);
    return true;
}

void UsbDevice::AddRootHub(const std::string& rootHubName, std::vector<_USBDEVICE>& target,
                           const std::string& displayText) {
    // The record reaches `target` only when the hub has been opened and has answered; on either
    // failure nothing is added.
    _USBDEVICE record;
    ResetRecord(record);
    record.hubName = rootHubName;
    record.hubPath = "\\\\.\\" + rootHubName;
    const HANDLE handle =
        platform::CreateFile(record.hubPath, platform::GENERIC_WRITE, platform::FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        ReleaseRecord(record);
        return;
    }
    // Stored before the query, so that ReleaseRecord closes the handle if the query fails.
    record.hubHandle = handle;
    if (!QueryNodeInformation(handle, record.nodeInfo)) {
        ReleaseRecord(record);
        return;
    }
    record.connected = 1;
    record.isRootHub = 1;
    record.displayText = displayText;
    // The port count is a single byte, so at most 255 ports are asked for.
    WalkHubPorts(record, handle, record.nodeInfo[kPortCountOffset]);
    target.push_back(std::move(record));
}

// On failure the record loses its connection block and descriptors but keeps its flags, names and
// driver key, with no display text. WalkHubPorts adds it to the parent hub either way.
void UsbDevice::OpenExternalHub(_USBDEVICE& record, const std::string& hubName) {
    record.hubName = hubName;
    record.hubPath = "\\\\.\\" + hubName;
    // `hubDepth` counts the external hubs being walked above this one. A hub below five of them is
    // not opened and takes the same way out as a failed open.
    const HANDLE handle = hubDepth < kMaxExternalHubDepth
                              ? platform::CreateFile(record.hubPath, platform::GENERIC_WRITE,
                                                     platform::FILE_SHARE_WRITE)
                              : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        ReleaseRecord(record);
        return;
    }
    record.hubHandle = handle;
    if (!QueryNodeInformation(handle, record.nodeInfo)) {
        ReleaseRecord(record);
        return;
    }
    record.connected = 1;
    record.isHub = 1;
    // Gives a text such as "[Port2] DeviceConnected :  " followed by the description, or by the
    // hub name when there is none. It needs the connection block that WalkHubPorts has stored.
    record.displayText = PortText(PortOf(record)) + ConnectionStatusName(StatusOf(record)) +
                         " :  " + (record.description.empty() ? hubName : record.description);
    // Raised only around the recursion, so hubs side by side on one parent see the same depth.
    ++hubDepth;
    WalkHubPorts(record, handle, record.nodeInfo[kPortCountOffset]);
    --hubDepth;
}

void UsbDevice::WalkHubPorts(_USBDEVICE& hub, HANDLE hubHandle, std::uint32_t portCount) {
    for (std::uint32_t port = 1; port <= portCount; ++port) {
        std::vector<std::uint8_t> block(kConnectionInfoSize, 0);
        // The block is both request and answer: the port number goes in at the start and the hub
        // fills in the rest.
        Put32(block.data(), port);
        std::uint32_t returned = 0;
        // A port that gives no usable answer is skipped, so a child's place in the list does not
        // tell its port number.
        if (!platform::IoControl(hubHandle, platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION,
                                 block.data(), kConnectionInfoSize, &returned) ||
            returned < kConnectionHeader)
            continue;

        _USBDEVICE record;
        ResetRecord(record);
        record.connectionInfo = std::move(block);
        const std::uint32_t status = StatusOf(record);
        if (status == platform::DeviceConnected) {
            record.connected = 1;
            ++connectedCount;
            // Configuration value 0 means that the device is attached but no configuration has
            // been selected.
            if (record.connectionInfo[kConfigurationValueOffset] == 0) record.unconfigured = 1;
        }
        // Tested apart from the status. `hubCount` therefore counts hubs found on ports even if
        // they fail to open later, and does not include root hubs.
        if (record.connectionInfo[kDeviceIsHubOffset] != 0) {
            record.isHub = 1;
            ++hubCount;
        }
        std::optional<std::string> description;
        // Ports in an error state, such as DeviceFailedEnumeration, are looked up as well; only
        // empty ports are left out.
        if (status != platform::NoDeviceConnected) {
            if (const std::optional<std::string> key = QueryPortDriverKey(hubHandle, port)) {
                record.driverKey = *key;
                description = FindDeviceDescription(*key, record.imageIndex);
                record.description = description.value_or("");
            }
        }
        // Strings depend on the configuration descriptor: if it cannot be read, none are fetched,
        // even when the device descriptor names some.
        if (readDescriptors == 1 && status == platform::DeviceConnected) {
            record.configDescriptor = ReadConfigurationDescriptor(hubHandle, port);
            if (!record.configDescriptor.empty() &&
                HasStringIndexes(record.connectionInfo, record.configDescriptor))
                record.stringDescriptors =
                    ReadAllStrings(hubHandle, port, record.connectionInfo, record.configDescriptor);
        }
        if (record.isHub == 1) {
            if (const std::optional<std::string> name = QueryPortHubName(hubHandle, port))
                OpenExternalHub(record, *name);
        } else {
            record.displayText = PortText(port) + ConnectionStatusName(status);
            if (description) record.displayText += " :  " + *description;
        }
        // Added last, because the move hands over the whole subtree that the recursion has put
        // into the record.
        hub.children.push_back(std::move(record));
    }
}

// ---------------------------------------------------------------------------------------------
// Names

std::optional<std::string> UsbDevice::QueryName(HANDLE device, std::uint32_t controlCode,
                                                std::optional<std::uint32_t> port) {
    // Asks twice: a first request with room for one character learns the full size, and a second
    // one of that size fetches the name. A port request has a longer header because it starts with
    // the port number.
    const std::uint32_t header = port ? kPortNameHeader : kControllerNameHeader;
    const std::uint32_t recordSize = header + 2;
    // The largest record whose name still fits the text buffer.
    const std::uint32_t largest = header + 2 * static_cast<std::uint32_t>(kTextBufferSize);

    std::vector<std::uint8_t> record(recordSize, 0);
    if (port) Put32(record.data(), *port);
    std::uint32_t returned = 0;
    if (!platform::IoControl(device, controlCode, record.data(), recordSize, &returned) ||
        returned < header)
        return std::nullopt;
    // In both layouts the size field is the last four bytes before the name.
    const std::uint32_t size = Get32(record.data() + header - 4);
    // A size of at most header + 2 leaves room for no more than one character, which is taken as
    // no name. The upper limit also bounds the allocation below.
    if (size <= recordSize || size > largest) return std::nullopt;

    std::vector<std::uint8_t> block(size, 0);
    // The second request uses a new block, so the port number must be written again.
    if (port) Put32(block.data(), *port);
    if (!platform::IoControl(device, controlCode, block.data(), size, &returned))
        return std::nullopt;
    // Only bytes that were really returned are converted, even if the first answer promised more.
    const std::uint32_t usable = std::min(returned, size);
    if (usable <= header) return std::nullopt;
    std::string name = WideToAnsi(block.data() + header, usable - header);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> UsbDevice::QueryRootHubName(HANDLE controller) {
    return QueryName(controller, platform::IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt);
}

std::optional<std::string> UsbDevice::QueryControllerDriverKey(HANDLE controller) {
    return QueryName(controller, platform::IOCTL_GET_HCD_DRIVERKEY_NAME, std::nullopt);
}

std::optional<std::string> UsbDevice::QueryPortDriverKey(HANDLE hub, std::uint32_t port) {
    return QueryName(hub, platform::IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port);
}

std::optional<std::string> UsbDevice::QueryPortHubName(HANDLE hub, std::uint32_t port) {
    return QueryName(hub, platform::IOCTL_USB_GET_NODE_CONNECTION_NAME, port);
}

std::string UsbDevice::WideToAnsi(const std::uint8_t* wide, std::size_t bytes) {
    std::string text;
    if (wide == nullptr) return text;
    const std::size_t count = bytes / 2;
    // Stops at a zero unit, at the end of the bytes or one character short of kTextBufferSize; an
    // odd last byte is ignored.
    for (std::size_t i = 0; i < count && text.size() < kTextBufferSize - 1; ++i) {
        const std::uint16_t unit = ReadLe16(wide + 2 * i);
        if (unit == 0) break;
        // In these ranges Windows-1252 has the same values as Unicode, so the unit is its own
        // byte.
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            text += static_cast<char>(unit);
            continue;
        }
        char mapped = '?';
        // The position in the table gives the byte: 2019h is entry 18 and becomes 92h. The zero
        // entries never match, because a zero unit has already ended the loop.
        for (std::size_t k = 0; k < std::size(kCp1252High); ++k)
            if (kCp1252High[k] == unit) mapped = static_cast<char>(0x80 + k);
        // A surrogate pair is one character, so it becomes one '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const std::uint16_t next = ReadLe16(wide + 2 * (i + 1));
            if (next >= 0xDC00 && next <= 0xDFFF) ++i;
        }
        text += mapped;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Descriptions from the device tree

std::optional<std::string> UsbDevice::ReadPropertyText(std::uint32_t node, std::uint32_t property) {
    std::uint32_t type = 0;
    auto length = static_cast<std::uint32_t>(propertyBuffer.size());
    // The buffer is shared by all property reads, so what the last one left is wiped first.
    std::fill(propertyBuffer.begin(), propertyBuffer.end(), 0);
    if (platform::CM_Get_DevNode_Registry_Property(node, property, &type, propertyBuffer.data(),
                                                   &length, treeMachine) != platform::CR_SUCCESS)
        return std::nullopt;
    // The text ends at the first zero within the reported length, or at that length if there is
    // none. An empty property gives an empty text, not nullopt.
    const std::size_t usable = std::min<std::size_t>(length, propertyBuffer.size());
    const auto begin = propertyBuffer.begin();
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(usable), 0);
    return std::string(begin, end);
}

std::optional<std::string> UsbDevice::FindDeviceDescription(const std::string& driverKey,
                                                            int& imageIndex) {
    // Stays -1 unless an image is found at the end, so a caller can tell that there is none.
    imageIndex = -1;
    platform::DEVINST node = 0;
    if (platform::CM_Locate_DevNode(&node, "", treeMachine) != platform::CR_SUCCESS)
        return std::nullopt;
    // Depth first: the child, else the sibling, else the sibling of the nearest parent that
    // has one; the walk ends when no parent remains.
    for (;;) {
        const std::optional<std::string> driver = ReadPropertyText(node, platform::CM_DRP_DRIVER);
        // The comparison is exact, including case. A node without a driver property is simply
        // passed, and on a match `node` stays there for the reads below.
        if (driver && *driver == driverKey) break;
        platform::DEVINST next = 0;
        if (platform::CM_Get_Child(&next, node, treeMachine) == platform::CR_SUCCESS) {
            node = next;
            continue;
        }
        // A parent reached by climbing has been visited already, so only its sibling is tried, not
        // its children again.
        for (;;) {
            if (platform::CM_Get_Sibling(&next, node, treeMachine) == platform::CR_SUCCESS) {
                node = next;
                break;
            }
            if (platform::CM_Get_Parent(&next, node, treeMachine) != platform::CR_SUCCESS)
                return std::nullopt;
            node = next;
        }
    }

    const std::optional<std::string> description =
        ReadPropertyText(node, platform::CM_DRP_DEVICEDESC);
    if (!description) return std::nullopt;
    const std::optional<std::string> classGuid = ReadPropertyText(node, platform::CM_DRP_CLASSGUID);
    platform::GUID guid;
    // 38 characters are the 36 of the GUID and its two braces, which are cut off for the parser. A
    // class that fails any of these tests costs only the image index; the description is still
    // returned.
    if (classImageList && classGuid && classGuid->size() == 38 && classGuid->front() == '{' &&
        classGuid->back() == '}' && platform::UuidFromString(classGuid->substr(1, 36), &guid))
        imageIndex = platform::SetupDiGetClassImageIndex(guid);
    return description;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

std::vector<std::uint8_t> UsbDevice::ReadConfigurationDescriptor(HANDLE hub, std::uint32_t port) {
    constexpr std::uint16_t kConfiguration = platform::USB_CONFIGURATION_DESCRIPTOR_TYPE << 8;
    constexpr std::uint32_t kHeaderRequest = kDescriptorRequestHeader + 9;
    // The first request fetches just the nine-byte configuration descriptor, whose wTotalLength
    // tells how much the second must ask for.
    std::vector<std::uint8_t> head = DescriptorRequest(port, kConfiguration, 0, 9, kHeaderRequest);
    std::uint32_t returned = 0;
    if (!platform::IoControl(hub, platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
                             head.data(), kHeaderRequest, &returned) ||
        returned != kHeaderRequest)
        return {};
    const std::uint16_t total = ReadLe16(&head[kDescriptorRequestHeader + 2]);
    // A total below nine could not even hold the configuration descriptor itself.
    if (total <= 8) return {};

    const std::uint32_t size = kDescriptorRequestHeader + total;
    std::vector<std::uint8_t> full = DescriptorRequest(port, kConfiguration, 0, total, size);
    // The second answer must be complete and repeat the same total, so both reads agree on the
    // size.
    if (!platform::IoControl(hub, platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
                             full.data(), size, &returned) ||
        returned != size || ReadLe16(&full[kDescriptorRequestHeader + 2]) != total)
        return {};
    // The request header stays in front of the data; ConfigurationStringIndexes counts on it.
    return full;
}

bool UsbDevice::HasStringIndexes(const std::vector<std::uint8_t>& connectionInfo,
                                 const std::vector<std::uint8_t>& configDescriptor) {
    // Lets the caller skip the string requests for a device that names no strings.
    if (connectionInfo.size() >= kStringIndexOffset + 3 &&
        (connectionInfo[kStringIndexOffset] != 0 || connectionInfo[kStringIndexOffset + 1] != 0 ||
         connectionInfo[kStringIndexOffset + 2] != 0))
        return true;
    return !ConfigurationStringIndexes(configDescriptor).empty();
}

std::optional<_USB_STRING_BLOCK> UsbDevice::ReadStringDescriptor(HANDLE hub, std::uint32_t port,
                                                                 std::uint8_t index,
                                                                 std::uint16_t language) {
    // The descriptor type goes in the high byte and the string index in the low byte. 255 is the
    // most that a one-byte descriptor length can state.
    std::vector<std::uint8_t> block = DescriptorRequest(
        port, static_cast<std::uint16_t>(platform::USB_STRING_DESCRIPTOR_TYPE << 8 | index),
        language, 255, kStringRequestSize);
    std::uint32_t returned = 0;
    if (!platform::IoControl(hub, platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
                             block.data(), kStringRequestSize, &returned) ||
        returned < kDescriptorRequestHeader + 2 || returned > kStringRequestSize)
        return std::nullopt;
    // The descriptor's own length must account for the whole answer and be even, as the text is in
    // 16-bit units: five characters give 2 + 10 = 12 bytes after the request header.
    const std::uint8_t length = block[kDescriptorRequestHeader];
    if (block[kDescriptorRequestHeader + 1] != platform::USB_STRING_DESCRIPTOR_TYPE ||
        returned != length + kDescriptorRequestHeader || length % 2 != 0 || length < 2)
        return std::nullopt;
    _USB_STRING_BLOCK string;
    string.index = index;
    string.language = language;
    // Unlike the configuration descriptor, this is kept without the request header, so the text
    // starts at byte 2.
    string.descriptor.assign(block.begin() + kDescriptorRequestHeader,
                             block.begin() + kDescriptorRequestHeader + length);
    return string;
}

void UsbDevice::ReadStringForLanguages(HANDLE hub, std::uint32_t port, std::uint8_t index,
                                       const std::vector<std::uint16_t>& languages,
                                       std::vector<_USB_STRING_BLOCK>& chain) {
    // A language the device does not answer for is left out, so an index can have fewer entries
    // than there are languages.
    for (const std::uint16_t language : languages)
        if (std::optional<_USB_STRING_BLOCK> string =
                ReadStringDescriptor(hub, port, index, language))
            chain.push_back(std::move(*string));
}

std::vector<_USB_STRING_BLOCK> UsbDevice::ReadAllStrings(
    HANDLE hub, std::uint32_t port, const std::vector<std::uint8_t>& connectionInfo,
    const std::vector<std::uint8_t>& configDescriptor) {
    std::vector<_USB_STRING_BLOCK> chain;
    // String 0 holds the language codes that the other requests need, so without it nothing more
    // is read.
    std::optional<_USB_STRING_BLOCK> list = ReadStringDescriptor(hub, port, 0, 0);
    if (!list) return chain;
    std::vector<std::uint16_t> languages;
    // Skips the length and type bytes: a descriptor of 6 bytes gives two languages, at 2 and 4,
    // and one of 2 bytes gives none.
    for (std::size_t at = 2; at + 1 < list->descriptor.size(); at += 2)
        languages.push_back(ReadLe16(&list->descriptor[at]));
    // Moved only after its languages were copied out. A chain that is not empty therefore starts
    // with the language list.
    chain.push_back(std::move(*list));
    if (languages.empty()) return chain;

    if (connectionInfo.size() >= kStringIndexOffset + 3)
        for (std::size_t k = 0; k < 3; ++k)
            if (const std::uint8_t index = connectionInfo[kStringIndexOffset + k]; index != 0)
                ReadStringForLanguages(hub, port, index, languages, chain);
    // An index already read for the device descriptor is read again here, so the chain can hold
    // the same string twice.
    for (const std::uint8_t index : ConfigurationStringIndexes(configDescriptor))
        ReadStringForLanguages(hub, port, index, languages, chain);
    return chain;
}

// ---------------------------------------------------------------------------------------------
// Records

void UsbDevice::ResetRecord(_USBDEVICE& record) {
    // Closes nothing, so it must not be used on a record that still holds an open hub handle.
    record = _USBDEVICE{};
}

void UsbDevice::ReleaseRecord(_USBDEVICE& record) {
    if (record.hubHandle != INVALID_HANDLE_VALUE) platform::CloseHandle(record.hubHandle);
    // Marks the handle as closed, so a second release of the same record does not close it again.
    record.hubHandle = INVALID_HANDLE_VALUE;
    record.nodeInfo.clear();
    record.connectionInfo.clear();
    record.configDescriptor.clear();
    record.stringDescriptors.clear();
    // Hubs further down are released through their parents, so releasing a root hub closes its
    // whole subtree.
    for (_USBDEVICE& child : record.children) ReleaseRecord(child);
    record.children.clear();
}

void UsbDevice::ReleaseTree() {
    for (_HC& controller : hostControllers) {
        if (controller.controllerHandle != INVALID_HANDLE_VALUE)
            platform::CloseHandle(controller.controllerHandle);
        controller.controllerHandle = INVALID_HANDLE_VALUE;
        for (_USBDEVICE& rootHub : controller.rootHubs) ReleaseRecord(rootHub);
        controller.rootHubs.clear();
    }
    hostControllers.clear();
}

void UsbDevice::ResetController(_HC& controller) {
    // Closes no handle either. During the walk, an opened controller's handle has by then gone
    // into `hostControllers`, where ReleaseTree closes it.
    controller = _HC{};
}
