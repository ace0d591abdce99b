// The device-tree records of the discovery: one labelled property of a devnode, one devnode with
// its 25 properties and its children, and the I/O and memory ranges of a devnode's resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disklib/discovery/discovery_text.h"

// One labelled property: `label` ends in ": ".
struct _DEVICE_PROPERTIES {
    std::string label;
    std::string value;
    std::uint8_t isValid = 0;  // 1 when the value was read
};

// The 25 properties of a node, by their index in `_DEVICE_NODE::properties`.
enum DevicePropertyIndex : int {
    kPropInstanceId = 0,
    kPropStatus = 1,
    kPropProblem = 2,
    kPropService = 3,
    kPropCapabilities = 4,
    kPropConfigFlags = 5,
    kPropManufacturer = 6,
    kPropClass = 7,
    kPropHardwareIds = 8,
    kPropCompatibleIds = 9,
    kPropClassGuid = 10,
    kPropLocation = 11,
    kPropBusNumber = 12,
    kPropEnumerator = 13,
    kPropDescription = 14,
    kPropFriendlyName = 15,
    kPropDriver = 16,
    kPropPhysicalObjectName = 17,
    kPropUiNumber = 18,
    kPropUpperFilters = 19,
    kPropLowerFilters = 20,
    kPropBusTypeGuid = 21,
    kPropLegacyBusType = 22,
    kPropDeviceType = 23,
    kPropAddress = 24,
};
inline constexpr int kDevicePropertyCount = 25;

// One devnode. `parent` is valid while the tree stays where the walk built it: the walk links
// every node to its parent once the tree is complete, and a copy of a node keeps the links of
// the node it was copied from.
struct _DEVICE_NODE {
    std::uint32_t devInst = 0;
    std::uint32_t parentDevInst = 0;  // 0 for the root
    _DEVICE_NODE* parent = nullptr;   // none for the root
    std::string nodeName;
    std::vector<_DEVICE_PROPERTIES> properties;  // 25, in the order of DevicePropertyIndex
    std::vector<_DEVICE_NODE> children;          // in the configuration manager's child order
    int imageIndex = -1;
};

// The node's property at `index`; an unread, empty one where the node holds fewer.
inline const _DEVICE_PROPERTIES& PropertyOf(const _DEVICE_NODE& node, int index) {
    static const _DEVICE_PROPERTIES missing;
    return static_cast<std::size_t>(index) < node.properties.size() ? node.properties[index]
                                                                    : missing;
}

inline std::int32_t NumberOf(const _DEVICE_PROPERTIES& property) {
    return static_cast<std::int32_t>(discoverytext::PropertyNumber(property.value));
}

// What one devnode's allocated resources hold: up to 8 command ranges, the control range that
// follows each, and one memory window.
struct PortRange {
    std::int64_t base = 0;
    std::int64_t end = 0;
};

struct PortRanges {
    static constexpr std::uint32_t kMaximumRanges = 8;
    std::uint32_t commandRangeCount = 0;
    PortRange commandRanges[kMaximumRanges];
    PortRange controlRanges[kMaximumRanges];  // control range i belongs to command range i
    PortRange memoryWindow;
};

// The device-installation class image list; only its size field is ever read.
struct SP_CLASSIMAGELIST_DATA {
    std::uint32_t cbSize = 0;  // 12, as on 32-bit Windows, once fetched
    std::uintptr_t ImageList = 0;
    std::uint32_t Reserved = 0;
};
