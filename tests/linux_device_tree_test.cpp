// The device tree and storage queries of the real-machine backend, on fake sysfs trees and fake
// device nodes (plain files) in a temporary folder. No device is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/device_tree.h"
#include "platform/ioctl_blocks.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_storage_queries.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;
using Bytes = std::vector<std::uint8_t>;

// The hash part of an instance id ("\4&1a2b3c4d&") differs per parent; tests compare the rest.
std::string WithoutHash(const std::string& id) {
    // Matches a backslash, one digit from 3 to 6, and eight lowercase hex digits between
    // ampersands. An id ending in \3&1a2b3c4d&0&B8 becomes \3&H&0&B8. Ids that end in a USB
    // serial, such as \KV128-01, do not match and stay as they are.
    return std::regex_replace(id, std::regex(R"(\\([3-6])&[0-9a-f]{8}&)"), "\\$1&H&");
}

// Gives "(none)" for an absent property, so that a table can expect absence and a property that is
// present but empty still looks different.
std::string PropertyText(const DeviceNodeFacts& node, std::uint32_t code) {
    const auto found = node.properties.find(code);
    if (found == node.properties.end()) return "(none)";
    std::string text(found->second.data.begin(), found->second.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Runs after the trailing NULs are gone. A list stored as A, NUL, B, NUL, NUL is first cut to
    // A, NUL, B and then shown as A|B; in the other order the terminators would show up as extra
    // bars.
    if (found->second.type == REG_MULTI_SZ) std::replace(text.begin(), text.end(), '\0', '|');
    return text;
}

// Returns -1 both for a missing property and for one of another type. A real value cannot be
// mistaken for it, because 32 unsigned bits in a 64-bit result are never negative.
std::int64_t PropertyNumber(const DeviceNodeFacts& node, std::uint32_t code) {
    const auto found = node.properties.find(code);
    if (found == node.properties.end() || found->second.type != REG_DWORD) return -1;
    const Bytes& d = found->second.data;
    // The bytes are little-endian: 00 00 17 00 gives 0x170000. The top byte is widened before its
    // shift, as a value of 0x80 or more would otherwise land in the sign bit of an int. The data
    // must hold at least four bytes.
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::int64_t>(d[3]) << 24;
}

// An IDENTIFY DEVICE block as the kernel shows it in an ATA device's `id` attribute.
std::string IdentifyText(const std::string& model, const std::string& serial,
                         const std::string& firmware) {
    std::vector<unsigned> words(256, 0);
    // Pads the text with spaces to two characters a word, or cuts it there, and puts the first
    // character of each pair in the high byte. The serial "OW1" thus begins with the words 4f57
    // and 3120.
    auto put = [&words](std::size_t first, std::size_t count, std::string text) {
        text.resize(count * 2, ' ');
        for (std::size_t i = 0; i < count; ++i)
            words[first + i] = static_cast<unsigned char>(text[2 * i]) << 8 |
                               static_cast<unsigned char>(text[2 * i + 1]);
    };
    // Serial, firmware and model take 10, 4 and 20 words, that is 20, 8 and 40 characters, at the
    // places where the ATA standard has them. The other words stay zero.
    put(10, 10, serial);
    put(23, 4, firmware);
    put(27, 20, model);
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        char word[8];
        // A word holds at most 16 bits, so four digits, one separator and the NUL fit into the
        // eight bytes. After every eighth word the separator is a line break, which makes 32
        // lines.
        std::snprintf(word, sizeof word, "%04x%c", words[i], (i + 1) % 8 ? ' ' : '\n');
        out += word;
    }
    return out;
}

const char* const kPci = "devices/pci0000:00";

// A machine with: a PCI IDE controller (a PATA disk, sdc, master of the primary channel), a
// virtio block disk (vda), a USB 3 host controller with a hub on port 2 whose port 3 holds a
// USB-to-SATA bridge (sdd) and a camera on a SuperSpeed port, an AHCI controller with disks on
// ports 0 (sda) and 2 (sdb, the brand's SSD), a MegaRAID adapter behind a bridge (sde), an NVMe
// SSD behind another bridge (nvme0n1), a network card and an empty bridge.
class LinuxDeviceTree : public ::testing::Test {
  protected:
    void SetUp() override {
        Ide();
        Virtio();
        Usb();
        Ahci();
        MegaRaid();
        Nvme();
        // A network card and, below it, a bridge with nothing behind it. They are there to be left
        // out of the tree: the test of left-out devices looks for their device ids and must not
        // find them.
        Pci("0000:00:1f.6", "0x8086", "0x15b8", "0x1043", "0x8694", "0x31", "0x020000", "e1000e",
            "");
        Pci("0000:00:1c.4", "0x8086", "0xa114", "0x0000", "0x0000", "0xf1", "0x060400", "pcieport",
            "");
        File("sys/devices/system/cpu/online", "0-3\n");
    }

    // ---- Building the fake tree

    std::string Root() const { return temp.Path(); }
    std::string Sys() const { return Root() + "/sys"; }

    // Creates the folders on the way and replaces an existing file, which lets tests change an
    // attribute later. A path through a link, such as sys/block/sdb/diskseq, writes into the
    // folder that the link points to.
    void File(const std::string& relative, const std::string& text) {
        const fs::path path = fs::path(Root()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void Link(const std::string& relative, const std::string& target) {
        const fs::path path = fs::path(Root()) / relative;
        fs::create_directories(path.parent_path());
        // The target is stored as given and need not exist; the driver folders the links name are
        // not created. Making the same link twice throws, so a disk name or device number can be
        // used once per tree.
        fs::create_symlink(target, path);
    }
    void Folder(const std::string& relative) {
        fs::create_directories(fs::path(Root()) / relative);
    }

    // A PCI function under `parent` (relative to sys/, the root bus by default).
    std::string Pci(const std::string& name, const char* vendor, const char* device,
                    const char* subVendor, const char* subDevice, const char* revision,
                    const char* klass, const char* driver, const std::string& resource,
                    const std::string& parent = kPci) {
        // Files are placed relative to the root folder, but the returned path leaves out "sys/".
        // This lets a caller pass it on as the parent of another function, as the RAID and NVMe
        // adapters behind bridges do.
        const std::string at = "sys/" + parent + "/" + name;
        File(at + "/vendor", std::string(vendor) + "\n");
        File(at + "/device", std::string(device) + "\n");
        File(at + "/subsystem_vendor", std::string(subVendor) + "\n");
        File(at + "/subsystem_device", std::string(subDevice) + "\n");
        File(at + "/revision", std::string(revision) + "\n");
        File(at + "/class", std::string(klass) + "\n");
        File(at + "/resource", resource);
        // An empty driver name leaves the link out, as for a function that no driver is bound to.
        if (*driver != '\0') Link(at + "/driver", Sys() + "/bus/pci/drivers/" + driver);
        Link(at + "/subsystem", Sys() + "/bus/pci");
        return parent + "/" + name;
    }

    // A SCSI device with its inquiry texts.
    void ScsiDevice(const std::string& at, const std::string& vendor, const std::string& model,
                    const std::string& revision, const char* queueDepth) {
        // Callers pass the texts with the padding of an inquiry answer, for example "ATA" filled
        // to eight characters. The descriptor tests expect that padding back, so it must not be
        // trimmed here.
        File("sys/" + at + "/vendor", vendor + "\n");
        File("sys/" + at + "/model", model + "\n");
        File("sys/" + at + "/rev", revision + "\n");
        File("sys/" + at + "/type", "0\n");
        // The queue depth decides the command queueing byte of the descriptor: 32 and 256 give 1,
        // and the USB disk's depth of 1 gives 0.
        File("sys/" + at + "/queue_depth", std::string(queueDepth) + "\n");
    }

    // A whole disk in folder `at` (relative to sys/) whose `device` is `device`.
    void BlockDisk(const std::string& at, const std::string& device, const std::string& number,
                   const char* removable) {
        // The disk's name is the last part of its folder, so .../block/sda gives sda. The two
        // links below make the same folder reachable by that name and by its device number.
        const std::string name = fs::path(at).filename().string();
        File("sys/" + at + "/dev", number + "\n");
        File("sys/" + at + "/removable", std::string(removable) + "\n");
        File("sys/" + at + "/size", "500118192\n");
        Link("sys/" + at + "/device", Sys() + "/" + device);
        Link("sys/block/" + name, Sys() + "/" + at);
        Link("sys/dev/block/" + number, Sys() + "/" + at);
        // An empty plain file stands for the device node, so that the backend can open it without
        // touching a real device.
        File("dev/" + name, "");  // the device node
    }

    // Two numbers are at work: n counts ports across the whole machine and also names the SCSI
    // host, while portNumber starts at 1 within its controller. On the IDE controller n is 4 and 5
    // for ports 1 and 2.
    void AtaPort(const std::string& controller, int n, int portNumber) {
        const std::string port = controller + "/ata" + std::to_string(n);
        File("sys/" + port + "/ata_port/ata" + std::to_string(n) + "/port_no",
             std::to_string(portNumber) + "\n");
        // The host folder is made for a port without a disk too. The secondary IDE channel depends
        // on it: it has no disk and must still answer with host 5.
        Folder("sys/" + port + "/host" + std::to_string(n));
    }

    // A disk of the kernel's ATA layer on port `n` (host n, target `target`).
    std::string AtaDisk(const std::string& controller, int n, int target, const std::string& name,
                        const std::string& number, const std::string& model16,
                        const std::string& rev4, const std::string& fullModel,
                        const std::string& serial, const std::string& firmware) {
        const std::string h = std::to_string(n), t = std::to_string(target);
        // For n = 3 and target 0 this gives ata3/host3/target3:0:0/3:0:0:0 under the controller.
        // The last part, read as host, channel, target and LUN, is where the SCSI address comes
        // from.
        const std::string device = controller + "/ata" + h + "/host" + h + "/target" + h +
                                   ":0:" + t + "/" + h + ":0:" + t + ":0";
        // The inquiry texts are the short form, 16 characters of model and 4 of revision. The full
        // model and firmware go into the IDENTIFY block below, so tests can tell which of the two
        // sources a text was taken from.
        ScsiDevice(device, "ATA     ", model16, rev4, "32");
        const std::string ataDevice = "dev" + h + "." + t;
        File("sys/" + controller + "/ata" + h + "/link" + h + "/" + ataDevice + "/ata_device/" +
                 ataDevice + "/id",
             IdentifyText(fullModel, serial, firmware));
        BlockDisk(device + "/block/" + name, device, number, "0");
        return device;
    }

    void Ide() {
        // Each resource line holds start, end and flags of one range. The first four are the
        // command and control ports of the two channels, the fifth is the bus master range, and
        // the rest are empty. The tree must hand them out to three different nodes.
        const std::string ide = Pci("0000:00:01.1", "0x8086", "0x7111", "0x15ad", "0x1976", "0x01",
                                    "0x01018a", "ata_piix",
                                    "0x00000000000001f0 0x00000000000001f7 0x0000000000000110\n"
                                    "0x00000000000003f6 0x00000000000003f6 0x0000000000000110\n"
                                    "0x0000000000000170 0x0000000000000177 0x0000000000000110\n"
                                    "0x0000000000000376 0x0000000000000376 0x0000000000000110\n"
                                    "0x0000000000001060 0x000000000000106f 0x0000000000040101\n"
                                    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                                    "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
        AtaPort(ide, 4, 1);
        AtaPort(ide, 5, 2);
        // The inquiry revision "3.AA" is shorter than the firmware "3.AAE". The expected instance
        // id contains 3.AAE padded to eight characters, so it has to be built from the IDENTIFY
        // block.
        AtaDisk(ide, 4, 0, "sdc", "8:32", "OLDWARE OW40P   ", "3.AA", "OLDWARE OW40P", "OW1",
                "3.AAE");
    }

    void Virtio() {
        const std::string virtio =
            Pci("0000:00:04.0", "0x1af4", "0x1001", "0x1af4", "0x0002", "0x00", "0x010000",
                "virtio-pci", "0x000000000000c000 0x000000000000c07f 0x0000000000040101\n");
        // The virtio device sits directly under the PCI function with no SCSI host, so vda has no
        // address to offer and its disk texts cannot come from inquiry files.
        Link("sys/" + virtio + "/virtio1/driver", Sys() + "/bus/virtio/drivers/virtio_blk");
        BlockDisk(virtio + "/virtio1/block/vda", virtio + "/virtio1", "252:0", "0");
        // The serial belongs to the block folder here, not to the device folder as with the other
        // disks.
        File("sys/" + virtio + "/virtio1/block/vda/serial", "VIRTIO-SN\n");
    }

    void UsbDevice(const std::string& at, const char* vendor, const char* product,
                   const char* release, const char* deviceClass, const char* speed,
                   const char* maxchild, const char* serial) {
        File("sys/" + at + "/idVendor", std::string(vendor) + "\n");
        File("sys/" + at + "/idProduct", std::string(product) + "\n");
        File("sys/" + at + "/bcdDevice", std::string(release) + "\n");
        File("sys/" + at + "/bDeviceClass", std::string(deviceClass) + "\n");
        File("sys/" + at + "/speed", std::string(speed) + "\n");
        File("sys/" + at + "/maxchild", std::string(maxchild) + "\n");
        // Without a serial the file is absent, and the node's instance id then ends in a hash and
        // the port, as for the hub on port 2. With one, the serial itself is the last part, as for
        // KV128-01.
        if (*serial != '\0') File("sys/" + at + "/serial", std::string(serial) + "\n");
    }
    void UsbInterface(const std::string& at, const char* klass, const char* sub,
                      const char* protocol) {
        File("sys/" + at + "/bInterfaceClass", std::string(klass) + "\n");
        File("sys/" + at + "/bInterfaceSubClass", std::string(sub) + "\n");
        File("sys/" + at + "/bInterfaceProtocol", std::string(protocol) + "\n");
    }

    void Usb() {
        const std::string xhci =
            Pci("0000:00:14.0", "0x8086", "0xa12f", "0x1043", "0x8694", "0x31", "0x0c0330",
                "xhci_hcd", "0x00000000f7f00000 0x00000000f7f0ffff 0x0000000000140204\n");
        // The kernel shows one USB 3 controller as two root hubs, here usb1 with 16 high-speed
        // ports and usb2 with 10 SuperSpeed ports. The tree joins them into a single root hub
        // node, and the ports of usb2 are numbered after those of usb1.
        UsbDevice(xhci + "/usb1", "1d6b", "0002", "0515", "09", "480", "16", "0000:00:14.0");
        UsbInterface(xhci + "/usb1/1-0:1.0", "09", "00", "00");
        UsbDevice(xhci + "/usb2", "1d6b", "0003", "0515", "09", "5000", "10", "0000:00:14.0");
        UsbInterface(xhci + "/usb2/2-0:1.0", "09", "00", "00");
        const std::string hub = xhci + "/usb1/1-2";
        UsbDevice(hub, "05e3", "0610", "9226", "09", "480", "4", "");
        UsbInterface(hub + "/1-2:1.0", "09", "00", "01");
        // The folder name carries the port path: 1-2.3 is port 3 of the hub on port 2 of bus 1.
        // The location text and the address of the node follow from it.
        const std::string bridge = hub + "/1-2.3";
        UsbDevice(bridge, "152d", "0578", "0508", "00", "480", "0", "KV128-01");
        UsbInterface(bridge + "/1-2.3:1.0", "08", "06", "50");
        Link("sys/" + bridge + "/1-2.3:1.0/driver", Sys() + "/bus/usb/drivers/usb-storage");
        const std::string device = bridge + "/1-2.3:1.0/host6/target6:0:0/6:0:0:0";
        // Queue depth 1 and the removable flag set below differ from the other disks, which is
        // what the descriptor test of the USB disk relies on.
        ScsiDevice(device, "JMicron ", "Generic         ", "0508", "1");
        BlockDisk(device + "/block/sdd", device, "8:48", "1");
        // On port 1 of usb2, hence port 17 of the joined root hub (16 + 1). Its two interfaces go
        // with the expected description of a composite device.
        const std::string camera = xhci + "/usb2/2-1";
        UsbDevice(camera, "046d", "085e", "0016", "ef", "5000", "0", "");
        UsbInterface(camera + "/2-1:1.0", "0e", "01", "00");
        UsbInterface(camera + "/2-1:1.1", "0e", "02", "00");
        // The link from the USB bus folder lets a test ask for the driver key by a second path to
        // the same device.
        Link("sys/bus/usb/devices/1-2.3", Sys() + "/" + bridge);
    }

    void Ahci() {
        // Five I/O ranges and one memory range. The tree is expected to keep the memory range
        // alone; the test of the AHCI controller says what depends on that.
        const std::string ahci =
            Pci("0000:00:17.0", "0x8086", "0xa102", "0x1043", "0x8694", "0x31", "0x010601", "ahci",
                "0x000000000000f090 0x000000000000f097 0x0000000000040101\n"
                "0x000000000000f080 0x000000000000f083 0x0000000000040101\n"
                "0x000000000000f070 0x000000000000f077 0x0000000000040101\n"
                "0x000000000000f060 0x000000000000f063 0x0000000000040101\n"
                "0x000000000000f020 0x000000000000f03f 0x0000000000040101\n"
                "0x00000000f7e00000 0x00000000f7e007ff 0x0000000000040200\n");
        // Three ports, with disks on the first and the third. The gap on ata2 shows that a disk is
        // numbered by its port and not by its place among the disks: sdb gets 2, not 1.
        AtaPort(ahci, 1, 1);
        AtaPort(ahci, 2, 2);
        AtaPort(ahci, 3, 3);
        AtaDisk(ahci, 1, 0, "sda", "8:0", "NORWELL ND500A1 ", "CXP7", "NORWELL ND500A1", "NW1",
                "2B6QCXP7");
        const std::string korvane = AtaDisk(ahci, 3, 0, "sdb", "8:16", "KORVANE SSD 256G", "0100",
                                            "KORVANE SSD 256GB", "KV25600A1B2C3D4E5F", "W1X00100");
        // The unit serial number page: 4 header bytes, then the text.
        File("sys/" + korvane + "/vpd_pg80",
             std::string("\x00\x80\x00\x12", 4) + "KV25600A1B2C3D4E5F");
    }

    void MegaRaid() {
        const std::string bridge = Pci("0000:00:1c.0", "0x8086", "0xa110", "0x1043", "0x8694",
                                       "0xf1", "0x060400", "pcieport", "");
        const std::string raid = Pci("0000:02:00.0", "0x1000", "0x0079", "0x1000", "0x9260", "0x05",
                                     "0x010400", "megaraid_sas",
                                     "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
                                     "0x00000000f7d40000 0x00000000f7d43fff 0x0000000000140204\n"
                                     "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                                     "0x00000000f7d00000 0x00000000f7d3ffff 0x0000000000140204\n",
                                     bridge);
        // The disk is on channel 2 of host 0. This makes the channel visible in the instance id
        // (020000), in the location text and in the SCSI address, where the other disks have 0.
        const std::string device = raid + "/host0/target0:2:0/0:2:0:0";
        ScsiDevice(device, "LSI     ", "MR9260-8i       ", "2.13", "256");
        BlockDisk(device + "/block/sde", device, "8:64", "0");
    }

    void Nvme() {
        const std::string bridge = Pci("0000:00:1d.0", "0x8086", "0xa118", "0x1043", "0x8694",
                                       "0xf1", "0x060400", "pcieport", "");
        const std::string nvme =
            Pci("0000:3d:00.0", "0x144d", "0xa808", "0x144d", "0xa801", "0x00", "0x010802", "nvme",
                "0x00000000f7c00000 0x00000000f7c03fff 0x0000000000140204\n", bridge);
        const std::string controller = nvme + "/nvme/nvme0";
        // The trailing spaces are deliberate: model and serial must come out trimmed in names and
        // descriptors.
        File("sys/" + controller + "/model", "Samsung SSD 970 EVO Plus 500GB          \n");
        File("sys/" + controller + "/serial", "S4EVNF0M123456      \n");
        File("sys/" + controller + "/firmware_rev", "2B2QEXM7\n");
        // The namespace's device link leads straight to the controller folder, with no SCSI device
        // in between, so model, serial and firmware are read from there.
        BlockDisk(controller + "/nvme0n1", controller, "259:0", "0");
    }

    // ---- Reading it

    const DeviceTreeSnapshot& Tree() {
        // The tree is read at the first use and kept. A test that adds hardware must do so before
        // its first call of Tree, Node or Parent, or the addition will not be seen. The backend
        // tests have a second, separate reading inside the backend.
        if (!tree.snapshot) tree = ReadSysfsDeviceTree(Sys());
        return *tree.snapshot;
    }

    // The first node whose instance id, without its hash, is `id`.
    const DeviceNodeFacts& Node(const std::string& id) {
        for (const DeviceNodeFacts& node : Tree().nodes)
            if (WithoutHash(node.instanceId) == id) return node;
        // Records a failure without ending the test and hands back an empty node, whose properties
        // then read as "(none)" or -1. The shared static keeps the returned reference valid.
        ADD_FAILURE() << "no node " << id;
        static const DeviceNodeFacts none;
        return none;
    }

    // The parent is an index into the node list of the snapshot, so the node passed in must come
    // from this fixture's tree and must not be the root.
    const DeviceNodeFacts& Parent(const DeviceNodeFacts& node) { return Tree().nodes[node.parent]; }

    testsupport::TempFolder temp;
    SysfsDeviceTree tree;
};

constexpr const char* kIdeDisk =
    "IDE\\DISKOLDWARE_OW40P___________________________3.AAE___\\5&H&0&0.0.0";
// The last six digits are three pairs, read like the location text: bus, target and LUN. For an
// ATA disk the bus is its port counted from 0, so port 3 gives 020000 here and port 1 gives 000000
// below.
constexpr const char* kKorvaneDisk = "SCSI\\DISK&VEN_ATA&PROD_KORVANE_SSD_256G\\4&H&0&020000";
constexpr const char* kNorwellDisk = "SCSI\\DISK&VEN_ATA&PROD_NORWELL_ND500A1\\4&H&0&000000";
constexpr const char* kUsbBridge = "USB\\VID_152D&PID_0578\\KV128-01";
constexpr const char* kUsbDisk = "USBSTOR\\DISK&VEN_JMICRON&PROD_GENERIC&REV_0508\\KV128-01&0";
constexpr const char* kRaidController = "PCI\\VEN_1000&DEV_0079&SUBSYS_92601000&REV_05\\4&H&0&00";
constexpr const char* kRaidDisk = "SCSI\\DISK&VEN_LSI&PROD_MR9260-8I\\5&H&0&020000";
constexpr const char* kNvmeDisk =
    "SCSI\\DISK&VEN_NVME&PROD_SAMSUNG_SSD_970_EVO_PLUS_500GB\\5&H&0&000000";
// The last pair of a PCI id packs device and function as device * 8 + function. Device 0x17,
// function 0 gives B8, and the IDE controller at 01.1 gives 09. SUBSYS names the subsystem device
// first and the vendor after it.
constexpr const char* kAhciController = "PCI\\VEN_8086&DEV_A102&SUBSYS_86941043&REV_31\\3&H&0&B8";
constexpr const char* kIdeController = "PCI\\VEN_8086&DEV_7111&SUBSYS_197615AD&REV_01\\3&H&0&09";

TEST_F(LinuxDeviceTree, ListsControllersHubsAndDisksDepthFirstInBusAndPortOrder) {
    struct Line {
        int depth;
        std::string id;
    };
    std::vector<Line> lines;
    // The lambda takes itself as a parameter because it has no name to call inside its own body. A
    // node is recorded before its children, which makes the listing depth first.
    auto walk = [&](auto& self, int node, int depth) -> void {
        lines.push_back({depth, WithoutHash(Tree().nodes[node].instanceId)});
        for (int child : Tree().nodes[node].children) self(self, child, depth + 1);
    };
    walk(walk, 0, 0);

    // The depth is checked next to the id, so a node under the wrong parent is noticed even when
    // the order is right. The secondary IDE channel is listed although it has no disk, and the USB
    // hub on port 2 comes before the camera on port 17.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "HTREE\\ROOT\\0"},
        {1, "ACPI\\PNP0A08\\0"},
        {2, kIdeController},
        {3, "PCIIDE\\IDECHANNEL\\4&H&0&0"},
        {4, kIdeDisk},
        {3, "PCIIDE\\IDECHANNEL\\4&H&0&1"},
        {2, "PCI\\VEN_1AF4&DEV_1001&SUBSYS_00021AF4&REV_00\\3&H&0&20"},
        {3, "SCSI\\DISK&VEN_RED_HAT&PROD_VIRTIO\\4&H&0&000000"},
        {2, "PCI\\VEN_8086&DEV_A12F&SUBSYS_86941043&REV_31\\3&H&0&A0"},
        {3, "USB\\ROOT_HUB30\\4&H&0&0"},
        {4, "USB\\VID_05E3&PID_0610\\5&H&0&2"},
        {5, kUsbBridge},
        {6, kUsbDisk},
        {4, "USB\\VID_046D&PID_085E\\5&H&0&17"},
        {2, kAhciController},
        {3, kNorwellDisk},
        {3, kKorvaneDisk},
        {2, "PCI\\VEN_8086&DEV_A110&SUBSYS_86941043&REV_F1\\3&H&0&E0"},
        {3, kRaidController},
        {4, kRaidDisk},
        {2, "PCI\\VEN_8086&DEV_A118&SUBSYS_86941043&REV_F1\\3&H&0&E8"},
        {3, "PCI\\VEN_144D&DEV_A808&SUBSYS_A801144D&REV_00\\4&H&0&00"},
        {4, kNvmeDisk},
    };
    // Fatal, since the loop below indexes both lists by the same counter.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].depth, expected[i].first) << i;
        EXPECT_EQ(lines[i].id, expected[i].second) << i;
    }
}

TEST_F(LinuxDeviceTree, GivesEachNodeTheClassServiceAndEnumeratorOfItsKind) {
    struct Case {
        const char* id;
        const char* klass;
        const char* classGuid;
        const char* service;
        const char* enumerator;
        const char* driverKey;
        // Nodes plugged into USB ports, and the USB disk itself, carry the extra bit 0x4000 in
        // this table. The root hub and the controllers do not.
        std::uint32_t status;
    };
    // The number in a driver key counts the nodes of one class in tree order. For HDC the IDE
    // controller is 0000, its channels are 0001 and 0002, and the AHCI controller is 0003. For
    // disks sdc comes first, vda second and the USB disk third, at 0002. New hardware placed
    // earlier in the tree shifts the numbers behind it.
    const Case cases[] = {
        {kAhciController, "HDC", "{4d36e96a-e325-11ce-bfc1-08002be10318}", "storahci", "PCI",
         "{4d36e96a-e325-11ce-bfc1-08002be10318}\\0003", 0x0180200A},
        {kIdeController, "HDC", "{4d36e96a-e325-11ce-bfc1-08002be10318}", "pciide", "PCI",
         "{4d36e96a-e325-11ce-bfc1-08002be10318}\\0000", 0x0180200A},
        {"PCIIDE\\IDECHANNEL\\4&H&0&1", "HDC", "{4d36e96a-e325-11ce-bfc1-08002be10318}", "atapi",
         "PCIIDE", "{4d36e96a-e325-11ce-bfc1-08002be10318}\\0002", 0x0180200A},
        {kRaidController, "SCSIAdapter", "{4d36e97b-e325-11ce-bfc1-08002be10318}", "megasas", "PCI",
         "{4d36e97b-e325-11ce-bfc1-08002be10318}\\0001", 0x0180200A},
        {"PCI\\VEN_144D&DEV_A808&SUBSYS_A801144D&REV_00\\4&H&0&00", "SCSIAdapter",
         "{4d36e97b-e325-11ce-bfc1-08002be10318}", "stornvme", "PCI",
         "{4d36e97b-e325-11ce-bfc1-08002be10318}\\0002", 0x0180200A},
        {"PCI\\VEN_8086&DEV_A12F&SUBSYS_86941043&REV_31\\3&H&0&A0", "USB",
         "{36fc9e60-c465-11cf-8056-444553540000}", "USBXHCI", "PCI",
         "{36fc9e60-c465-11cf-8056-444553540000}\\0000", 0x0180200A},
        {"USB\\ROOT_HUB30\\4&H&0&0", "USB", "{36fc9e60-c465-11cf-8056-444553540000}", "USBHUB3",
         "USB", "{36fc9e60-c465-11cf-8056-444553540000}\\0001", 0x0180200A},
        {"USB\\VID_05E3&PID_0610\\5&H&0&2", "USB", "{36fc9e60-c465-11cf-8056-444553540000}",
         "USBHUB3", "USB", "{36fc9e60-c465-11cf-8056-444553540000}\\0002", 0x0180600A},
        {kUsbBridge, "USB", "{36fc9e60-c465-11cf-8056-444553540000}", "USBSTOR", "USB",
         "{36fc9e60-c465-11cf-8056-444553540000}\\0003", 0x0180600A},
        {"USB\\VID_046D&PID_085E\\5&H&0&17", "USB", "{36fc9e60-c465-11cf-8056-444553540000}",
         "usbccgp", "USB", "{36fc9e60-c465-11cf-8056-444553540000}\\0004", 0x0180600A},
        {kIdeDisk, "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}", "disk", "IDE",
         "{4d36e967-e325-11ce-bfc1-08002be10318}\\0000", 0x0180200A},
        {kUsbDisk, "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}", "disk", "USBSTOR",
         "{4d36e967-e325-11ce-bfc1-08002be10318}\\0002", 0x0180600A},
        {kKorvaneDisk, "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}", "disk", "SCSI",
         "{4d36e967-e325-11ce-bfc1-08002be10318}\\0004", 0x0180200A},
        {kRaidDisk, "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}", "disk", "SCSI",
         "{4d36e967-e325-11ce-bfc1-08002be10318}\\0005", 0x0180200A},
        {kNvmeDisk, "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}", "disk", "SCSI",
         "{4d36e967-e325-11ce-bfc1-08002be10318}\\0006", 0x0180200A},
    };
    for (const Case& c : cases) {
        const DeviceNodeFacts& node = Node(c.id);
        EXPECT_EQ(PropertyText(node, CM_DRP_CLASS), c.klass) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_CLASSGUID), c.classGuid) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_SERVICE), c.service) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_ENUMERATOR_NAME), c.enumerator) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_DRIVER), c.driverKey) << c.id;
        EXPECT_EQ(node.status, c.status) << c.id;
        EXPECT_EQ(node.problem, 0u) << c.id;
    }
}

TEST_F(LinuxDeviceTree, NamesEachDiskAndNumbersItByItsPortOrTarget) {
    struct Case {
        const char* id;
        const char* friendlyName;
        std::int64_t uiNumber;
        std::int64_t address;
        const char* location;
    };
    // The UI number is the port for a disk on the AHCI controller and the target for the others:
    // sdb on port 3 gets 2, while the RAID disk on channel 2 gets 0. AHCI and NVMe disks are named
    // by their full model alone; IDE, USB and RAID disks get a suffix. The USB disk has no
    // location text.
    const Case cases[] = {
        {kKorvaneDisk, "KORVANE SSD 256GB", 2, 2, "Bus Number 2, Target Id 0, LUN 0"},
        {kNorwellDisk, "NORWELL ND500A1", 0, 0, "Bus Number 0, Target Id 0, LUN 0"},
        {kIdeDisk, "OLDWARE OW40P ATA Device", 0, 0, "Channel 0, Target 0, Lun 0"},
        {kUsbDisk, "JMicron Generic USB Device", 0, 0, "(none)"},
        {kRaidDisk, "LSI MR9260-8i SCSI Disk Device", 0, 0, "Bus Number 2, Target Id 0, LUN 0"},
        {kNvmeDisk, "Samsung SSD 970 EVO Plus 500GB", 0, 0, "Bus Number 0, Target Id 0, LUN 0"},
    };
    for (const Case& c : cases) {
        const DeviceNodeFacts& node = Node(c.id);
        EXPECT_EQ(PropertyText(node, CM_DRP_FRIENDLYNAME), c.friendlyName) << c.id;
        EXPECT_EQ(PropertyNumber(node, CM_DRP_UI_NUMBER), c.uiNumber) << c.id;
        EXPECT_EQ(PropertyNumber(node, CM_DRP_ADDRESS), c.address) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_LOCATION_INFORMATION), c.location) << c.id;
        EXPECT_EQ(PropertyText(node, CM_DRP_DEVICEDESC), "Disk drive") << c.id;
    }
    // Vendor, product and revision are padded to 8, 16 and 4 characters, with underscores for
    // spaces. The list goes from the most specific id to the most general, and the fourth entry
    // keeps just the first character of the revision. PropertyText puts the bars between the
    // entries.
    EXPECT_EQ(PropertyText(Node(kKorvaneDisk), CM_DRP_HARDWAREID),
              "SCSI\\DiskATA_____KORVANE_SSD_256G0100|SCSI\\DiskATA_____KORVANE_SSD_256G|"
              "SCSI\\DiskATA_____|ATA_____KORVANE_SSD_256G0|GenDisk");
}

// The discovery calls a disk "ATA" when its parent is an HDC controller, its enumerator "SCSI"
// and its instance id holds "VEN_ATA"; with no I/O ranges on the controller it shows the port.
TEST_F(LinuxDeviceTree, GivesAnAhciControllerOnlyItsMemoryWindowSoThatItsDisksShowTheirPort) {
    const DeviceNodeFacts& controller = Node(kAhciController);
    EXPECT_EQ(PropertyText(controller, CM_DRP_DEVICEDESC), "Standard SATA AHCI Controller");
    EXPECT_EQ(PropertyText(controller, CM_DRP_LOCATION_INFORMATION),
              "PCI bus 0, device 23, function 0");
    // The device number is in the upper 16 bits and the function in the lower ones: device 23 is
    // 0x17, which gives 0x170000.
    EXPECT_EQ(PropertyNumber(controller, CM_DRP_ADDRESS), 0x170000);
    // Here -1 stands for a property that is absent: the controller has no UI number.
    EXPECT_EQ(PropertyNumber(controller, CM_DRP_UI_NUMBER), -1);
    ASSERT_TRUE(controller.hasAllocatedConfig);
    // The size is checked before element 0 is read. One entry means that the five I/O ranges of
    // the controller were dropped.
    ASSERT_EQ(controller.allocatedResources.size(), 1u);
    EXPECT_EQ(controller.allocatedResources[0].resourceType, ResType_Mem);
    // The range record is packed: copy its fields before comparing them.
    const std::int64_t base = controller.allocatedResources[0].data.base;
    const std::int64_t end = controller.allocatedResources[0].data.end;
    const std::uint32_t flags = controller.allocatedResources[0].data.flags;
    // Both ends belong to the range, so F7E00000 to F7E007FF is a window of 0x800 bytes.
    EXPECT_EQ(base, 0xF7E00000);
    EXPECT_EQ(end, 0xF7E007FF);
    EXPECT_EQ(flags, kResourceFlagMemory);

    const DeviceNodeFacts& disk = Node(kKorvaneDisk);
    EXPECT_EQ(WithoutHash(Parent(disk).instanceId), kAhciController);
    EXPECT_NE(disk.instanceId.find("VEN_ATA"), std::string::npos);
}

TEST_F(LinuxDeviceTree, GivesIdeChannelsTheirCommandAndControlPortsAndTheControllerItsBusMaster) {
    struct Range {
        std::uint32_t type;
        std::int64_t base, end;
        std::uint32_t flags;
    };
    // Copies the packed records into plain ones, so that the comparison below can bind references
    // to their fields.
    auto ranges = [](const DeviceNodeFacts& node) {
        std::vector<Range> out;
        for (const DeviceResource& r : node.allocatedResources)
            out.push_back({r.resourceType, r.data.base, r.data.end, r.data.flags});
        return out;
    };
    auto same = [](const std::vector<Range>& a, const std::vector<Range>& b) {
        // The sizes must be compared first: this form of std::equal takes no end for the second
        // list and would read past a shorter one. The order of the ranges counts too.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const Range& x, const Range& y) {
                   return x.type == y.type && x.base == y.base && x.end == y.end &&
                          x.flags == y.flags;
               });
    };
    // Of the five ranges in the resource file, only the bus master range stays with the
    // controller. The two pairs before it move down to the channels.
    EXPECT_TRUE(same(ranges(Node(kIdeController)), {{ResType_IO, 0x1060, 0x106F, 0x11}}));
    const DeviceNodeFacts& primary = Node("PCIIDE\\IDECHANNEL\\4&H&0&0");
    EXPECT_TRUE(same(ranges(primary),
                     {{ResType_IO, 0x1F0, 0x1F7, 0x11}, {ResType_IO, 0x3F6, 0x3F6, 0x11}}));
    const DeviceNodeFacts& secondary = Node("PCIIDE\\IDECHANNEL\\4&H&0&1");
    EXPECT_TRUE(same(ranges(secondary),
                     {{ResType_IO, 0x170, 0x177, 0x11}, {ResType_IO, 0x376, 0x376, 0x11}}));
    for (const DeviceNodeFacts* channel : {&primary, &secondary}) {
        EXPECT_TRUE(channel->hasAllocatedConfig);
        // Both channels have UI number 0; the address, 0 or 1, is what tells them apart.
        EXPECT_EQ(PropertyNumber(*channel, CM_DRP_UI_NUMBER), 0);
    }
    EXPECT_EQ(PropertyNumber(primary, CM_DRP_ADDRESS), 0);
    EXPECT_EQ(PropertyNumber(secondary, CM_DRP_ADDRESS), 1);
    EXPECT_EQ(PropertyText(secondary, CM_DRP_DEVICEDESC), "ATA Channel 1");
    // Port number 1 within the controller becomes channel 0, so sdc hangs under the primary
    // channel although its kernel port is ata4.
    EXPECT_EQ(WithoutHash(Parent(Node(kIdeDisk)).instanceId), "PCIIDE\\IDECHANNEL\\4&H&0&0");
}

TEST_F(LinuxDeviceTree, HangsAUsbDiskUnderItsStorageDeviceOnThePortOfItsHub) {
    const DeviceNodeFacts& disk = Node(kUsbDisk);
    const DeviceNodeFacts& bridge = Parent(disk);
    EXPECT_EQ(WithoutHash(bridge.instanceId), kUsbBridge);
    EXPECT_EQ(PropertyText(bridge, CM_DRP_DEVICEDESC), "USB Mass Storage Device");
    // The root hub is hub 1 and the external hub is hub 2, so the bridge on port 3 of the latter
    // reads Port_#0003.Hub_#0002. The port is repeated as the node's address.
    EXPECT_EQ(PropertyText(bridge, CM_DRP_LOCATION_INFORMATION), "Port_#0003.Hub_#0002");
    EXPECT_EQ(PropertyNumber(bridge, CM_DRP_ADDRESS), 3);
    EXPECT_EQ(PropertyText(bridge, CM_DRP_HARDWAREID),
              "USB\\VID_152D&PID_0578&REV_0508|USB\\VID_152D&PID_0578");
    // The class numbers are those of the interface, 08/06/50. The device itself reports class 00,
    // which would say nothing about storage.
    EXPECT_EQ(PropertyText(bridge, CM_DRP_COMPATIBLEIDS),
              "USB\\Class_08&SubClass_06&Prot_50|USB\\Class_08&SubClass_06|USB\\Class_08");
    EXPECT_FALSE(bridge.hasAllocatedConfig);

    const DeviceNodeFacts& hub = Parent(bridge);
    EXPECT_EQ(PropertyText(hub, CM_DRP_DEVICEDESC), "Generic USB Hub");
    EXPECT_EQ(PropertyText(hub, CM_DRP_LOCATION_INFORMATION), "Port_#0002.Hub_#0001");
    const DeviceNodeFacts& rootHub = Parent(hub);
    EXPECT_EQ(PropertyText(rootHub, CM_DRP_DEVICEDESC), "USB Root Hub (USB 3.0)");
    // The SuperSpeed root hub's port 1 follows the 16 high-speed ports.
    EXPECT_EQ(PropertyText(Node("USB\\VID_046D&PID_085E\\5&H&0&17"), CM_DRP_LOCATION_INFORMATION),
              "Port_#0017.Hub_#0001");
    EXPECT_EQ(PropertyText(Node("USB\\VID_046D&PID_085E\\5&H&0&17"), CM_DRP_DEVICEDESC),
              "USB Composite Device");
}

TEST_F(LinuxDeviceTree, SharesEachUsbNodesDriverKeyWithTheUsbWalk) {
    const std::string storage = PropertyText(Node(kUsbBridge), CM_DRP_DRIVER);
    EXPECT_EQ(storage, "{36fc9e60-c465-11cf-8056-444553540000}\\0003");
    // The same device is asked for by its bus link and by its full folder, and both must resolve
    // to the key that the tree gave the node.
    EXPECT_EQ(UsbDriverKeyFor(Sys(), "bus/usb/devices/1-2.3"), storage);
    EXPECT_EQ(UsbDriverKeyFor(Sys(), Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"),
              storage);

    const std::map<std::string, std::string> keys = UsbDriverKeys(Sys());
    // The map is keyed by resolved paths, so the expected ones are resolved as well; the temporary
    // folder may itself be reached through a link.
    const std::string xhci = fs::canonical(Sys() + "/devices/pci0000:00/0000:00:14.0").string();
    // usb1 and usb2 share key 0001, because the tree holds one root hub node for the two of them.
    const std::map<std::string, std::string> expected = {
        {xhci, "{36fc9e60-c465-11cf-8056-444553540000}\\0000"},
        {xhci + "/usb1", "{36fc9e60-c465-11cf-8056-444553540000}\\0001"},
        {xhci + "/usb2", "{36fc9e60-c465-11cf-8056-444553540000}\\0001"},
        {xhci + "/usb1/1-2", "{36fc9e60-c465-11cf-8056-444553540000}\\0002"},
        {xhci + "/usb1/1-2/1-2.3", "{36fc9e60-c465-11cf-8056-444553540000}\\0003"},
        {xhci + "/usb2/2-1", "{36fc9e60-c465-11cf-8056-444553540000}\\0004"},
    };
    EXPECT_EQ(keys, expected);
    // A device that exists but is not part of the USB tree gives an empty key, and so does a path
    // that does not exist.
    EXPECT_EQ(UsbDriverKeyFor(Sys(), "devices/pci0000:00/0000:00:17.0"), "");
    EXPECT_EQ(UsbDriverKeyFor(Sys(), "bus/usb/devices/9-9"), "");

    const auto identities = UsbNodeIdentities(Sys());
    const UsbNodeIdentity& hub = identities.at(xhci + "/usb1/1-2");
    // The identity must match the node of the tree, so that a hub found by the USB walk can be
    // recognised in the device tree.
    EXPECT_EQ(WithoutHash(hub.instanceId), "USB\\VID_05E3&PID_0610\\5&H&0&2");
    EXPECT_EQ(hub.description, "Generic USB Hub");
}

TEST_F(LinuxDeviceTree, LeavesOutDevicesThatHoldNoControllerAndBridgesLeadingToNone) {
    for (const DeviceNodeFacts& node : Tree().nodes) {
        EXPECT_EQ(node.instanceId.find("DEV_15B8"), std::string::npos);  // network card
        EXPECT_EQ(node.instanceId.find("DEV_A114"), std::string::npos);  // empty bridge
    }
    // The count equals the listing of the depth-first test and also catches extra nodes that the
    // two searches above do not look for.
    EXPECT_EQ(Tree().nodes.size(), 23u);
}

TEST_F(LinuxDeviceTree, IsOnlyTheRootWithoutSysfs) {
    // A missing sysfs folder is not an error: the result still has a snapshot with its root node,
    // though the bus node below it is gone. The root's status differs in its lowest bit from that
    // of the nodes in the class table.
    const SysfsDeviceTree empty = ReadSysfsDeviceTree(Root() + "/nothing");
    ASSERT_EQ(empty.snapshot->nodes.size(), 1u);
    EXPECT_EQ(empty.snapshot->nodes[0].instanceId, "HTREE\\ROOT\\0");
    EXPECT_EQ(empty.snapshot->nodes[0].status, 0x0180200Bu);
    EXPECT_TRUE(empty.diskPaths.empty());
}

// ---------------------------------------------------------------------------------------------
// The storage queries of each disk

TEST_F(LinuxDeviceTree, DescribesEachDisksBusFromItsTransport) {
    // sdc goes through the kernel's ATA layer like sda, yet counts as ATA (3) and not SATA (11),
    // since nothing on its port reports a SATA link speed. vda has no known bus and gives 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"sda", 11}, {"sdb", 11}, {"sdc", 3}, {"sdd", 7}, {"sde", 8}, {"vda", 0}, {"nvme0n1", 17},
    };
    for (const auto& [disk, busType] : cases)
        EXPECT_EQ(ReadLinuxDiskFacts(Sys(), disk).busType, busType) << disk;

    // A SATA link on an IDE-mode controller reports its speed.
    File("sys/devices/pci0000:00/0000:00:01.1/ata4/link4/ata_link/link4/sata_spd", "3.0 Gbps\n");
    // The same disk turns from 3 to 11 once the speed file exists. The facts are read anew at each
    // call, so the change shows without any reset.
    EXPECT_EQ(ReadLinuxDiskFacts(Sys(), "sdc").busType, 11u);
    EXPECT_FALSE(ReadLinuxDiskFacts(Sys(), "sdz").found);
}

// Kernels with NVMe multipathing show the namespace under its subsystem, not its controller.
TEST_F(LinuxDeviceTree, FindsTheControllerOfAnNvmeNamespaceShownUnderItsSubsystem) {
    const std::string nvme =
        Pci("0000:3e:00.0", "0x15b7", "0x5009", "0x15b7", "0x5009", "0x01", "0x010802", "nvme",
            "0x00000000f7b00000 0x00000000f7b03fff 0x0000000000140204\n",
            "devices/pci0000:00/0000:00:1d.0");
    const std::string controller = nvme + "/nvme/nvme1";
    File("sys/" + controller + "/model", "WDC WDS500G2B0C\n");
    File("sys/" + controller + "/serial", "2034AB\n");
    File("sys/" + controller + "/firmware_rev", "211070WD\n");
    // The namespace's device link leads to this virtual folder, which has no model or serial. They
    // are reached through the nvme1 link inside it, which points to the controller under its PCI
    // function.
    const std::string subsystem = "devices/virtual/nvme-subsystem/nvme-subsys1";
    Link("sys/" + subsystem + "/nvme1", Sys() + "/" + controller);
    BlockDisk(subsystem + "/nvme1n1", subsystem, "259:1", "0");

    const LinuxDiskFacts facts = ReadLinuxDiskFacts(Sys(), "nvme1n1");
    EXPECT_EQ(facts.busType, 17u);
    EXPECT_EQ(facts.product, "WDC WDS500G2B0C");
    EXPECT_EQ(facts.serial, "2034AB");
    EXPECT_EQ(facts.controller, ControllerKind::Nvme);
    // This is the test's first use of the tree, so the hardware added above is in it. The disk
    // must hang under the PCI function, not under the virtual subsystem.
    const DeviceNodeFacts& disk = Node("SCSI\\DISK&VEN_NVME&PROD_WDC_WDS500G2B0C\\5&H&0&000000");
    EXPECT_EQ(WithoutHash(Parent(disk).instanceId),
              "PCI\\VEN_15B7&DEV_5009&SUBSYS_500915B7&REV_01\\4&H&0&00");
}

TEST_F(LinuxDeviceTree, NamesASasDiskAndItsAdaptersServiceFromTheDriver) {
    const std::string hba =
        Pci("0000:00:1b.0", "0x1000", "0x0097", "0x1000", "0x3090", "0x02", "0x010700", "mpt3sas",
            "0x000000000000d000 0x000000000000d0ff 0x0000000000040101\n");
    // The port and end_device folders between host and target mark a SAS transport. They are why
    // the bus type is 10 although the disk reports the vendor "ATA".
    const std::string device = hba + "/host7/port-7:0/end_device-7:0/target7:0:0/7:0:0:0";
    ScsiDevice(device, "ATA     ", "WDC WD40EFRX-68N", "0A82", "32");
    BlockDisk(device + "/block/sdf", device, "8:80", "0");

    EXPECT_EQ(ReadLinuxDiskFacts(Sys(), "sdf").busType, 10u);
    // The id contains VEN_ATA, as for a disk on the AHCI controller, but the parent is of class
    // SCSIAdapter and not HDC. The parent's class is therefore what keeps the two kinds apart.
    const DeviceNodeFacts& disk = Node("SCSI\\DISK&VEN_ATA&PROD_WDC_WD40EFRX-68N\\4&H&0&000000");
    const DeviceNodeFacts& adapter = Parent(disk);
    EXPECT_EQ(PropertyText(adapter, CM_DRP_SERVICE), "LSI_SAS3");
    EXPECT_EQ(PropertyText(adapter, CM_DRP_CLASS), "SCSIAdapter");
    // The name is built from the inquiry vendor and model with a suffix; no IDENTIFY block was
    // written for this disk.
    EXPECT_EQ(PropertyText(disk, CM_DRP_FRIENDLYNAME), "ATA WDC WD40EFRX-68N SCSI Disk Device");
    EXPECT_EQ(PropertyText(disk, CM_DRP_ENUMERATOR_NAME), "SCSI");
}

TEST_F(LinuxDeviceTree, NumbersAnIdeSlaveByItsTarget) {
    // Target 1 on the same port as sdc makes this the slave of the primary channel. The target
    // shows up as the middle number of 0.1.0 in the id, and as UI number and address.
    AtaDisk("devices/pci0000:00/0000:00:01.1", 4, 1, "sdf", "8:80", "OLDWARE OW20P   ", "1.00",
            "OLDWARE OW20P", "OW2", "1.00");
    const DeviceNodeFacts& slave =
        Node("IDE\\DISKOLDWARE_OW20P___________________________1.00____\\5&H&0&0.1.0");
    EXPECT_EQ(PropertyNumber(slave, CM_DRP_UI_NUMBER), 1);
    EXPECT_EQ(PropertyNumber(slave, CM_DRP_ADDRESS), 1);
    EXPECT_EQ(PropertyText(slave, CM_DRP_LOCATION_INFORMATION), "Channel 0, Target 1, Lun 0");
    const DeviceNodeFacts& channel = Parent(slave);
    EXPECT_EQ(channel.children.size(), 2u);
    // The master has to stay first among the channel's children, in the order of the targets.
    EXPECT_EQ(WithoutHash(Tree().nodes[channel.children[0]].instanceId), kIdeDisk);
}

TEST_F(LinuxDeviceTree, ReadsTheAtaIdentityTheKernelKeeps) {
    const LinuxDiskFacts facts = ReadLinuxDiskFacts(Sys(), "sdb");
    ASSERT_TRUE(facts.identity.valid);
    // The model has its last character, "B", which the 16-character inquiry text cuts off. So the
    // text comes from the IDENTIFY block, with its padding removed.
    EXPECT_EQ(facts.identity.model, "KORVANE SSD 256GB");
    EXPECT_EQ(facts.identity.serial, "KV25600A1B2C3D4E5F");
    EXPECT_EQ(facts.identity.firmware, "W1X00100");
    // The RAID disk has no ata_device folder, so there is no identity to read.
    EXPECT_FALSE(ReadLinuxDiskFacts(Sys(), "sde").identity.valid);
    // Text that is not hexadecimal makes the block invalid, and so does a block that ends too
    // early, even when its words are well formed.
    EXPECT_FALSE(ParseAtaIdentity("0040 3fff zz").valid);
    EXPECT_FALSE(ParseAtaIdentity("0040 3fff").valid);
}

// ---------------------------------------------------------------------------------------------
// Through the backend: interface paths, SCSI addresses and descriptors

class LinuxDeviceTreeBackend : public LinuxDeviceTree {
  protected:
    void SetUp() override {
        // The tree has to be complete before the backend is made and asked about it.
        LinuxDeviceTree::SetUp();
        File("proc/mountinfo", "22 1 0:21 / /sys rw - sysfs sysfs rw\n");
        HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = Root() + "/dev";
        paths.mountinfoPath = Root() + "/proc/mountinfo";
        paths.swapsPath = Root() + "/proc/swaps";
        backend = MakeLinuxBackendAt(paths);
        // The installed backend is shared by the whole process. The previous one is kept so that
        // TearDown can put it back and later tests do not run on a folder that is gone.
        previous = InstallBackend(backend);
    }
    void TearDown() override { InstallBackend(previous); }

    std::string DiskPath(const char* id) {
        // The id comes from the fixture's own reading of the tree, with its real hash. The backend
        // reads the tree separately, so the path fits only because the same tree gives the same
        // hash both times.
        return InterfacePathOf(Node(id).instanceId, "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    }

    // The answer of a control on a freshly opened path; empty when the open or control fails.
    Bytes Ask(const std::string& path, std::uint32_t code, Bytes block) {
        // A new handle for each question, so no state of an earlier one can influence the answer.
        const HANDLE handle =
            CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (handle == INVALID_HANDLE_VALUE) return {};
        std::uint32_t returned = 0;
        const bool ok = IoControl(handle, code, block.data(),
                                  static_cast<std::uint32_t>(block.size()), &returned);
        // The error is saved before the handle is closed and set again afterwards, because tests
        // call GetLastError after Ask returns and CloseHandle may change it.
        const std::uint32_t error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
        if (!ok) return {};
        // Cuts the block to the bytes reported as written. A control that succeeds with zero bytes
        // therefore looks like a failure, which is why the exists query is tested without Ask.
        block.resize(returned);
        return block;
    }

    static Bytes DeviceQuery(std::size_t size) {
        // The filler 0xEE makes bytes that the answer leaves unwritten show up in a comparison.
        // The first 12 bytes are the query and have to be zero.
        Bytes block(size, 0xEE);
        std::fill(block.begin(), block.begin() + 12, 0);  // device property, standard query
        return block;
    }

    std::shared_ptr<Backend> backend;
    std::shared_ptr<Backend> previous;
};

TEST_F(LinuxDeviceTreeBackend, WalksTheSysfsTreeThroughTheConfigurationManager) {
    HMACHINE machine = 0;
    ASSERT_EQ(CM_Connect_Machine("", &machine), CR_SUCCESS);
    DEVINST root = 0, bus = 0, first = 0;
    // An empty id locates the root. The first child is the ACPI bus node, and its first child is
    // the PCI function with the lowest number.
    ASSERT_EQ(CM_Locate_DevNode(&root, "", machine), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Child(&bus, root, machine), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Child(&first, bus, machine), CR_SUCCESS);
    char id[460] = {};
    ASSERT_EQ(CM_Get_Device_ID(first, id, sizeof id, machine), CR_SUCCESS);
    EXPECT_EQ(WithoutHash(id), kIdeController);

    DEVINST disk = 0;
    // Locating needs the full id with its hash, so the node's own id is used and not the shortened
    // constant.
    ASSERT_EQ(CM_Locate_DevNode(&disk, Node(kKorvaneDisk).instanceId, machine), CR_SUCCESS);
    // The length goes in as the size of the buffer and comes back as the size of the data.
    std::uint32_t type = 0, value = 0, length = sizeof value;
    ASSERT_EQ(
        CM_Get_DevNode_Registry_Property(disk, CM_DRP_UI_NUMBER, &type, &value, &length, machine),
        CR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(CM_Disconnect_Machine(machine), CR_SUCCESS);
    EXPECT_TRUE(backend->Reenumerate());
}

TEST_F(LinuxDeviceTreeBackend, OpensADisksInterfacePathAsItsBlockDevice) {
    const std::string path = DiskPath(kKorvaneDisk);
    // Interface paths are matched without regard to case, and with a dot as well as a question
    // mark as the third character of the prefix. All three spellings must lead to the same drive.
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string dotted = path;
    dotted[2] = '.';
    for (const std::string& name : {path, upper, dotted}) {
        // PhysicalDrive1: sda comes first.
        const Bytes expected = {7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        // Three little-endian numbers: device type 7, drive number 1, partition 0.
        EXPECT_EQ(Ask(name, IOCTL_STORAGE_GET_DEVICE_NUMBER, Bytes(12, 0)), expected) << name;
    }
    for (const char* id : {kUsbDisk, kRaidDisk, kNvmeDisk, kIdeDisk, kNorwellDisk}) {
        const HANDLE handle = CreateFile(DiskPath(id), GENERIC_READ, FILE_SHARE_READ);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << id;
        CloseHandle(handle);
    }
}

// A status refresh opens its drive by interface path seven times: once the scan has read the
// tree, an open looks the path up instead of reading the tree again. The tests take the AHCI
// controller away after the read, so that a new read would no longer show the disk.
TEST_F(LinuxDeviceTreeBackend, OpensAPathOfTheLastTreeReadWithoutReadingTheTreeAgain) {
    const std::string path = DiskPath(kKorvaneDisk);
    // The path above was made from the fixture's tree; this call makes the backend read its own.
    // It must come before the removal, or there would be nothing to look the path up in.
    backend->DeviceTree();
    // Without its vendor file the controller is no longer recognised in a new reading. The links
    // under sys/block remain, so the drive itself can still be opened.
    fs::remove(fs::path(Sys()) / kPci / "0000:00:17.0/vendor");
    const Bytes physicalDrive1 = {7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int open = 0; open < 3; ++open)
        EXPECT_EQ(Ask(path, IOCTL_STORAGE_GET_DEVICE_NUMBER, Bytes(12, 0)), physicalDrive1) << open;
}

TEST_F(LinuxDeviceTreeBackend, ReadsTheTreeAgainWhenAnotherDiskHasTakenTheKnownName) {
    const std::string path = DiskPath(kKorvaneDisk);
    // Written before the backend reads the tree, so that the number 14 is part of what it knows
    // about sdb.
    File("sys/block/sdb/diskseq", "14\n");
    backend->DeviceTree();
    fs::remove(fs::path(Sys()) / kPci / "0000:00:17.0/vendor");
    // First the sequence number changes and then the device number. Either one says that sdb may
    // be another disk, so the remembered path must not be used. The new reading finds no
    // controller, and the open fails with "file not found" instead of reaching the wrong disk.
    for (const auto& [file, text] :
         {std::pair{"sys/block/sdb/diskseq", "15\n"}, std::pair{"sys/block/sdb/dev", "8:48\n"}}) {
        File(file, text);
        EXPECT_EQ(CreateFile(path, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << file;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << file;
    }
}

TEST_F(LinuxDeviceTreeBackend, AnswersTheDiskUseOfAKnownPathWithoutReadingTheTreeAgain) {
    const std::string path = DiskPath(kKorvaneDisk);
    // The root file system is on 8:17, which the files below make partition 1 of sdb. The disk
    // counts as mounted although its own number, 8:16, is not in the table.
    File("proc/mountinfo", "28 1 8:17 / / rw - ext4 /dev/sdb1 rw\n");
    File("sys/block/sdb/sdb1/dev", "8:17\n");
    File("sys/block/sdb/sdb1/partition", "1\n");
    backend->DeviceTree();
    fs::remove(fs::path(Sys()) / kPci / "0000:00:17.0/vendor");
    EXPECT_EQ(backend->DiskInUse(path), DiskUse::Mounted);
    File("sys/block/sdb/dev", "8:48\n");
    // Once the device number no longer fits, the answer is Unknown and not that the disk is free;
    // a caller must not take it as leave to write.
    EXPECT_EQ(backend->DiskInUse(path), DiskUse::Unknown);
}

TEST_F(LinuxDeviceTreeBackend, RefusesInterfacePathsThatNameNoDiskOrStorageController) {
    // Four ways to miss: an id that no node has, a USB device's own interface, a controller that
    // is not for storage, and a disk's id joined to the controller class. The last shows that id
    // and class have to fit together.
    const std::string paths[] = {
        InterfacePathOf("SCSI\\DISK&VEN_ATA&PROD_NOTHING\\4&0&0&000000",
                        "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"),
        // A USB device's own interface and a USB host controller open nothing here.
        InterfacePathOf(Node(kUsbBridge).instanceId, "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
        InterfacePathOf(Node("PCI\\VEN_8086&DEV_A12F&SUBSYS_86941043&REV_31\\3&H&0&A0").instanceId,
                        "{4d36e96a-e325-11ce-bfc1-08002be10318}"),
        // The disk's id with the controller class.
        InterfacePathOf(Node(kKorvaneDisk).instanceId, "{4d36e96a-e325-11ce-bfc1-08002be10318}"),
    };
    for (const std::string& path : paths) {
        EXPECT_EQ(CreateFile(path, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
    }
}

TEST_F(LinuxDeviceTreeBackend, AnswersEachDisksScsiAddressFromItsHostChannelTargetAndLun) {
    // The answer is a four-byte length of 8 followed by host, channel, target and LUN. For sde,
    // 0:2:0:0 gives 0, 2, 0, 0. The host is the kernel's number, so sdb answers 3 and not its port
    // 2.
    const std::pair<const char*, Bytes> cases[] = {
        {"\\\\.\\PhysicalDrive0", {8, 0, 0, 0, 1, 0, 0, 0}},  // sda, host 1
        {"\\\\.\\PhysicalDrive1", {8, 0, 0, 0, 3, 0, 0, 0}},  // sdb, host 3
        {"\\\\.\\PhysicalDrive2", {8, 0, 0, 0, 4, 0, 0, 0}},  // sdc, host 4
        {"\\\\.\\PhysicalDrive3", {8, 0, 0, 0, 6, 0, 0, 0}},  // sdd, host 6
        {"\\\\.\\PhysicalDrive4", {8, 0, 0, 0, 0, 2, 0, 0}},  // sde, host 0 channel 2
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Ask(path, IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0xEE)), expected) << path;

    // vda and nvme0n1 have no SCSI address.
    for (const char* path : {"\\\\.\\PhysicalDrive5", "\\\\.\\PhysicalDrive6"}) {
        // The drives are numbered with the sd disks first, which puts vda at 5 and nvme0n1 at 6.
        EXPECT_TRUE(Ask(path, IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0)).empty()) << path;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << path;
    }
    // One byte less than the answer needs: the call must fail and not hand out a shortened
    // address.
    EXPECT_TRUE(Ask("\\\\.\\PhysicalDrive1", IOCTL_SCSI_GET_ADDRESS, Bytes(7, 0)).empty());
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(LinuxDeviceTreeBackend, OpensStorageControllersThatAnswerTheirLowestHostAsPort) {
    // The AHCI controller has hosts 1, 2 and 3 and answers 1. The secondary IDE channel answers 5
    // with no disk on it, from its host folder alone.
    const std::pair<std::string, Bytes> cases[] = {
        {InterfacePathOf(Node(kAhciController).instanceId,
                         "{4d36e96a-e325-11ce-bfc1-08002be10318}"),
         {8, 0, 0, 0, 1, 0, 0, 0}},
        {InterfacePathOf(Node(kRaidController).instanceId,
                         "{2accfe60-c130-11d2-b082-00a0c91efb8b}"),
         {8, 0, 0, 0, 0, 0, 0, 0}},
        {InterfacePathOf(Node("PCIIDE\\IDECHANNEL\\4&H&0&1").instanceId,
                         "{4d36e96a-e325-11ce-bfc1-08002be10318}"),
         {8, 0, 0, 0, 5, 0, 0, 0}},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Ask(path, IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0xEE)), expected) << path;

    // The NVMe controller has no SCSI host: it opens but cannot say its address.
    const std::string nvme =
        InterfacePathOf(Node("PCI\\VEN_144D&DEV_A808&SUBSYS_A801144D&REV_00\\4&H&0&00").instanceId,
                        "{4d36e96a-e325-11ce-bfc1-08002be10318}");
    // An empty answer could also mean that the open failed. The error code tells the two apart: a
    // refused path would leave ERROR_FILE_NOT_FOUND.
    EXPECT_TRUE(Ask(nvme, IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0)).empty());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// The texts follow the 40-byte head, each with its padding and a NUL, and the offsets are running
// sums: 40 + 9 = 49, + 17 = 66, + 5 = 71, and + 19 gives the size of 90. The serial is that of the
// unit serial page.
TEST_F(LinuxDeviceTreeBackend, DescribesTheBrandsSataSsdWithItsInquiryTextsAndUnitSerial) {
    // clang-format off
    const Bytes expected = {
        40, 0, 0, 0,  90, 0, 0, 0,       // version, size
        0, 0, 0, 1,                      // disk, no modifier, fixed, command queueing
        40, 0, 0, 0,  49, 0, 0, 0,       // vendor, product offsets
        66, 0, 0, 0,  71, 0, 0, 0,       // revision, serial offsets
        11, 0, 0, 0,  0, 0, 0, 0,        // bus type SATA, no raw properties
        0, 0, 0, 0,
        'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ', 0,
        'K', 'O', 'R', 'V', 'A', 'N', 'E', ' ', 'S', 'S', 'D', ' ', '2', '5', '6', 'G', 0,
        '0', '1', '0', '0', 0,
        'K', 'V', '2', '5', '6', '0', '0', 'A', '1', 'B', '2', 'C', '3', 'D', '4', 'E', '5', 'F', 0,
    };
    // clang-format on
    EXPECT_EQ(Ask("\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256)),
              expected);
    // The interface path and the drive number must give the same bytes.
    EXPECT_EQ(Ask(DiskPath(kKorvaneDisk), IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256)),
              expected);

    // 64 bytes: the vendor text arrives whole, the others lose their offsets.
    Bytes head(expected.begin(), expected.begin() + 64);
    // The product would end at byte 66, past the 64 available, so its offset and those of revision
    // and serial become 0. The size field stays at 90, which tells the caller how much to ask for,
    // and the bytes up to 64 are those of the full answer.
    for (std::size_t offset : {16u, 20u, 24u}) head[offset] = 0;
    EXPECT_EQ(Ask("\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(64)), head);
}

// Offsets run as for the SATA disk, but the eight-character serial ends the block at 71 + 9 = 80.
// The disk's own folder has no serial; it is taken from the USB device above it.
TEST_F(LinuxDeviceTreeBackend, DescribesAUsbDiskAsRemovableWithTheSerialOfItsUsbDevice) {
    // clang-format off
    const Bytes expected = {
        40, 0, 0, 0,  80, 0, 0, 0,
        0, 0, 1, 0,                      // removable, no queueing (queue depth 1)
        40, 0, 0, 0,  49, 0, 0, 0,
        66, 0, 0, 0,  71, 0, 0, 0,
        7, 0, 0, 0,  0, 0, 0, 0,         // bus type USB
        0, 0, 0, 0,
        'J', 'M', 'i', 'c', 'r', 'o', 'n', ' ', 0,
        'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0,
        '0', '5', '0', '8', 0,
        'K', 'V', '1', '2', '8', '-', '0', '1', 0,
    };
    // clang-format on
    EXPECT_EQ(Ask("\\\\.\\PhysicalDrive3", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256)),
              expected);
}

// NVMe is a bus type the discovery has no name for: it calls the disk "Unknown" and drops it.
TEST_F(LinuxDeviceTreeBackend, DescribesAnNvmeDiskWithABusTypeTheDiscoveryDrops) {
    // clang-format off
    const Bytes expected = {
        40, 0, 0, 0,  100, 0, 0, 0,
        0, 0, 0, 1,
        40, 0, 0, 0,  45, 0, 0, 0,
        76, 0, 0, 0,  85, 0, 0, 0,
        17, 0, 0, 0,  0, 0, 0, 0,        // bus type 17
        0, 0, 0, 0,
        'N', 'V', 'M', 'e', 0,
        'S', 'a', 'm', 's', 'u', 'n', 'g', ' ', 'S', 'S', 'D', ' ', '9', '7', '0', ' ',
        'E', 'V', 'O', ' ', 'P', 'l', 'u', 's', ' ', '5', '0', '0', 'G', 'B', 0,
        '2', 'B', '2', 'Q', 'E', 'X', 'M', '7', 0,
        'S', '4', 'E', 'V', 'N', 'F', '0', 'M', '1', '2', '3', '4', '5', '6', 0,
    };
    // clang-format on
    EXPECT_EQ(Ask("\\\\.\\PhysicalDrive6", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256)),
              expected);
}

TEST_F(LinuxDeviceTreeBackend, DescribesARaidMemberAndAVirtioDiskByTheirBusTypes) {
    const Bytes raid = Ask("\\\\.\\PhysicalDrive4", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256));
    ASSERT_GE(raid.size(), 40u);
    // Byte 28 is the low byte of the bus type and byte 11 the command queueing flag, in the layout
    // written out in the descriptor tests above. The size check before them keeps the indexing
    // within the answer.
    EXPECT_EQ(raid[28], 8);  // RAID
    EXPECT_EQ(raid[11], 1);  // queue depth 256
    const Bytes virtio =
        Ask("\\\\.\\PhysicalDrive5", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256));
    ASSERT_GE(virtio.size(), 40u);
    EXPECT_EQ(virtio[28], 0);  // unknown: dropped by the discovery
    // The length of 25 is needed because the text contains NULs: 8 + 7 + 10 bytes for vendor,
    // product and serial. There is no revision, and no empty text is left in its place.
    EXPECT_EQ(std::string(virtio.begin() + 40, virtio.end()),
              std::string("Red Hat\0VirtIO\0VIRTIO-SN\0", 25));
}

TEST_F(LinuxDeviceTreeBackend, LeavesTheQueriesOfAPartitionHandleUnanswered) {
    // Adds a partition below sdb: the partition file marks it as one, and the node in dev lets it
    // be opened.
    const std::string block =
        "sys/devices/pci0000:00/0000:00:17.0/ata3/host3/target3:0:0/"
        "3:0:0:0/block/sdb/sdb1";
    File(block + "/partition", "1\n");
    File(block + "/dev", "8:17\n");
    File("dev/sdb1", "");
    EXPECT_TRUE(Ask("/dev/sdb1", IOCTL_STORAGE_QUERY_PROPERTY, DeviceQuery(256)).empty());
    // The error shows that the open worked and the control was refused; a failed open would leave
    // another code.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(Ask("/dev/sdb1", IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0)).empty());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // The whole disk still answers by its node name, so the refusal above comes from the partition
    // and not from the way the path is written.
    EXPECT_EQ(Ask("/dev/sdb", IOCTL_SCSI_GET_ADDRESS, Bytes(8, 0)),
              (Bytes{8, 0, 0, 0, 3, 0, 0, 0}));
}

TEST_F(LinuxDeviceTreeBackend, AnswersOnlyTheDeviceProperty) {
    Bytes query = DeviceQuery(256);
    // The first four bytes of the query choose the property and the next four the kind of query.
    query[0] = 1;  // adapter property
    EXPECT_TRUE(Ask("\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, query).empty());
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    Bytes exists = DeviceQuery(256);
    exists[4] = 1;  // exists query
    const HANDLE handle = CreateFile("\\\\.\\PhysicalDrive1", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Preset to a value that cannot be the answer, so the check for 0 proves that the call wrote
    // it.
    std::uint32_t returned = 99;
    EXPECT_TRUE(IoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, exists.data(), 256, &returned));
    EXPECT_EQ(returned, 0u);
    // The query needs 12 bytes. With 11 it is refused as malformed, even though an exists query
    // returns no data.
    EXPECT_FALSE(IoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, exists.data(), 11, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(handle);
}

TEST(SysfsNames, AreOrderedWithTheirNumbersComparedAsNumbers) {
    // Runs of digits compare by value, so 2 comes before 10. In ata1 and atb the letters differ
    // before a number matters. "01" and "1" are equal in value and still need a fixed order, or
    // sorting would depend on the order in which the folders were read.
    const std::pair<const char*, const char*> ordered[] = {
        {"ata2", "ata10"},       {"1-2", "1-10"}, {"1-2.3", "1-2.10"}, {"host9", "host10"},
        {"0:0:2:0", "0:0:10:0"}, {"sda", "sdb"},  {"ata1", "atb"},     {"01", "1"},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(NaturalNameLess(a, b)) << a << " < " << b;
        // Checking the opposite direction rules out a comparison that calls both names smaller,
        // which would break sorting.
        EXPECT_FALSE(NaturalNameLess(b, a)) << b << " < " << a;
    }
    // A name must not be less than itself, which std::sort requires of its comparison.
    EXPECT_FALSE(NaturalNameLess("ata3", "ata3"));
}

TEST(SysfsScsiAddresses, AreReadFromTheDeviceFoldersName) {
    // The LUN differs from the other numbers, so a mix-up of the last fields would show.
    const ScsiAddressFacts address = ParseScsiAddress("4:0:1:3");
    EXPECT_TRUE(address.valid);
    EXPECT_EQ(address.host, 4u);
    EXPECT_EQ(address.channel, 0u);
    EXPECT_EQ(address.target, 1u);
    EXPECT_EQ(address.lun, 3u);
    // Exactly four numbers are accepted: too few, too many, a letter, a prefix and an empty field
    // all make the address invalid. The target folder's name is refused too, so it cannot be taken
    // for a device.
    for (const char* name : {"4:0:1", "4:0:1:x", "target4:0:1", "4:0:1:3:5", "", "4::1:3"})
        EXPECT_FALSE(ParseScsiAddress(name).valid) << name;
}

}  // namespace
