// The walk of the device tree: a copy of every devnode with its 25 labelled properties, and the
// probe of every disk devnode once its parent's whole subtree has been read.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "disklib/discovery/discovery_text.h"
#include "disklib/discovery/disk_enumerator.h"
#include "platform/os_facts.h"

namespace {

using platform::CONFIGRET;
using platform::CR_SUCCESS;
using platform::DEVINST;

constexpr std::uint32_t kInstanceIdBytes = 460;
constexpr std::uint32_t kNodeNameBytes = 460;
constexpr std::uint32_t kPropertyBytes = 1024;
// The text of a GUID is 36 characters; two braces and the closing zero make 39.
constexpr std::uint32_t kClassGuidBytes = 39;
// I/O and memory descriptors are read with one layout; at most this much of a descriptor.
constexpr std::uint32_t kResourceDataBytes = 68;

// These texts stand as the property's value, with isValid 0, when the call fails.
constexpr const char* kFailedInstanceId = "Fail to retrieve Device ID";
constexpr const char* kFailedStatus = "Fail to retrieve Device Status";
constexpr const char* kFailedProblem = "Fail to retrieve Device Problem";

// Props 3 to 24: their labels and registry property codes.
struct RegistryPropertyRow {
    const char* label;
    std::uint32_t code;
};
// Row i becomes property i + 3, so the order must follow DevicePropertyIndex: "Class: " is row 4
// and lands at kPropClass, 7.
constexpr RegistryPropertyRow kRegistryProperties[] = {
    {"Service: ", platform::CM_DRP_SERVICE},
    {"Capabilities: ", platform::CM_DRP_CAPABILITIES},
    {"Config Flags: ", platform::CM_DRP_CONFIGFLAGS},
    {"Manufacturer: ", platform::CM_DRP_MFG},
    {"Class: ", platform::CM_DRP_CLASS},
    {"Hardware IDs: ", platform::CM_DRP_HARDWAREID},
    {"Compatible IDs: ", platform::CM_DRP_COMPATIBLEIDS},
    {"Class Guid: ", platform::CM_DRP_CLASSGUID},
    {"Location: ", platform::CM_DRP_LOCATION_INFORMATION},
    {"Bus number: ", platform::CM_DRP_BUSNUMBER},
    {"Enumerator name: ", platform::CM_DRP_ENUMERATOR_NAME},
    {"Description: ", platform::CM_DRP_DEVICEDESC},
    {"Friendly name: ", platform::CM_DRP_FRIENDLYNAME},
    {"Driver: ", platform::CM_DRP_DRIVER},
    {"Physical Object Name: ", platform::CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME},
    {"UI number: ", platform::CM_DRP_UI_NUMBER},
    {"Upper filters: ", platform::CM_DRP_UPPERFILTERS},
    {"Lower filters: ", platform::CM_DRP_LOWERFILTERS},
    {"Bustype GUID: ", platform::CM_DRP_BUSTYPEGUID},
    {"Legacy bus type: ", platform::CM_DRP_LEGACYBUSTYPE},
    {"Device type: ", platform::CM_DRP_DEVTYPE},
    {"Device Address: ", platform::CM_DRP_ADDRESS},
};
// Catches a missing or extra row, but not two rows that changed places.
static_assert(std::size(kRegistryProperties) == kDevicePropertyCount - 3);

// Eight digits with leading zeros: 10 becomes "0x0000000a", which with its closing zero takes 11
// of the 16 bytes.
std::string HexNumberText(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", number);
    return text;
}

// The bytes up to the first zero byte, or all of them.
std::string TextUpToZero(const char* bytes, std::size_t length) {
    const void* zero = std::memchr(bytes, 0, length);
    return std::string(bytes, zero != nullptr ? static_cast<const char*>(zero) - bytes : length);
}

// Every entry of a text list, joined by ",".
std::string JoinedTextList(const char* bytes, std::size_t length) {
    std::string joined;
    std::size_t at = 0;
    // An empty entry ends the list, as does the end of the data. "a\0b\0\0" gives "a" at 0 and "b"
    // at 2, then stops at 4 with "a,b".
    while (at < length && bytes[at] != '\0') {
        const std::string entry = TextUpToZero(bytes + at, length - at);
        if (!joined.empty()) joined += ',';
        joined += entry;
        at += entry.size() + 1;
    }
    return joined;
}

// Props 0 to 2, which every node has whatever its class.
void AppendIdAndStatus(DEVINST devInst, platform::HMACHINE machine,
                       std::vector<_DEVICE_PROPERTIES>& properties) {
    char id[kInstanceIdBytes] = {};
    if (platform::CM_Get_Device_ID(devInst, id, sizeof id, machine) == CR_SUCCESS)
        properties.push_back({"Device Instance: ", TextUpToZero(id, sizeof id), 1});
    else
        properties.push_back({"Device Instance: ", kFailedInstanceId, 0});

    std::uint32_t status = 0;
    std::uint32_t problem = 0;
    // One call yields both values, so they succeed or fail together. Either branch appends two
    // entries, which keeps the later properties at their indexes.
    if (platform::CM_Get_DevNode_Status(&status, &problem, devInst, machine) == CR_SUCCESS) {
        properties.push_back({"Status: ", HexNumberText(status), 1});
        properties.push_back({"Problem: ", HexNumberText(problem), 1});
    } else {
        properties.push_back({"Status: ", kFailedStatus, 0});
        properties.push_back({"Problem: ", kFailedProblem, 0});
    }
}

// Re-links every node below `node` to its parent, now that no vector of the tree grows again.
void LinkParents(_DEVICE_NODE& node) {
    // A node's address changes when the vector holding it grows, so the links set during the walk
    // can be stale by the end. They hold from here on only while no vector of the tree is changed.
    for (_DEVICE_NODE& child : node.children) {
        child.parent = &node;
        LinkParents(child);
    }
}

// Needs both the class and the service to match, whatever their letter case. The size check comes
// first because the properties are then read by index.
bool IsProbedDisk(const _DEVICE_NODE& node) {
    if (node.properties.size() < kDevicePropertyCount) return false;
    const std::string nodeClass = discoverytext::TrimUpper(node.properties[kPropClass].value);
    const std::string service = discoverytext::TrimUpper(node.properties[kPropService].value);
    return nodeClass == "DISKDRIVE" && (service == "DISK" || service == "SFFDISK");
}

}  // namespace

// Rebuilds the whole tree: connect, read the root, walk everything below it, sort the drives, link
// the parents, disconnect. The machine handle is a member that the reading methods use, so they
// work only between connecting and disconnecting.
CONFIGRET DiskEnumerator::WalkDeviceTree() {
    ClearDeviceNode(deviceTree);
    deviceTree = _DEVICE_NODE{};

    std::string computerName;
    platform::GetComputerName(computerName);
    computerName = computerName.substr(0, 258);
    std::snprintf(machineName, sizeof machineName, "\\\\%s", computerName.c_str());

    const CONFIGRET connected = platform::CM_Connect_Machine(machineName, &machineHandle);
    // Nothing is connected yet, so there is nothing to release; the caller finds an empty tree.
    if (connected != CR_SUCCESS) return connected;

    DEVINST root = 0;
    platform::CM_Locate_DevNode(&root, "", machineHandle);
    deviceTree.devInst = root;
    deviceTree.parentDevInst = 0;
    deviceTree.parent = nullptr;
    deviceTree.nodeName = computerName;
    ReadProperties(root, deviceTree.properties);

    DEVINST firstChild = 0;
    // A root without children skips the walk and the sorting, but is still linked and
    // disconnected.
    if (platform::CM_Get_Child(&firstChild, root, machineHandle) == CR_SUCCESS) {
        walkInProgress = true;
        try {
            WalkSiblings(root, deviceTree.children, deviceTree, firstChild);
        } catch (...) {
            // The scan fails; the connection and the flag must not outlive it.
            walkInProgress = false;
            platform::CM_Disconnect_Machine(machineHandle);
            machineHandle = 0;
            throw;
        }
        walkInProgress = false;
        // Sorting waits until the walk has ended, when every probe has been made.
        SortDriveList();
    }
    LinkParents(deviceTree);

    const CONFIGRET disconnected = platform::CM_Disconnect_Machine(machineHandle);
    machineHandle = 0;
    // After a completed walk the caller gets the result of disconnecting, not one of the walk
    // itself.
    return disconnected;
}

// Appends `first` and the siblings after it to `nodes`, each with its whole subtree: the loop goes
// along the siblings, the recursion goes down. `nodes` is the children vector of `parentNode`,
// which must stay in place during the call.
void DiskEnumerator::WalkSiblings(DEVINST parentDevInst, std::vector<_DEVICE_NODE>& nodes,
                                  _DEVICE_NODE& parentNode, DEVINST first) {
    DEVINST current = first;
    bool more = true;
    while (more) {
        DEVINST next = 0;
        // The next sibling is fetched before the subtree is walked and its disks are probed, so
        // stepping on doesn't depend on what those do.
        more = platform::CM_Get_Sibling(&next, current, machineHandle) == CR_SUCCESS;

        _DEVICE_NODE node;
        node.devInst = current;
        node.parentDevInst = parentDevInst;
        // Good enough for use during the walk, since the parent's own vector doesn't grow while
        // its subtree is read. LinkParents sets the final link.
        node.parent = &parentNode;
        node.nodeName = GetNodeName(current);
        char classGuid[kClassGuidBytes] = {};
        std::uint32_t length = sizeof classGuid;
        // Whether a class GUID can be read decides how much is read: with one, all properties and
        // the class image; without one, placeholders for the registry properties.
        if (platform::CM_Get_DevNode_Registry_Property(current, platform::CM_DRP_CLASSGUID, nullptr,
                                                       classGuid, &length,
                                                       machineHandle) == CR_SUCCESS) {
            // "{xxxxxxxx-...}" without its braces.
            std::string text = TextUpToZero(classGuid, sizeof classGuid);
            if (!text.empty() && text.back() == '}') text.pop_back();
            if (!text.empty() && text.front() == '{') text.erase(0, 1);
            platform::GUID guid;
            // A text that doesn't parse as a GUID gives -1, the same as no class at all.
            node.imageIndex = platform::UuidFromString(text, &guid)
                                  ? platform::SetupDiGetClassImageIndex(guid)
                                  : -1;
            ReadProperties(current, node.properties);
        } else {
            node.imageIndex = -1;
            ReadBasicProperties(current, node.properties);
        }
        nodes.push_back(std::move(node));
        // Taken after the move into the vector, so that children attach to the stored node. The
        // reference holds until the next push_back here, in the next round; the recursion grows
        // only appended.children.
        _DEVICE_NODE& appended = nodes.back();

        DEVINST firstChild = 0;
        if (platform::CM_Get_Child(&firstChild, current, machineHandle) == CR_SUCCESS)
            WalkSiblings(current, appended.children, appended, firstChild);
        // The children are complete by now, with their own subtrees, so a probe can look at its
        // disk's siblings. The disk is passed as its parent and an index into the children.
        for (std::size_t i = 0; i < appended.children.size(); ++i)
            if (IsProbedDisk(appended.children[i])) ProbeDisk(appended, i);

        current = next;
    }
}

// Empties the texts and lists from the leaves up, but leaves devInst, parent and imageIndex as
// they are. WalkDeviceTree resets those by assigning a new node.
void DiskEnumerator::ClearDeviceNode(_DEVICE_NODE& node) {
    node.nodeName.clear();
    node.properties.clear();
    for (_DEVICE_NODE& child : node.children) ClearDeviceNode(child);
    node.children.clear();
}

// The friendly name wins over the description, and a fixed text stands in when neither can be
// read, so a node isn't left without a name by a failed call.
std::string DiskEnumerator::GetNodeName(DEVINST devInst) {
    for (const std::uint32_t property :
         {platform::CM_DRP_FRIENDLYNAME, platform::CM_DRP_DEVICEDESC}) {
        char name[kNodeNameBytes] = {};
        std::uint32_t length = sizeof name;
        if (platform::CM_Get_DevNode_Registry_Property(devInst, property, nullptr, name, &length,
                                                       machineHandle) == CR_SUCCESS)
            return TextUpToZero(name, sizeof name);
    }
    return "Unknown Device";
}

// Appends 3 + 22 entries without clearing, so `properties` must arrive empty for the indexes to
// fit.
void DiskEnumerator::ReadProperties(DEVINST devInst, std::vector<_DEVICE_PROPERTIES>& properties) {
    AppendIdAndStatus(devInst, machineHandle, properties);
    for (const RegistryPropertyRow& row : kRegistryProperties) {
        _DEVICE_PROPERTIES property{row.label, "", 0};
        ReadRegistryProperty(devInst, row.code, property.value, property.isValid);
        // Appended even when the read failed, since leaving one out would shift every later
        // property.
        properties.push_back(std::move(property));
    }
}

void DiskEnumerator::ReadBasicProperties(DEVINST devInst,
                                         std::vector<_DEVICE_PROPERTIES>& properties) {
    // Only the entries added from here on are marked unread; their id and status texts stay,
    // though they were read.
    const std::size_t first = properties.size();
    AppendIdAndStatus(devInst, machineHandle, properties);
    for (std::size_t i = first; i < properties.size(); ++i) properties[i].isValid = 0;
    for (const RegistryPropertyRow& row : kRegistryProperties)
        properties.push_back({row.label, " ", 0});
}

// Turns one registry property into text by its type. A failed read leaves an empty text and
// isValid 0, so the outputs are set on every path.
void DiskEnumerator::ReadRegistryProperty(DEVINST devInst, std::uint32_t property,
                                          std::string& text, std::uint8_t& isValid) {
    char buffer[kPropertyBytes] = {};
    std::uint32_t type = 0;
    std::uint32_t length = sizeof buffer;
    if (platform::CM_Get_DevNode_Registry_Property(devInst, property, &type, buffer, &length,
                                                   machineHandle) != CR_SUCCESS) {
        text.clear();
        isValid = 0;
        return;
    }
    // A driver's size is trusted only inside the buffer.
    const std::size_t size = length < sizeof buffer ? length : sizeof buffer;
    isValid = 1;
    switch (type) {
        case platform::REG_DWORD: {
            std::uint32_t number = 0;
            // Copied rather than cast, because a char buffer needn't be aligned for a 32-bit
            // number. A stored 2 becomes "0x00000002".
            std::memcpy(&number, buffer, sizeof number);
            text = HexNumberText(number);
            break;
        }
        case platform::REG_MULTI_SZ:
            text = JoinedTextList(buffer, size);
            break;
        default:
            // A text, and raw data such as the bus type GUID, end at their first zero byte.
            text = TextUpToZero(buffer, size);
            break;
    }
}

// Sorts the I/O and memory ranges of a devnode's first configuration of the given kind into
// command ranges, control ranges and a memory window. `ranges` is reset first, so nothing of an
// earlier call remains. True needs at least one command range; a memory window alone gives false,
// though it is filled in.
bool DiskEnumerator::ReadPortRanges(DEVINST devInst, std::uint32_t configurationKind,
                                    PortRanges& ranges) {
    ranges = PortRanges{};
    platform::LOG_CONF configuration = 0;
    if (platform::CM_Get_First_Log_Conf(&configuration, devInst, configurationKind,
                                        machineHandle) != CR_SUCCESS)
        return false;

    // The handle to step on from: the configuration at first, then the descriptor found last.
    std::uintptr_t current = configuration;
    platform::RES_DES descriptor = 0;
    std::uint32_t foundType = 0;
    while (platform::CM_Get_Next_Res_Des(&descriptor, current, platform::ResType_All, &foundType,
                                         machineHandle) == CR_SUCCESS) {
        // The previous descriptor is freed only after the next one was reached from it. The
        // configuration isn't a descriptor and has its own release at the end.
        if (current != configuration) platform::CM_Free_Res_Des_Handle(current);
        current = descriptor;
        // Interrupts and DMA channels have another layout: read as a range, an interrupt would
        // pass for a control range.
        if (foundType != platform::ResType_IO && foundType != platform::ResType_Mem) continue;

        std::uint8_t data[kResourceDataBytes] = {};
        std::uint32_t size = 0;
        // Data too short for the range layout ends the loop, as does a failed read; ranges found
        // before that are kept.
        if (platform::CM_Get_Res_Des_Data_Size(&size, descriptor, machineHandle) != CR_SUCCESS ||
            size < sizeof(platform::RESOURCE_RANGE_DATA))
            break;
        // A descriptor may be longer than the buffer; the range is copied from its start, so the
        // rest isn't needed.
        if (size > sizeof data) size = sizeof data;
        if (platform::CM_Get_Res_Des_Data(descriptor, data, size, machineHandle) != CR_SUCCESS)
            break;
        platform::RESOURCE_RANGE_DATA range;
        std::memcpy(&range, data, sizeof range);
        if (range.end == 0 || range.base == 0) continue;

        // Both ends belong to the range: 0x1F0 to 0x1F7 is 0x1F7 - 0x1F0 + 1 = 8 ports.
        const std::int64_t rangeLength = range.end - range.base + 1;
        // The flag in the data, not foundType, tells I/O from memory here.
        if ((range.flags & platform::kResourceFlagMemory) == 0) {
            if (rangeLength == 8) {
                if (ranges.commandRangeCount < PortRanges::kMaximumRanges) {
                    ranges.commandRanges[ranges.commandRangeCount] = {range.base, range.end};
                    ++ranges.commandRangeCount;
                }
            } else if (rangeLength > 0 && rangeLength <= 4 && ranges.commandRangeCount > 0) {
                // Goes to the command range found last, so the descriptors' order makes the pairs:
                // 0x1F0-0x1F7 followed by 0x3F6-0x3F6, one port, fills index 0 of both arrays.
                // With no command range before it, a control range is ignored.
                ranges.controlRanges[ranges.commandRangeCount - 1] = {range.base, range.end};
            }
        } else if (rangeLength > 0 && rangeLength % 1024 == 0) {
            // Only whole multiples of 1024 bytes count, such as 0xF0000000 to 0xF00003FF. A later
            // match replaces an earlier one.
            ranges.memoryWindow = {range.base, range.end};
        }
    }
    // Every way out of the loop comes here, with the last descriptor still held. If none was
    // found, `current` is still the configuration, which the next call releases.
    if (current != configuration) platform::CM_Free_Res_Des_Handle(current);
    platform::CM_Free_Log_Conf_Handle(configuration);
    return ranges.commandRangeCount > 0;
}
