// The legacy IDE channel of a disk: command and control port bases and whether the disk is the
// channel's master, read from the resources of its parent or grandparent, else from the fixed
// ports of a bare PCI IDE channel.
#include <iterator>

#include "disklib/discovery/discovery_text.h"
#include "disklib/discovery/disk_enumerator.h"

namespace {

// The fixed ports of the two compatibility-mode channels.
struct BareChannelPorts {
    std::int64_t commandPort;
    std::int64_t controlPort;
    std::uint8_t controlPortLength;
    std::uint8_t isMaster;
};
constexpr BareChannelPorts kBareChannels[] = {
    {0x1F0, 0x3F6, 1, 1},
    {0x170, 0x376, 1, 0},
};

// Channels at or below the primary channel's base are the ones a UI number 0 stands for.
constexpr std::int64_t kPrimaryCommandPort = 0x1F0;

// The nearest node, from `node` upwards, whose UI number was read; null when none.
const _DEVICE_NODE* NearestWithUiNumber(const _DEVICE_NODE* node) {
    for (; node != nullptr; node = node->parent)
        if (PropertyOf(*node, kPropUiNumber).isValid == 1) return node;
    return nullptr;
}

void TakeMemoryWindow(_HARD_DRIVE& drive, const PortRanges& ranges) {
    if (ranges.memoryWindow.base == 0) return;
    drive.memoryWindowFound = 1;
    drive.memoryWindowBase = ranges.memoryWindow.base;
    drive.memoryWindowLength = ranges.memoryWindow.end - ranges.memoryWindow.base + 1;
}

void TakePorts(_HARD_DRIVE& drive, const PortRanges& ranges, std::uint32_t index) {
    const PortRange& control = ranges.controlRanges[index];
    drive.legacyPortsFound = 1;
    drive.commandPort = ranges.commandRanges[index].base;
    drive.controlPort = control.base;
    drive.controlPortLength = static_cast<std::uint8_t>(control.end - control.base + 1);
}

void TakeMasterFromChild(_HARD_DRIVE& drive) {
    if (drive.childUiNumberValid == 1) drive.isMaster = drive.childUiNumber == 0 ? 1 : 0;
}

}  // namespace

void DiskEnumerator::DetectLegacyChannel(_HARD_DRIVE& drive, const _DEVICE_NODE& parentNode) {
    const std::string& parentDescription = PropertyOf(parentNode, kPropDescription).value;

    // The node that carries the channel's UI number: the parent, else its nearest ancestor.
    drive.channelKnown = 0;
    const _DEVICE_NODE* numbered = PropertyOf(parentNode, kPropUiNumber).isValid == 1
                                       ? &parentNode
                                       : NearestWithUiNumber(parentNode.parent);
    if (numbered != nullptr) {
        drive.channelKnown = 1;
        drive.channelUiNumber =
            static_cast<std::uint8_t>(NumberOf(PropertyOf(*numbered, kPropUiNumber)));
        drive.controllerService = PropertyOf(*numbered, kPropService).value;
        drive.controllerDescription = parentDescription;
    }

    if (drive.childEnumerator == "SCSI") drive.channel = drive.scsiAddress.PathId;

    drive.commandPort = 0;
    PortRanges ranges;
    if (ReadPortRanges(parentNode.devInst, platform::ALLOC_LOG_CONF, ranges)) {
        drive.controllerService = PropertyOf(parentNode, kPropService).value;
        drive.controllerDescription = parentDescription;
        TakeMemoryWindow(drive, ranges);
        if (ranges.commandRangeCount == 1) {
            TakePorts(drive, ranges, 0);
            TakeMasterFromChild(drive);
        } else if (drive.channel < ranges.commandRangeCount) {
            TakePorts(drive, ranges, drive.channel);
            TakeMasterFromChild(drive);
        }
    }

    if (drive.commandPort == 0) {
        const _DEVICE_NODE* grandparent = parentNode.parent;
        if (ReadPortRanges(parentNode.parentDevInst, platform::ALLOC_LOG_CONF, ranges)) {
            if (grandparent != nullptr)
                drive.controllerService = PropertyOf(*grandparent, kPropService).value;
            drive.controllerDescription = parentDescription;
            TakeMemoryWindow(drive, ranges);
            if (ranges.commandRangeCount == 1) {
                TakePorts(drive, ranges, 0);
                // One range shared by two channels: the channel's own UI number tells.
                if (grandparent != nullptr && grandparent->children.size() == 2 &&
                    drive.childUiNumberValid == 1)
                    drive.isMaster = drive.parentUiNumber == 0 ? 1 : 0;
            } else if (drive.channel < ranges.commandRangeCount) {
                TakePorts(drive, ranges, drive.channel);
                TakeMasterFromChild(drive);
            }
        } else if (drive.channelKnown == 1 && drive.channelUiNumber == 0 &&
                   discoverytext::Contains(drive.parentInstanceId, "PCIIDE\\IDECHANNEL")) {
            drive.controllerService = "atapi";
            drive.controllerDescription = parentDescription;
            if (drive.channel < std::size(kBareChannels)) {
                const BareChannelPorts& ports = kBareChannels[drive.channel];
                drive.legacyPortsFound = 1;
                drive.commandPort = ports.commandPort;
                drive.controlPort = ports.controlPort;
                drive.controlPortLength = ports.controlPortLength;
                drive.isMaster = ports.isMaster;
            }
        }
    }

    if (drive.commandPort > 0 && drive.commandPort <= kPrimaryCommandPort) {
        drive.channelKnown = 1;
        drive.channelUiNumber = 0;
    }
}
