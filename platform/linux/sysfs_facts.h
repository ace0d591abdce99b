// What sysfs tells about the storage and USB hardware of this machine: the PCI functions and the
// kind of controller each one is, and for every whole disk the facts a storage driver would
// report (bus type, inquiry texts, serial number, SCSI address). Everything is read from a sysfs
// tree given by its root folder, so that tests build a fake one in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linuxhost {

// The bus type a storage driver reports for NVMe disks; the discovery knows no name for it.
inline constexpr std::uint32_t kBusTypeNvme = 17;

// ---- Paths (a path that cannot be looked at is neither there nor a folder)

bool PathExists(const std::filesystem::path& path);
bool IsFolder(const std::filesystem::path& path);
// The path with every link resolved; empty when it cannot be.
std::filesystem::path CanonicalPath(const std::filesystem::path& path);
// A USB device's own folder ("1-2.4", "usb1"), not one of its interfaces' ("1-2.4:1.0").
bool IsUsbDeviceFolder(const std::filesystem::path& folder);

// ---- Reading attributes

// The whole of a file (a table of /proc, a binary attribute); empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);
// The first line of an attribute without its line end; blanks are kept (inquiry texts are
// padded). Empty when the file cannot be read.
std::string ReadAttribute(const std::filesystem::path& file);
// The same with leading and trailing blanks removed.
std::string ReadTrimmedAttribute(const std::filesystem::path& file);
// A number attribute, "0x8086" as hexadecimal, anything else as decimal. False when unreadable.
bool ReadNumberAttribute(const std::filesystem::path& file, unsigned long& value);
// "152d" and the like: the hexadecimal attributes of USB devices have no "0x". 0 when unreadable
// or no such number.
unsigned long ReadHexAttribute(const std::filesystem::path& file);
// The last component of a symbolic link's target ("ahci" for the `driver` link); empty when the
// path is no link.
std::string LinkName(const std::filesystem::path& link);

// Decimal digits only, at least one (a number in a name, "12" of "ata12").
bool AllDigits(std::string_view text);
// Names ordered as a person reads them: runs of digits compare as numbers, so "ata2" comes
// before "ata10" and "1-2" before "1-10"; otherwise byte order.
bool NaturalNameLess(const std::string& a, const std::string& b);
// The entries of a folder (not following links to folders) in natural name order.
std::vector<std::string> SortedEntries(const std::filesystem::path& folder);

// ---- PCI functions and controllers

enum class ControllerKind {
    None,      // not a controller that stands in the tree
    Bridge,    // PCI-to-PCI bridge
    Ahci,      // SATA AHCI controller
    Ide,       // PCI IDE controller with its channels
    Si3124,    // Silicon Image 3124 SATA controller
    OtherAta,  // another SATA controller of the kernel's ATA layer
    ScsiHba,   // SCSI, SAS and other host adapters
    MegaRaid,  // LSI MegaRAID SAS
    Nvme,
    Virtio,  // virtio block or SCSI
    UsbXhci,
    UsbEhci,
    UsbOhci,
    UsbUhci,
};

bool IsUsbHost(ControllerKind kind);

struct PciFunction {
    std::filesystem::path folder;
    unsigned long domain = 0, bus = 0, slot = 0, function = 0;
    unsigned long vendor = 0, device = 0, subsystemVendor = 0, subsystemDevice = 0;
    unsigned long revision = 0;
    unsigned long classCode = 0;  // 24 bits: class, subclass, programming interface
    std::string driver;           // empty when no driver is bound
};

// False when `folder` is no PCI function ("0000:00:17.0" with a `vendor` attribute).
bool ReadPciFunction(const std::filesystem::path& folder, PciFunction& function);

ControllerKind ClassifyController(const PciFunction& function);

// The I/O and memory ranges of a function's six base address registers as the `resource` file
// lists them; unused registers have base and end 0.
struct PciRange {
    bool io = false;
    std::uint64_t base = 0;
    std::uint64_t end = 0;
};
std::vector<PciRange> ReadBaseAddressRanges(const std::filesystem::path& folder);

// ---- ATA ports and identification

// The ports of the kernel's ATA layer beneath a controller ("ata3" ...), in order, each with its
// port number on the controller counted from 0.
struct AtaPortFolder {
    std::string name;
    std::filesystem::path folder;
    unsigned portNumber = 0;
};
std::vector<AtaPortFolder> AtaPortsOf(const std::filesystem::path& controller);

// Model, serial number and firmware of an IDENTIFY DEVICE block as the kernel caches it in the
// ATA device's `id` attribute (256 words in hexadecimal); trailing blanks removed.
struct AtaIdentity {
    bool valid = false;
    std::string model;
    std::string serial;
    std::string firmware;
};
AtaIdentity ParseAtaIdentity(const std::string& idText);

// ---- Disks

struct ScsiAddressFacts {
    bool valid = false;
    unsigned long host = 0, channel = 0, target = 0, lun = 0;
};

// The SCSI address of a SCSI device folder named "H:C:T:L".
ScsiAddressFacts ParseScsiAddress(const std::string& name);

struct LinuxDiskFacts {
    bool found = false;
    std::string name;                        // "sda"
    std::filesystem::path deviceFolder;      // the SCSI device, virtio device or NVMe controller
    std::filesystem::path controllerFolder;  // the PCI function that drives it; empty when none
    ControllerKind controller = ControllerKind::None;
    std::filesystem::path ataPortFolder;    // kernel ATA layer: the port ("ata3")
    std::filesystem::path usbDeviceFolder;  // USB: the USB device ("1-2.1")
    ScsiAddressFacts address;
    std::uint32_t busType = 0;
    std::uint8_t deviceType = 0;
    bool removable = false;
    bool commandQueueing = false;
    // Texts as the device descriptor carries them: the inquiry fields as sysfs shows them
    // (padding kept), the unit serial number, empty when unknown.
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    AtaIdentity identity;  // ATA disks of the kernel's ATA layer, when the kernel shows it
};

// The facts of the whole disk `disk` (a name under `<sysRoot>/block`); found is false when sysfs
// does not show it.
LinuxDiskFacts ReadLinuxDiskFacts(const std::string& sysRoot, const std::string& disk);

}  // namespace platform::linuxhost
