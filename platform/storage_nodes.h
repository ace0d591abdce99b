// The storage nodes of a device tree as the system describes them: the PCI functions of the
// controllers, IDE channels and the disk nodes of the IDE, SCSI and USB-storage bus drivers. Both
// tree backends make these nodes, and the drive scan reads them alike from either.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device_tree.h"

namespace platform {

// A PCI function (a storage or USB controller) besides its ids: where it sits, its bus type,
// enumerator and numbers, and its object name "\Device\NTPNP_PCInnnn".
void DescribePciFunction(NodeDraft& node, unsigned long bus, unsigned long slot,
                         unsigned long function, unsigned long objectNumber);

// An IDE channel: its class, driver, description ("ATA Channel n" unless told otherwise), ids,
// location and numbers.
void DescribeIdeChannel(NodeDraft& node, unsigned channel, const std::string& description = {});

// What every disk node has, whichever bus driver ("IDE", "SCSI", "USBSTOR") enumerates it.
void DescribeDiskNode(NodeDraft& node, const std::string& enumerator, std::uint32_t uiNumber,
                      std::uint32_t address);

// Hardware and compatible ids of a disk, from its id fields padded as its bus driver pads them
// (deviceid::Pad): the model to 40 and the firmware to 8 characters, the inquiry's vendor to 8,
// product to 16 and revision to 4.
void SetIdeDiskIds(NodeDraft& node, const std::string& model40, const std::string& firmware8);
void SetScsiDiskIds(NodeDraft& node, const std::string& vendor8, const std::string& product16,
                    const std::string& revision4);
void SetUsbStorageDiskIds(NodeDraft& node, const std::string& vendor8, const std::string& product16,
                          const std::string& revision4);

// "Channel c, Target t, Lun 0": where an IDE disk sits.
std::string IdeDiskLocation(unsigned channel, unsigned target);

}  // namespace platform
