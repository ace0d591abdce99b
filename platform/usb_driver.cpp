/*
 * Plays the part of the USB host controller and hub drivers, answering their controls from a
 * UsbTopology. OpenUsbDevice matches a path against the controllers and hubs and returns a device
 * that shares the topology and remembers an index into it. OtherIoControl then sends each known
 * control code to a handler, which checks the block, fills it and returns an Answer that is turned
 * into the caller's result. Names go out through NameRecord. The functions at the end build or
 * parse the descriptor bytes that such a topology holds.
 */
#include "platform/usb_driver.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/name_case.h"

namespace platform {

// The default tree is empty but not null, so opening a USB path on it fails as not found.
std::shared_ptr<const UsbTopology> Backend::UsbTree() {
    return std::make_shared<UsbTopology>();
}

namespace {

// The name after "\\.\" or "\\?\"; empty when the path has neither prefix. Every path a
// device is opened by is asked about, so nothing here copies it.
std::string_view ObjectName(const std::string& path) {
    if (path.size() <= 4 || path[0] != '\\' || path[1] != '\\' ||
        (path[2] != '.' && path[2] != '?') || path[3] != '\\')
        return {};
    return std::string_view(path).substr(4);
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` ends with `suffix` (lower case), in any case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char wanted, char given) { return wanted == LowerAscii(given); });
}

// The n of "HCDn" (one digit, any case), or -1.
int ControllerNumberOf(std::string_view name) {
    // The exact length of 4 rules out "HCD10" and keeps the substr and name[3] within range.
    if (name.size() != 4 || !EndsWithNoCase(name.substr(0, 3), "hcd") || name[3] < '0' ||
        name[3] > '9')
        return -1;
    return name[3] - '0';
}

bool EndsWithHubClass(std::string_view name) {
    const std::string_view suffix = kUsbHubInterfaceGuid;
    // Asks for at least two characters ahead of the class: the separator and something before it,
    // as in the names UsbHubNameOf makes.
    return name.size() > suffix.size() + 1 && EndsWithNoCase(name, suffix);
}

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
std::vector<std::uint16_t> Utf16Of(const std::string& text) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte gives the length, and its low bits the top of the code: 0xC3 0xA9
            // starts with 3, and the loop below makes 3 << 6 | 0x29 = 0xE9.
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        }
        // A one-byte character must be ASCII; a stray continuation byte such as 0x80 keeps length
        // 1 and is malformed.
        bool valid = length > 1 || lead < 0x80;
        if (length > 1) {
            if (i + length > text.size()) valid = false;
            for (std::size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) valid = false;
                code = code << 6 | (next & 0x3F);
            }
        }
        if (!valid) {
            units.push_back(0xFFFD);
            // Only the lead byte is skipped, so that a good character after a broken sequence
            // survives: 0xC3 0x41 gives U+FFFD and "A".
            i += 1;
            continue;
        }
        if (code >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and whose lower
            // ten give 0xDE00.
            code -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
        i += length;
    }
    return units;
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Byte by byte, so the address needs no alignment and the order does not depend on the host.
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    // Widened before the shift: a promoted int could not hold a top byte of 0x80 or more moved up
    // by 24.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// What a handler made of a control. `returned` is the byte count for the caller; `error` reaches
// the caller only when `ok` is false.
struct Answer {
    bool ok = true;
    std::uint32_t error = ERROR_SUCCESS;
    std::uint32_t returned = 0;
};

Answer RefusedAnswer(std::uint32_t error) {
    return {false, error, 0};
}

// A name record: `header` bytes (the port number for port queries, then the size field), then
// the wide name with its terminator. The size field tells the whole record's size.
Answer NameRecord(std::uint8_t* block, std::uint32_t blockSize, std::uint32_t header,
                  const std::string& name, std::optional<std::uint32_t> reportedSize) {
    const std::uint32_t fixedSize = header + 2;
    if (blockSize < fixedSize) return RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint16_t> wide = Utf16Of(name);
    wide.push_back(0);
    // With a header of 8, the name "abc" takes 8 + 2 * 4 = 16 bytes.
    const auto needed = static_cast<std::uint32_t>(header + 2 * wide.size());
    // The size field is the last four bytes of the header. A reported size from the topology
    // changes only this field, not how much is copied.
    Put32(block + header - 4, reportedSize.value_or(needed));
    // Too short for the whole name: succeed with an empty name and the size field already set, so
    // the caller can ask again with a larger block.
    if (blockSize < needed) {
        Put16(block + header, 0);
        return {true, ERROR_SUCCESS, fixedSize};
    }
    for (std::size_t i = 0; i < wide.size(); ++i) Put16(block + header + 2 * i, wide[i]);
    return {true, ERROR_SUCCESS, needed};
}

// A host controller. The shared pointer keeps the topology alive as long as the device, and the
// index must lie within its controllers.
class UsbControllerDevice final : public NoPassThroughDevice {
  public:
    UsbControllerDevice(std::shared_ptr<const UsbTopology> topology, std::size_t index)
        : topology_(std::move(topology)), index_(index) {}

    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        const UsbControllerFacts& controller = topology_->controllers[index_];
        Answer answer = RefusedAnswer(ERROR_INVALID_FUNCTION);
        auto* bytes = static_cast<std::uint8_t*>(block);
        // A null block is refused here because NameRecord would write to it if blockSize were
        // large enough; other codes still fail as unknown.
        if (bytes == nullptr && (controlCode == IOCTL_GET_HCD_DRIVERKEY_NAME ||
                                 controlCode == IOCTL_USB_GET_ROOT_HUB_NAME)) {
            answer = RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
        } else if (controlCode == IOCTL_GET_HCD_DRIVERKEY_NAME) {
            answer = NameRecord(bytes, blockSize, kUsbControllerNameHeader, controller.driverKey,
                                controller.driverKeySize);
        } else if (controlCode == IOCTL_USB_GET_ROOT_HUB_NAME) {
            answer = controller.rootHubName.empty()
                         ? RefusedAnswer(ERROR_INVALID_FUNCTION)
                         : NameRecord(bytes, blockSize, kUsbControllerNameHeader,
                                      controller.rootHubName, controller.rootHubNameSize);
        }
        // Set on failure too, where it is 0; `error` keeps its old value on success.
        if (bytesReturned != nullptr) *bytesReturned = answer.returned;
        if (!answer.ok) error = answer.error;
        return answer.ok;
    }

  private:
    std::shared_ptr<const UsbTopology> topology_;
    std::size_t index_;
};

class UsbHubDevice final : public NoPassThroughDevice {
  public:
    UsbHubDevice(std::shared_ptr<const UsbTopology> topology, std::size_t index)
        : topology_(std::move(topology)), index_(index) {}

    bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                        std::uint32_t* bytesReturned, std::uint32_t& error) override {
        auto* bytes = static_cast<std::uint8_t*>(block);
        // A null block becomes an empty one, so the size check at the head of each handler refuses
        // it before any byte is read.
        if (bytes == nullptr) blockSize = 0;
        Answer answer;
        switch (controlCode) {
            case IOCTL_USB_GET_NODE_INFORMATION:
                answer = NodeInformation(bytes, blockSize);
                break;
            case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
                answer = ConnectionInformation(bytes, blockSize);
                break;
            case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME:
                answer = PortName(bytes, blockSize, true);
                break;
            case IOCTL_USB_GET_NODE_CONNECTION_NAME:
                answer = PortName(bytes, blockSize, false);
                break;
            case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
                answer = Descriptor(bytes, blockSize);
                break;
            default:
                answer = RefusedAnswer(ERROR_INVALID_FUNCTION);
                break;
        }
        if (bytesReturned != nullptr) *bytesReturned = answer.returned;
        if (!answer.ok) error = answer.error;
        return answer.ok;
    }

  private:
    const UsbHubFacts& Hub() const { return topology_->hubs[index_]; }

    // The port a block's first four bytes name; null for a number the hub does not have.
    const UsbPortFacts* Port(const std::uint8_t* block) const {
        // Ports count from 1, so port 1 is ports[0]. The number is read from the block, so callers
        // check its size first.
        const std::uint32_t number = Get32(block);
        if (number == 0 || number > Hub().ports.size()) return nullptr;
        return &Hub().ports[number - 1];
    }

    Answer NodeInformation(std::uint8_t* block, std::uint32_t blockSize) const {
        if (blockSize < sizeof(USB_NODE_INFORMATION))
            return RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
        const UsbHubFacts& hub = Hub();
        USB_NODE_INFORMATION info{};
        info.NodeType = UsbHub;
        USB_HUB_DESCRIPTOR& descriptor = info.HubInformation.HubDescriptor;
        descriptor.bDescriptorLength = hub.superSpeed ? 12 : 9;
        descriptor.bDescriptorType =
            hub.superSpeed ? USB_30_HUB_DESCRIPTOR_TYPE : USB_HUB_DESCRIPTOR_TYPE;
        // The field is one byte: without the limit, 256 ports would read as 0.
        descriptor.bNumberOfPorts =
            static_cast<std::uint8_t>(std::min<std::size_t>(hub.ports.size(), 255));
        descriptor.wHubCharacteristics = hub.characteristics;
        descriptor.bPowerOnToPowerGood = 50;  // 100 ms in 2 ms units
        descriptor.bHubControlCurrent = 100;
        info.HubInformation.HubIsBusPowered = hub.busPowered ? 1 : 0;
        std::memcpy(block, &info, sizeof info);
        return {true, ERROR_SUCCESS, sizeof info};
    }

    Answer ConnectionInformation(std::uint8_t* block, std::uint32_t blockSize) const {
        constexpr std::uint32_t kHeader = sizeof(USB_NODE_CONNECTION_INFORMATION);
        if (blockSize < kHeader) return RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
        const UsbPortFacts* port = Port(block);
        if (port == nullptr) return RefusedAnswer(ERROR_INVALID_PARAMETER);
        if (port->connectionInformationFails) return RefusedAnswer(ERROR_GEN_FAILURE);

        USB_NODE_CONNECTION_INFORMATION info{};
        // Taken from the block before the answer overwrites it.
        info.ConnectionIndex = Get32(block);
        info.ConnectionStatus = port->status;
        std::vector<std::array<std::uint8_t, 7>> pipes;
        // An empty port reports only its number and status; the rest stays 0.
        if (port->status != NoDeviceConnected) {
            std::memcpy(&info.DeviceDescriptor, port->deviceDescriptor.data(), 18);
            info.CurrentConfigurationValue = port->configurationValue;
            info.LowSpeed = port->speed == UsbSpeed::Low ? 1 : 0;
            info.DeviceIsHub = port->isHub ? 1 : 0;
            info.DeviceAddress = port->address;
            // A given pipe list wins, even an empty one. Otherwise the pipes come from the
            // configuration descriptor, and a device not yet configured has none.
            if (port->pipes)
                pipes = *port->pipes;
            else if (port->configurationValue != 0)
                pipes = UsbEndpointsOf(port->configurationDescriptor);
            // Counts all pipes, also those that do not fit below, so the caller can tell how large
            // a block to bring.
            info.NumberOfOpenPipes = static_cast<std::uint32_t>(pipes.size());
        }
        std::memcpy(block, &info, kHeader);
        // Whole records only: room for two and a half gives two. The subtraction cannot wrap, as
        // blockSize was checked against kHeader.
        const std::size_t fit =
            std::min<std::size_t>(pipes.size(), (blockSize - kHeader) / sizeof(USB_PIPE_INFO));
        for (std::size_t i = 0; i < fit; ++i) {
            std::uint8_t* at = block + kHeader + i * sizeof(USB_PIPE_INFO);
            std::memcpy(at, pipes[i].data(), 7);
            Put32(at + 7, 0);
        }
        return {true, ERROR_SUCCESS,
                static_cast<std::uint32_t>(kHeader + fit * sizeof(USB_PIPE_INFO))};
    }

    Answer PortName(std::uint8_t* block, std::uint32_t blockSize, bool driverKey) const {
        if (blockSize < kUsbPortNameHeader + 2) return RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
        const UsbPortFacts* port = Port(block);
        if (port == nullptr) return RefusedAnswer(ERROR_INVALID_PARAMETER);
        if (driverKey) {
            // Only a device object has a driver key.
            if (port->status == NoDeviceConnected || port->driverKey.empty())
                return RefusedAnswer(ERROR_INVALID_PARAMETER);
            return NameRecord(block, blockSize, kUsbPortNameHeader, port->driverKey,
                              port->driverKeySize);
        }
        // A port without a hub answers with an empty name and succeeds, while a missing driver key
        // above is a failure.
        const bool hub = port->status != NoDeviceConnected && port->isHub;
        return NameRecord(block, blockSize, kUsbPortNameHeader, hub ? port->hubName : "",
                          hub ? port->hubNameSize : std::nullopt);
    }

    Answer Descriptor(std::uint8_t* block, std::uint32_t blockSize) const {
        constexpr std::uint32_t kHeader = sizeof(USB_DESCRIPTOR_REQUEST);
        if (blockSize < kHeader) return RefusedAnswer(ERROR_INSUFFICIENT_BUFFER);
        const UsbPortFacts* port = Port(block);
        if (port == nullptr) return RefusedAnswer(ERROR_INVALID_PARAMETER);
        // Stricter than the other port queries: a status other than DeviceConnected fails, even
        // one that says more than an empty port.
        if (port->status != DeviceConnected) return RefusedAnswer(ERROR_GEN_FAILURE);
        // The value, index and length words of the USB setup packet; for strings the index word is
        // the language. The value holds type and index: 0x0302 asks for string 2.
        const std::uint16_t value = Get16(block + 6);
        const std::uint16_t language = Get16(block + 8);
        const std::uint16_t length = Get16(block + 10);
        const auto type = static_cast<std::uint8_t>(value >> 8);
        const auto index = static_cast<std::uint8_t>(value);

        const std::uint8_t* source = nullptr;
        std::size_t available = 0;
        if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
            source = port->deviceDescriptor.data();
            available = port->deviceDescriptor.size();
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0 &&
                   !port->configurationDescriptor.empty()) {
            source = port->configurationDescriptor.data();
            available = port->configurationDescriptor.size();
        } else if (type == USB_STRING_DESCRIPTOR_TYPE) {
            for (const UsbStringFacts& string : port->strings) {
                // String 0 is the list of languages, so it matches whatever language is asked for.
                if (string.index == index && (index == 0 || string.language == language)) {
                    source = string.descriptor.data();
                    available = string.descriptor.size();
                    break;
                }
            }
        }
        // A request the device does not know stalls.
        if (source == nullptr) return RefusedAnswer(ERROR_GEN_FAILURE);
        // The shortest of three limits: an 18-byte descriptor asked for with length 255 into a
        // block with 9 bytes after the header moves 9. A short transfer is a success, even one of
        // 0 bytes.
        const std::size_t moved = std::min<std::size_t>({available, length, blockSize - kHeader});
        std::memcpy(block + kHeader, source, moved);
        return {true, ERROR_SUCCESS, static_cast<std::uint32_t>(kHeader + moved)};
    }

    std::shared_ptr<const UsbTopology> topology_;
    std::size_t index_;
};

}  // namespace

bool IsUsbDeviceName(const std::string& path) {
    const std::string_view name = ObjectName(path);
    return ControllerNumberOf(name) >= 0 || EndsWithHubClass(name);
}

std::unique_ptr<Device> OpenUsbDevice(std::shared_ptr<const UsbTopology> topology,
                                      const std::string& path, std::uint32_t& error) {
    // Set up front for each failing return; it also stays set when a device is returned, so go by
    // the pointer.
    error = ERROR_FILE_NOT_FOUND;
    if (!topology) return nullptr;
    const std::string name(ObjectName(path));
    if (const int number = ControllerNumberOf(name); number >= 0) {
        for (std::size_t i = 0; i < topology->controllers.size(); ++i) {
            const UsbControllerFacts& controller = topology->controllers[i];
            // The first controller with the number decides: if it does not open, no later one is
            // tried.
            if (controller.number != number) continue;
            if (!controller.opens) return nullptr;
            return std::make_unique<UsbControllerDevice>(topology, i);
        }
        return nullptr;
    }
    if (name.empty()) return nullptr;
    const std::string lower = Lower(name);
    for (std::size_t i = 0; i < topology->hubs.size(); ++i) {
        const UsbHubFacts& hub = topology->hubs[i];
        if (Lower(hub.name) != lower) continue;
        if (!hub.opens) return nullptr;
        return std::make_unique<UsbHubDevice>(topology, i);
    }
    return nullptr;
}

// "USB\ROOT_HUB30\4&1" becomes "USB#ROOT_HUB30#4&1#" followed by the hub class. The case is kept,
// as OpenUsbDevice compares without it.
std::string UsbHubNameOf(const std::string& instanceId) {
    std::string name = instanceId;
    std::replace(name.begin(), name.end(), '\\', '#');
    std::replace(name.begin(), name.end(), '/', '#');
    return name + "#" + kUsbHubInterfaceGuid;
}

std::vector<std::uint8_t> UsbStringDescriptorOf(const std::string& utf8) {
    std::vector<std::uint16_t> wide = Utf16Of(utf8);
    // The length is stored in one byte: 126 units take 2 + 252 = 254, while 127 would take 256 and
    // wrap to 0.
    if (wide.size() > 126) wide.resize(126);
    std::vector<std::uint8_t> descriptor(2 + 2 * wide.size());
    descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
    descriptor[1] = USB_STRING_DESCRIPTOR_TYPE;
    for (std::size_t i = 0; i < wide.size(); ++i) Put16(&descriptor[2 + 2 * i], wide[i]);
    return descriptor;
}

// Same layout as a string descriptor, with language ids for units: 0x0409 alone gives the bytes 4,
// 3, 9, 4. An empty list gives just the two header bytes.
std::vector<std::uint8_t> UsbLanguageListOf(const std::vector<std::uint16_t>& languages) {
    const std::size_t count = std::min<std::size_t>(languages.size(), 126);
    std::vector<std::uint8_t> descriptor(2 + 2 * count);
    descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
    descriptor[1] = USB_STRING_DESCRIPTOR_TYPE;
    for (std::size_t i = 0; i < count; ++i) Put16(&descriptor[2 + 2 * i], languages[i]);
    return descriptor;
}

// Walks the descriptors one after another by their length bytes and collects the endpoints of each
// interface's alternate setting 0, the one in force after configuration.
std::vector<std::array<std::uint8_t, 7>> UsbEndpointsOf(
    const std::vector<std::uint8_t>& configuration) {
    std::vector<std::array<std::uint8_t, 7>> endpoints;
    bool alternateZero = true;
    for (std::size_t at = 0; at + 2 <= configuration.size();) {
        const std::uint8_t length = configuration[at];
        // A length of 0 would keep the walk in place for ever, and one past the end would read
        // outside; what was found so far is kept.
        if (length < 2 || at + length > configuration.size()) break;
        const std::uint8_t type = configuration[at + 1];
        // Byte 3 is the alternate setting. The flag holds for the endpoints that follow, until the
        // next interface descriptor.
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 4)
            alternateZero = configuration[at + 3] == 0;
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7 && alternateZero) {
            std::array<std::uint8_t, 7> endpoint{};
            // Longer endpoint descriptors are cut to their first 7 bytes, the standard part.
            std::copy_n(configuration.begin() + static_cast<std::ptrdiff_t>(at), 7,
                        endpoint.begin());
            endpoints.push_back(endpoint);
        }
        at += length;
    }
    return endpoints;
}

// The 18 bytes of the USB device descriptor, words low byte first: bcdUsb 0x0210 is stored as 0x10
// 0x02.
std::array<std::uint8_t, 18> UsbDeviceDescriptorOf(const UsbDeviceDescriptorFields& f) {
    std::array<std::uint8_t, 18> d{};
    d[0] = 18;
    d[1] = USB_DEVICE_DESCRIPTOR_TYPE;
    Put16(&d[2], f.bcdUsb);
    d[4] = f.deviceClass;
    d[5] = f.deviceSubClass;
    d[6] = f.deviceProtocol;
    d[7] = f.maxPacketSize0;
    Put16(&d[8], f.vendorId);
    Put16(&d[10], f.productId);
    Put16(&d[12], f.bcdDevice);
    d[14] = f.manufacturerIndex;
    d[15] = f.productIndex;
    d[16] = f.serialIndex;
    d[17] = f.configurations;
    return d;
}

}  // namespace platform
