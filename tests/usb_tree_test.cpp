// The USB tree walk and its flat list, run against simulated machines: which devices are
// listed with which port path texts and driver keys, the display texts, the descriptors read,
// and what the walk does when a driver answers sizes and lengths it should not.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/discovery/usb_device.h"
#include "platform/device_tree.h"
#include "platform/usb_driver.h"
#include "support/sim_fixture.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// One controller numbered 0 with a bridge on port 2, a hub on port 3 (a camera on its port 2,
// an unconfigured device on its port 4) and a device that failed to enumerate on port 4; a
// second controller numbered 2 with a keyboard on port 1.
const char* const kTwoControllers = R"({
  "disks": [
    { "number": 0, "bus": "sata" },
    { "number": 1, "bus": "usb", "drive": { "serial": "KV0000SIM0000009" } }
  ],
  "usb": { "controllers": [
    { "hcd": 0, "devices": [
      { "port": 2, "disk": 1 },
      { "port": 3, "kind": "hub", "devices": [
        { "port": 2, "vendorId": "0x046D", "productId": "0x0825", "product": "Webcam C270",
          "manufacturer": "", "speed": "high" },
        { "port": 4, "configurationValue": 0 }
      ] },
      { "port": 4, "status": "DeviceFailedEnumeration" }
    ] },
    { "hcd": 2, "ports": 2, "devices": [ { "port": 1 } ] }
  ] }
})";

// A test loads a machine, calls Flatten() and then reads two views of the same walk: the tree kept
// inside `walker`, and the flat lists. `devices` and `texts` run in parallel, so texts[i] is the
// port path of devices[i]. The tree also holds records the lists leave out, such as empty ports
// and external hubs.
class UsbTreeTest : public testsupport::SimMachineFixture {
  protected:
    // Walks and flattens, as the enumerator does at the start of a scan.
    void Flatten() { FlattenUsbTree(walker, devices, texts); }

    // The driver key the device tree gives the node above disk `number`: the disk's bridge.
    std::string BridgeKeyOfDisk(int number) {
        DEVINST disk = 0, parent = 0;
        // EXPECT is used here because ASSERT needs a function that returns void. After a failed
        // step the helper goes on and returns whatever `text` holds, so the failure recorded here
        // is the one to look at first.
        EXPECT_EQ(CM_Locate_DevNode(&disk, Machine().Tree().DiskInstanceId(number), 0), CR_SUCCESS);
        EXPECT_EQ(CM_Get_Parent(&parent, disk, 0), CR_SUCCESS);
        // Zero-filled, so that a failed property read gives an empty string. `length` goes in as
        // the buffer size in bytes.
        char text[256] = {};
        std::uint32_t type = 0, length = sizeof text;
        EXPECT_EQ(CM_Get_DevNode_Registry_Property(parent, CM_DRP_DRIVER, &type, text, &length, 0),
                  CR_SUCCESS);
        return text;
    }

    // The port path text the probe gives a USB disk: its bridge found by driver key.
    std::string AddressTextOfDisk(int number) {
        const std::string key = BridgeKeyOfDisk(number);
        // The search runs over the flat list, so a device that the walk recorded but did not list
        // cannot be found. The first entry with the key decides, and an empty text means that no
        // entry has it.
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].driverKey == key) return texts[i];
        return "";
    }

    // Both at() calls throw when the controller or its root hub is missing, so the test fails
    // there instead of reading past the end. The reference points into `walker` and must not be
    // used after the tree is released or walked again.
    const _USBDEVICE& RootHub(std::size_t controller = 0) {
        return walker.HostControllers().at(controller).rootHubs.at(0);
    }

    UsbDevice walker;
    std::vector<_USBDEVICE> devices;
    std::vector<std::string> texts;
};

// ---------------------------------------------------------------------------------------------
// The flat list

TEST_F(UsbTreeTest, ControllersOpeningAsHcd0AndHcd2AreNumberedOneAndTwo) {
    // UseMachineText gives null when the machine does not load, and the ASSERT stops the test
    // before it walks a machine it did not ask for.
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    ASSERT_EQ(walker.HostControllers().size(), 2u);
    EXPECT_EQ(walker.HostControllers()[0].controllerName, "\\\\.\\HCD0");
    EXPECT_EQ(walker.HostControllers()[1].controllerName, "\\\\.\\HCD2");
    // The first number is the controller's position counted from one, not its HCD number, so HCD2
    // gives "2". In "1-1-3-2" the parts are controller 1, its root hub, port 3 and port 2 of the
    // hub there. The hub itself, the empty ports, the unconfigured device and the failed one have
    // no entry.
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-2", "1-1-3-2", "2-1", "2-1-1"}));
    ASSERT_EQ(devices.size(), texts.size());
}

TEST_F(UsbTreeTest, ABridgeOnPortTwoIsListedAsOneOneTwoWithTheTreesDriverKey) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    const std::string key = BridgeKeyOfDisk(1);
    EXPECT_EQ(key, "{36fc9e60-c465-11cf-8056-444553540000}\\0002");
    ASSERT_GE(devices.size(), 2u);
    // Entry 0 is the root hub of the first controller, and the empty port 1 adds nothing, so the
    // bridge on port 2 comes next. Its key must equal the device tree's text exactly, because that
    // match is how a disk is tied to its port.
    EXPECT_EQ(devices[1].driverKey, key);
    EXPECT_EQ(devices[1].description, "USB Mass Storage Device");
    EXPECT_EQ(AddressTextOfDisk(1), "1-1-2");
}

TEST_F(UsbTreeTest, ADriverKeyGivenInTheUsbSectionIsTheBridgeNodesDriverProperty) {
    // Inside the raw string the double backslash is a JSON escape for one backslash. The expected
    // C++ literals below also stand for one, so both sides name the same key.
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "bus": "usb" } ], "usb": { "controllers": [
        { "devices": [ { "port": 1, "disk": 0, "driverKey": "{36fc9e60-c465-11cf-8056-444553540000}\\0042" },
                       { "port": 2 }, { "port": 3, "driverKey": "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0007" },
                       { "port": 4 } ] } ] } })"),
              nullptr);
    Flatten();
    EXPECT_EQ(BridgeKeyOfDisk(0), "{36fc9e60-c465-11cf-8056-444553540000}\\0042");
    EXPECT_EQ(AddressTextOfDisk(0), "1-1-1");
    const _USBDEVICE& root = RootHub();
    ASSERT_EQ(root.children.size(), 4u);
    // Devices without a node number their own keys.
    EXPECT_EQ(root.children[1].driverKey, "{88bae032-5a81-49f0-bc3d-a4ff138216d6}\\0000");
    EXPECT_EQ(root.children[2].driverKey, "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0007");
    EXPECT_EQ(root.children[3].driverKey, "{88bae032-5a81-49f0-bc3d-a4ff138216d6}\\0001");
    // With no node in the device tree there is nothing to take a description from, so it stays
    // empty although the port has a driver key.
    EXPECT_EQ(root.children[1].description, "");
}

TEST_F(UsbTreeTest, RootHubsAreListedWithoutADriverKey) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    ASSERT_FALSE(devices.empty());
    // A root hub comes before the devices below it. Its empty driver key means it cannot be
    // matched to the key of a disk's bridge.
    EXPECT_EQ(devices[0].isRootHub, 1);
    EXPECT_EQ(devices[0].driverKey, "");
    EXPECT_EQ(devices[0].displayText, "RootHub");
}

TEST_F(UsbTreeTest, AConnectedDeviceWithConfigurationZeroIsWalkedButNotListed) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    // Children are stored by position from zero, so index 2 is port 3. Ports without a device have
    // records too, which is why the hub with two devices still has four children.
    const _USBDEVICE& hub = RootHub().children.at(2);
    ASSERT_EQ(hub.children.size(), 4u);
    const _USBDEVICE& unconfigured = hub.children[3];
    EXPECT_EQ(unconfigured.connected, 1);
    // `connected` and `unconfigured` are separate flags and both are set here: the port reports a
    // device, but its configuration value is 0. That value keeps it out of the list, while its
    // record stays in the tree.
    EXPECT_EQ(unconfigured.unconfigured, 1);
    EXPECT_EQ(unconfigured.displayText, "[Port4] DeviceConnected");
    for (const std::string& text : texts) EXPECT_NE(text, "1-1-3-4");
}

TEST_F(UsbTreeTest, AnExternalHubIsNotListedButItsPortsAreOneLevelDeeper) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    const _USBDEVICE& hub = RootHub().children.at(2);
    EXPECT_EQ(hub.isHub, 1);
    EXPECT_EQ(hub.connected, 1);
    EXPECT_EQ(hub.nodeInfo.size(), 76u);
    // The node information starts with a four-byte node type, followed by the hub descriptor. Its
    // length and type take bytes 4 and 5, so byte 6 is the port count.
    EXPECT_EQ(hub.nodeInfo[6], 4);
    for (const std::string& text : texts) EXPECT_NE(text, "1-1-3");
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "1-1-3-2");
    // The connection information begins with the four-byte port index, then comes the device
    // descriptor, whose vendor id is at offset 8. Reading byte 12 shows that the entry named
    // "1-1-3-2" really is the camera.
    EXPECT_EQ(ReadLe16(&devices[2].connectionInfo[4 + 8]), 0x046D);
}

TEST_F(UsbTreeTest, AWalkThatOpensNoControllerLeavesThePreviousLists) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "bus": "sata" } ] })"), nullptr);
    // The lists are filled beforehand so that a walk that clears them would show. Callers cannot
    // tell from the lists alone that no controller opened; they have to look at HostControllers().
    devices.resize(1);
    devices[0].driverKey = "earlier";
    texts = {"1-1-7"};
    Flatten();
    EXPECT_TRUE(walker.HostControllers().empty());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].driverKey, "earlier");
    EXPECT_EQ(texts, std::vector<std::string>{"1-1-7"});
}

TEST_F(UsbTreeTest, AUsbDiskAloneGetsOneControllerARootHubAndItsBridgeOnPortOne) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "bus": "usb" } ] })"), nullptr);
    Flatten();
    // The machine has no "usb" section, so the controller and root hub here come from the disk's
    // bus alone.
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-1"}));
    EXPECT_EQ(AddressTextOfDisk(0), "1-1-1");
}

TEST_F(UsbTreeTest, AUsbDiskThatNamesItsPortHangsOnThatPortOfTheRootHub) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "bus": "sata" },
        { "number": 1, "bus": "usb", "usbPort": 3 }, { "number": 2, "bus": "usb" } ] })"),
              nullptr);
    Flatten();
    // Disk 2 names no port and gets port 1, while disk 1 keeps the port 3 it asked for. The list
    // follows port order, not disk order, so disk 2's bridge comes before disk 1's.
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-1", "1-1-3"}));
    EXPECT_EQ(AddressTextOfDisk(1), "1-1-3");
    EXPECT_EQ(AddressTextOfDisk(2), "1-1-1");
}

TEST_F(UsbTreeTest, TheDeviceTreesOwnUsbControllersAreWalkedToo) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    Flatten();
    // The card reader on root port 1; the enclosure on port 3 of the hub on root port 2.
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-1", "1-1-2-3"}));
    EXPECT_EQ(AddressTextOfDisk(10), "1-1-2-3");
    EXPECT_EQ(AddressTextOfDisk(11), "1-1-1");
}

TEST_F(UsbTreeTest, ACopyOfAListedDeviceKeepsItsFlagsTextsAndBlocks) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    _HARD_DRIVE drive;
    {
        // This walker lives only inside the block and is destroyed before the checks. The copied
        // record must therefore own its texts and byte blocks; one that pointed into the tree
        // would be left dangling.
        UsbDevice own;
        FlattenUsbTree(own, devices, texts);
        ASSERT_GE(devices.size(), 2u);
        drive.usbBridge = devices[1];
    }
    EXPECT_EQ(drive.usbBridge.connected, 1);
    EXPECT_EQ(drive.usbBridge.isHub, 0);
    EXPECT_EQ(drive.usbBridge.driverKey, BridgeKeyOfDisk(1));
    EXPECT_EQ(drive.usbBridge.displayText, "[Port2] DeviceConnected :  USB Mass Storage Device");
    EXPECT_EQ(drive.usbBridge.connectionInfo.size(), 366u);
    // The kept block is the 12-byte request header followed by the 32 bytes of descriptor the
    // device answered.
    EXPECT_EQ(drive.usbBridge.configDescriptor.size(), 12u + 32);
}

// ---------------------------------------------------------------------------------------------
// Display texts and descriptions

TEST_F(UsbTreeTest, EveryRecordHasTheDisplayTextOfItsKind) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    const _USBDEVICE& root = RootHub();
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.displayText, "RootHub");
    // A text has the port number and the status name, and a connected device with a description
    // adds it after " :  " with two spaces. A connected device without one, such as the camera,
    // ends after the status.
    EXPECT_EQ(root.children[0].displayText, "[Port1] NoDeviceConnected");
    EXPECT_EQ(root.children[1].displayText, "[Port2] DeviceConnected :  USB Mass Storage Device");
    EXPECT_EQ(root.children[2].displayText, "[Port3] DeviceConnected :  Generic USB Hub");
    EXPECT_EQ(root.children[3].displayText, "[Port4] DeviceFailedEnumeration");
    // The number is the port on the device's own hub, so this camera reads "[Port2]" just like the
    // bridge on the root hub. Only the port path text tells the two apart.
    EXPECT_EQ(root.children[2].children[1].displayText, "[Port2] DeviceConnected");
}

TEST_F(UsbTreeTest, ControllersAreDescribedByTheirDevnode) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    const _HC& controller = walker.HostControllers().at(0);
    EXPECT_EQ(controller.description, "USB xHCI Compliant Host Controller");
    EXPECT_EQ(controller.driverKey, "{36fc9e60-c465-11cf-8056-444553540000}\\0000");
    // An index of zero or more means an image was found for the controller's class; a controller
    // whose driver key cannot be read has -1 instead.
    EXPECT_GE(controller.imageIndex, 0);
    EXPECT_NE(controller.controllerHandle, INVALID_HANDLE_VALUE);
}

TEST_F(UsbTreeTest, AHubWithoutADescriptionShowsItsHubName) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "kind": "hub", "description": "" } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& hub = RootHub().children.at(0);
    ASSERT_EQ(hub.isHub, 1);
    // The hub name stands in for the empty description, so a hub still shows something after its
    // status. The path used to open the hub is the same name with the device prefix in front.
    EXPECT_EQ(hub.displayText, "[Port1] DeviceConnected :  " + hub.hubName);
    EXPECT_EQ(hub.hubPath, "\\\\.\\" + hub.hubName);
    // This is the Windows interface class for USB hubs, which shows that the name is a device
    // interface name and not a plain label.
    EXPECT_NE(hub.hubName.find("#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"), std::string::npos);
}

TEST(UsbStatusNameTest, EveryStatusHasItsNameAndLargerOnesNone) {
    const std::vector<std::string> names = {
        "NoDeviceConnected",        "DeviceConnected",          "DeviceFailedEnumeration",
        "DeviceGeneralFailure",     "DeviceCausedOvercurrent",  "DeviceNotEnoughPower",
        "DeviceNotEnoughBandwidth", "DeviceHubNestedTooDeeply", "DeviceInLegacyHub"};
    // The position in `names` is the status value itself, so the order of the entries matters: 0
    // is "NoDeviceConnected" and 8 is "DeviceInLegacyHub".
    for (std::uint32_t status = 0; status < names.size(); ++status)
        EXPECT_EQ(ConnectionStatusName(status), names[status]);
    EXPECT_EQ(ConnectionStatusName(9), "");
    // The largest value checks that the range test is unsigned; taken as a signed number it would
    // be -1 and pass a check for values up to 8.
    EXPECT_EQ(ConnectionStatusName(0xFFFFFFFF), "");
}

TEST(UsbTextTest, WideTextsBecomeTheSystemCodePageUpToTheirEnd) {
    struct Case {
        Bytes wide;
        std::string text;
    };
    // Sizes are in bytes, two to a character. Characters without a place in the code page become
    // "?". In the surrogate case the two units 0xD83D and 0xDE00 make one character, so they give
    // a single "?" and the "x" after them survives.
    const std::vector<Case> cases = {
        {{'H', 0, 'C', 0, 'D', 0}, "HCD"},
        {{'A', 0, 0, 0, 'B', 0}, "A"},             // ends at the zero character
        {{'A', 0, 'B'}, "A"},                      // an odd last byte is no character
        {{0xE9, 0x00, 0xAC, 0x20}, "\xE9\x80"},    // é and the euro sign
        {{0x16, 0x04}, "?"},                       // Cyrillic has no place in it
        {{0x3D, 0xD8, 0x00, 0xDE, 'x', 0}, "?x"},  // one character outside the plane
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbDevice::WideToAnsi(c.wide.data(), c.wide.size()), c.text);
    // These 10000 bytes are 5000 wide characters with no zero among them. The result stops at
    // 2047, which leaves room for the ending zero in a buffer of 2048.
    const Bytes longText(2 * 5000, 'a');
    EXPECT_EQ(UsbDevice::WideToAnsi(longText.data(), longText.size()).size(), 2047u);
}

TEST(UsbTextTest, ReadLe16ReadsUnalignedLittleEndianBytes) {
    const std::uint8_t bytes[] = {0x00, 0x34, 0x12, 0xFF};
    // The two reads start one byte apart, so one of them is at an odd address. Low byte first,
    // 0x34 and 0x12 give 0x1234, and 0x12 and 0xFF give 0xFF12.
    EXPECT_EQ(ReadLe16(bytes + 1), 0x1234);
    EXPECT_EQ(ReadLe16(bytes + 2), 0xFF12);
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST_F(UsbTreeTest, TheConfigurationDescriptorIsReadWholeAfterItsHeader) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    const Bytes& request = RootHub().children.at(1).configDescriptor;
    ASSERT_EQ(request.size(), 12u + 32);
    // The header is the port number 2 in four bytes, then an eight-byte setup packet: value 0x0200
    // asks for configuration descriptor 0, and the length is 32. That length shows the block kept
    // is the request for the whole descriptor, not one for its nine-byte start.
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 12),
              (Bytes{2, 0, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 32, 0}));
    // The descriptor states its own total length, 0x0020 or 32, in bytes 2 and 3. Nine bytes of
    // configuration, nine of interface and two endpoints of seven bytes add up to it.
    EXPECT_EQ(Bytes(request.begin() + 12, request.begin() + 21),
              (Bytes{0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x01}));
    // The interface has two endpoints and class 8, subclass 6, protocol 0x50: mass storage with
    // SCSI commands over bulk-only transport.
    EXPECT_EQ(Bytes(request.begin() + 21, request.begin() + 30),
              (Bytes{0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00}));
}

TEST_F(UsbTreeTest, TheStringsOfEveryIndexAreReadInEveryLanguage) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "Korvane", "product": "Dock", "serial": "",
          "languages": [ "0x0409", "0x0407" ],
          "strings": [ { "index": 2, "language": "0x0407", "text": "Dockingstation" } ] }
        ] } ] } })"),
              nullptr);
    Flatten();
    const std::vector<_USB_STRING_BLOCK>& strings = RootHub().children.at(0).stringDescriptors;
    struct Expected {
        std::uint8_t index;
        std::uint16_t language;
        Bytes descriptor;
    };
    // Blocks are ordered by index, then by language in the order of the device's list. Index 0 is
    // that list itself, with ids low byte first. Index 1 has no German text of its own, so both
    // languages get "Korvane". The first byte is the length: "Dockingstation" has 14 characters,
    // so 2 + 28 is 30, or 0x1E. The empty serial number gets no index.
    const std::vector<Expected> expected = {
        {0, 0, {0x06, 0x03, 0x09, 0x04, 0x07, 0x04}},
        {1, 0x0409, {0x10, 0x03, 'K', 0, 'o', 0, 'r', 0, 'v', 0, 'a', 0, 'n', 0, 'e', 0}},
        {1, 0x0407, {0x10, 0x03, 'K', 0, 'o', 0, 'r', 0, 'v', 0, 'a', 0, 'n', 0, 'e', 0}},
        {2, 0x0409, {0x0A, 0x03, 'D', 0, 'o', 0, 'c', 0, 'k', 0}},
        {2, 0x0407, {0x1E, 0x03, 'D', 0,   'o', 0,   'c', 0,   'k', 0,   'i', 0,   'n', 0,   'g',
                     0,    's',  0,   't', 0,   'a', 0,   't', 0,   'i', 0,   'o', 0,   'n', 0}},
    };
    ASSERT_EQ(strings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(strings[i].index, expected[i].index) << i;
        EXPECT_EQ(strings[i].language, expected[i].language) << i;
        EXPECT_EQ(strings[i].descriptor, expected[i].descriptor) << i;
    }
}

TEST_F(UsbTreeTest, ADeviceWithoutStringIndexesHasNoStringsRead) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "", "product": "" } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& device = RootHub().children.at(0);
    EXPECT_FALSE(device.configDescriptor.empty());
    // Not even the language list at index 0 is kept, although the configuration descriptor was
    // read. A device that names no string is not asked for its languages.
    EXPECT_TRUE(device.stringDescriptors.empty());
}

// A device with only the configuration bytes given: what the walk keeps of them.
struct ConfigurationCase {
    const char* name;
    Bytes configuration;
    std::size_t kept;  // bytes of the request kept; 0 for none
};

// GoogleTest finds this overload through the type's namespace and shows the case name in failures;
// without it, the raw bytes of the struct would be printed.
void PrintTo(const ConfigurationCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter comes in through WithParamInterface because UsbTreeTest already derives from the
// GoogleTest base class. TestWithParam would bring in that base a second time.
class ConfigurationLengthTest : public UsbTreeTest,
                                public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationLengthTest, KeepsOnlyAWholeDescriptorOfTheLengthItClaims) {
    const ConfigurationCase& c = GetParam();
    std::string bytes;
    // The bytes are written as decimal numbers because JSON has no hexadecimal ones. The separator
    // goes in before each byte except the first, so the array has no trailing comma.
    for (std::uint8_t b : c.configuration) bytes += (bytes.empty() ? "" : ", ") + std::to_string(b);
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "", "product": "", "configurationDescriptor": [ )" +
                             bytes + R"( ] } ] } ] } })"),
              nullptr);
    Flatten();
    EXPECT_EQ(RootHub().children.at(0).configDescriptor.size(), c.kept);
}

// The whole descriptor claims 18 bytes and has 18, so 12 + 18 are kept. Five bytes cannot hold the
// nine-byte start, and claimed totals of 8 and 0 are smaller than that start. A claim of 100 with
// only 18 bytes present keeps nothing at all, not the part that did arrive.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ConfigurationLengthTest,
    ::testing::Values(
        ConfigurationCase{
            "whole", {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 3, 1, 1, 0}, 12 + 18},
        ConfigurationCase{"header shorter than nine bytes", {9, 2, 9, 0, 1}, 0},
        ConfigurationCase{"total length of eight", {9, 2, 8, 0, 1, 1, 0, 0x80, 50}, 0},
        ConfigurationCase{"total length of zero", {9, 2, 0, 0, 1, 1, 0, 0x80, 50}, 0},
        ConfigurationCase{"total length beyond the bytes there are",
                          {9, 2, 100, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 3, 1, 1, 0},
                          0}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in test names, so spaces are
        // replaced; names must still differ afterwards. The cast is needed because isalnum is
        // undefined for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// Drivers that answer what they should not

TEST_F(UsbTreeTest, AStringWalkEndsAtADescriptorOfLengthZero) {
    // iConfiguration 4, then a class-specific descriptor of length 0, then an interface with
    // iInterface 5 that the walk never reaches.
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "Korvane", "product": "",
          "configurationDescriptor": [ 9, 2, 27, 0, 1, 1, 4, 128, 50,  0, 36, 0, 0, 0, 0, 0, 0, 0,
                                       9, 4, 0, 0, 0, 3, 1, 1, 5 ],
          "strings": [ { "index": 4, "text": "Standard" }, { "index": 5, "text": "Keys" } ] }
        ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& device = RootHub().children.at(0);
    std::vector<int> indexes;
    for (const _USB_STRING_BLOCK& string : device.stringDescriptors)
        indexes.push_back(string.index);
    // The language list comes first, then the manufacturer's index 1 and the configuration's index
    // 4. A step of zero bytes would leave the walk at the same place forever, so it has to end
    // there, and the interface's index 5 is not read.
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 4}));
    // The zeroed device information offers no index, so the answer must come from the
    // configuration. Its index 4 lies before the zero-length descriptor and counts even though the
    // walk ends after it.
    EXPECT_TRUE(UsbDevice::HasStringIndexes(Bytes(366, 0), device.configDescriptor));
}

TEST(UsbStringIndexTest, TheWalkStopsAtLengthsItCannotTrust) {
    // A request header, then the descriptor bytes.
    auto request = [](const Bytes& descriptor) {
        // The header is left zero, so the end of the walk has to come from the total length inside
        // the descriptor, not from the length in the request.
        Bytes block(12 + descriptor.size(), 0);
        std::copy(descriptor.begin(), descriptor.end(), block.begin() + 12);
        return block;
    };
    const Bytes noStrings(366, 0);
    struct Case {
        const char* name;
        Bytes descriptor;
        bool found;
    };
    // Several cases hide an index that a careless step would reach. After the length of 8, a valid
    // interface with string 7 follows at byte 17, and after the length of one it follows at the
    // very next byte; both must end the walk. A configuration must be exactly 9 bytes long, so
    // length 10 hides its own string 3. An interface may be longer, as 12 shows, but not end past
    // the total: 9 + 9 is more than 17.
    const std::vector<Case> cases = {
        {"an interface string", {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 3, 1, 1, 7}, true},
        {"a configuration string", {9, 2, 9, 0, 1, 1, 3, 0x80, 50}, true},
        {"an interface of length 12",
         {9, 2, 21, 0, 1, 1, 0, 0x80, 50, 12, 4, 0, 0, 0, 3, 1, 1, 7, 0, 0, 0},
         true},
        {"length zero first", {0, 2, 18, 0, 1, 1, 3, 0x80, 50, 9, 4, 0, 0, 0, 3, 1, 1, 7}, false},
        {"a class descriptor of length zero",
         {9, 2, 27, 0, 1, 1, 0, 0x80, 50, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 9, 4, 0, 0, 0, 3, 1, 1, 7},
         false},
        {"a configuration of length 10", {10, 2, 19, 0, 1, 1, 3, 0x80, 50, 0}, false},
        {"an interface of length 8 ends the walk",
         {9, 2, 26, 0, 1, 1, 0, 0x80, 50, 8, 4, 0, 0, 0, 3, 1, 1, 9, 4, 0, 0, 0, 3, 1, 1, 7},
         false},
        {"an interface running past the total length",
         {9, 2, 17, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 3, 1, 1, 7},
         false},
        {"a length of one", {9, 2, 19, 0, 1, 1, 0, 0x80, 50, 1, 9, 4, 0, 0, 0, 3, 1, 1, 7}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbDevice::HasStringIndexes(noStrings, request(c.descriptor)), c.found) << c.name;
    Bytes deviceStrings(366, 0);
    // Offset 4 skips the port index in front of the device descriptor. An index found there is
    // enough, so an empty configuration block is acceptable input.
    deviceStrings[4 + 16] = 3;  // iSerialNumber
    EXPECT_TRUE(UsbDevice::HasStringIndexes(deviceStrings, {}));
}

TEST_F(UsbTreeTest, StringDescriptorsWithImpossibleLengthsAreNotKept) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "A", "product": "B", "serial": "C",
          "strings": [ { "index": 1, "bytes": [ 5, 3, 65, 0, 0 ] },
                       { "index": 2, "bytes": [ 16, 3, 66, 0 ] },
                       { "index": 3, "bytes": [ 4, 1, 67, 0 ] } ] } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& device = RootHub().children.at(0);
    // Each of the three strings breaks a different rule: 5 is odd although characters take two
    // bytes, 16 is more than the four bytes delivered, and type 1 is not the string type 3. One
    // bad string does not stop the others from being tried or remove the language list.
    ASSERT_EQ(device.stringDescriptors.size(), 1u);  // the language list alone
    EXPECT_EQ(device.stringDescriptors[0].index, 0);
}

TEST_F(UsbTreeTest, ALanguageListOfLengthZeroReadsNoStrings) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "manufacturer": "A", "strings": [ { "index": 0, "bytes": [ 0, 3 ] } ] }
        ] } ] } })"),
              nullptr);
    Flatten();
    // The list is malformed, so it is not kept itself, and without a language there is nothing to
    // ask the manufacturer string in.
    EXPECT_TRUE(RootHub().children.at(0).stringDescriptors.empty());
}

// `key` is the controller field in the machine text that sets a false size, and `size` is the
// value it reports. The same field name also tells the test which outcome to expect.
struct NameSizeCase {
    const char* name;
    const char* key;
    std::uint32_t size;
};

void PrintTo(const NameSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ControllerNameSizeTest : public UsbTreeTest,
                               public ::testing::WithParamInterface<NameSizeCase> {};

TEST_P(ControllerNameSizeTest, ADriverKeyOfAWrongSizeGivesNoKeyAndTheControllersName) {
    const NameSizeCase& c = GetParam();
    // The raw string ends just after the opening quote of the field name, and the closing quote is
    // added after `key`. For the first case this gives { "driverKeySize": 0 }.
    ASSERT_NE(UseMachineText(std::string(R"({ "disks": [ { "bus": "usb" } ],
        "usb": { "controllers": [ { ")") +
                             c.key + "\": " + std::to_string(c.size) + " } ] } }"),
              nullptr);
    Flatten();
    ASSERT_EQ(walker.HostControllers().size(), 1u);
    const _HC& controller = walker.HostControllers()[0];
    // The two sizes differ in how much they cost. Without a driver key the controller only loses
    // its description and image and falls back to "HCD0", and its devices are still walked.
    // Without a root hub name there is no hub to open, so nothing below the controller is listed.
    if (std::string(c.key) == "driverKeySize") {
        EXPECT_EQ(controller.driverKey, "");
        EXPECT_EQ(controller.description, "HCD0");
        EXPECT_EQ(controller.imageIndex, -1);
        EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-1"}));
    } else {
        EXPECT_TRUE(controller.rootHubs.empty());
        EXPECT_TRUE(texts.empty());
    }
}

// A record is a four-byte length and one two-byte character, so size 6 has no room for text and
// size 8 holds two characters. The fourth case, 4 + 2 * 2048 + 2 = 4102, is one character more
// than a text of 2048. The four-gigabyte sizes check that a reported size is not simply used for
// an allocation.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ControllerNameSizeTest,
    ::testing::Values(NameSizeCase{"KeySizeZero", "driverKeySize", 0},
                      NameSizeCase{"KeySizeOfTheRecordAlone", "driverKeySize", 6},
                      NameSizeCase{"KeySizeTooSmallForTheKey", "driverKeySize", 8},
                      NameSizeCase{"KeySizeAboveTheTextBuffer", "driverKeySize", 4 + 2 * 2048 + 2},
                      NameSizeCase{"KeySizeOfFourGigabytes", "driverKeySize", 0xFFFFFFFF},
                      NameSizeCase{"RootHubNameSizeZero", "rootHubNameSize", 0},
                      NameSizeCase{"RootHubNameSizeOfFourGigabytes", "rootHubNameSize",
                                   0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbTreeTest, APortDriverKeyOfAnOversizeLengthLeavesThePortWithoutKey) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "bus": "usb" } ], "usb": { "controllers": [
        { "devices": [ { "port": 2, "driverKeySize": 4294967295, "disk": 0 } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& bridge = RootHub().children.at(1);
    // Only the key is lost. The port still counts as connected, but without a key no description
    // can be looked up, so the display text ends after the status.
    EXPECT_EQ(bridge.connected, 1);
    EXPECT_EQ(bridge.driverKey, "");
    EXPECT_EQ(bridge.description, "");
    EXPECT_EQ(bridge.displayText, "[Port2] DeviceConnected");
    // The device tree still gives the bridge its key, but no listed device carries it, so the
    // search by key comes back empty.
    EXPECT_EQ(AddressTextOfDisk(0), "");  // the probe cannot find the disk's bridge
}

TEST_F(UsbTreeTest, AHubNameOfSizeZeroLeavesTheHubClosedAndItsPortsUnwalked) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "kind": "hub", "hubNameSize": 0, "devices": [ { "port": 1 } ] } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& hub = RootHub().children.at(0);
    // The port reported a hub, so the record keeps that flag even though there is no name to open
    // it by. An invalid handle and no children mark a hub that was not walked, and the device
    // behind it is missing from the list.
    EXPECT_EQ(hub.isHub, 1);
    EXPECT_EQ(hub.hubHandle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(hub.children.empty());
    EXPECT_EQ(texts, std::vector<std::string>{"1-1"});
}

TEST_F(UsbTreeTest, AHubThatDoesNotOpenIsReleasedButKeepsItsPort) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "kind": "hub", "opens": false, "devices": [ { "port": 1 } ] },
        { "port": 2 } ] } ] } })"),
              nullptr);
    Flatten();
    const _USBDEVICE& root = RootHub();
    // The record of the unopened hub is emptied but stays in its place. Port 2 therefore remains
    // the second child and its text is still "1-1-2"; removing the record would shift it to
    // "1-1-1".
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_TRUE(root.children[0].connectionInfo.empty());
    EXPECT_EQ(root.children[0].displayText, "");
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-2"}));
}

TEST_F(UsbTreeTest, APortWhoseConnectionQueryFailsGetsNoRecord) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "devices": [
        { "port": 1, "connectionFails": true }, { "port": 3 } ] } ] } })"),
              nullptr);
    Flatten();
    // Positions, not port numbers, make the texts: port 1 has no record, so port 3 is second.
    EXPECT_EQ(RootHub().children.size(), 3u);
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-2"}));
}

TEST_F(UsbTreeTest, ARootHubThatDoesNotOpenIsNotAppended) {
    ASSERT_NE(UseMachineText(R"({ "usb": { "controllers": [ { "rootHubOpens": false } ] } })"),
              nullptr);
    Flatten();
    ASSERT_EQ(walker.HostControllers().size(), 1u);
    // The controller itself opened and stays in the tree, so code that reads rootHubs must be
    // ready for an empty list.
    EXPECT_TRUE(walker.HostControllers()[0].rootHubs.empty());
    EXPECT_TRUE(texts.empty());
}

// Hubs whose ports name each other: the walk must still end.
class LoopingHubs : public Backend {
  public:
    // Builds a root hub whose single port leads to the hub "LOOP", and a second hub that is a copy
    // of the first.
    LoopingHubs() {
        auto topology = std::make_shared<UsbTopology>();
        UsbControllerFacts controller;
        controller.rootHubName = "ROOT#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
        controller.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0000";
        topology->controllers.push_back(controller);
        UsbHubFacts root;
        root.name = controller.rootHubName;
        root.ports.resize(1);
        root.ports[0].status = DeviceConnected;
        root.ports[0].isHub = true;
        root.ports[0].configurationValue = 1;
        root.ports[0].driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0001";
        root.ports[0].hubName = "LOOP#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
        // The copy is taken after the port is filled in, so the second hub's port also names
        // "LOOP", which is the second hub itself. From there each step down opens the same hub
        // again, without end unless the walk limits its depth.
        UsbHubFacts loop = root;
        loop.name = root.ports[0].hubName;
        topology->hubs = {root, loop};
        usb = topology;
    }
    std::unique_ptr<Device> Open(const std::string& path, std::uint32_t, std::uint32_t,
                                 std::uint32_t& error) override {
        // Counts every attempt, including the ones that fail, so the test can check how far the
        // walk went and not just what it found.
        ++opens;
        return OpenUsbDevice(usb, path, error);
    }
    std::shared_ptr<const UsbTopology> UsbTree() override { return usb; }
    // The clock stands still at 0, with a frequency of 1 so that dividing by it is possible.
    std::int64_t Counter() override { return 0; }
    std::int64_t Frequency() override { return 1; }
    void Idle(double) override {}
    bool LibraryLoads(const std::string&) override { return true; }
    bool LibraryHasModuleHandle(const std::string&) override { return true; }
    bool LibraryExports(const std::string&, const std::string&) override { return true; }

    std::shared_ptr<const UsbTopology> usb;
    int opens = 0;
};

TEST(UsbLoopTest, HubsThatNameEachOtherEndTheWalkFiveHubsDeep) {
    auto backend = std::make_shared<LoopingHubs>();
    // The backend is shared by the whole program, so the earlier one is kept and put back once the
    // walk is done. Later tests would otherwise run against the looping hubs.
    auto previous = InstallBackend(backend);
    UsbDevice walker;
    std::vector<_USBDEVICE> devices;
    std::vector<std::string> texts;
    FlattenUsbTree(walker, devices, texts);
    InstallBackend(previous);
    // HCD0 to HCD9, the root hub and five external hubs.
    EXPECT_EQ(backend->opens, 10 + 1 + 5);
    EXPECT_EQ(texts, std::vector<std::string>{"1-1"});
    const _USBDEVICE* record = &walker.HostControllers().at(0).rootHubs.at(0);
    int depth = 0;
    // The handle check matters because a port can report a hub that was not opened. Such a record
    // ends the count, so `depth` covers opened external hubs only.
    while (!record->children.empty() && record->children[0].hubHandle != INVALID_HANDLE_VALUE) {
        record = &record->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 5);
}

TEST_F(UsbTreeTest, ReleasingTheTreeClosesEveryHandleAndEmptiesTheList) {
    ASSERT_NE(UseMachineText(kTwoControllers), nullptr);
    Flatten();
    // The handles are copied out first because releasing the tree destroys the records that hold
    // them.
    const HANDLE controller = walker.HostControllers()[0].controllerHandle;
    const HANDLE hub = RootHub().children.at(2).hubHandle;
    // Without this check the last line would prove nothing, since closing an invalid handle fails
    // in any case.
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    walker.ReleaseTree();
    EXPECT_TRUE(walker.HostControllers().empty());
    // CloseHandle fails on a handle that is already closed, so a false result shows that
    // ReleaseTree did the closing.
    EXPECT_FALSE(CloseHandle(controller));
    EXPECT_FALSE(CloseHandle(hub));
}

// ---------------------------------------------------------------------------------------------
// The machine file

TEST_F(UsbTreeTest, TheDocumentedUsbExampleGivesTheTextsItsCommentNames) {
    // The path starts from the directory of the test machines and goes up to the documentation, so
    // moving either one breaks this test.
    const std::string doc =
        std::string(TARVOLIN_TEST_MACHINES) + "/../../docs/simulated-machine.md";
    std::ifstream file(doc);
    ASSERT_TRUE(file) << doc;
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const std::size_t section = text.find("\n## USB\n");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the USB heading, so the first jsonc block after it is used and examples
    // in earlier sections are ignored.
    const std::size_t start = text.find("```jsonc\n", section);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("```", start + 9);
    ASSERT_NE(end, std::string::npos);
    // The opening fence with its newline is 9 characters long, so the text starts at start + 9 and
    // stops before the closing fence. The example is loaded as it is written, which ties the
    // documented port paths to what the walk gives.
    ASSERT_NE(UseMachineText(text.substr(start + 9, end - start - 9)), nullptr);
    Flatten();
    EXPECT_EQ(texts, (std::vector<std::string>{"1-1", "1-1-2", "1-1-3-1", "2-1"}));
    EXPECT_EQ(AddressTextOfDisk(1), "1-1-2");
}

TEST_F(UsbTreeTest, MistakesInTheUsbSectionNameTheirField) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Array positions in the messages count from zero, while port numbers count from one. The
    // limit of 0 to 9 for "hcd" matches the ten controller names the walk tries, so a higher
    // number would describe a controller that is not found.
    const std::vector<Case> cases = {
        {R"({ "usb": { "controllers": [ { "hcd": 1 }, { "hcd": 1 } ] } })",
         "usb.controllers[1].hcd: HCD1 names another controller"},
        {R"({ "usb": { "controllers": [ { "devices": [ { "port": 2 }, { "port": 2 } ] } ] } })",
         "usb.controllers[0].devices[1].port: port 2 already holds usb.controllers[0].devices[0]"},
        {R"({ "usb": { "controllers": [ { "ports": 2, "devices": [ { "port": 3 } ] } ] } })",
         "usb.controllers[0].devices[0].port: the hub has 2 ports"},
        {R"({ "usb": { "controllers": [ { "devices": [ { "disk": 4 } ] } ] } })",
         "usb.controllers[0].devices[0].disk: there is no disk numbered 4"},
        {R"({ "disks": [ { "bus": "sata" } ],
              "usb": { "controllers": [ { "devices": [ { "disk": 0 } ] } ] } })",
         "usb.controllers[0].devices[0].disk: disk 0 is no \"usb\" disk"},
        {R"({ "disks": [ { "bus": "sata", "usbPort": 1 } ] })",
         "disks[0].usbPort: only a \"usb\" disk hangs on a USB port"},
        {R"({ "disks": [ { "bus": "usb", "usbPort": 1 } ],
              "usb": { "controllers": [ { "devices": [ { "port": 1 } ] } ] } })",
         "disks[0].usbPort: port 1 of the first USB controller's root hub is already taken"},
        {R"({ "usb": { "controllers": [ { "devices": [ { "kind": "device", "ports": 2 } ] } ] } })",
         "usb.controllers[0].devices[0].ports: only a hub has \"ports\""},
        {R"({ "usb": { "controllers": [ { "devices": [ { "status": "Connected" } ] } ] } })",
         "usb.controllers[0].devices[0].status: expected a connection status such as "
         "\"DeviceConnected\" or a number"},
        {R"({ "usb": { "controllers": [ { "hcd": 10 } ] } })",
         "usb.controllers[0].hcd: expected an integer from 0 to 9 or a hex text such as \"0x1F\""},
    };
    for (const Case& c : cases) {
        // The machine is loaded directly instead of through the fixture because the test needs the
        // error text of a load that fails.
        const sim::MachineLoad load = testsupport::LoadMachineText(c.json, Temp());
        EXPECT_EQ(load.machine, nullptr) << c.json;
        // The error has a prefix before its first ": ", which is cut off so that only the field
        // and its message are compared. The messages contain ": " themselves, so the search must
        // take the first one.
        const std::size_t at = load.error.find(": ");
        EXPECT_EQ(at == std::string::npos ? load.error : load.error.substr(at + 2), c.message);
    }
}

}  // namespace
