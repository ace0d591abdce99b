/*
 * Fills NodeDraft records with the device properties of storage hardware. The Describe functions
 * set class, driver, location and numbers as far as each kind of node has them; the Set...Ids
 * functions set only hardware and compatible ids, so a disk node takes one call of each sort. The
 * id fields are used as given: padding them is up to the caller.
 */
#include "platform/storage_nodes.h"

namespace platform {

void DescribePciFunction(NodeDraft& node, unsigned long bus, unsigned long slot,
                         unsigned long function, unsigned long objectNumber) {
    node.Text(CM_DRP_LOCATION_INFORMATION, "PCI bus " + std::to_string(bus) + ", device " +
                                               std::to_string(slot) + ", function " +
                                               std::to_string(function));
    // Slot in the high 16 bits, function in the low: slot 31, function 2 gives 0x001F0002.
    node.Number(CM_DRP_ADDRESS, static_cast<std::uint32_t>(slot << 16 | function));
    node.Number(CM_DRP_BUSNUMBER, static_cast<std::uint32_t>(bus));
    node.Number(CM_DRP_LEGACYBUSTYPE, kLegacyBusPci);
    node.properties[CM_DRP_BUSTYPEGUID] = GuidProperty(kPciBusTypeGuid);
    node.Text(CM_DRP_ENUMERATOR_NAME, "PCI");
    // At least four digits: 7 becomes "NTPNP_PCI0007", and numbers above 9999 keep all their
    // digits.
    node.Text(CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME,
              deviceid::Format("\\Device\\NTPNP_PCI%04lu", objectNumber));
    node.Number(CM_DRP_CAPABILITIES, 0);
    node.Number(CM_DRP_CONFIGFLAGS, 0);
}

void DescribeIdeChannel(NodeDraft& node, unsigned channel, const std::string& description) {
    node.Class("HDC", kControllerClassGuid);
    // A given description replaces only this text; location and address still come from the
    // channel number.
    node.Describe("atapi",
                  description.empty() ? "ATA Channel " + std::to_string(channel) : description,
                  "(Standard IDE ATA/ATAPI controllers)");
    node.Texts(CM_DRP_HARDWAREID, {"Internal_IDE_Channel"});
    node.Texts(CM_DRP_COMPATIBLEIDS, {"Internal_IDE_Channel"});
    node.Text(CM_DRP_LOCATION_INFORMATION, "Channel " + std::to_string(channel));
    node.Number(CM_DRP_UI_NUMBER, 0);
    node.Number(CM_DRP_ADDRESS, channel);
    node.Number(CM_DRP_BUSNUMBER, 0);
    node.Number(CM_DRP_CAPABILITIES, 0);
    node.Number(CM_DRP_CONFIGFLAGS, 0);
    node.Text(CM_DRP_ENUMERATOR_NAME, "PCIIDE");
}

void DescribeDiskNode(NodeDraft& node, const std::string& enumerator, std::uint32_t uiNumber,
                      std::uint32_t address) {
    node.Class("DiskDrive", kDiskDriveClassGuid);
    node.Describe("disk", "Disk drive", "(Standard disk drives)");
    node.Number(CM_DRP_CONFIGFLAGS, 0);
    node.Number(CM_DRP_UI_NUMBER, uiNumber);
    node.Number(CM_DRP_ADDRESS, address);
    node.Number(CM_DRP_BUSNUMBER, 0);
    node.Text(CM_DRP_ENUMERATOR_NAME, enumerator);
    // The comparison is exact, so "usbstor" in lower case would get the value of the other buses.
    node.Number(CM_DRP_CAPABILITIES, enumerator == "USBSTOR" ? 0x94 : 0xB0);
}

void SetIdeDiskIds(NodeDraft& node, const std::string& model40, const std::string& firmware8) {
    // From the most specific id to the most general, the order in which Windows ranks hardware
    // ids. The fields are joined without separators, so their fixed widths alone keep them apart.
    node.Texts(CM_DRP_HARDWAREID, {"IDE\\Disk" + model40 + firmware8, "IDE\\" + model40 + firmware8,
                                   "IDE\\Disk" + model40, model40 + firmware8, "GenDisk"});
    node.Texts(CM_DRP_COMPATIBLEIDS, {"GenDisk"});
}

void SetScsiDiskIds(NodeDraft& node, const std::string& vendor8, const std::string& product16,
                    const std::string& revision4) {
    // Only the first character of the revision goes into the shorter id: "1.00" gives "1".
    node.Texts(CM_DRP_HARDWAREID,
               {"SCSI\\Disk" + vendor8 + product16 + revision4, "SCSI\\Disk" + vendor8 + product16,
                "SCSI\\Disk" + vendor8, vendor8 + product16 + revision4.substr(0, 1), "GenDisk"});
    node.Texts(CM_DRP_COMPATIBLEIDS, {"SCSI\\Disk", "SCSI\\RAW"});
}

void SetUsbStorageDiskIds(NodeDraft& node, const std::string& vendor8, const std::string& product16,
                          const std::string& revision4) {
    // Besides the forms of the SCSI list, the one with the short revision also appears with the
    // USBSTOR prefix, and so does GenDisk.
    node.Texts(
        CM_DRP_HARDWAREID,
        {"USBSTOR\\Disk" + vendor8 + product16 + revision4, "USBSTOR\\Disk" + vendor8 + product16,
         "USBSTOR\\Disk" + vendor8, "USBSTOR\\" + vendor8 + product16 + revision4.substr(0, 1),
         vendor8 + product16 + revision4.substr(0, 1), "USBSTOR\\GenDisk", "GenDisk"});
    node.Texts(CM_DRP_COMPATIBLEIDS, {"USBSTOR\\Disk", "USBSTOR\\RAW", "GenDisk"});
}

// The lun is fixed at 0; channel 1, target 0 gives "Channel 1, Target 0, Lun 0".
std::string IdeDiskLocation(unsigned channel, unsigned target) {
    return "Channel " + std::to_string(channel) + ", Target " + std::to_string(target) + ", Lun 0";
}

}  // namespace platform
