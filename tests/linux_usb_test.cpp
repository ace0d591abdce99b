// The USB topology of the real-machine backend, read from fake sysfs trees in a temporary
// folder, and the USB walk run through the backend on them. No device is opened.
#include "platform/linux/linux_usb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disklib/discovery/usb_device.h"
#include "platform/device_tree.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;
using Bytes = std::vector<std::uint8_t>;

// These paths are relative to the fake sys folder and have no leading slash, so the same text
// works after "sys/" in File and after Sys() + "/" in lookups.
const char* const kPci = "devices/pci0000:00";
const char* const kXhci = "devices/pci0000:00/0000:00:14.0";
const char* const kEhci = "devices/pci0000:00/0000:00:1d.0";

// The bridge's raw descriptors: device descriptor (strings 1, 2, 3), then its configuration
// with one interface (string 4) and two bulk endpoints.
const Bytes kBridgeDescriptors = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x2D,
    0x15, 0x78, 0x05, 0x08, 0x05, 0x01, 0x02, 0x03, 0x01,  // device
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x01,  // configuration, 32 bytes
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x04,  // interface, string 4
    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,              // endpoints
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,
};

// Builds the string descriptor a device would return: total length, type 3, then two bytes per
// character. "KV128-01" has 8 characters and gives a length byte of 18. The length must fit in one
// byte, so the text may have at most 126 characters.
Bytes Utf16Descriptor(const std::string& ascii) {
    Bytes d = {static_cast<std::uint8_t>(2 + 2 * ascii.size()), 0x03};
    // UTF-16 is stored low byte first, and for ASCII the high byte is zero.
    for (char c : ascii) d.insert(d.end(), {static_cast<std::uint8_t>(c), 0});
    return d;
}

// An xHCI controller (usb1: four high-speed ports, usb2: two SuperSpeed ports) with an
// unconfigured low-speed keyboard on port 1, a hub on port 2 whose port 3 holds a USB-to-SATA
// bridge with its disk sdd, and a SuperSpeed bridge on the first SuperSpeed port; an EHCI
// controller (usb3) with a card reader on its port 1.
class LinuxUsbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last byte of the class code tells the controller types apart: 0x30 is xHCI and 0x20
        // is EHCI.
        Pci("0000:00:14.0", "0x0c0330", "0xa12f", "xhci_hcd");
        Pci("0000:00:1d.0", "0x0c0320", "0xa12d", "ehci-pci");
        // The values follow the order of Attributes. The sixth, maxchild, is the port count: 4
        // here and 2 for usb2, which together make the six ports expected of the xHCI root hub.
        Device(std::string(kXhci) + "/usb1",
               {"1d6b", "0002", "0515", "09", "480", "4", "1", " 2.00", "1", ""});
        Interface(std::string(kXhci) + "/usb1/1-0:1.0", "09", "00", "00");
        Device(std::string(kXhci) + "/usb2",
               {"1d6b", "0003", "0515", "09", "5000", "2", "1", " 3.00", "1", ""});
        Interface(std::string(kXhci) + "/usb2/2-0:1.0", "09", "00", "00");
        Device(std::string(kEhci) + "/usb3",
               {"1d6b", "0002", "0515", "09", "480", "2", "1", " 2.00", "1", ""});
        Interface(std::string(kEhci) + "/usb3/3-0:1.0", "09", "00", "00");

        const std::string keyboard = std::string(kXhci) + "/usb1/1-1";
        // The empty configuration and serial texts are deliberate: they make this the unconfigured
        // device without a serial. It also gets no descriptors file, so its descriptor has to be
        // put together from these attributes.
        Device(keyboard, {"046d", "c31c", "6400", "00", "1.5", "0", "3", " 1.10", "", ""});
        File("sys/" + keyboard + "/manufacturer", "Logitech\n");
        File("sys/" + keyboard + "/product", "USB Keyboard\n");
        Interface(keyboard + "/1-1:1.0", "03", "01", "01");

        const std::string hub = std::string(kXhci) + "/usb1/1-2";
        Device(hub, {"05e3", "0610", "9226", "09", "480", "4", "4", " 2.00", "1", ""});
        Interface(hub + "/1-2:1.0", "09", "00", "01");

        const std::string bridge = hub + "/1-2.3";
        // Vendor, product, release and configuration repeat what kBridgeDescriptors holds, low
        // byte first there: 152d appears as 0x2D, 0x15. Change both together, or the two sources
        // contradict each other.
        Device(bridge, {"152d", "0578", "0508", "00", "480", "0", "5", " 2.00", "1", "KV128-01"});
        File("sys/" + bridge + "/manufacturer", "JMicron\n");
        File("sys/" + bridge + "/product", "USB to ATA/ATAPI Bridge\n");
        // The string is built from a range because the descriptors contain zero bytes, at which a
        // C string would end.
        File("sys/" + bridge + "/descriptors",
             std::string(kBridgeDescriptors.begin(), kBridgeDescriptors.end()));
        // Class 08, subclass 06 and protocol 50 are mass storage with SCSI commands over bulk-only
        // transport, the same three bytes as in the raw interface descriptor.
        Interface(bridge + "/1-2.3:1.0", "08", "06", "50");
        // The raw interface descriptor refers to this text as string 4, which is how it ends up
        // among the bridge's strings.
        File("sys/" + bridge + "/1-2.3:1.0/interface", "Mass Storage\n");
        // The driver folder itself is not created, so the link dangles and the driver's name can
        // be had only from the link's text.
        Link("sys/" + bridge + "/1-2.3:1.0/driver", Sys() + "/bus/usb/drivers/usb-storage");
        // The SCSI device lies below the bridge's interface folder. This nesting is what makes the
        // bridge the parent of the disk in the device tree.
        const std::string disk = bridge + "/1-2.3:1.0/host6/target6:0:0/6:0:0:0";
        File("sys/" + disk + "/vendor", "JMicron \n");
        File("sys/" + disk + "/model", "Generic         \n");
        File("sys/" + disk + "/rev", "0508\n");
        File("sys/" + disk + "/type", "0\n");
        const std::string block = disk + "/block/sdd";
        File("sys/" + block + "/dev", "8:48\n");
        File("sys/" + block + "/removable", "0\n");
        // Sysfs counts in units of 512 bytes, so this is a disk of 256060514304 bytes.
        File("sys/" + block + "/size", "500118192\n");
        // Leads from the block device back up to its SCSI device, where vendor, model and revision
        // are found.
        Link("sys/" + block + "/device", Sys() + "/" + disk);
        Link("sys/block/sdd", Sys() + "/" + block);
        File("dev/sdd", "");

        const std::string fast = std::string(kXhci) + "/usb2/2-1";
        Device(fast, {"0bda", "9210", "2001", "00", "5000", "0", "2", " 3.10", "1", "SS0001"});
        // Protocol 62 is USB attached SCSI, in contrast to the bulk-only bridge above.
        Interface(fast + "/2-1:1.0", "08", "06", "62");

        const std::string reader = std::string(kEhci) + "/usb3/3-1";
        // Class ff is vendor specific, so the reader does not present itself as mass storage
        // although its interface uses 06 and 50.
        Device(reader, {"0bda", "0129", "3960", "ff", "480", "0", "2", " 2.00", "1", ""});
        Interface(reader + "/3-1:1.0", "ff", "06", "50");

        const std::string x = kXhci, e = kEhci;
        // Sysfs lists all USB devices flat under bus/usb/devices, as links into the nested device
        // folders. A device added to this tree needs a row here as well.
        const std::pair<const char*, std::string> links[] = {
            {"usb1", x + "/usb1"}, {"usb2", x + "/usb2"}, {"usb3", e + "/usb3"}, {"1-1", keyboard},
            {"1-2", hub},          {"1-2.3", bridge},     {"2-1", fast},         {"3-1", reader},
        };
        for (const auto& [name, folder] : links)
            Link(std::string("sys/bus/usb/devices/") + name, Sys() + "/" + folder);
    }

    std::string Root() const { return temp.Path(); }
    std::string Sys() const { return Root() + "/sys"; }

    void File(const std::string& relative, const std::string& text) {
        const fs::path path = fs::path(Root()) / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps the descriptor bytes unchanged. The stream is a temporary, so the file
        // is flushed and closed when the statement ends and can be read at once.
        std::ofstream(path, std::ios::binary) << text;
    }
    void Link(const std::string& relative, const std::string& target) {
        const fs::path path = fs::path(Root()) / relative;
        fs::create_directories(path.parent_path());
        // The target need not exist, which the driver and subsystem links rely on.
        fs::create_symlink(target, path);
    }

    void Pci(const std::string& name, const char* klass, const char* device, const char* driver) {
        const std::string at = "sys/" + std::string(kPci) + "/" + name;
        File(at + "/vendor", "0x8086\n");
        File(at + "/device", std::string(device) + "\n");
        File(at + "/subsystem_vendor", "0x1043\n");
        File(at + "/subsystem_device", "0x8694\n");
        File(at + "/revision", "0x31\n");
        File(at + "/class", std::string(klass) + "\n");
        File(at + "/resource", "0x00000000f7f00000 0x00000000f7f0ffff 0x0000000000140204\n");
        // As with the subsystem link below, the target folder is not made; the last part of the
        // path carries the information.
        Link(at + "/driver", Sys() + "/bus/pci/drivers/" + driver);
        Link(at + "/subsystem", Sys() + "/bus/pci");
    }

    struct Attributes {
        // The fields are set by position, so their order matters to each call of Device. The texts
        // are written out as given: the leading space in version belongs to the value, and an
        // empty configuration means not configured.
        const char *vendor, *product, *release, *deviceClass, *speed, *maxchild, *devnum, *version,
            *configuration, *serial;
    };
    void Device(const std::string& at, const Attributes& a) {
        const std::string base = "sys/" + at + "/";
        File(base + "idVendor", std::string(a.vendor) + "\n");
        File(base + "idProduct", std::string(a.product) + "\n");
        File(base + "bcdDevice", std::string(a.release) + "\n");
        File(base + "bDeviceClass", std::string(a.deviceClass) + "\n");
        File(base + "bDeviceSubClass", "00\n");
        File(base + "bDeviceProtocol", std::string(a.deviceClass) == "09" ? "01\n" : "00\n");
        // A low-speed device uses 8-byte packets on its control endpoint. The keyboard test finds
        // this value again in byte 7 of the device descriptor.
        File(base + "bMaxPacketSize0", std::string(a.speed) == "1.5" ? "8\n" : "64\n");
        File(base + "bNumConfigurations", "1\n");
        File(base + "speed", std::string(a.speed) + "\n");
        File(base + "maxchild", std::string(a.maxchild) + "\n");
        File(base + "devnum", std::string(a.devnum) + "\n");
        File(base + "version", std::string(a.version) + "\n");
        File(base + "bConfigurationValue", std::string(a.configuration) + "\n");
        // A device without a serial has no such file at all, unlike the configuration value, whose
        // file is written with just a newline.
        if (*a.serial != '\0') File(base + "serial", std::string(a.serial) + "\n");
    }
    void Interface(const std::string& at, const char* klass, const char* sub,
                   const char* protocol) {
        File("sys/" + at + "/bInterfaceClass", std::string(klass) + "\n");
        File("sys/" + at + "/bInterfaceSubClass", std::string(sub) + "\n");
        File("sys/" + at + "/bInterfaceProtocol", std::string(protocol) + "\n");
        File("sys/" + at + "/bAlternateSetting", " 0\n");
    }

    // The hubs form a flat list tied together by name: a controller or port holds a hub's name,
    // and this finds the entry. The pointer refers into the topology, which must outlive it. An
    // unknown name gives null, so callers assert on the result before using it.
    const UsbHubFacts* Hub(const UsbTopology& topology, const std::string& name) {
        for (const UsbHubFacts& hub : topology.hubs)
            if (hub.name == name) return &hub;
        return nullptr;
    }

    // The instance id's hub name, as the device tree names the node of `folder`.
    std::string HubNameOf(const std::string& folder) {
        // Identities are keyed by resolved path, so the folder is made canonical before the
        // lookup. That call throws if the folder does not exist; a folder without an identity
        // gives an empty name.
        const auto identities = UsbNodeIdentities(Sys());
        const auto found = identities.find(fs::canonical(Sys() + "/" + folder).string());
        return found == identities.end() ? "" : UsbHubNameOf(found->second.instanceId);
    }

    testsupport::TempFolder temp;
};

TEST_F(LinuxUsbTest, EachHostControllerIsNumberedByItsFirstBusWithTheTreesDriverKey) {
    const auto topology = ReadUsbTopology(Sys());
    // Three buses give two controllers, because usb1 and usb2 lie under the same PCI device. The
    // xHCI controller gets number 0 through usb1 and the EHCI controller number 1 through usb3.
    ASSERT_EQ(topology->controllers.size(), 2u);
    EXPECT_EQ(topology->controllers[0].number, 0);
    EXPECT_EQ(topology->controllers[0].driverKey, UsbDriverKeyFor(Sys(), kXhci));
    // The line above compares two results of the library, so this literal also pins the form of
    // the key: a class GUID, a backslash and four digits.
    EXPECT_EQ(topology->controllers[0].driverKey, "{36fc9e60-c465-11cf-8056-444553540000}\\0000");
    EXPECT_EQ(topology->controllers[0].rootHubName, HubNameOf(std::string(kXhci) + "/usb1"));
    EXPECT_EQ(topology->controllers[1].number, 1);
    EXPECT_EQ(topology->controllers[1].driverKey, UsbDriverKeyFor(Sys(), kEhci));
    EXPECT_EQ(topology->controllers[1].rootHubName, HubNameOf(std::string(kEhci) + "/usb3"));
}

TEST_F(LinuxUsbTest, AUsb3ControllersRootHubHasItsSuperSpeedPortsAfterTheOthers) {
    const auto topology = ReadUsbTopology(Sys());
    const UsbHubFacts* root = Hub(*topology, topology->controllers.at(0).rootHubName);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->rootHub);
    EXPECT_TRUE(root->superSpeed);
    ASSERT_EQ(root->ports.size(), 6u);
    // The four ports of usb1 come first, with the keyboard and the hub on ports 1 and 2. The two
    // ports of usb2 follow at index 4 and 5, so the SuperSpeed bridge on its first port is at
    // index 4.
    const std::vector<std::uint32_t> statuses = {1, 1, 0, 0, 1, 0};
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(root->ports[i].status, statuses[i]);
    const UsbPortFacts& fast = root->ports[4];
    EXPECT_EQ(fast.speed, UsbSpeed::Super);
    // The version is binary-coded decimal with its low byte first: " 3.10" becomes 0x0310 and is
    // stored as 0x10, 0x03.
    EXPECT_EQ(fast.deviceDescriptor[2], 0x10);  // bcdUSB 3.10
    EXPECT_EQ(fast.deviceDescriptor[3], 0x03);
    // The key is asked for through the flat bus link, not the nested folder, and must still be
    // that of the same device.
    EXPECT_EQ(fast.driverKey, UsbDriverKeyFor(Sys(), "bus/usb/devices/2-1"));
}

TEST_F(LinuxUsbTest, AHubOnAPortIsNamedByItsTreeNodeAndHasItsOwnPorts) {
    const auto topology = ReadUsbTopology(Sys());
    const UsbHubFacts* root = Hub(*topology, topology->controllers.at(0).rootHubName);
    ASSERT_NE(root, nullptr);
    // Ports are numbered from 1 but stored from 0, so the hub on port 2 is at index 1.
    const UsbPortFacts& port = root->ports.at(1);
    EXPECT_TRUE(port.isHub);
    EXPECT_EQ(port.hubName, HubNameOf(std::string(kXhci) + "/usb1/1-2"));
    EXPECT_EQ(port.driverKey, UsbDriverKeyFor(Sys(), "bus/usb/devices/1-2"));
    // This is the step a walk takes to go down one level: the name held by the port must lead to
    // an entry in the same topology.
    const UsbHubFacts* hub = Hub(*topology, port.hubName);
    ASSERT_NE(hub, nullptr);
    EXPECT_FALSE(hub->rootHub);
    ASSERT_EQ(hub->ports.size(), 4u);
    EXPECT_EQ(hub->ports[2].status, DeviceConnected);
    EXPECT_EQ(hub->ports[0].status, NoDeviceConnected);
}

TEST_F(LinuxUsbTest, ABridgesDescriptorsComeFromItsAttributesAndItsRawDescriptors) {
    const auto topology = ReadUsbTopology(Sys());
    const UsbHubFacts* hub = Hub(*topology, HubNameOf(std::string(kXhci) + "/usb1/1-2"));
    ASSERT_NE(hub, nullptr);
    const UsbPortFacts& bridge = hub->ports.at(2);
    EXPECT_EQ(Bytes(bridge.deviceDescriptor.begin(), bridge.deviceDescriptor.end()),
              (Bytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x2D, 0x15, 0x78, 0x05, 0x08,
                     0x05, 0x01, 0x02, 0x03, 0x01}));
    EXPECT_EQ(bridge.configurationValue, 1);
    EXPECT_EQ(bridge.address, 5);
    EXPECT_EQ(bridge.speed, UsbSpeed::High);
    // The first 18 bytes are the device descriptor. The remaining 32 match the total length, 0x20,
    // that the configuration states: 9 for itself, 9 for the interface and 7 for each endpoint.
    EXPECT_EQ(bridge.configurationDescriptor,
              Bytes(kBridgeDescriptors.begin() + 18, kBridgeDescriptors.end()));
    struct Expected {
        std::uint8_t index;
        Bytes descriptor;
    };
    // Index 0 is the list of languages, here the single code 0x0409 for US English. Indexes 1 to 3
    // are named by the device descriptor and 4 by the interface; their texts come from the
    // attribute files.
    const std::vector<Expected> expected = {
        {0, {0x04, 0x03, 0x09, 0x04}},
        {1, Utf16Descriptor("JMicron")},
        {2, Utf16Descriptor("USB to ATA/ATAPI Bridge")},
        {3, Utf16Descriptor("KV128-01")},
        {4, Utf16Descriptor("Mass Storage")},
    };
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(bridge.strings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bridge.strings[i].index, expected[i].index);
        EXPECT_EQ(bridge.strings[i].descriptor, expected[i].descriptor) << i;
    }
}

TEST_F(LinuxUsbTest, ADeviceWithoutRawDescriptorsNumbersItsTextsOneTwoThree) {
    const auto topology = ReadUsbTopology(Sys());
    const UsbHubFacts* root = Hub(*topology, topology->controllers.at(0).rootHubName);
    ASSERT_NE(root, nullptr);
    const UsbPortFacts& keyboard = root->ports.at(0);
    EXPECT_EQ(keyboard.configurationValue, 0);  // not configured
    EXPECT_EQ(keyboard.speed, UsbSpeed::Low);
    EXPECT_EQ(keyboard.deviceDescriptor[7], 8);
    // Bytes 14, 15 and 16 hold the string numbers of manufacturer, product and serial. Without raw
    // descriptors the first two texts are numbered 1 and 2, and 0 means that there is no such
    // string.
    EXPECT_EQ(keyboard.deviceDescriptor[14], 1);
    EXPECT_EQ(keyboard.deviceDescriptor[15], 2);
    EXPECT_EQ(keyboard.deviceDescriptor[16], 0);  // no serial
    EXPECT_TRUE(keyboard.configurationDescriptor.empty());
}

TEST_F(LinuxUsbTest, RawDescriptorsThatDoNotHoldAWholeConfigurationAreNotUsed) {
    const std::string bridge = std::string(kXhci) + "/usb1/1-2/1-2.3";
    // The whole data is 50 bytes. The first case has 49, so 31 bytes remain of a configuration
    // that claims 32. The second has 20, which ends after two bytes of the configuration, before
    // its total length can be read.
    for (const Bytes& raw : {Bytes(kBridgeDescriptors.begin(), kBridgeDescriptors.end() - 1),
                             Bytes(kBridgeDescriptors.begin(), kBridgeDescriptors.begin() + 20)}) {
        fs::remove(Sys() + "/" + bridge + "/descriptors");
        File("sys/" + bridge + "/descriptors", std::string(raw.begin(), raw.end()));
        // The topology is read anew in each round, after the file has been replaced, so that it
        // reflects the shortened data.
        const auto topology = ReadUsbTopology(Sys());
        const UsbHubFacts* hub = Hub(*topology, HubNameOf(std::string(kXhci) + "/usb1/1-2"));
        ASSERT_NE(hub, nullptr);
        // The device itself must still be on its port; at(2) would throw if the port were gone.
        // Just the configuration is left out.
        EXPECT_TRUE(hub->ports.at(2).configurationDescriptor.empty()) << raw.size();
    }
}

TEST_F(LinuxUsbTest, AMachineWithoutUsbHasNoControllers) {
    // The controllers' PCI folders stay in place, so this shows that without the USB bus folder
    // they do not count as USB controllers. The second check uses a root that does not exist; both
    // must give an empty topology rather than a null one.
    fs::remove_all(Sys() + "/bus/usb");
    EXPECT_TRUE(ReadUsbTopology(Sys())->controllers.empty());
    EXPECT_TRUE(ReadUsbTopology(Root() + "/nowhere")->controllers.empty());
}

// The walk through the backend, as the enumerator runs it on this machine.
class LinuxUsbWalkTest : public LinuxUsbTest {
  protected:
    void SetUp() override {
        // The base class builds the sysfs tree first, and the backend that reads it is installed
        // last.
        LinuxUsbTest::SetUp();
        HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = Root() + "/dev";
        paths.mountinfoPath = Root() + "/mountinfo";
        paths.swapsPath = Root() + "/swaps";
        File("mountinfo", "");
        // Just the heading line, which means that no swap area is in use.
        File("swaps", "Filename\tType\tSize\tUsed\tPriority\n");
        previous = InstallBackend(MakeLinuxBackendAt(paths));
    }
    // Runs before the members are destroyed, so the backend is replaced while the temporary folder
    // still exists.
    void TearDown() override { InstallBackend(previous); }

    std::shared_ptr<Backend> previous;
};

TEST_F(LinuxUsbWalkTest, AUsbBridgedDiskGetsThePortPathTextOfItsBridge) {
    UsbDevice walker;
    std::vector<_USBDEVICE> devices;
    std::vector<std::string> texts;
    FlattenUsbTree(walker, devices, texts);
    // The numbers after "1-1" are the ports on the way down: 2 then 3 for the bridge behind the
    // hub, and 5 for the SuperSpeed bridge, since four other ports come before it. The keyboard's
    // port 1 and the hub's port 2 have no entry of their own.
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-2-3", "1-1-5", "2-1", "2-1-1"}));

    // The probe's way: the disk's parent in the device tree, its driver key, the flat list.
    DEVINST disk = 0, parent = 0;
    // The id joins vendor, model and revision of the disk, without the spaces that pad them in
    // sysfs, to the serial of the bridge.
    ASSERT_EQ(
        CM_Locate_DevNode(&disk, "USBSTOR\\DISK&VEN_JMICRON&PROD_GENERIC&REV_0508\\KV128-01&0", 0),
        CR_SUCCESS);
    ASSERT_EQ(CM_Get_Parent(&parent, disk, 0), CR_SUCCESS);
    char key[256] = {};
    std::uint32_t type = 0, length = sizeof key;
    // The length goes in as the size of the buffer. The key starts zeroed, so it can be compared
    // as text afterwards.
    ASSERT_EQ(CM_Get_DevNode_Registry_Property(parent, CM_DRP_DRIVER, &type, key, &length, 0),
              CR_SUCCESS);
    std::string addressText;
    // The driver key is what links the device tree to the USB walk. If no entry matches, the text
    // stays empty and the check below fails.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].driverKey == key) addressText = texts[i];
    EXPECT_EQ(addressText, "1-1-2-3");
    EXPECT_EQ(devices.at(1).description, "USB Mass Storage Device");
}

TEST_F(LinuxUsbWalkTest, TheWalkDescribesControllersAndHubsByTheirTreeNodes) {
    UsbDevice walker;
    std::vector<_USBDEVICE> devices;
    std::vector<std::string> texts;
    FlattenUsbTree(walker, devices, texts);
    ASSERT_EQ(walker.HostControllers().size(), 2u);
    EXPECT_EQ(walker.HostControllers()[0].description, "USB xHCI Compliant Host Controller");
    // Controller names count from 0, so the second controller is HCD1.
    EXPECT_EQ(walker.HostControllers()[1].controllerName, "\\\\.\\HCD1");
    const _USBDEVICE& root = walker.HostControllers()[0].rootHubs.at(0);
    // Empty ports are children too, so a child's index plus one is its port number.
    ASSERT_EQ(root.children.size(), 6u);
    EXPECT_EQ(root.children[0].displayText, "[Port1] DeviceConnected :  USB Keyboard");
    // The keyboard's text comes from its product file. The hub has no such file and gets a generic
    // name.
    EXPECT_EQ(root.children[1].displayText, "[Port2] DeviceConnected :  Generic USB Hub");
    // Port 2 of the root hub, then port 3 of the hub behind it: the bridge again, this time as the
    // walk presents it.
    const std::vector<_USB_STRING_BLOCK>& strings =
        root.children[1].children.at(2).stringDescriptors;
    ASSERT_EQ(strings.size(), 5u);
    // The interface text is the fifth string, after the language list, manufacturer, product and
    // serial. Finding it here shows that strings named by the raw configuration also get through
    // the walk.
    EXPECT_EQ(strings[4].descriptor, Utf16Descriptor("Mass Storage"));
}

}  // namespace
