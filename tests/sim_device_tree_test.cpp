// The simulated machine's device tree as the configuration-manager calls walk it, the device
// interface paths that open its disks and controllers, and the storage queries they answer.
#include "platform/sim/sim_device_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// Four disks that name no controller: the machine adds an AHCI controller, a USB host
// controller with its root hub and a USB storage device, and a PCI IDE controller.
constexpr const char* kDisksOnly = R"({
  "os": { "windowsRelease": 13 },
  "disks": [
    { "number": 0, "bus": "sata",
      "drive": { "model": "KORVANE SSD 256GB", "firmware": "W1X00100", "serial": "KV25600A1B2C3D4E5F" } },
    { "number": 1, "bus": "usb",
      "drive": { "model": "KORVANE SSD 128GB", "firmware": "W1P00100", "serial": "KV128-01" } },
    { "number": 2, "bus": "ide",
      "drive": { "kind": "other", "model": "OLDWARE OW40P", "firmware": "3.AAE", "serial": "OW1" } },
    { "number": 3, "bus": "sata",
      "drive": { "kind": "other", "model": "NORWELL ND500A1", "firmware": "2B6QCXP7", "serial": "NW1" } }
  ]
})";

// The hash part of an instance id ("\4&2A6B1C0D&") differs per parent; tests compare the rest.
std::string WithoutHash(const std::string& id) {
    // Keeps the level digit and replaces the hexadecimal digits after it: "\5&2A6B1C0D&0&0.0.0"
    // becomes "\5&H&0&0.0.0". Only levels 3 to 6 and capital hexadecimal digits match, and any
    // other id comes back unchanged.
    return std::regex_replace(id, std::regex(R"(\\([3-6])&[0-9A-F]+&)"), "\\$1&H&");
}

// Holds a connection to the device tree for the length of a test. The tests create it after
// installing their machine, so that the connection is made to that machine.
class Connection {
  public:
    Connection() { result = CM_Connect_Machine("", &machine); }
    ~Connection() {
        // Only a connection that was made is closed. After a failed connect there is no handle to
        // give back.
        if (result == CR_SUCCESS) CM_Disconnect_Machine(machine);
    }
    CONFIGRET result = CR_FAILURE;
    HMACHINE machine = 0;
};

std::string DeviceId(DEVINST node, HMACHINE machine) {
    char id[460] = {};
    // A failure becomes a text that no expected id equals, so the comparison in the test fails and
    // shows it.
    return CM_Get_Device_ID(node, id, sizeof id, machine) == CR_SUCCESS ? id : "(failed)";
}

DEVINST Locate(const std::string& id, HMACHINE machine) {
    DEVINST node = 0;
    // A failed lookup is recorded together with the id but does not end the test, because the
    // function has to return a value and ASSERT macros work only in void functions.
    EXPECT_EQ(CM_Locate_DevNode(&node, id, machine), CR_SUCCESS) << id;
    return node;
}

// Result, registry type and raw bytes of one property read. The bytes stay empty unless the read
// succeeded, so the code has to be looked at before the value.
struct Property {
    CONFIGRET result = CR_FAILURE;
    std::uint32_t type = 0;
    Bytes data;

    // A text with its terminator dropped; a text list with its entries joined by '|'.
    std::string Text() const {
        // Terminators at the end go first, so that only those between entries turn into '|'. The
        // list "PartMgr", "EhStorClass" with its closing zeros reads "PartMgr|EhStorClass".
        std::string text(data.begin(), data.end());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        std::replace(text.begin(), text.end(), '\0', '|');
        return text;
    }
    std::uint32_t Number() const {
        // Puts four bytes together with the lowest first: 00 00 10 00 gives 0x100000. Any other
        // length gives 0xDEAD, which no test expects, so a value of the wrong size shows up as a
        // mismatch.
        return data.size() == 4 ? data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24 : 0xDEAD;
    }
};

Property Read(DEVINST node, std::uint32_t code, HMACHINE machine) {
    Property p;
    std::uint8_t buffer[1024] = {};
    // Goes in as the size of the buffer and comes back as the number of bytes in the value.
    std::uint32_t length = sizeof buffer;
    p.result = CM_Get_DevNode_Registry_Property(node, code, &p.type, buffer, &length, machine);
    // The copy ends at the returned length, so the unused rest of the buffer does not become part
    // of the value.
    if (p.result == CR_SUCCESS) p.data.assign(buffer, buffer + length);
    return p;
}

// Depth-first, as the walk goes: each line the node's depth in blanks and its instance id.
void Walk(DEVINST node, int depth, HMACHINE machine, std::vector<std::string>& lines) {
    // Two blanks per level let one flat list of lines show the shape of the tree. The hash is
    // masked so that the expected lines can be fixed texts.
    lines.push_back(std::string(2 * depth, ' ') + WithoutHash(DeviceId(node, machine)));
    DEVINST child = 0;
    // A node without children ends the descent here. Another failure ends it in the same way and
    // would show as missing lines.
    if (CM_Get_Child(&child, node, machine) != CR_SUCCESS) return;
    for (;;) {
        Walk(child, depth + 1, machine, lines);
        // The handle is replaced by that of its next sibling. The recursion got its own copy, so
        // the deeper levels do not disturb this loop.
        if (CM_Get_Sibling(&child, child, machine) != CR_SUCCESS) break;
    }
}

// One resource descriptor reduced to what the tests compare. The defaulted comparison covers all
// four fields, which lets whole vectors be compared in order.
struct Range {
    std::uint32_t resourceType;
    std::int64_t base;
    std::int64_t end;
    std::uint32_t flags;
    bool operator==(const Range&) const = default;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages, where
// ports and addresses are easier to read in hexadecimal.
void PrintTo(const Range& r, std::ostream* os) {
    *os << "{" << r.resourceType << ", 0x" << std::hex << r.base << ", 0x" << r.end << ", 0x"
        << r.flags << "}";
}

// The allocated resources of a node, walked descriptor by descriptor as the channel detection
// walks them.
std::vector<Range> AllocatedRanges(DEVINST node, HMACHINE machine, CONFIGRET* first = nullptr) {
    std::vector<Range> ranges;
    LOG_CONF config = 0;
    // Asks for the configuration allocated to the device. The code is handed out through `first`,
    // so a caller can tell a node without a configuration from one whose configuration lists
    // nothing.
    const CONFIGRET found = CM_Get_First_Log_Conf(&config, node, ALLOC_LOG_CONF, machine);
    if (first != nullptr) *first = found;
    if (found != CR_SUCCESS) return ranges;
    // The walk starts from the configuration handle itself; after that each descriptor handle
    // leads to the next one.
    std::uintptr_t current = config;
    RES_DES descriptor = 0;
    std::uint32_t type = 0;
    while (CM_Get_Next_Res_Des(&descriptor, current, ResType_All, &type, machine) == CR_SUCCESS) {
        std::uint8_t data[68] = {};
        EXPECT_EQ(CM_Get_Res_Des_Data(descriptor, data, sizeof data, machine), CR_SUCCESS);
        RESOURCE_RANGE_DATA range;
        // The bytes are copied into the structure because a byte array need not be aligned for its
        // 64-bit fields. Every resource type is read through this one layout, interrupts included.
        std::memcpy(&range, data, sizeof range);
        ranges.push_back({type, range.base, range.end, range.flags});
        // A descriptor is freed only after it has led to its successor. With two descriptors A and
        // B, A is freed when B is found and B after the loop. The configuration is no descriptor
        // handle and is skipped here.
        if (current != config) CM_Free_Res_Des_Handle(current);
        current = descriptor;
    }
    // Frees the last descriptor. If none was found, `current` is still the configuration, which
    // has its own call below.
    if (current != config) CM_Free_Res_Des_Handle(current);
    CM_Free_Log_Conf_Handle(config);
    return ranges;
}

HANDLE Open(const std::string& path) {
    return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// IOCTL_SCSI_GET_ADDRESS on a path: the 8 bytes, or the error number as the only byte.
Bytes ScsiAddressOf(const std::string& path) {
    const HANDLE handle = Open(path);
    // The length of the result tells the outcomes apart: two bytes beginning with 0xEE if the path
    // did not open, one byte if the control failed, eight if it answered. Error numbers are cut to
    // one byte, which is enough for the ones expected here.
    if (handle == INVALID_HANDLE_VALUE) return {0xEE, static_cast<std::uint8_t>(GetLastError())};
    // Filled with a value that no expected address contains, so a byte the call leaves unwritten
    // is noticed.
    std::uint8_t address[8] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    std::uint32_t returned = 0;
    const bool ok = IoControl(handle, IOCTL_SCSI_GET_ADDRESS, address, sizeof address, &returned);
    // Read before the handle is closed, since closing may change the last error.
    const std::uint32_t error = GetLastError();
    CloseHandle(handle);
    if (!ok) return {static_cast<std::uint8_t>(error)};
    EXPECT_EQ(returned, 8u);
    return Bytes(address, address + 8);
}

// IOCTL_STORAGE_QUERY_PROPERTY with the device property and the standard query, as the probe
// asks it: a zero-filled block of `size` bytes.
struct Answer {
    // The error is meaningful only when this is false, and the returned length is compared only
    // when it is true.
    bool ok = false;
    std::uint32_t error = 0;
    std::uint32_t returned = 0;
    Bytes block;
};

Answer QueryDescriptor(const std::string& path, std::uint32_t size = 256,
                       std::uint32_t propertyId = StorageDeviceProperty,
                       std::uint32_t queryType = PropertyStandardQuery) {
    Answer answer;
    // The block is both question and answer: the query stands at its front and the descriptor is
    // written over it. The zeros let a test check that nothing was written behind the answer.
    answer.block.assign(size, 0);
    const HANDLE handle = Open(path);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    STORAGE_PROPERTY_QUERY query{propertyId, queryType, {}};
    // A block smaller than the query takes only the part that fits, so a test can ask with 8 bytes
    // without writing past the end.
    std::memcpy(answer.block.data(), &query, std::min<std::size_t>(size, sizeof query));
    answer.ok = IoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, answer.block.data(), size,
                          &answer.returned);
    // Taken before CloseHandle can change it, and set to 0 on success so that an older error is
    // not mistaken for this call's.
    answer.error = answer.ok ? 0 : GetLastError();
    CloseHandle(handle);
    return answer;
}

// Lowest byte first, as the descriptor stores its numbers: 86 becomes 56 00 00 00 in hexadecimal.
Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The terminator counts towards the offsets: "KORVANE" takes 8 bytes, so a text that follows it at
// 40 begins at 48.
Bytes TextZ(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

class SimDeviceTreeTest : public testsupport::SimMachineFixture {};

// ---------------------------------------------------------------------------------------------
// The tree

TEST_F(SimDeviceTreeTest, DisksThatNameNoControllerHangUnderTheControllersWindowsGivesTheirBus) {
    ASSERT_NE(UseMachineText(kDisksOnly), nullptr);
    Connection c;
    ASSERT_EQ(c.result, CR_SUCCESS);
    DEVINST root = 0;
    // An empty id asks for the root of the tree, where the walk begins.
    ASSERT_EQ(CM_Locate_DevNode(&root, "", c.machine), CR_SUCCESS);
    std::vector<std::string> lines;
    Walk(root, 0, c.machine, lines);
    // The model is padded with underscores to 40 characters, here 13 and 27, and the firmware to
    // 8, so "3.AAE" gets three more in the expected line.
    const std::string ide40 = "OLDWARE_OW40P" + std::string(27, '_');
    // Disks 0 and 3 share the AHCI controller as targets 0 and 1, so disk 3 stands before disks 1
    // and 2. The serial "KV128-01" loses its hyphen in the USB ids. The second IDE channel is
    // there although it has no disk. The endings 80, 88 and 90 of the PCI ids are the device
    // number times 8: 0x80 is device 16.
    const std::vector<std::string> expected = {
        "HTREE\\ROOT\\0",  //
        "  ACPI\\PNP0A08\\0",
        "    PCI\\VEN_8086&DEV_A102&SUBSYS_86941043&REV_31\\3&H&0&80",
        "      IDE\\DISKKORVANE_SSD_256GB" + std::string(23, '_') + "W1X00100\\5&H&0&0.0.0",
        "      IDE\\DISKNORWELL_ND500A1" + std::string(25, '_') + "2B6QCXP7\\5&H&0&0.1.0",
        "    PCI\\VEN_8086&DEV_A12F&SUBSYS_86941043&REV_31\\3&H&0&88",
        "      USB\\ROOT_HUB30\\4&H&0&0",  //
        "        USB\\VID_152D&PID_0578\\KV12801",
        "          USBSTOR\\DISK&VEN_KORVANE&PROD_SSD_128GB&REV_0100\\KV12801&0",
        "    PCI\\VEN_8086&DEV_7111&SUBSYS_197615AD&REV_01\\3&H&0&90",
        "      PCIIDE\\IDECHANNEL\\4&H&0&0",
        "        IDE\\DISK" + ide40 + "3.AAE___\\5&H&0&0.0.0",
        "      PCIIDE\\IDECHANNEL\\4&H&0&1"};
    EXPECT_EQ(lines, expected);
}

TEST_F(SimDeviceTreeTest, ChildrenOfOneParentShareTheParentsHashAndOthersDoNot) {
    sim::SimMachine* machine = UseMachineText(kDisksOnly);
    ASSERT_NE(machine, nullptr);
    // Returns the hexadecimal part behind the level digit, or an empty text if the id has no such
    // part.
    auto hash = [](const std::string& id) {
        std::smatch m;
        return std::regex_search(id, m, std::regex(R"(\\[3-6]&([0-9A-F]+)&)")) ? m[1].str() : "";
    };
    const std::string first = hash(machine->Tree().DiskInstanceId(0));
    // Checked first, because two ids without a hash would otherwise count as sharing one.
    EXPECT_FALSE(first.empty());
    // Disk 3 hangs on the same AHCI controller as disk 0, while disk 2 sits on an IDE channel and
    // so has another parent.
    EXPECT_EQ(hash(machine->Tree().DiskInstanceId(3)), first);
    EXPECT_NE(hash(machine->Tree().DiskInstanceId(2)), first);
}

TEST_F(SimDeviceTreeTest, WindowsBeforeEightPutsSataDisksOnTheAtaPortWithIdeInstanceIds) {
    // Only the release matters here: the disk names neither number nor bus, and it is found as
    // disk 0 on an AHCI controller.
    sim::SimMachine* machine = UseMachineText(R"({
      "os": { "windowsRelease": 11 },
      "disks": [ { "drive": { "model": "KORVANE SSD 256GB", "firmware": "W1X00100" } } ]
    })");
    ASSERT_NE(machine, nullptr);
    const std::string id = machine->Tree().DiskInstanceId(0);
    EXPECT_EQ(WithoutHash(id),
              "IDE\\DISKKORVANE_SSD_256GB_______________________W1X00100\\5&H&0&0.0.0");
    Connection c;
    const DEVINST disk = Locate(id, c.machine);
    DEVINST controller = 0;
    ASSERT_EQ(CM_Get_Parent(&controller, disk, c.machine), CR_SUCCESS);
    // The controller's service shows which driver stack was chosen. In the mixed machine further
    // down an AHCI disk's parent reports "storahci" instead.
    EXPECT_EQ(Read(controller, CM_DRP_SERVICE, c.machine).Text(), "msahci");
    EXPECT_EQ(Read(disk, CM_DRP_ENUMERATOR_NAME, c.machine).Text(), "IDE");
    // On this stack the name is the model with " ATA Device" behind it. A disk under a controller
    // the file itself lists, tested below, shows the model alone.
    EXPECT_EQ(Read(disk, CM_DRP_FRIENDLYNAME, c.machine).Text(), "KORVANE SSD 256GB ATA Device");
}

TEST_F(SimDeviceTreeTest, EveryDiskOfTheMixedMachineHangsOnTheControllerOfItsBus) {
    sim::SimMachine* machine = UseMachine("mixed");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // What is expected of a disk and of the node directly above it. The enumerator belongs to the
    // disk, the service and class to its parent.
    struct Case {
        int disk;
        const char* parentService;
        const char* parentClass;
        const char* enumerator;
    };
    const Case cases[] = {
        {0, "storahci", "HDC", "IDE"},  // its interface path names an IDE instance id
        {1, "USBSTOR", "USB", "USBSTOR"},      {2, "SI3124", "SCSIAdapter", "SCSI"},
        {3, "megasas", "SCSIAdapter", "SCSI"}, {4, "atapi", "HDC", "IDE"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk);
        // Starts from the disk and goes up, so the check is about where the disk hangs and not
        // merely whether such a controller exists somewhere.
        const DEVINST disk = Locate(machine->Tree().DiskInstanceId(k.disk), c.machine);
        DEVINST parent = 0;
        ASSERT_EQ(CM_Get_Parent(&parent, disk, c.machine), CR_SUCCESS);
        EXPECT_EQ(Read(parent, CM_DRP_SERVICE, c.machine).Text(), k.parentService);
        EXPECT_EQ(Read(parent, CM_DRP_CLASS, c.machine).Text(), k.parentClass);
        EXPECT_EQ(Read(disk, CM_DRP_ENUMERATOR_NAME, c.machine).Text(), k.enumerator);
        // Class and service of the disk node are the same on all five buses; only the parent and
        // the enumerator vary.
        EXPECT_EQ(Read(disk, CM_DRP_CLASS, c.machine).Text(), "DiskDrive");
        EXPECT_EQ(Read(disk, CM_DRP_SERVICE, c.machine).Text(), "disk");
    }
}

TEST_F(SimDeviceTreeTest, ADiskNodeCarriesEveryPropertyTheWalkReadsWithItsRegistryType) {
    // The file's own AHCI controller of Windows 8 names its disks SCSI\....
    sim::SimMachine* machine = UseMachineText(
        std::string(R"({ "controllers": [ { "kind": "ahci" } ],)") + (kDisksOnly + 1));
    ASSERT_NE(machine, nullptr);
    Connection c;
    const DEVINST disk = Locate(machine->Tree().DiskInstanceId(0), c.machine);
    // The class GUID stands alone in one property and again at the front of the driver key, where
    // a four-digit number follows it.
    const std::string diskGuid = "{4d36e967-e325-11ce-bfc1-08002be10318}";
    // One property code with the result, registry type and value it must give. A code with no
    // value on this node expects CR_NO_SUCH_VALUE.
    struct Case {
        std::uint32_t code;
        CONFIGRET result;
        std::uint32_t type;
        std::string text;  // texts; numbers as "#n"
    };
    // The hardware ids go from exact to general. The first has the model padded to 24 characters
    // and four characters of the firmware, "W1X0" from W1X00100. The second drops the firmware,
    // the third keeps only the first 8 characters of the model, and the last is the plain
    // "GenDisk".
    const Case cases[] = {
        {CM_DRP_DEVICEDESC, CR_SUCCESS, REG_SZ, "Disk drive"},
        {CM_DRP_HARDWAREID, CR_SUCCESS, REG_MULTI_SZ,
         "SCSI\\DiskKORVANE_SSD_256GB_______W1X0|SCSI\\DiskKORVANE_SSD_256GB_______|"
         "SCSI\\DiskKORVANE_|KORVANE_SSD_256GB_______W|GenDisk"},
        {CM_DRP_COMPATIBLEIDS, CR_SUCCESS, REG_MULTI_SZ, "SCSI\\Disk|SCSI\\RAW"},
        {CM_DRP_SERVICE, CR_SUCCESS, REG_SZ, "disk"},
        {CM_DRP_CLASS, CR_SUCCESS, REG_SZ, "DiskDrive"},
        {CM_DRP_CLASSGUID, CR_SUCCESS, REG_SZ, diskGuid},
        {CM_DRP_DRIVER, CR_SUCCESS, REG_SZ, diskGuid + "\\0000"},
        {CM_DRP_CONFIGFLAGS, CR_SUCCESS, REG_DWORD, "#0"},
        {CM_DRP_MFG, CR_SUCCESS, REG_SZ, "(Standard disk drives)"},
        {CM_DRP_FRIENDLYNAME, CR_SUCCESS, REG_SZ, "KORVANE SSD 256GB"},
        {CM_DRP_LOCATION_INFORMATION, CR_SUCCESS, REG_SZ, "Bus Number 0, Target Id 0, LUN 0"},
        {CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, CR_SUCCESS, REG_SZ, "\\Device\\00000031"},
        {CM_DRP_CAPABILITIES, CR_SUCCESS, REG_DWORD, "#176"},
        {CM_DRP_UI_NUMBER, CR_SUCCESS, REG_DWORD, "#0"},
        {CM_DRP_UPPERFILTERS, CR_NO_SUCH_VALUE, 0, ""},
        {CM_DRP_LOWERFILTERS, CR_NO_SUCH_VALUE, 0, ""},
        {CM_DRP_BUSTYPEGUID, CR_NO_SUCH_VALUE, 0, ""},
        {CM_DRP_LEGACYBUSTYPE, CR_NO_SUCH_VALUE, 0, ""},
        {CM_DRP_BUSNUMBER, CR_SUCCESS, REG_DWORD, "#0"},
        {CM_DRP_ENUMERATOR_NAME, CR_SUCCESS, REG_SZ, "SCSI"},
        {CM_DRP_DEVTYPE, CR_NO_SUCH_VALUE, 0, ""},
        {CM_DRP_ADDRESS, CR_SUCCESS, REG_DWORD, "#0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        const Property p = Read(disk, k.code, c.machine);
        EXPECT_EQ(p.result, k.result);
        // A property that is absent has neither type nor value to compare.
        if (k.result != CR_SUCCESS) continue;
        EXPECT_EQ(p.type, k.type);
        // Numbers are written as "#n", so one text column in the table serves both kinds of
        // property.
        if (k.type == REG_DWORD)
            EXPECT_EQ("#" + std::to_string(p.Number()), k.text);
        else
            EXPECT_EQ(p.Text(), k.text);
    }
    // Status and problem do not come through the property call but through one of their own, so
    // they are checked apart from the table.
    std::uint32_t status = 0, problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, disk, c.machine), CR_SUCCESS);
    EXPECT_EQ(status, 0x0180200Au);
    EXPECT_EQ(problem, 0u);
}

TEST_F(SimDeviceTreeTest, ThePciControllersBusTypeGuidIsItsSixteenRawBytes) {
    sim::SimMachine* machine = UseMachineText(kDisksOnly);
    ASSERT_NE(machine, nullptr);
    Connection c;
    DEVINST controller = 0;
    // The controller has no number to look it up by, so it is reached as the parent of disk 0.
    ASSERT_EQ(
        CM_Get_Parent(&controller, Locate(machine->Tree().DiskInstanceId(0), c.machine), c.machine),
        CR_SUCCESS);
    const Property guid = Read(controller, CM_DRP_BUSTYPEGUID, c.machine);
    ASSERT_EQ(guid.result, CR_SUCCESS);
    // The first three groups of a GUID are stored lowest byte first and the last eight bytes in
    // the order written: c8ebdfb0 becomes B0 DF EB C8, b510 becomes 10 B5, and 80e5 stays 80 E5.
    EXPECT_EQ(guid.type, REG_BINARY);
    // {c8ebdfb0-b510-11d0-80e5-00a0c92542e3}
    EXPECT_EQ(guid.data, (Bytes{0xB0, 0xDF, 0xEB, 0xC8, 0x10, 0xB5, 0xD0, 0x11, 0x80, 0xE5, 0x00,
                                0xA0, 0xC9, 0x25, 0x42, 0xE3}));
    EXPECT_EQ(Read(controller, CM_DRP_LEGACYBUSTYPE, c.machine).Number(), 5u);
    // The device number stands in the upper 16 bits and the function in the lower: device 16,
    // function 0 gives 0x100000. The location text below must name the same pair.
    EXPECT_EQ(Read(controller, CM_DRP_ADDRESS, c.machine).Number(), 0x100000u);
    EXPECT_EQ(Read(controller, CM_DRP_LOCATION_INFORMATION, c.machine).Text(),
              "PCI bus 0, device 16, function 0");
    // A controller has no friendly name by default, so its readable name has to come from the
    // device description.
    EXPECT_EQ(Read(controller, CM_DRP_FRIENDLYNAME, c.machine).result, CR_NO_SUCH_VALUE);
    EXPECT_EQ(Read(controller, CM_DRP_DEVICEDESC, c.machine).Text(),
              "Standard SATA AHCI Controller");
}

TEST_F(SimDeviceTreeTest, TheClassGuidTextGivesTheClassImageAsTheWalkReadsIt) {
    // Only the controller gets a class GUID that cannot be parsed; the disk keeps its default. One
    // machine thus shows both outcomes.
    sim::SimMachine* machine = UseMachineText(R"({
      "controllers": [ { "kind": "ahci", "classGuid": "{not a guid}" } ],
      "disks": [ { "controller": 0 } ]
    })");
    ASSERT_NE(machine, nullptr);
    Connection c;
    const DEVINST disk = Locate(machine->Tree().DiskInstanceId(0), c.machine);
    // The walk's 39-byte buffer holds the braced GUID and its terminator exactly.
    char text[39] = {};
    // Passed in as the full size of the buffer. A shorter buffer would have no room for the
    // terminator behind the 38 characters.
    std::uint32_t length = sizeof text;
    std::uint32_t type = 0;
    ASSERT_EQ(
        CM_Get_DevNode_Registry_Property(disk, CM_DRP_CLASSGUID, &type, text, &length, c.machine),
        CR_SUCCESS);
    EXPECT_EQ(length, 39u);
    GUID guid;
    // The parser is given the GUID without its braces: the text from the second character on, 36
    // characters long.
    ASSERT_TRUE(UuidFromString(std::string(text + 1, 36), &guid));
    EXPECT_EQ(SetupDiGetClassImageIndex(guid), 4);

    DEVINST controller = 0;
    ASSERT_EQ(CM_Get_Parent(&controller, disk, c.machine), CR_SUCCESS);
    // The tree hands out the file's text as it stands. That it is no GUID shows only when the
    // inner part is parsed.
    const std::string broken = Read(controller, CM_DRP_CLASSGUID, c.machine).Text();
    EXPECT_EQ(broken, "{not a guid}");
    EXPECT_FALSE(UuidFromString(broken.substr(1, broken.size() - 2), &guid));
}

TEST_F(SimDeviceTreeTest, ChosenPropertyReadsFailAndNullRemovesAProperty) {
    // Failures can be given in two ways: a list of names, which leaves the code to the machine, or
    // names with a code each, written as a number or as hexadecimal text. A null value does not
    // make a read fail with an error of its own but takes the property away.
    sim::SimMachine* machine = UseMachineText(R"({
      "controllers": [ { "kind": "scsi", "fail": ["classGuid", "status"] } ],
      "disks": [ { "controller": 0, "node": {
          "friendlyName": null,
          "upperFilters": ["PartMgr", "EhStorClass"],
          "deviceType": 7,
          "fail": { "uiNumber": "0x1D", "instanceId": 5 } } } ]
    })");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // The failing instance id concerns only the call that reads it from the node. The disk can
    // still be located by that id.
    const DEVINST disk = Locate(machine->Tree().DiskInstanceId(0), c.machine);
    EXPECT_EQ(Read(disk, CM_DRP_FRIENDLYNAME, c.machine).result, CR_NO_SUCH_VALUE);
    // The file's 0x1D is the code CR_REGISTRY_ERROR, and the 5 given for the instance id comes
    // back as CR_INVALID_DEVNODE.
    EXPECT_EQ(Read(disk, CM_DRP_UI_NUMBER, c.machine).result, CR_REGISTRY_ERROR);
    EXPECT_EQ(Read(disk, CM_DRP_UPPERFILTERS, c.machine).Text(), "PartMgr|EhStorClass");
    EXPECT_EQ(Read(disk, CM_DRP_UPPERFILTERS, c.machine).type, REG_MULTI_SZ);
    EXPECT_EQ(Read(disk, CM_DRP_DEVTYPE, c.machine).Number(), 7u);
    char id[460];
    EXPECT_EQ(CM_Get_Device_ID(disk, id, sizeof id, c.machine), CR_INVALID_DEVNODE);

    DEVINST controller = 0;
    ASSERT_EQ(CM_Get_Parent(&controller, disk, c.machine), CR_SUCCESS);
    EXPECT_EQ(Read(controller, CM_DRP_CLASSGUID, c.machine).result, CR_REGISTRY_ERROR);
    // A failure chosen for one property leaves the others of the same node readable.
    EXPECT_EQ(Read(controller, CM_DRP_CLASS, c.machine).Text(), "SCSIAdapter");
    std::uint32_t status = 0, problem = 0;
    // Without a code of its own, a failing status gives CR_FAILURE, while a failing property read
    // gives CR_REGISTRY_ERROR.
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, controller, c.machine), CR_FAILURE);
}

TEST_F(SimDeviceTreeTest, OverridesReplaceTheDefaultsOfANode) {
    // Numbers may be written plainly or as hexadecimal text: the problem is 10, the status
    // "0x01806400".
    sim::SimMachine* machine = UseMachineText(R"({
      "controllers": [ { "kind": "ahci", "instanceId": "PCI\\VEN_1B4B&DEV_9172\\4&1&0&00E4",
                         "service": "mv91xx", "manufacturer": "Marvell", "uiNumber": 3,
                         "status": "0x01806400", "problem": 10 } ],
      "disks": [ { "controller": 0, "node": {
          "instanceId": "SCSI\\DISK&VEN_ATA&PROD_KORVANE_SSD\\5&77&0&010000",
          "hardwareIds": ["SCSI\\DiskATA_____KORVANE_SSD"], "address": "0x10000" } } ]
    })");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // Finding the node under the id from the file already shows that the override took the place
    // of the generated id.
    const DEVINST disk = Locate("SCSI\\DISK&VEN_ATA&PROD_KORVANE_SSD\\5&77&0&010000", c.machine);
    // The file does not give an enumerator. The value agrees with the part of the overriding id
    // before its first backslash.
    EXPECT_EQ(Read(disk, CM_DRP_ENUMERATOR_NAME, c.machine).Text(), "SCSI");
    EXPECT_EQ(Read(disk, CM_DRP_HARDWAREID, c.machine).Text(), "SCSI\\DiskATA_____KORVANE_SSD");
    EXPECT_EQ(Read(disk, CM_DRP_ADDRESS, c.machine).Number(), 0x10000u);
    DEVINST controller = 0;
    ASSERT_EQ(CM_Get_Parent(&controller, disk, c.machine), CR_SUCCESS);
    // The controller's id is read back from the node reached through the disk, so the override has
    // not broken the link between the two.
    EXPECT_EQ(DeviceId(controller, c.machine), "PCI\\VEN_1B4B&DEV_9172\\4&1&0&00E4");
    EXPECT_EQ(Read(controller, CM_DRP_SERVICE, c.machine).Text(), "mv91xx");
    EXPECT_EQ(Read(controller, CM_DRP_MFG, c.machine).Text(), "Marvell");
    EXPECT_EQ(Read(controller, CM_DRP_UI_NUMBER, c.machine).Number(), 3u);
    std::uint32_t status = 0, problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, controller, c.machine), CR_SUCCESS);
    EXPECT_EQ(status, 0x01806400u);
    EXPECT_EQ(problem, 10u);
}

// ---------------------------------------------------------------------------------------------
// Resources

TEST_F(SimDeviceTreeTest, AllocatedResourcesAreWalkedDescriptorByDescriptorInFileOrder) {
    sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // `up` says how many parents to climb from the disk, since both an IDE channel and the
    // controller above it can own resources.
    struct Case {
        int disk;
        int up;  // 1: the disk's parent, 2: its grandparent
        CONFIGRET first;
        std::vector<Range> ranges;
    };
    // The base of the interrupt row holds two numbers, 18 in the upper 32 bits and 1 in the lower,
    // because its block is read through the same range layout as ports and memory. Ranges are
    // compared in order, so a changed sequence fails as well.
    const Case cases[] = {
        {2, 1, CR_NO_MORE_LOG_CONF, {}},  // bare PCI IDE channel
        {2, 2, CR_NO_MORE_LOG_CONF, {}},  // and its controller
        {4, 1, CR_NO_MORE_LOG_CONF, {}},
        {4,
         2,
         CR_SUCCESS,
         {{ResType_IO, 0xE0F0, 0xE0F7, 0x11},
          {ResType_IO, 0xE0E0, 0xE0E3, 0x11},
          {ResType_IRQ, 1 | std::int64_t{18} << 32, 1, 0}}},
        {6,
         2,
         CR_SUCCESS,
         {{ResType_IO, 0xD0F0, 0xD0F7, 0x11},
          {ResType_IO, 0xD0E4, 0xD0E7, 0x11},
          {ResType_IO, 0xD0D8, 0xD0DF, 0x11},
          {ResType_IO, 0xD0D0, 0xD0D3, 0x11},
          {ResType_Mem, 0xF7E00000, 0xF7E00FFF, 2}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "disk " << k.disk << " up " << k.up);
        DEVINST node = Locate(machine->Tree().DiskInstanceId(k.disk), c.machine);
        // The same variable is input and output, so each round climbs one level.
        for (int i = 0; i < k.up; ++i) ASSERT_EQ(CM_Get_Parent(&node, node, c.machine), CR_SUCCESS);
        // Starts as a code that no row expects, so a call that left it unset would not pass.
        CONFIGRET first = CR_FAILURE;
        EXPECT_EQ(AllocatedRanges(node, c.machine, &first), k.ranges);
        EXPECT_EQ(first, k.first);
    }
}

TEST_F(SimDeviceTreeTest, CompatibilityModeChannelsOwnTheLegacyPortsByDefault) {
    // The disks give only their bus. Number, channel and position follow from their order in the
    // file.
    sim::SimMachine* machine = UseMachineText(R"({
      "disks": [ { "bus": "ide" }, { "bus": "ide" }, { "bus": "ide" } ]
    })");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // Two disks fill the primary channel (master, slave), the third is the secondary master.
    DEVINST primary = 0, secondary = 0;
    ASSERT_EQ(
        CM_Get_Parent(&primary, Locate(machine->Tree().DiskInstanceId(1), c.machine), c.machine),
        CR_SUCCESS);
    ASSERT_EQ(
        CM_Get_Parent(&secondary, Locate(machine->Tree().DiskInstanceId(2), c.machine), c.machine),
        CR_SUCCESS);
    // The address tells the two channels apart, 0 for the primary and 1 for the secondary. The UI
    // number does not: it is 0 on the secondary too.
    EXPECT_EQ(Read(primary, CM_DRP_ADDRESS, c.machine).Number(), 0u);
    EXPECT_EQ(Read(secondary, CM_DRP_ADDRESS, c.machine).Number(), 1u);
    EXPECT_EQ(Read(secondary, CM_DRP_UI_NUMBER, c.machine).Number(), 0u);
    // The classic ports of the primary IDE channel: eight command ports from 0x1F0 and the single
    // control port 0x3F6. The secondary has the same pair at 0x170 and 0x376.
    EXPECT_EQ(
        AllocatedRanges(primary, c.machine),
        (std::vector<Range>{{ResType_IO, 0x1F0, 0x1F7, 0x11}, {ResType_IO, 0x3F6, 0x3F6, 0x11}}));
    EXPECT_EQ(
        AllocatedRanges(secondary, c.machine),
        (std::vector<Range>{{ResType_IO, 0x170, 0x177, 0x11}, {ResType_IO, 0x376, 0x376, 0x11}}));
    const DEVINST slave = Locate(machine->Tree().DiskInstanceId(1), c.machine);
    // For a disk the UI number is its place on the channel, so the slave has 1.
    EXPECT_EQ(Read(slave, CM_DRP_UI_NUMBER, c.machine).Number(), 1u);
    // The disks name no model, so only the fixed beginning of the id is compared.
    EXPECT_EQ(WithoutHash(machine->Tree().DiskInstanceId(1)).substr(0, 8), "IDE\\DISK");
}

// ---------------------------------------------------------------------------------------------
// USB

TEST_F(SimDeviceTreeTest, TheUsbTopologySharesItsDriverKeysWithTheStorageNodes) {
    sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    // `parent` in these entries is an index into this same list, so the checks below rest on the
    // order: host controller, root hub, external hub, enclosure, card reader.
    const auto& usb = machine->Tree().UsbTopology();
    ASSERT_EQ(usb.size(), 5u);
    EXPECT_EQ(usb[0].kind, sim::ControllerKind::UsbHost);
    EXPECT_EQ(usb[1].kind, sim::ControllerKind::UsbHub);
    // The root hub and the external hub are of the same kind; this flag is what marks the root
    // hub.
    EXPECT_TRUE(usb[1].rootHub);
    EXPECT_EQ(usb[2].kind, sim::ControllerKind::UsbHub);  // the external hub on port 2
    EXPECT_EQ(usb[2].parent, 1);
    EXPECT_EQ(usb[2].port, 2u);
    EXPECT_EQ(usb[3].kind, sim::ControllerKind::UsbStorage);  // the enclosure on its port 3
    EXPECT_EQ(usb[3].parent, 2);
    EXPECT_EQ(usb[3].port, 3u);
    EXPECT_EQ(usb[4].parent, 1);  // the card reader on root port 1
    EXPECT_EQ(usb[4].port, 1u);

    Connection c;
    DEVINST storage = 0;
    // Disk 10 sits in the enclosure, so its parent in the device tree is the same device as usb[3]
    // in the topology.
    ASSERT_EQ(
        CM_Get_Parent(&storage, Locate(machine->Tree().DiskInstanceId(10), c.machine), c.machine),
        CR_SUCCESS);
    EXPECT_EQ(Read(storage, CM_DRP_SERVICE, c.machine).Text(), "USBSTOR");
    // The driver key is what ties a USB entry to its node in the device tree, so both sides must
    // give the same text.
    EXPECT_EQ(Read(storage, CM_DRP_DRIVER, c.machine).Text(), usb[3].driverKey);
    EXPECT_EQ(usb[3].driverKey, "{36fc9e60-c465-11cf-8056-444553540000}\\0003");
    // The port comes first and the hub second: port 3 on hub 2. The address repeats the port
    // number.
    EXPECT_EQ(Read(storage, CM_DRP_LOCATION_INFORMATION, c.machine).Text(), "Port_#0003.Hub_#0002");
    EXPECT_EQ(Read(storage, CM_DRP_ADDRESS, c.machine).Number(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Interface paths

TEST_F(SimDeviceTreeTest, TheDiskInterfacePathOfEveryNodeOpensItsDiskInAnyCase) {
    sim::SimMachine* machine = UseMachineText(kDisksOnly);
    ASSERT_NE(machine, nullptr);
    for (int number = 0; number < 4; ++number) {
        // Builds the path by hand from the prefix, the instance id and the GUID of the disk
        // interface class, to compare it with the one the tree gives.
        std::string path = "\\\\?\\" + machine->Tree().DiskInstanceId(number) +
                           "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        // The replacement starts behind the four characters of the "\\?\" prefix, whose
        // backslashes must stay.
        std::replace(path.begin() + 4, path.end(), '\\', '#');
        EXPECT_EQ(path, machine->Tree().DiskInterfacePath(number));
        std::string lower = path;
        // The character goes through unsigned char because tolower is undefined for negative
        // values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // The same path as built, in small letters, and with "\\.\" in place of "\\?\". All three
        // must lead to the same disk.
        for (const std::string& name : {path, lower, "\\\\.\\" + path.substr(4)}) {
            SCOPED_TRACE(name);
            const HANDLE handle = Open(name);
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            STORAGE_DEVICE_NUMBER device{};
            std::uint32_t returned = 0;
            // An open handle does not yet show that it is the right disk, so the disk is asked for
            // its number.
            ASSERT_TRUE(IoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, &device, sizeof device,
                                  &returned));
            EXPECT_EQ(device.DeviceNumber, static_cast<std::uint32_t>(number));
            CloseHandle(handle);
        }
    }
}

TEST_F(SimDeviceTreeTest, AnExplicitInterfacePathNamesTheDiskNodeItself) {
    sim::SimMachine* machine = UseMachine("korvane_sata");
    ASSERT_NE(machine, nullptr);
    // The hash is compared too, since it comes from the path in the machine file and is not
    // generated.
    EXPECT_EQ(machine->Tree().DiskInstanceId(0),
              "IDE\\DISKKORVANE_SSD_256GB_______________________W1X01100\\5&2A6B1C0D&0&0.0.0");
    EXPECT_EQ(machine->Tree().DiskInterfacePath(0),
              "\\\\?\\IDE#DISKKORVANE_SSD_256GB_______________________W1X01100#5&2A6B1C0D&0&0.0.0#"
              "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    // Opens the path as the file gives it, not the one derived from the node.
    const HANDLE handle = Open(machine->Config().disks[0].interfacePath);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

TEST_F(SimDeviceTreeTest, TwoNodesWithOneInstanceIdOpenTheFirstDisk) {
    sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    // Disk 15 has the same instance id as disk 1, and a path is made from the id, so the two paths
    // cannot differ.
    EXPECT_EQ(machine->Tree().DiskInterfacePath(15), machine->Tree().DiskInterfacePath(1));
    const HANDLE handle = Open(machine->Tree().DiskInterfacePath(15));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    STORAGE_DEVICE_NUMBER device{};
    std::uint32_t returned = 0;
    ASSERT_TRUE(
        IoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, &device, sizeof device, &returned));
    // Opening disk 15's path gives disk 1: with equal ids the lower disk number is found, and disk
    // 15 cannot be reached this way.
    EXPECT_EQ(device.DeviceNumber, 1u);
    CloseHandle(handle);
}

TEST_F(SimDeviceTreeTest, ControllerPathsOpenStorageControllersOnly) {
    sim::SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    Connection c;
    // Controllers are named through a disk below them, so the table needs no instance ids.
    auto parentId = [&](int disk) {
        DEVINST parent = 0;
        EXPECT_EQ(CM_Get_Parent(&parent, Locate(machine->Tree().DiskInstanceId(disk), c.machine),
                                c.machine),
                  CR_SUCCESS);
        return DeviceId(parent, c.machine);
    };
    // Two interface GUIDs are tried on controllers, the class GUID and the storage-port one. Disk
    // 8 appears with each and must give the same address.
    const std::string classGuid = "{4d36e96a-e325-11ce-bfc1-08002be10318}";
    const std::string portGuid = "{2accfe60-c130-11d2-b082-00a0c91efb8b}";
    struct Case {
        int disk;
        // Refers to one of the two strings above, which live until the end of the test.
        const std::string& guid;
        Bytes answer;
    };
    // In an eight-byte answer the first number is the length 8, and the port stands at the fifth
    // byte. A lone error byte means that the controller opened but the control failed, and 0xEE in
    // front means that the path did not open.
    const Case cases[] = {
        {0, classGuid, {8, 0, 0, 0, 0, 0, 0, 0}},  // the AHCI controller, first storage port
        {7, classGuid, {8, 0, 0, 0, 3, 0, 0, 0}},  // SI3124, port 3 as its file says
        {8, portGuid, {8, 0, 0, 0, 4, 0, 0, 0}},   // MegaRAID through its storage-port path
        {8, classGuid, {8, 0, 0, 0, 4, 0, 0, 0}},
        {9, classGuid, {ERROR_INVALID_FUNCTION}},       // Intel RAID: its address cannot be read
        {10, classGuid, {0xEE, ERROR_FILE_NOT_FOUND}},  // a USB storage device is no controller
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk);
        EXPECT_EQ(ScsiAddressOf(platform::InterfacePathOf(parentId(k.disk), k.guid)), k.answer);
    }
    // A controller's id with the disk interface class opens nothing.
    EXPECT_EQ(ScsiAddressOf(platform::InterfacePathOf(parentId(0), platform::kDiskInterfaceGuid)),
              (Bytes{0xEE, ERROR_FILE_NOT_FOUND}));
}

TEST_F(SimDeviceTreeTest, AControllerThatDoesNotOpenHasNoPath) {
    // The controller still exists and carries the disk. Only opening its path is refused, with the
    // same error as a path that does not exist.
    sim::SimMachine* machine = UseMachineText(R"({
      "controllers": [ { "kind": "ahci", "instanceId": "PCI\\VEN_8086&DEV_A102\\3&1&0&B8",
                         "opens": false } ],
      "disks": [ { "controller": 0 } ]
    })");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(ScsiAddressOf("\\\\?\\PCI#VEN_8086&DEV_A102#3&1&0&B8#" +
                            std::string(platform::kControllerClassGuid)),
              (Bytes{0xEE, ERROR_FILE_NOT_FOUND}));
}

// ---------------------------------------------------------------------------------------------
// Storage queries

TEST_F(SimDeviceTreeTest, TheScsiAddressIsAnsweredFailedOrGivenWithAZeroLength) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    struct Case {
        int disk;
        Bytes answer;
    };
    // The zero length is a case of its own: the control succeeds and returns 8 bytes, but the
    // length field inside them is 0. The code that reads the address must not take success alone
    // as proof of a valid one.
    const Case cases[] = {
        {7, {8, 0, 0, 0, 3, 0, 1, 0}},   // port, path, target, lun
        {9, {0, 0, 0, 0, 5, 0, 0, 0}},   // zero length field
        {13, {ERROR_INVALID_FUNCTION}},  // the control fails
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk);
        EXPECT_EQ(ScsiAddressOf("\\\\.\\PhysicalDrive" + std::to_string(k.disk)), k.answer);
    }
}

TEST_F(SimDeviceTreeTest, TheDeviceDescriptorHoldsItsTextsBehindTheFixedPart) {
    ASSERT_NE(UseMachineText(kDisksOnly), nullptr);
    const Answer a = QueryDescriptor("\\\\.\\PhysicalDrive0");
    ASSERT_TRUE(a.ok) << a.error;
    // The fixed part takes 40 bytes and the texts with their terminators 8, 10, 9 and 19, which
    // makes 86.
    EXPECT_EQ(a.returned, 86u);
    // The model is split at its first blank into vendor "KORVANE" and product "SSD 256GB". Each
    // offset is the one before plus the length of the text there: 40, 48, 58, 67.
    const Bytes expected = Concat({
        Le32(40),
        Le32(86),      // version, size
        {0, 0, 0, 1},  // device type, modifier, removable media, command queueing
        Le32(40),
        Le32(48),
        Le32(58),
        Le32(67),  // vendor, product, revision, serial offsets
        Le32(11),
        Le32(0),
        {0, 0, 0, 0},  // bus type SATA, raw properties
        TextZ("KORVANE"),
        TextZ("SSD 256GB"),
        TextZ("W1X00100"),
        TextZ("KV25600A1B2C3D4E5F"),
    });
    EXPECT_EQ(Bytes(a.block.begin(), a.block.begin() + 86), expected);
    // What lies behind the 86 bytes is still as the caller filled it.
    EXPECT_EQ(Bytes(a.block.begin() + 86, a.block.end()), Bytes(256 - 86, 0));
}

TEST_F(SimDeviceTreeTest, ATruncatedDescriptorKeepsOnlyTheOffsetsOfWholeTexts) {
    ASSERT_NE(UseMachineText(kDisksOnly), nullptr);
    // The revision begins at 58 and would end at 66, so a block of 64 bytes cuts it after six
    // characters.
    const Answer a = QueryDescriptor("\\\\.\\PhysicalDrive0", 64);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.returned, 64u);
    // The size field still says 86, which tells the caller how much room the whole descriptor
    // needs. The offsets of the two texts that do not fit are 0, though the first characters of
    // the revision are in the block.
    const Bytes expected = Concat({
        Le32(40),
        Le32(86),
        {0, 0, 0, 1},
        Le32(40),
        Le32(48),
        Le32(0),
        Le32(0),  // revision and serial do not arrive whole
        Le32(11),
        Le32(0),
        {0, 0, 0, 0},
        TextZ("KORVANE"),
        TextZ("SSD 256GB"),
        {'W', '1', 'X', '0', '0', '1'},
    });
    EXPECT_EQ(a.block, expected);
}

TEST_F(SimDeviceTreeTest, DescriptorFieldsFollowTheBusAndTheFile) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    // The fields that vary with the bus, plus the revision text, which must be reached through its
    // offset.
    struct Case {
        int disk;
        std::uint8_t removable;
        std::uint8_t queueing;
        std::uint32_t busType;
        std::string revision;
    };
    const Case cases[] = {
        {2, 0, 0, 3, "3.AAE"},       // IDE: ATA
        {7, 0, 1, 11, "W1X00100"},   // as its file says, on the SI3124
        {8, 0, 1, 8, "W1X00100"},    // RAID
        {9, 0, 1, 8, "W1P00100"},    // Intel RAID member: RAID whatever its bus
        {10, 0, 0, 7, "0100"},       // USB: the bridge's four characters
        {11, 1, 0, 7, "0817"},       // removable media
        {12, 0, 1, 15, "1.0"},       // a bus type no table knows
        {13, 0, 1, 10, "W1X00100"},  // SAS
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk);
        const Answer a = QueryDescriptor("\\\\.\\PhysicalDrive" + std::to_string(k.disk));
        ASSERT_TRUE(a.ok) << a.error;
        STORAGE_DEVICE_DESCRIPTOR d;
        // Copied out because the byte block need not be aligned for the structure.
        std::memcpy(&d, a.block.data(), sizeof d);
        EXPECT_EQ(d.RemovableMedia, k.removable);
        EXPECT_EQ(d.CommandQueueing, k.queueing);
        EXPECT_EQ(d.BusType, k.busType);
        // An offset of 0 means that there is no text. Going on would read the head of the
        // descriptor as the revision.
        ASSERT_NE(d.ProductRevisionOffset, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.block[d.ProductRevisionOffset])),
                  k.revision);
    }
}

TEST_F(SimDeviceTreeTest, TheDescriptorQueryFailsWhereTheFileOrTheQuerySaysSo) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    // `errorOrReturned` is the error number when `ok` is false and the returned length when it is
    // true.
    struct Case {
        int disk;
        std::uint32_t size;
        std::uint32_t property;
        std::uint32_t query;
        bool ok;
        std::uint32_t errorOrReturned;
    };
    // The existence query succeeds with no data at all, so success does not mean that a descriptor
    // is there. The block of 8 bytes is refused as too small.
    const Case cases[] = {
        {14, 256, StorageDeviceProperty, PropertyStandardQuery, false, 1117},  // the file's error
        {0, 256, 1, PropertyStandardQuery, false, ERROR_NOT_SUPPORTED},        // another property
        {0, 256, StorageDeviceProperty, PropertyExistsQuery, true, 0},         // it exists, no data
        {0, 256, StorageDeviceProperty, 2, false, ERROR_INVALID_FUNCTION},
        {0, 8, StorageDeviceProperty, PropertyStandardQuery, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.disk << " " << k.size << " " << k.property << " " << k.query);
        const Answer a = QueryDescriptor("\\\\.\\PhysicalDrive" + std::to_string(k.disk), k.size,
                                         k.property, k.query);
        EXPECT_EQ(a.ok, k.ok);
        EXPECT_EQ(a.ok ? a.returned : a.error, k.errorOrReturned);
    }
}

// ---------------------------------------------------------------------------------------------
// The machine as a whole

TEST_F(SimDeviceTreeTest, ReenumerationIsCountedAndFailsWhenTold) {
    sim::SimMachine* machine = UseMachineText(R"({ "deviceTree": { "reenumerateFails": true } })");
    ASSERT_NE(machine, nullptr);
    DEVINST root = 0;
    ASSERT_EQ(CM_Locate_DevNode(&root, "", 0), CR_SUCCESS);
    // Fails because the machine file says so. The switch is then turned off in the running
    // machine, without loading the file again.
    EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_FAILURE);
    machine->SetReenumerateFails(false);
    EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
    // The call that failed is counted as well.
    EXPECT_EQ(machine->ReenumerateCount(), 2);
}

TEST_F(SimDeviceTreeTest, AnUnavailableTreeCannotBeConnected) {
    // The machine does have a disk, so the refusal comes from the setting and not from an empty
    // tree.
    ASSERT_NE(UseMachineText(R"({ "deviceTree": { "available": false }, "disks": [{}] })"),
              nullptr);
    HMACHINE machine = 0;
    EXPECT_EQ(CM_Connect_Machine("", &machine), CR_MACHINE_UNAVAILABLE);
}

TEST_F(SimDeviceTreeTest, TheRootAndThePciBusTakeOverridesToo) {
    ASSERT_NE(UseMachineText(R"({ "deviceTree": {
        "root": { "description": "Computer" },
        "pciBus": { "instanceId": "ACPI\\PNP0A03\\0", "fail": ["service"] } } })"),
              nullptr);
    Connection c;
    DEVINST root = 0, bus = 0;
    ASSERT_EQ(CM_Locate_DevNode(&root, "", c.machine), CR_SUCCESS);
    EXPECT_EQ(Read(root, CM_DRP_DEVICEDESC, c.machine).Text(), "Computer");
    // The root was given a description only. A property the file does not set and that has no
    // default is absent, not an error.
    EXPECT_EQ(Read(root, CM_DRP_CLASSGUID, c.machine).result, CR_NO_SUCH_VALUE);
    ASSERT_EQ(CM_Get_Child(&bus, root, c.machine), CR_SUCCESS);
    EXPECT_EQ(DeviceId(bus, c.machine), "ACPI\\PNP0A03\\0");
    // The same bus node takes an id of its own and a failing property; the failure does not hinder
    // reading the id.
    EXPECT_EQ(Read(bus, CM_DRP_SERVICE, c.machine).result, CR_REGISTRY_ERROR);
    DEVINST none = 0;
    // This machine lists neither controllers nor disks, so nothing hangs on the bus. This is the
    // code with which the walk above finds the end of a branch.
    EXPECT_EQ(CM_Get_Child(&none, bus, c.machine), CR_NO_SUCH_DEVNODE);
}

TEST_F(SimDeviceTreeTest, TheDemoAndDiscoveryMachinesLoad) {
    testsupport::TempFolder folder;
    const std::string demo =
        std::string(TARVOLIN_TEST_MACHINES) + "/../../resources/demo-machine.json";
    // Loads the file without going through the fixture, so the error text is at hand if the load
    // fails.
    sim::MachineLoad load = sim::LoadMachine(demo);
    ASSERT_NE(load.machine, nullptr) << load.error;
    EXPECT_EQ(load.machine->DiskCount(), 3u);
    EXPECT_EQ(load.machine->Tree().UsbTopology().size(), 3u);
    load = sim::LoadMachine(testsupport::MachineFile("discovery"));
    ASSERT_NE(load.machine, nullptr) << load.error;
    EXPECT_EQ(load.machine->DiskCount(), 18u);
}

TEST_F(SimDeviceTreeTest, BadControllerReferencesNameTheField) {
    testsupport::TempFolder folder;
    struct Case {
        // Each text is wrong in one place, and the message must give the path to that field,
        // including the index in its list.
        const char* json;
        const char* message;
    };
    // A controller is named by its id as text or by its index as a number, and both can point at
    // nothing. In the loop the two controllers are each other's parent, and the first of them is
    // the one reported.
    const Case cases[] = {
        {R"({"disks": [{"controller": "nowhere"}]})",
         "disks[0].controller: no controller has the id \"nowhere\""},
        {R"({"disks": [{"controller": 2}]})", "disks[0].controller: there is no controllers[2]"},
        {R"({"controllers": [{"kind": "ahci", "id": "a", "parent": "b"},
                             {"kind": "scsi", "id": "b", "parent": "a"}]})",
         "controllers[0].parent: the parents of the controllers form a loop"},
        {R"({"controllers": [{"kind": "floppy"}]})", "controllers[0].kind: expected one of"},
        {R"({"controllers": [{"kind": "ahci", "fail": ["colour"]}]})",
         "controllers[0].fail[0]: \"colour\" is no property"},
        {R"({"controllers": [{"kind": "ahci", "port": 2}]})",
         "controllers[0].port: only a USB hub or USB device sits on a port"},
        {R"({"controllers": [{"kind": "ahci", "busTypeGuid": "{123}"}]})",
         "controllers[0].busTypeGuid: expected a GUID"},
        {R"({"disks": [{"scsiAddress": {"answer": "maybe"}}]})",
         "disks[0].scsiAddress.answer: expected \"address\", \"fails\" or \"zeroLength\""},
        {R"({"disks": [{"descriptor": {"busTyp": 3}}]})",
         "disks[0].descriptor.busTyp: unknown field"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        const sim::MachineLoad load = testsupport::LoadMachineText(k.json, folder);
        EXPECT_EQ(load.machine, nullptr);
        // The message only has to occur in the error, so the text around it is left open.
        EXPECT_NE(load.error.find(k.message), std::string::npos) << load.error;
    }
}

}  // namespace
