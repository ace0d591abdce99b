// The configuration-manager calls over a backend's snapshot of the device tree: connections,
// navigation, instance ids, registry properties with their sizes and failures, resource
// descriptors and their handles, re-enumeration, and the class GUID helpers.
#include "platform/device_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "tests/support/fake_backend.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// Builds one entry of a node's allocated resources. The range is inclusive: base 0x1F0 and end
// 0x1F7 cover 8 ports, and equal bounds cover one. The count and type inside `data` keep their
// defaults, as the kind is held in `resourceType`, so the descriptor bytes checked further down
// begin with eight zeros.
DeviceResource Resource(std::uint32_t type, std::int64_t base, std::int64_t end,
                        std::uint32_t flags) {
    DeviceResource resource;
    resource.resourceType = type;
    resource.data.base = base;
    resource.data.end = end;
    resource.data.flags = flags;
    return resource;
}

// root -> controller (-> disk), root -> legacy node. DEVINSTs are 1 to 4 in this order.
std::shared_ptr<DeviceTreeSnapshot> SmallTree() {
    // Each call builds a new snapshot, so a test can change its own tree without touching the
    // fixture's. Links inside the snapshot are indexes into `nodes`, while the calls take
    // DEVINSTs, which are one higher: index 2, the disk, is DEVINST 3. A node added here needs its
    // index in the parent's `children` and the parent's index in its own `parent`.
    auto tree = std::make_shared<DeviceTreeSnapshot>();
    tree->nodes.resize(4);
    DeviceNodeFacts& root = tree->nodes[0];
    root.instanceId = "HTREE\\ROOT\\0";
    root.children = {1, 3};

    DeviceNodeFacts& controller = tree->nodes[1];
    controller.instanceId = "PCI\\VEN_8086&DEV_7111\\3&61AAA01&0&39";
    controller.parent = 0;
    controller.children = {2};
    controller.status = 0x0180200A;
    controller.properties[CM_DRP_DEVICEDESC] = TextProperty("Controller A");
    controller.properties[CM_DRP_HARDWAREID] = MultiTextProperty({"PCI\\A&REV_01", "PCI\\A"});
    controller.properties[CM_DRP_UI_NUMBER] = NumberProperty(7);
    // Holds a text and a failure at once, to show which of the two wins. The failure does, and
    // neither size nor type is reported.
    controller.properties[CM_DRP_FRIENDLYNAME] = TextProperty("unreadable");
    controller.properties[CM_DRP_FRIENDLYNAME].failure = CR_REGISTRY_ERROR;
    controller.hasAllocatedConfig = true;
    // The memory range stands between the two I/O ranges, so a walk filtered to I/O has to step
    // over an entry in the middle.
    controller.allocatedResources = {Resource(ResType_IO, 0x1F0, 0x1F7, 0x11),
                                     Resource(ResType_Mem, 0xF000, 0xF3FF, 2),
                                     Resource(ResType_IO, 0x3F6, 0x3F6, 0x11)};

    DeviceNodeFacts& disk = tree->nodes[2];
    disk.instanceId = "IDE\\DISKX\\5&1&0&0.0.0";
    disk.parent = 1;
    disk.properties[CM_DRP_CLASS] = TextProperty("DiskDrive");

    DeviceNodeFacts& legacy = tree->nodes[3];
    legacy.instanceId = "ROOT\\LEGACY_BEEP\\0000";
    legacy.parent = 0;
    legacy.statusFailure = CR_FAILURE;
    legacy.instanceIdFailure = CR_REGISTRY_ERROR;
    return tree;
}

// The first `n` bytes of a literal that may hold zero bytes.
Bytes Raw(const char* text, std::size_t n) {
    // The length is passed because a construction from the text alone would stop at the first
    // zero, and multi-string data has zeros between its entries.
    return Bytes(text, text + n);
}

constexpr DEVINST kRoot = 1, kController = 2, kDisk = 3, kLegacy = 4;

// Each test starts with the small tree behind the installed backend and one open connection to it.
// A test that calls SetDeviceTree later changes what new connections and machine 0 see, but not
// what `machine` sees.
class DeviceTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tree has to be in place before the connection is made, because the connection takes
        // its snapshot at that moment.
        fake->SetDeviceTree(SmallTree());
        ASSERT_EQ(CM_Connect_Machine("\\\\TARVOLIN-PC", &machine), CR_SUCCESS);
    }
    void TearDown() override { CM_Disconnect_Machine(machine); }

    // Declared ahead of `installed`, which is initialised from it. Members are destroyed in
    // reverse order, so the scoped installation ends while this pointer still holds the backend.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    HMACHINE machine = 0;
};

// ---------------------------------------------------------------------------------------------
// Connections and navigation

TEST_F(DeviceTreeTest, AConnectionKeepsTheTreeItWasMadeWith) {
    auto changed = SmallTree();
    // The disk's id is the one difference from the fixture's tree, so the id read back tells which
    // snapshot answered.
    changed->nodes[2].instanceId = "IDE\\DISKY\\5&1&0&0.0.0";
    fake->SetDeviceTree(changed);
    char id[64];
    ASSERT_EQ(CM_Get_Device_ID(kDisk, id, sizeof id, machine), CR_SUCCESS);
    EXPECT_STREQ(id, "IDE\\DISKX\\5&1&0&0.0.0");

    HMACHINE fresh = 0;
    ASSERT_EQ(CM_Connect_Machine("", &fresh), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Device_ID(kDisk, id, sizeof id, fresh), CR_SUCCESS);
    EXPECT_STREQ(id, "IDE\\DISKY\\5&1&0&0.0.0");
    // Machine 0 is the local machine as it is now.
    ASSERT_EQ(CM_Get_Device_ID(kDisk, id, sizeof id, 0), CR_SUCCESS);
    EXPECT_STREQ(id, "IDE\\DISKY\\5&1&0&0.0.0");
    EXPECT_EQ(CM_Disconnect_Machine(fresh), CR_SUCCESS);
}

TEST_F(DeviceTreeTest, AMachineWithoutATreeCannotBeConnected) {
    HMACHINE other = 0;
    fake->SetDeviceTree(nullptr);
    EXPECT_EQ(CM_Connect_Machine("", &other), CR_MACHINE_UNAVAILABLE);
    fake->SetDeviceTree(std::make_shared<DeviceTreeSnapshot>());
    EXPECT_EQ(CM_Connect_Machine("", &other), CR_MACHINE_UNAVAILABLE);
    // The backend still has the empty tree here, so the null pointer is reported ahead of the
    // missing tree.
    EXPECT_EQ(CM_Connect_Machine("", nullptr), CR_INVALID_POINTER);
}

TEST_F(DeviceTreeTest, ADisconnectedMachineKnowsNoNodes) {
    HMACHINE other = 0;
    ASSERT_EQ(CM_Connect_Machine("", &other), CR_SUCCESS);
    ASSERT_EQ(CM_Disconnect_Machine(other), CR_SUCCESS);
    // A handle is good for one disconnect. The node calls below then report the stale handle as a
    // bad node, not as a bad machine, even for the root, which the snapshot does contain.
    EXPECT_EQ(CM_Disconnect_Machine(other), CR_INVALID_POINTER);
    DEVINST child = 0;
    EXPECT_EQ(CM_Get_Child(&child, kRoot, other), CR_INVALID_DEVNODE);
    char id[64];
    EXPECT_EQ(CM_Get_Device_ID(kRoot, id, sizeof id, other), CR_INVALID_DEVNODE);
}

TEST_F(DeviceTreeTest, NodesAreFoundByTheirInstanceIdInAnyCase) {
    struct Case {
        const char* id;
        CONFIGRET result;
        DEVINST node;
    };
    // The comparison ignores case: the controller is looked up in lower case though the tree
    // stores its id in capitals. One differing letter, DISKZ for DISKX, is enough for no match.
    const Case cases[] = {
        {"", CR_SUCCESS, kRoot},
        {"IDE\\DISKX\\5&1&0&0.0.0", CR_SUCCESS, kDisk},
        {"pci\\ven_8086&dev_7111\\3&61aaa01&0&39", CR_SUCCESS, kController},
        {"IDE\\DISKZ\\5&1&0&0.0.0", CR_NO_SUCH_DEVNODE, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        DEVINST node = 0;
        EXPECT_EQ(CM_Locate_DevNode(&node, k.id, machine), k.result);
        if (k.result == CR_SUCCESS) {
            EXPECT_EQ(node, k.node);
        }
    }
}

TEST_F(DeviceTreeTest, ChildSiblingAndParentFollowTheTreeAndEndWithNoSuchNode) {
    enum class Call { Child, Sibling, Parent };
    struct Case {
        Call call;
        DEVINST from;
        CONFIGRET result;
        DEVINST to;
    };
    // The table separates two failures. A node that exists but has nothing in the asked direction
    // gives CR_NO_SUCH_DEVNODE, which is how a walk learns that it is at the end; a DEVINST
    // outside 1 to 4 gives CR_INVALID_DEVNODE. Among the root's children, the sibling of 2 is 4,
    // and 4 has none.
    const Case cases[] = {
        {Call::Child, kRoot, CR_SUCCESS, kController},
        {Call::Sibling, kController, CR_SUCCESS, kLegacy},
        {Call::Sibling, kLegacy, CR_NO_SUCH_DEVNODE, 0},
        {Call::Child, kController, CR_SUCCESS, kDisk},
        {Call::Child, kDisk, CR_NO_SUCH_DEVNODE, 0},
        {Call::Sibling, kDisk, CR_NO_SUCH_DEVNODE, 0},
        {Call::Parent, kDisk, CR_SUCCESS, kController},
        {Call::Parent, kRoot, CR_NO_SUCH_DEVNODE, 0},
        {Call::Sibling, kRoot, CR_NO_SUCH_DEVNODE, 0},
        {Call::Child, 0, CR_INVALID_DEVNODE, 0},
        {Call::Parent, 5, CR_INVALID_DEVNODE, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(k.call) << " from " << k.from);
        DEVINST to = 0;
        const CONFIGRET result = k.call == Call::Child     ? CM_Get_Child(&to, k.from, machine)
                                 : k.call == Call::Sibling ? CM_Get_Sibling(&to, k.from, machine)
                                                           : CM_Get_Parent(&to, k.from, machine);
        EXPECT_EQ(result, k.result);
        // Checked after failures as well: `to` starts at 0, so a failed call may not leave a stray
        // node number in it.
        EXPECT_EQ(to, k.to);
    }
    EXPECT_EQ(CM_Get_Child(nullptr, kRoot, machine), CR_INVALID_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Instance ids, status and properties

TEST_F(DeviceTreeTest, AnInstanceIdNeedsRoomForItsTerminator) {
    const std::string id = "IDE\\DISKX\\5&1&0&0.0.0";  // 21 characters
    std::vector<char> buffer(id.size() + 1, 'x');
    // A capacity of 21 holds each character of the id but not the closing zero, so the call must
    // refuse; 22 is the least that works.
    EXPECT_EQ(
        CM_Get_Device_ID(kDisk, buffer.data(), static_cast<std::uint32_t>(id.size()), machine),
        CR_BUFFER_SMALL);
    ASSERT_EQ(
        CM_Get_Device_ID(kDisk, buffer.data(), static_cast<std::uint32_t>(buffer.size()), machine),
        CR_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), id);
    // This id is 21 characters long too and would fit in 22 bytes, so the error is the node's
    // recorded failure and not a matter of room.
    EXPECT_EQ(CM_Get_Device_ID(kLegacy, buffer.data(), 22, machine), CR_REGISTRY_ERROR);
}

TEST_F(DeviceTreeTest, StatusAndProblemComeTogetherOrTheCallFails) {
    std::uint32_t status = 1, problem = 1;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, kController, machine), CR_SUCCESS);
    EXPECT_EQ(status, 0x0180200Au);
    EXPECT_EQ(problem, 0u);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, kLegacy, machine), CR_FAILURE);
}

TEST_F(DeviceTreeTest, APropertyReadReportsItsTypeAndSizeAndItsOwnFailure) {
    struct Case {
        std::uint32_t code;
        std::uint32_t capacity;
        bool withBuffer;
        CONFIGRET result;
        // What the in-out length holds afterwards: the full size of the data on success and when
        // the buffer is too small or null, but the untouched capacity when the property itself
        // cannot be read.
        std::uint32_t length;
        std::uint32_t type;
        Bytes data;
    };
    // "Controller A" takes 13 bytes with its zero, so a capacity of 12 fails and still reports 13,
    // which a caller can allocate before asking again. The hardware ids take 12 + 1 and 5 + 1
    // bytes plus the list's closing zero, 20 in all. The failing friendly name and the absent
    // service leave type and length as the test set them, 0xFF and 64.
    const Case cases[] = {
        {CM_DRP_DEVICEDESC, 64, true, CR_SUCCESS, 13, REG_SZ, Raw("Controller A\0", 13)},
        {CM_DRP_DEVICEDESC, 12, true, CR_BUFFER_SMALL, 13, REG_SZ, {}},
        {CM_DRP_DEVICEDESC, 64, false, CR_BUFFER_SMALL, 13, REG_SZ, {}},  // asks for the size
        // Each entry with its terminator, then the list's own.
        {CM_DRP_HARDWAREID, 64, true, CR_SUCCESS, 20, REG_MULTI_SZ,
         Raw("PCI\\A&REV_01\0PCI\\A\0\0", 20)},
        {CM_DRP_UI_NUMBER, 4, true, CR_SUCCESS, 4, REG_DWORD, {7, 0, 0, 0}},
        {CM_DRP_FRIENDLYNAME, 64, true, CR_REGISTRY_ERROR, 64, 0xFF, {}},
        {CM_DRP_SERVICE, 64, true, CR_NO_SUCH_VALUE, 64, 0xFF, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.code << " capacity " << k.capacity);
        std::uint8_t buffer[64];
        // A filler other than zero, so that a terminator missing from the data cannot pass
        // unnoticed.
        std::memset(buffer, 0xCC, sizeof buffer);
        std::uint32_t length = k.capacity;
        std::uint32_t type = 0xFF;
        EXPECT_EQ(
            CM_Get_DevNode_Registry_Property(kController, k.code, &type,
                                             k.withBuffer ? buffer : nullptr, &length, machine),
            k.result);
        EXPECT_EQ(length, k.length);
        EXPECT_EQ(type, k.type);
        if (k.result == CR_SUCCESS) {
            EXPECT_EQ(Bytes(buffer, buffer + length), k.data);
        }
    }
    std::uint32_t length = 64;
    EXPECT_EQ(CM_Get_DevNode_Registry_Property(kController, CM_DRP_HARDWAREID, nullptr, nullptr,
                                               nullptr, machine),
              CR_INVALID_POINTER);
    EXPECT_EQ(
        CM_Get_DevNode_Registry_Property(99, CM_DRP_CLASS, nullptr, nullptr, &length, machine),
        CR_INVALID_DEVNODE);
}

// Texts carry their terminator in the data. A list closes each entry with a zero and adds one for
// itself, so {"a", "bc"} takes 2 + 3 + 1 = 6 bytes and an empty list is that last zero alone.
// Numbers are four bytes, the lowest first.
TEST(DevicePropertyHelpers, BuildTheRegistryBytesOfEachType) {
    EXPECT_EQ(TextProperty("ab").data, (Bytes{'a', 'b', 0}));
    EXPECT_EQ(MultiTextProperty({"a", "bc"}).data, (Bytes{'a', 0, 'b', 'c', 0, 0}));
    EXPECT_EQ(MultiTextProperty({}).data, (Bytes{0}));
    EXPECT_EQ(NumberProperty(0x01020304).data, (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(NumberProperty(1).type, REG_DWORD);
}

// ---------------------------------------------------------------------------------------------
// Resources

std::vector<std::uint32_t> DescriptorTypes(HMACHINE machine, DEVINST node, std::uint32_t filter) {
    // The first step starts from the configuration handle, each later one from the descriptor the
    // step before returned. A node without an allocated configuration gives an empty list, the
    // same as one without a descriptor of the kind asked for.
    std::vector<std::uint32_t> types;
    LOG_CONF config = 0;
    if (CM_Get_First_Log_Conf(&config, node, ALLOC_LOG_CONF, machine) != CR_SUCCESS) return types;
    // Holds the configuration handle at first and descriptor handles later. The comparisons with
    // `config` below tell which it is, because the two kinds are freed by different functions.
    std::uintptr_t current = config;
    RES_DES next = 0;
    std::uint32_t type = 0;
    while (CM_Get_Next_Res_Des(&next, current, filter, &type, machine) == CR_SUCCESS) {
        types.push_back(type);
        // The handle stepped from is released after the call that used it; freed sooner, it would
        // be refused as CR_INVALID_RES_DES and end the walk early. For three descriptors the loop
        // frees the first two.
        if (current != config) CM_Free_Res_Des_Handle(current);
        current = next;
    }
    // The last descriptor is still held when the walk ends. If nothing matched, `current` is the
    // configuration itself, which the next call frees.
    if (current != config) CM_Free_Res_Des_Handle(current);
    CM_Free_Log_Conf_Handle(config);
    return types;
}

TEST_F(DeviceTreeTest, DescriptorsAreWalkedInOrderOfAllKindsOrOfOneKind) {
    EXPECT_EQ(DescriptorTypes(machine, kController, ResType_All),
              (std::vector<std::uint32_t>{ResType_IO, ResType_Mem, ResType_IO}));
    EXPECT_EQ(DescriptorTypes(machine, kController, ResType_IO),
              (std::vector<std::uint32_t>{ResType_IO, ResType_IO}));
    EXPECT_EQ(DescriptorTypes(machine, kController, ResType_IRQ), std::vector<std::uint32_t>{});
}

TEST_F(DeviceTreeTest, ADescriptorGivesItsRangeDataToABufferLargeEnough) {
    LOG_CONF config = 0;
    ASSERT_EQ(CM_Get_First_Log_Conf(&config, kController, ALLOC_LOG_CONF, machine), CR_SUCCESS);
    RES_DES first = 0, second = 0;
    ASSERT_EQ(CM_Get_Next_Res_Des(&first, config, ResType_All, nullptr, machine), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Next_Res_Des(&second, first, ResType_All, nullptr, machine), CR_SUCCESS);
    std::uint32_t size = 0;
    ASSERT_EQ(CM_Get_Res_Des_Data_Size(&size, second, machine), CR_SUCCESS);
    // 4 bytes of count, 4 of type, 8 of base, 8 of end and 4 of flags. The fields are packed, with
    // no padding to round the size up to 32.
    EXPECT_EQ(size, 28u);
    std::uint8_t data[68] = {};
    EXPECT_EQ(CM_Get_Res_Des_Data(second, data, 27, machine), CR_BUFFER_SMALL);
    ASSERT_EQ(CM_Get_Res_Des_Data(second, data, sizeof data, machine), CR_SUCCESS);
    // count, type, base 0xF000, end 0xF3FF, flags 2; the rest of the buffer untouched
    const Bytes expected = {0, 0, 0,    0,    0, 0, 0, 0, 0x00, 0xF0, 0, 0, 0, 0,
                            0, 0, 0xFF, 0xF3, 0, 0, 0, 0, 0,    0,    2, 0, 0, 0};
    // The base is at offset 8 and the end at offset 16, lowest byte first, so 0xF000 shows as 00
    // F0 and 0xF3FF as FF F3; the flags follow at offset 24.
    EXPECT_EQ(Bytes(data, data + 28), expected);
    EXPECT_EQ(Bytes(data + 28, data + 68), Bytes(40, 0));
    CM_Free_Res_Des_Handle(first);
    CM_Free_Res_Des_Handle(second);
    CM_Free_Log_Conf_Handle(config);
}

TEST_F(DeviceTreeTest, OnlyTheAllocatedConfigurationOfANodeThatHasOneExists) {
    LOG_CONF config = 0;
    EXPECT_EQ(CM_Get_First_Log_Conf(&config, kController, BOOT_LOG_CONF, machine),
              CR_NO_MORE_LOG_CONF);
    EXPECT_EQ(CM_Get_First_Log_Conf(&config, kDisk, ALLOC_LOG_CONF, machine), CR_NO_MORE_LOG_CONF);
    EXPECT_EQ(CM_Get_First_Log_Conf(&config, 0, ALLOC_LOG_CONF, machine), CR_INVALID_DEVNODE);
}

TEST_F(DeviceTreeTest, FreedAndForeignHandlesAreRefused) {
    LOG_CONF config = 0;
    ASSERT_EQ(CM_Get_First_Log_Conf(&config, kController, ALLOC_LOG_CONF, machine), CR_SUCCESS);
    RES_DES descriptor = 0, next = 0;
    ASSERT_EQ(CM_Get_Next_Res_Des(&descriptor, config, ResType_All, nullptr, machine), CR_SUCCESS);

    HMACHINE other = 0;
    ASSERT_EQ(CM_Connect_Machine("", &other), CR_SUCCESS);
    std::uint8_t data[28];
    // The second connection was made to the same snapshot and still does not accept the handle:
    // handles belong to the connection that gave them out, not to the tree.
    EXPECT_EQ(CM_Get_Res_Des_Data(descriptor, data, sizeof data, other), CR_INVALID_RES_DES);
    EXPECT_EQ(CM_Get_Next_Res_Des(&next, config, ResType_All, nullptr, other), CR_INVALID_RES_DES);
    CM_Disconnect_Machine(other);

    ASSERT_EQ(CM_Free_Res_Des_Handle(descriptor), CR_SUCCESS);
    EXPECT_EQ(CM_Free_Res_Des_Handle(descriptor), CR_INVALID_RES_DES);
    EXPECT_EQ(CM_Get_Res_Des_Data(descriptor, data, sizeof data, machine), CR_INVALID_RES_DES);
    EXPECT_EQ(CM_Get_Next_Res_Des(&next, descriptor, ResType_All, nullptr, machine),
              CR_INVALID_RES_DES);

    ASSERT_EQ(CM_Free_Log_Conf_Handle(config), CR_SUCCESS);
    EXPECT_EQ(CM_Free_Log_Conf_Handle(config), CR_INVALID_LOG_CONF);
    // A step reports a bad starting handle as a descriptor error even when it was a configuration;
    // CR_INVALID_LOG_CONF comes from the free call above.
    EXPECT_EQ(CM_Get_Next_Res_Des(&next, config, ResType_All, nullptr, machine),
              CR_INVALID_RES_DES);
}

// ---------------------------------------------------------------------------------------------
// Re-enumeration and class GUIDs

TEST_F(DeviceTreeTest, ReenumerationAsksTheBackendAndReportsItsFailure) {
    EXPECT_EQ(CM_Reenumerate_DevNode(kRoot, machine), CR_SUCCESS);
    fake->SetReenumerateFails(true);
    EXPECT_EQ(CM_Reenumerate_DevNode(kRoot, machine), CR_FAILURE);
    EXPECT_EQ(CM_Reenumerate_DevNode(0, machine), CR_INVALID_DEVNODE);
    // Three calls were made and two are counted: the failing one reached the backend, while the
    // one for DEVINST 0 was refused before it.
    EXPECT_EQ(fake->ReenumerateCalls(), 2);
}

TEST(DeviceTreeDefault, ABackendWithoutATreeHasTheRootAlone) {
    // No tree is set on this backend, so the connection gets the snapshot it has by default. The
    // fixture is not used here because its SetUp would install the small tree.
    struct Plain : testsupport::FakeBackend {};
    auto plain = std::make_shared<Plain>();
    testsupport::ScopedBackend installed(plain);
    HMACHINE machine = 0;
    ASSERT_EQ(CM_Connect_Machine("", &machine), CR_SUCCESS);
    char id[32];
    ASSERT_EQ(CM_Get_Device_ID(1, id, sizeof id, machine), CR_SUCCESS);
    EXPECT_STREQ(id, "HTREE\\ROOT\\0");
    DEVINST child = 0;
    EXPECT_EQ(CM_Get_Child(&child, 1, machine), CR_NO_SUCH_DEVNODE);
    CM_Disconnect_Machine(machine);
}

TEST(ClassGuids, TextsParseIntoTheirFields) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The accepted form is 36 characters without braces, with hex digits in either case. One
    // character too few, a letter in place of a dash, or a digit such as g each fail the whole
    // parse.
    const Case cases[] = {
        {"4d36e967-e325-11ce-bfc1-08002be10318", true},
        {"4D36E967-E325-11CE-BFC1-08002BE10318", true},
        {"{4d36e967-e325-11ce-bfc1-08002be10318}", false},  // braces belong to the caller
        {"4d36e967-e325-11ce-bfc1-08002be1031", false},
        {"4d36e967xe325-11ce-bfc1-08002be10318", false},
        {"4d36e96g-e325-11ce-bfc1-08002be10318", false},
        {"", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        GUID guid;
        EXPECT_EQ(UuidFromString(k.text, &guid), k.ok);
    }
    GUID guid;
    ASSERT_TRUE(UuidFromString("36fc9e60-c465-11cf-8056-444553540000", &guid));
    // The first three fields are read as numbers from their hex text, while the last two groups
    // become eight bytes in the order written: 8056 gives 0x80, 0x56.
    EXPECT_EQ(guid.data1, 0x36fc9e60u);
    EXPECT_EQ(guid.data2, 0xc465u);
    EXPECT_EQ(guid.data3, 0x11cfu);
    EXPECT_EQ(Bytes(guid.data4, guid.data4 + 8), (Bytes{0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0, 0}));
    EXPECT_FALSE(UuidFromString("36fc9e60-c465-11cf-8056-444553540000", nullptr));
}

TEST(ClassGuids, KnownSetupClassesHaveAnImageAndOthersNone) {
    struct Case {
        const char* text;
        int index;
    };
    // The HDC, SCSIAdapter and DiskDrive GUIDs differ in nothing but the last two digits of the
    // first field, and still give three different images.
    const Case cases[] = {
        {"4d36e96a-e325-11ce-bfc1-08002be10318", 2},  // HDC
        {"4d36e97b-e325-11ce-bfc1-08002be10318", 3},  // SCSIAdapter
        {"4d36e967-e325-11ce-bfc1-08002be10318", 4},  // DiskDrive
        {"36fc9e60-c465-11cf-8056-444553540000", 7},  // USB
        {"00000000-0000-0000-0000-000000000000", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        GUID guid;
        ASSERT_TRUE(UuidFromString(k.text, &guid));
        EXPECT_EQ(SetupDiGetClassImageIndex(guid), k.index);
    }
}

}  // namespace
