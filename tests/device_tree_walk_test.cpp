// The walk of the device tree: the 25 property texts by registry type and their failures, node
// names, nodes without a readable class, which nodes are probed, the port ranges of a node's
// resources and the legacy IDE channel each disk of the discovery machine gets.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/program_folders.h"
#include "tests/support/sim_fixture.h"

namespace {

// The first node, depth first, that `match` accepts; null when none.
const _DEVICE_NODE* FindNode(const _DEVICE_NODE& node,
                             const std::function<bool(const _DEVICE_NODE&)>& match) {
    // The node itself is tried before its children, and a hit ends the search. Tests also pass a
    // `match` that returns false throughout, which turns the search into a visit of each node. The
    // pointer returned leads into the tree searched and is good as long as that tree is left
    // unchanged.
    if (match(node)) return &node;
    for (const _DEVICE_NODE& child : node.children)
        if (const _DEVICE_NODE* found = FindNode(child, match)) return found;
    return nullptr;
}

const _DEVICE_NODE* NodeDescribed(const _DEVICE_NODE& root, const std::string& description) {
    // The size is checked first because the description is fetched by index, and a node whose
    // properties were not filled in would be read out of bounds. A node left with its basic
    // properties has a blank for a description and cannot be found this way.
    return FindNode(root, [&](const _DEVICE_NODE& node) {
        return node.properties.size() == 25 &&
               node.properties[kPropDescription].value == description;
    });
}

class DeviceTreeWalkTest : public testsupport::SimMachineFixture {
  protected:
    // Points the program folder at the fixture's temporary directory before a test builds its
    // enumerator.
    void SetUp() override { SetProgramFolderOverride(Temp().Path()); }
    void TearDown() override {
        SetProgramFolderOverride("");
        SimMachineFixture::TearDown();
    }

    // Walks the tree of the machine given, probing its disks into `enumerator.driveList`.
    DiskEnumerator& Walk(const std::string& machineJson) {
        // The checks here are EXPECTs because a fatal ASSERT returns without a value, and this
        // function has to return a reference. A failure is recorded and the walk goes on.
        EXPECT_NE(UseMachineText(machineJson), nullptr);
        // A new enumerator for each walk, so that no tree or drive list is carried over. Replacing
        // it destroys the previous one, and with it whatever references and node pointers a test
        // kept from an earlier Walk.
        enumerator = std::make_unique<DiskEnumerator>();
        // Switched off before the walk starts, since the walk itself probes the disks it meets.
        enumerator->DisableFirmwareFilter();
        EXPECT_EQ(enumerator->WalkDeviceTree(), platform::CR_SUCCESS);
        return *enumerator;
    }

    std::unique_ptr<DiskEnumerator> enumerator;
};

// ---------------------------------------------------------------------------------------------
// Property texts

TEST_F(DeviceTreeWalkTest, EachRegistryTypeGivesItsText) {
    // One controller supplies the different outcomes: plain texts, a number given in hex, a filled
    // and an empty list, a null property and a read that is made to fail.
    DiskEnumerator& walked = Walk(R"({"controllers": [ {
        "kind": "ahci", "description": "Test AHCI", "friendlyName": "My AHCI",
        "hardwareIds": [ "PCI\\VEN_8086&DEV_A102", "PCI\\VEN_8086" ], "compatibleIds": [],
        "configFlags": "0x20", "upperFilters": null, "fail": [ "location" ],
        "busTypeGuid": "{c8ebdfb0-b510-11d0-80e5-00a0c92542e3}" } ]})");
    const _DEVICE_NODE* node = NodeDescribed(walked.deviceTree, "Test AHCI");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->properties.size(), 25u);
    struct Case {
        int index;
        const char* label;
        std::string value;
        // Tells an empty property from an unread one: the compatible ids are an empty list that
        // was read and count as valid, while the null upper filters and the location, whose read
        // fails, do not.
        int isValid;
    };
    // Numbers are written as 0x and eight hex digits, so the 0x20 of the machine text comes out as
    // 0x00000020. The entries of a list are joined with commas, and the zeros that close the list
    // leave no trailing comma.
    const Case cases[] = {
        {kPropStatus, "Status: ", "0x0180200a", 1},
        {kPropProblem, "Problem: ", "0x00000000", 1},
        {kPropService, "Service: ", "storahci", 1},
        {kPropConfigFlags, "Config Flags: ", "0x00000020", 1},
        {kPropClass, "Class: ", "HDC", 1},
        {kPropHardwareIds, "Hardware IDs: ", "PCI\\VEN_8086&DEV_A102,PCI\\VEN_8086", 1},
        {kPropCompatibleIds, "Compatible IDs: ", "", 1},
        {kPropClassGuid, "Class Guid: ", "{4d36e96a-e325-11ce-bfc1-08002be10318}", 1},
        {kPropLocation, "Location: ", "", 0},
        {kPropFriendlyName, "Friendly name: ", "My AHCI", 1},
        {kPropUiNumber, "UI number: ", "", 0},
        {kPropUpperFilters, "Upper filters: ", "", 0},
        // Raw bytes up to the first zero: B0 DF EB C8, 10 B5, D0 11, 80 E5, then 00.
        {kPropBusTypeGuid, "Bustype GUID: ", "\xB0\xDF\xEB\xC8\x10\xB5\xD0\x11\x80\xE5", 1},
        {kPropLegacyBusType, "Legacy bus type: ", "0x00000005", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(node->properties[c.index].label, c.label);
        EXPECT_EQ(node->properties[c.index].value, c.value);
        EXPECT_EQ(node->properties[c.index].isValid, c.isValid);
    }
    // The node has a description as well; the friendly name is preferred to it.
    EXPECT_EQ(node->nodeName, "My AHCI");
    EXPECT_EQ(node->imageIndex, 2);  // HDC in the class image list
}

TEST_F(DeviceTreeWalkTest, EveryNodeHasTheTwentyFiveLabelsInTheirOrder) {
    DiskEnumerator& walked =
        Walk(R"({"disks": [ {} ], "volumes": [ { "letter": "C", "disk": 0 } ]})");
    const char* labels[] = {"Device Instance: ", "Status: ",          "Problem: ",
                            "Service: ",         "Capabilities: ",    "Config Flags: ",
                            "Manufacturer: ",    "Class: ",           "Hardware IDs: ",
                            "Compatible IDs: ",  "Class Guid: ",      "Location: ",
                            "Bus number: ",      "Enumerator name: ", "Description: ",
                            "Friendly name: ",   "Driver: ",          "Physical Object Name: ",
                            "UI number: ",       "Upper filters: ",   "Lower filters: ",
                            "Bustype GUID: ",    "Legacy bus type: ", "Device type: ",
                            "Device Address: "};
    int nodes = 0;
    // The callback refuses each node, so the search runs through the whole tree and `nodes` ends
    // up as its size.
    FindNode(walked.deviceTree, [&](const _DEVICE_NODE& node) {
        ++nodes;
        EXPECT_EQ(node.properties.size(), 25u) << node.nodeName;
        // The size check above does not stop the test, so the loop has its own bound to stay
        // inside `labels` should a node have more than 25 properties.
        for (std::size_t i = 0; i < node.properties.size() && i < 25; ++i)
            EXPECT_EQ(node.properties[i].label, labels[i]) << node.nodeName;
        return false;
    });
    EXPECT_EQ(nodes, 4);  // root, PCI bus, AHCI controller, disk
    EXPECT_EQ(walked.deviceTree.properties[kPropInstanceId].value, "HTREE\\ROOT\\0");
    EXPECT_EQ(walked.deviceTree.nodeName, "TARVOLIN-PC");
    EXPECT_EQ(walked.deviceTree.parent, nullptr);
    // DEVINSTs start at 1, so 0 can stand for the absent parent of the root.
    EXPECT_EQ(walked.deviceTree.parentDevInst, 0u);
}

TEST_F(DeviceTreeWalkTest, APropertyLargerThanTheReadBufferIsNotRead) {
    std::string ids;
    // Each id has 29 characters of prefix and 60 of filler, which makes 90 bytes with its zero.
    // Twelve of them and the closing zero of the list come to 1081 bytes, more than the walk's
    // buffer takes. The filler letter runs from A to L, so the ids differ.
    for (int i = 0; i < 12; ++i)
        ids += std::string(i == 0 ? "" : ", ") + "\"PCI\\\\VEN_8086&DEV_A102&SUBSYS_" +
               std::string(60, 'A' + i) + "\"";
    DiskEnumerator& walked = Walk(R"({"controllers": [ { "kind": "ahci", "description": "Big",
        "hardwareIds": [ )" + ids +
                                  " ] } ]}");
    const _DEVICE_NODE* node = NodeDescribed(walked.deviceTree, "Big");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->properties[kPropHardwareIds].value, "");
    // A list that does not fit is flagged as unread as a whole; it is not cut down to the entries
    // that would have fitted.
    EXPECT_EQ(node->properties[kPropHardwareIds].isValid, 0);
}

TEST_F(DeviceTreeWalkTest, FailedIdAndStatusReadsGiveTheirFailureTexts) {
    DiskEnumerator& walked = Walk(R"({"controllers": [ { "kind": "ahci", "description": "Bad",
        "fail": [ "instanceId", "status" ] } ]})");
    const _DEVICE_NODE* node = NodeDescribed(walked.deviceTree, "Bad");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->properties[kPropInstanceId].value, "Fail to retrieve Device ID");
    // Status and problem come from one call, so a single failure costs both, and each gets a text
    // of its own.
    EXPECT_EQ(node->properties[kPropStatus].value, "Fail to retrieve Device Status");
    EXPECT_EQ(node->properties[kPropProblem].value, "Fail to retrieve Device Problem");
    for (int i : {kPropInstanceId, kPropStatus, kPropProblem})
        EXPECT_EQ(node->properties[i].isValid, 0);
    // The walk goes on after these failures and reads the later properties as usual.
    EXPECT_EQ(node->properties[kPropService].isValid, 1);
}

TEST_F(DeviceTreeWalkTest, TheNodeNameIsTheFriendlyNameElseTheDescriptionElseUnknownDevice) {
    DiskEnumerator& walked = Walk(R"({"controllers": [
        { "kind": "ahci", "id": "a", "friendlyName": "Friendly", "description": "First" },
        { "kind": "ahci", "id": "b", "friendlyName": null, "description": "Second" },
        { "kind": "ahci", "id": "c", "fail": [ "friendlyName" ], "description": "Third" },
        { "kind": "ahci", "id": "d", "description": null, "location": "Fourth" } ]})");
    // The root's first child is the PCI bus. The controllers lie below it in the order of the
    // machine text, which lets each name be checked by position.
    const _DEVICE_NODE& pci = walked.deviceTree.children.at(0);
    ASSERT_EQ(pci.children.size(), 4u);
    EXPECT_EQ(pci.children[0].nodeName, "Friendly");
    EXPECT_EQ(pci.children[1].nodeName, "Second");
    // A friendly name that cannot be read counts the same as one that is absent: the description
    // takes its place.
    EXPECT_EQ(pci.children[2].nodeName, "Third");
    // This controller has a location, and it is not used as a substitute for the missing names.
    EXPECT_EQ(pci.children[3].nodeName, "Unknown Device");
}

struct ClassGuidCase {
    const char* name;
    const char* classGuidKeys;  // node keys of the disk
    bool basic;                 // only the basic properties were read
    // The position in the class image list, or -1 for a node without a picture.
    int imageIndex;
    bool probed;
};

// Google Test finds this function by argument-dependent lookup and prints the case's name with it
// instead of the raw bytes of the struct.
void PrintTo(const ClassGuidCase& c, std::ostream* out) {
    *out << c.name;
}

class ClassGuidTest : public DeviceTreeWalkTest,
                      public ::testing::WithParamInterface<ClassGuidCase> {};

TEST_P(ClassGuidTest, ANodeWithoutAReadableClassGuidKeepsOnlyItsBasicProperties) {
    const ClassGuidCase& c = GetParam();
    SCOPED_TRACE(c.name);
    DiskEnumerator& walked =
        Walk(std::string(R"({"disks": [ { "node": { "description": "Disk drive", )") +
             c.classGuidKeys + R"( } } ], "volumes": [ { "letter": "C", "disk": 0 } ]})");
    // The disk is found by its place, as the leaf below the root, and not by its description. When
    // the class GUID cannot be read the description is a blank, and NodeDescribed would miss the
    // node.
    const _DEVICE_NODE* disk = FindNode(walked.deviceTree, [](const _DEVICE_NODE& node) {
        return node.children.empty() && node.parent != nullptr;
    });
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->properties.size(), 25u);
    EXPECT_EQ(disk->imageIndex, c.imageIndex);
    // Instance id and status keep their texts in each case, even where the checks below find them
    // flagged as not valid. Code that goes by `isValid` and code that shows the value therefore
    // see different things.
    EXPECT_EQ(disk->properties[kPropInstanceId].value.substr(0, 9), "IDE\\DISKK");
    EXPECT_EQ(disk->properties[kPropStatus].value, "0x0180200a");
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(disk->properties[i].label);
        if (c.basic) {
            EXPECT_EQ(disk->properties[i].isValid, 0);
            // From the service on, which is the fourth property, the values are a single space.
            // The instance id, status and problem come before it and are left out of this
            // comparison.
            if (i >= kPropService) {
                EXPECT_EQ(disk->properties[i].value, " ");
            }
        }
    }
    if (!c.basic) {
        EXPECT_EQ(disk->properties[kPropClass].value, "DiskDrive");
    }
    EXPECT_EQ(walked.driveList.size(), c.probed ? 1u : 0u);
}

// Reading and parsing fail differently. A braced GUID takes 39 bytes with its zero; the extra X
// makes it 40, the read fails and the disk is not probed. The short text {4d36e967} fits, so the
// read succeeds and the other properties are there too. It cannot be parsed, which costs the node
// its picture but not the probe. A well-formed class that is missing from the image list ends the
// same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassGuidTest,
    ::testing::Values(
        ClassGuidCase{"the DiskDrive class", R"("fail": [])", false, 4, true},
        ClassGuidCase{"an unreadable class GUID", R"("fail": [ "classGuid" ])", true, -1, false},
        ClassGuidCase{"a class GUID that does not fit its 39 bytes",
                      R"("classGuid": "{4d36e967-e325-11ce-bfc1-08002be10318}X")", true, -1, false},
        ClassGuidCase{"a malformed class GUID", R"("classGuid": "{4d36e967}")", false, -1, true},
        ClassGuidCase{"a class without a picture",
                      R"("classGuid": "{11111111-2222-3333-4444-555555555555}")", false, -1,
                      true}));

struct ProbedNodeCase {
    const char* nodeClass;
    const char* service;
    bool probed;
};

void PrintTo(const ProbedNodeCase& c, std::ostream* out) {
    *out << c.nodeClass << "/" << c.service;
}

class ProbedNodeTest : public DeviceTreeWalkTest,
                       public ::testing::WithParamInterface<ProbedNodeCase> {};

TEST_P(ProbedNodeTest, OnlyDiskDriveNodesOfTheDiskServicesAreProbed) {
    const ProbedNodeCase& c = GetParam();
    SCOPED_TRACE(std::string(c.nodeClass) + "/" + c.service);
    DiskEnumerator& walked = Walk(std::string(R"({"disks": [ { "node": { "class": ")") +
                                  c.nodeClass + R"(", "service": ")" + c.service +
                                  R"(" } } ], "volumes": [ { "letter": "C", "disk": 0 } ]})");
    // The machine has one disk, so the list holds either that drive or nothing.
    EXPECT_EQ(walked.driveList.size(), c.probed ? 1u : 0u);
}

// Class and service must both match. Letter case and blanks at the ends do not matter, so "
// diskdrive " with " Disk " passes. The service has to match in full, though: "disks" begins with
// "disk" and is still refused.
INSTANTIATE_TEST_SUITE_P(Cases, ProbedNodeTest,
                         ::testing::Values(ProbedNodeCase{"DiskDrive", "disk", true},
                                           ProbedNodeCase{"DiskDrive", "sffdisk", true},
                                           ProbedNodeCase{" diskdrive ", " Disk ", true},
                                           ProbedNodeCase{"DiskDrive", "vhdmp", false},
                                           ProbedNodeCase{"DiskDrive", "disks", false},
                                           ProbedNodeCase{"CDROM", "disk", false}));

TEST_F(DeviceTreeWalkTest, NodesKeepTheConfigurationManagersOrderAndLinkToTheirParents) {
    // The first disk sits on the second controller. The tree has to follow the order of the
    // controllers and the links between the entries, not the order in which the disks are listed.
    DiskEnumerator& walked = Walk(R"({"controllers": [
        { "kind": "ahci", "id": "a", "description": "A" },
        { "kind": "sas", "id": "s", "description": "S" } ],
      "disks": [ { "controller": "s" }, { "controller": "a" }, { "controller": "a" } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]})");
    const _DEVICE_NODE& pci = walked.deviceTree.children.at(0);
    EXPECT_EQ(pci.parent, &walked.deviceTree);
    EXPECT_EQ(pci.parentDevInst, walked.deviceTree.devInst);
    ASSERT_EQ(pci.children.size(), 2u);
    EXPECT_EQ(pci.children[0].nodeName, "A");
    EXPECT_EQ(pci.children[1].nodeName, "S");
    EXPECT_EQ(pci.children[0].children.size(), 2u);
    EXPECT_EQ(pci.children[1].children.size(), 1u);
    FindNode(walked.deviceTree, [](const _DEVICE_NODE& node) {
        for (const _DEVICE_NODE& child : node.children) {
            // The parent is a raw pointer, and nodes live by value in their parents' `children`
            // vectors. A vector that grows moves its nodes, so a link set too early would point to
            // a place since given up. That is why the links are compared with the final addresses,
            // over the finished tree.
            EXPECT_EQ(child.parent, &node);
            EXPECT_EQ(child.parentDevInst, node.devInst);
        }
        return false;
    });
    EXPECT_EQ(walked.driveList.size(), 3u);
}

TEST_F(DeviceTreeWalkTest, ClearingANodeEmptiesItAndItsChildren) {
    // Built by hand, three levels deep, so that clearing is tested without a machine. Clearing the
    // root has to take the children's own children with it.
    _DEVICE_NODE root;
    root.nodeName = "root";
    root.properties.resize(25);
    root.children.resize(2);
    root.children[0].nodeName = "child";
    root.children[0].children.resize(3);
    DiskEnumerator::ClearDeviceNode(root);
    EXPECT_EQ(root.nodeName, "");
    EXPECT_TRUE(root.properties.empty());
    EXPECT_TRUE(root.children.empty());
}

// ---------------------------------------------------------------------------------------------
// Port ranges

struct RangeCase {
    const char* name;
    const char* resources;
    // True when at least one command range was taken. A memory window alone leaves it false,
    // although the window is still filled in.
    bool found;
    std::uint32_t count;
    // Expected ranges by slot. The test pads the list with zero ranges, so slots past its end must
    // have stayed empty.
    std::vector<PortRange> commands;
    // A control range goes into the slot of the latest command range, so the same slot in both
    // lists makes one pair. An empty entry belongs to a command range that was given no control
    // range.
    std::vector<PortRange> controls;
    PortRange memory;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class PortRangesTest : public DeviceTreeWalkTest,
                       public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PortRangesTest, CommandAndControlRangesAndTheMemoryWindowAreCollected) {
    const RangeCase& c = GetParam();
    SCOPED_TRACE(c.name);
    DiskEnumerator& walked =
        Walk(std::string(R"({"controllers": [ { "kind": "ide-controller", "description": "R",
                                              "resources": )") +
             c.resources + " } ]}");
    const _DEVICE_NODE* node = NodeDescribed(walked.deviceTree, "R");
    ASSERT_NE(node, nullptr);
    PortRanges ranges;
    // A wrong count is put in beforehand: the call must reset it, even when there is no
    // configuration to read and it returns false.
    ranges.commandRangeCount = 99;
    EXPECT_EQ(walked.ReadPortRanges(node->devInst, platform::ALLOC_LOG_CONF, ranges), c.found);
    EXPECT_EQ(ranges.commandRangeCount, c.count);
    // The unused slots are compared too, so a range that lands in the wrong slot shows up.
    for (std::size_t i = 0; i < PortRanges::kMaximumRanges; ++i) {
        const PortRange command = i < c.commands.size() ? c.commands[i] : PortRange{};
        const PortRange control = i < c.controls.size() ? c.controls[i] : PortRange{};
        EXPECT_EQ(ranges.commandRanges[i].base, command.base) << i;
        EXPECT_EQ(ranges.commandRanges[i].end, command.end) << i;
        EXPECT_EQ(ranges.controlRanges[i].base, control.base) << i;
        EXPECT_EQ(ranges.controlRanges[i].end, control.end) << i;
    }
    EXPECT_EQ(ranges.memoryWindow.base, c.memory.base);
    EXPECT_EQ(ranges.memoryWindow.end, c.memory.end);
    // Only the allocated configuration exists.
    EXPECT_FALSE(walked.ReadPortRanges(node->devInst, platform::BOOT_LOG_CONF, ranges));
}

// Length decides what a range is: 8 ports make a command range, 1 or 4 a control range, and
// windows of 0x400, 0x800 or 0x1000 bytes are taken while one of 0x100 is not. So 0xC000 to
// 0xC00F, 16 ports, is skipped. With eight slots filled, the ninth command range at 0x180 is
// dropped, and the control range at 0x190 after it lands in the last slot, beside 0x170. The final
// case shows that the flags can make a range declared as I/O count as memory.
INSTANTIATE_TEST_SUITE_P(
    Resources, PortRangesTest,
    ::testing::Values(
        RangeCase{"no allocated configuration", "null", false, 0, {}, {}, {}},
        RangeCase{"one command range and its control range",
                  R"([ { "type": "io", "base": "0x1F0", "end": "0x1F7" },
                       { "type": "io", "base": "0x3F6", "end": "0x3F6" } ])",
                  true,
                  1,
                  {{0x1F0, 0x1F7}},
                  {{0x3F6, 0x3F6}},
                  {}},
        RangeCase{"two pairs and a memory window",
                  R"([ { "type": "io", "base": "0xD0F0", "end": "0xD0F7" },
                       { "type": "io", "base": "0xD0E4", "end": "0xD0E7" },
                       { "type": "io", "base": "0xD0D8", "end": "0xD0DF" },
                       { "type": "io", "base": "0xD0D0", "end": "0xD0D3" },
                       { "type": "memory", "base": "0xF7E00000", "end": "0xF7E00FFF" } ])",
                  true,
                  2,
                  {{0xD0F0, 0xD0F7}, {0xD0D8, 0xD0DF}},
                  {{0xD0E4, 0xD0E7}, {0xD0D0, 0xD0D3}},
                  {0xF7E00000, 0xF7E00FFF}},
        RangeCase{"a control range before any command range is ignored",
                  R"([ { "type": "io", "base": "0x3F6", "end": "0x3F6" },
                       { "type": "io", "base": "0x1F0", "end": "0x1F7" } ])",
                  true,
                  1,
                  {{0x1F0, 0x1F7}},
                  {},
                  {}},
        RangeCase{"an interrupt is not taken for a control range",
                  R"([ { "type": "io", "base": "0xE0F0", "end": "0xE0F7" },
                       { "type": "io", "base": "0xE0E0", "end": "0xE0E3" },
                       { "type": "irq", "irq": 18 } ])",
                  true,
                  1,
                  {{0xE0F0, 0xE0F7}},
                  {{0xE0E0, 0xE0E3}},
                  {}},
        RangeCase{"only a memory window",
                  R"([ { "type": "memory", "base": "0xF7E00000", "end": "0xF7E007FF" } ])",
                  false,
                  0,
                  {},
                  {},
                  {0xF7E00000, 0xF7E007FF}},
        RangeCase{"a later window replaces an earlier one; odd sizes are no window",
                  R"([ { "type": "memory", "base": "0xF0000000", "end": "0xF00003FF" },
                       { "type": "memory", "base": "0xF1000000", "end": "0xF10000FF" },
                       { "type": "memory", "base": "0xF2000000", "end": "0xF2000FFF" } ])",
                  false,
                  0,
                  {},
                  {},
                  {0xF2000000, 0xF2000FFF}},
        RangeCase{"ranges of other lengths and at base 0 are skipped",
                  R"([ { "type": "io", "base": "0xC000", "end": "0xC00F" },
                       { "type": "io", "base": "0x0", "end": "0x7" },
                       { "type": "io", "base": "0x170", "end": "0x177" },
                       { "type": "io", "base": "0x376", "end": "0x379" },
                       { "type": "io", "base": "0xC010", "end": "0xC014" } ])",
                  true,
                  1,
                  {{0x170, 0x177}},
                  {{0x376, 0x379}},
                  {}},
        RangeCase{"at most eight command ranges",
                  R"([ { "type": "io", "base": "0x100", "end": "0x107" },
                       { "type": "io", "base": "0x110", "end": "0x117" },
                       { "type": "io", "base": "0x120", "end": "0x127" },
                       { "type": "io", "base": "0x130", "end": "0x137" },
                       { "type": "io", "base": "0x140", "end": "0x147" },
                       { "type": "io", "base": "0x150", "end": "0x157" },
                       { "type": "io", "base": "0x160", "end": "0x167" },
                       { "type": "io", "base": "0x170", "end": "0x177" },
                       { "type": "io", "base": "0x180", "end": "0x187" },
                       { "type": "io", "base": "0x190", "end": "0x193" } ])",
                  true,
                  8,
                  {{0x100, 0x107},
                   {0x110, 0x117},
                   {0x120, 0x127},
                   {0x130, 0x137},
                   {0x140, 0x147},
                   {0x150, 0x157},
                   {0x160, 0x167},
                   {0x170, 0x177}},
                  {{}, {}, {}, {}, {}, {}, {}, {0x190, 0x193}},
                  {}},
        RangeCase{"an I/O range flagged as memory is a window",
                  R"([ { "type": "io", "base": "0x1000", "end": "0x13FF", "flags": "0x2" } ])",
                  false,
                  0,
                  {},
                  {},
                  {0x1000, 0x13FF}}));

// ---------------------------------------------------------------------------------------------
// Legacy IDE channels

struct ChannelCase {
    int disk;
    // 1 when ports were found for the disk. In the cases with 0 here, both ports and the control
    // length are 0 as well.
    std::uint8_t legacyPortsFound;
    std::int64_t commandPort, controlPort;
    // `isMaster` is 1 for the disks without legacy ports too, so it says something about a channel
    // only together with `legacyPortsFound`. The control length counts ports: 1 for the fixed
    // 0x3F6 and 0x376, 4 for the controllers' own ranges.
    std::uint8_t controlPortLength, isMaster, channelKnown, channelUiNumber;
    const char* controllerService;
    std::int64_t memoryWindowBase, memoryWindowLength;
};

// What each disk of the discovery machine gets (every case of the channel rules).
TEST_F(DeviceTreeWalkTest, EachDiskOfTheDiscoveryMachineGetsTheChannelItsTreeDescribes) {
    platform::sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    // A local enumerator is used because this test needs the complete Scan, which hands its drives
    // to the caller's list, where Walk runs the tree walk alone.
    DiskEnumerator walked;
    walked.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    ASSERT_TRUE(walked.Scan(drives));
    // Disks 4 and 5 get the same pair of ports; what tells them apart is `isMaster` and the UI
    // number of their channel.
    const ChannelCase cases[] = {
        // Bare compatibility-mode channels: the fixed ports of channel 0 and 1.
        {2, 1, 0x1F0, 0x3F6, 1, 1, 1, 0, "atapi", 0, 0},
        {3, 1, 0x170, 0x376, 1, 0, 1, 0, "atapi", 0, 0},
        // One command range on the controller, shared by its two channels; the second channel
        // has UI number 1.
        {4, 1, 0xE0F0, 0xE0E0, 4, 1, 1, 0, "pciide", 0, 0},
        {5, 1, 0xE0F0, 0xE0E0, 4, 0, 1, 1, "pciide", 0, 0},
        // Two command ranges: channel 1 takes the second.
        {6, 1, 0xD0D8, 0xD0D0, 4, 1, 1, 0, "pciide", 0xF7E00000, 0x1000},
        // AHCI: a UI number but no I/O ranges.
        {0, 0, 0, 0, 0, 1, 1, 0, "storahci", 0, 0},
        {8, 0, 0, 0, 0, 1, 0, 0, "", 0, 0},
        {10, 0, 0, 0, 0, 1, 0, 0, "", 0, 0},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.disk);
        // The table uses the machine's disk numbers. Each drive is looked up by its device path,
        // so the test does not depend on the order in which the scan lists them.
        const std::string path = machine->Tree().DiskInterfacePath(c.disk);
        const _HARD_DRIVE* drive = nullptr;
        for (const _HARD_DRIVE& d : drives)
            if (d.devicePath == path) drive = &d;
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->legacyPortsFound, c.legacyPortsFound);
        EXPECT_EQ(drive->commandPort, c.commandPort);
        EXPECT_EQ(drive->controlPort, c.controlPort);
        EXPECT_EQ(drive->controlPortLength, c.controlPortLength);
        EXPECT_EQ(drive->isMaster, c.isMaster);
        EXPECT_EQ(drive->channelKnown, c.channelKnown);
        EXPECT_EQ(drive->channelUiNumber, c.channelUiNumber);
        EXPECT_EQ(drive->controllerService, c.controllerService);
        // The table has no column for this flag: a base other than 0 stands for a window that was
        // found.
        EXPECT_EQ(drive->memoryWindowFound, c.memoryWindowBase != 0 ? 1 : 0);
        EXPECT_EQ(drive->memoryWindowBase, c.memoryWindowBase);
        EXPECT_EQ(drive->memoryWindowLength, c.memoryWindowLength);
        if (c.legacyPortsFound == 1) {
            EXPECT_EQ(drive->controllerDescription, drive->parentDescription);
        }
    }
}

// A channel that owns its ports: the disk's own UI number tells master from slave.
TEST_F(DeviceTreeWalkTest, AChannelWithItsOwnPortsGivesThemToMasterAndSlave) {
    DiskEnumerator& walked = Walk(R"({"controllers": [ { "kind": "ide-channel", "id": "c" } ],
      "disks": [ { "bus": "ide", "controller": "c" }, { "bus": "ide", "controller": "c" } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]})");
    // Asserted before the two references are taken, as they would otherwise index past the end of
    // a shorter list.
    ASSERT_EQ(walked.driveList.size(), 2u);
    const _HARD_DRIVE& master = walked.driveList[0];
    const _HARD_DRIVE& slave = walked.driveList[1];
    EXPECT_EQ(master.commandPort, 0x1F0);
    EXPECT_EQ(master.controlPort, 0x3F6);
    EXPECT_EQ(master.controlPortLength, 1);
    EXPECT_EQ(master.isMaster, 1);
    EXPECT_EQ(master.controllerService, "atapi");
    EXPECT_EQ(slave.commandPort, 0x1F0);
    EXPECT_EQ(slave.isMaster, 0);
    // The title shows the command port as four hex digits and then A0 for the master or B0 for the
    // slave. The 14 characters compared reach up to the closing bracket.
    EXPECT_EQ(master.displayTitle.substr(0, 14), "ATA  [01F0/A0]");
    EXPECT_EQ(slave.displayTitle.substr(0, 14), "ATA  [01F0/B0]");
}

// A disk named by a SCSI port driver takes its channel from the path id of its address.
TEST_F(DeviceTreeWalkTest, TheSCSIPathIdChoosesTheChannelOfADiskOfAPortDriver) {
    DiskEnumerator& walked = Walk(R"({"controllers": [ { "kind": "ide-controller", "id": "c",
        "resources": [ { "type": "io", "base": "0xD0F0", "end": "0xD0F7" },
                       { "type": "io", "base": "0xD0E4", "end": "0xD0E7" },
                       { "type": "io", "base": "0xD0D8", "end": "0xD0DF" },
                       { "type": "io", "base": "0xD0D0", "end": "0xD0D3" } ] } ],
      "disks": [ { "bus": "ide", "controller": "c", "node": { "enumerator": "SCSI" },
                   "scsiAddress": { "port": 2, "path": 1 } } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]})");
    ASSERT_EQ(walked.driveList.size(), 1u);
    const _HARD_DRIVE& drive = walked.driveList[0];
    // The path of 1 becomes the channel, and the port number 2 has no part in it. Channel 1 takes
    // the second pair of ranges, 0xD0D8 with 0xD0D0, and not the first, 0xD0F0 with 0xD0E4.
    EXPECT_EQ(drive.channel, 1);
    EXPECT_EQ(drive.commandPort, 0xD0D8);
    EXPECT_EQ(drive.controlPort, 0xD0D0);
    EXPECT_EQ(drive.isMaster, 1);
    EXPECT_EQ(drive.controllerService, "pciide");
}

// A bare channel of another number than 0 or 1 has no fixed ports.
TEST_F(DeviceTreeWalkTest, ABareChannelBeyondTheSecondHasNoPorts) {
    // Neither the parent controller nor the channel has resources, so the fixed pairs would be the
    // one source of ports left, and those exist for channels 0 and 1.
    DiskEnumerator& walked = Walk(R"({"controllers": [
        { "kind": "ide-controller", "id": "p", "resources": null },
        { "kind": "ide-channel", "id": "c", "parent": "p", "channel": 2, "resources": null } ],
      "disks": [ { "bus": "ide", "controller": "c" } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]})");
    ASSERT_EQ(walked.driveList.size(), 1u);
    EXPECT_EQ(walked.driveList[0].channel, 2);
    // Finding no ports does not drop the disk: it is still listed, with its channel number and the
    // service of its controller.
    EXPECT_EQ(walked.driveList[0].legacyPortsFound, 0);
    EXPECT_EQ(walked.driveList[0].commandPort, 0);
    EXPECT_EQ(walked.driveList[0].controllerService, "atapi");
}

}  // namespace
