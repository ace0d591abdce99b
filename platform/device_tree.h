// The machine's device tree as the configuration manager presents it: device nodes with their
// instance ids, status, registry properties and allocated resources, walked by handle.
// A backend describes the tree as a snapshot (DeviceTreeSnapshot); the calls below give it the
// semantics the discovery code was written against: per-property failures, registry value
// types, buffer sizes, resource descriptors walked one by one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/name_case.h"

namespace platform {

using DEVINST = std::uint32_t;    // 0 is never a node
using HMACHINE = std::uintptr_t;  // a connection: one snapshot of the tree
using LOG_CONF = std::uintptr_t;  // a logical configuration of a node
using RES_DES = std::uintptr_t;   // one resource descriptor of a configuration
using CONFIGRET = std::uint32_t;

// Results of the configuration manager calls.
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_INVALID_RES_DES = 0x06;
inline constexpr CONFIGRET CR_INVALID_LOG_CONF = 0x07;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
inline constexpr CONFIGRET CR_NO_MORE_LOG_CONF = 0x0E;
inline constexpr CONFIGRET CR_NO_MORE_RES_DES = 0x0F;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_REGISTRY_ERROR = 0x1D;
inline constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
inline constexpr CONFIGRET CR_INVALID_MACHINENAME = 0x2F;
inline constexpr CONFIGRET CR_MACHINE_UNAVAILABLE = 0x31;

// Registry property codes the discovery reads.
enum DeviceRegistryProperty : std::uint32_t {
    CM_DRP_DEVICEDESC = 1,
    CM_DRP_HARDWAREID = 2,
    CM_DRP_COMPATIBLEIDS = 3,
    CM_DRP_SERVICE = 5,
    CM_DRP_CLASS = 8,
    CM_DRP_CLASSGUID = 9,
    CM_DRP_DRIVER = 10,
    CM_DRP_CONFIGFLAGS = 11,
    CM_DRP_MFG = 12,
    CM_DRP_FRIENDLYNAME = 13,
    CM_DRP_LOCATION_INFORMATION = 14,
    CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME = 15,
    CM_DRP_CAPABILITIES = 16,
    CM_DRP_UI_NUMBER = 17,
    CM_DRP_UPPERFILTERS = 18,
    CM_DRP_LOWERFILTERS = 19,
    CM_DRP_BUSTYPEGUID = 20,
    CM_DRP_LEGACYBUSTYPE = 21,
    CM_DRP_BUSNUMBER = 22,
    CM_DRP_ENUMERATOR_NAME = 23,
    CM_DRP_DEVTYPE = 26,
    CM_DRP_ADDRESS = 29,
};

// Registry value types.
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Configuration kinds and resource types.
inline constexpr std::uint32_t ALLOC_LOG_CONF = 2;
inline constexpr std::uint32_t BOOT_LOG_CONF = 3;
inline constexpr std::uint32_t ResType_All = 0;
inline constexpr std::uint32_t ResType_Mem = 1;
inline constexpr std::uint32_t ResType_IO = 2;
inline constexpr std::uint32_t ResType_IRQ = 4;

#pragma pack(push, 1)
// The data of an I/O or memory resource descriptor, as CM_Get_Res_Des_Data gives it.
struct RESOURCE_RANGE_DATA {
    std::uint32_t count;
    std::uint32_t type;
    std::int64_t base;
    std::int64_t end;
    std::uint32_t flags;  // bit 1 (value 2) marks a memory range
};
#pragma pack(pop)
static_assert(sizeof(RESOURCE_RANGE_DATA) == 28);
inline constexpr std::uint32_t kResourceFlagMemory = 0x2;

// ---------------------------------------------------------------------------------------------
// What a backend describes.

struct DevicePropertyValue {
    std::uint32_t type = REG_SZ;
    std::vector<std::uint8_t> data;  // REG_SZ / REG_MULTI_SZ with their zero terminators
    CONFIGRET failure = CR_SUCCESS;  // non-zero: reading this property fails with it
};

struct DeviceResource {
    std::uint32_t resourceType = ResType_IO;
    RESOURCE_RANGE_DATA data{};
};

struct DeviceNodeFacts {
    std::string instanceId;
    CONFIGRET instanceIdFailure = CR_SUCCESS;
    std::uint32_t status = 0;
    std::uint32_t problem = 0;
    CONFIGRET statusFailure = CR_SUCCESS;
    std::map<std::uint32_t, DevicePropertyValue> properties;  // absent: CR_NO_SUCH_VALUE
    bool hasAllocatedConfig = false;
    std::vector<DeviceResource> allocatedResources;
    int parent = -1;            // index into the snapshot's nodes; -1 for the root
    std::vector<int> children;  // indices, in the configuration manager's child order
};

// Node 0 is the root.
struct DeviceTreeSnapshot {
    std::vector<DeviceNodeFacts> nodes;
};

// Helpers for backends that build snapshots.
DevicePropertyValue TextProperty(const std::string& text);
DevicePropertyValue MultiTextProperty(const std::vector<std::string>& texts);
DevicePropertyValue NumberProperty(std::uint32_t value);
// A node's resources: I/O ports (16-bit decode) or memory, from `base` to `end` inclusive.
DeviceResource IoRange(std::uint64_t base, std::uint64_t end);
DeviceResource MemoryRange(std::uint64_t base, std::uint64_t end);

// The status of a started node with a driver, which most nodes of a snapshot are; the root is
// root-enumerated, USB devices and their disks are removable.
inline constexpr std::uint32_t kNodeStarted = 0x0180200A;
inline constexpr std::uint32_t kNodeStartedRoot = 0x0180200B;
inline constexpr std::uint32_t kNodeStartedRemovable = 0x0180600A;

// Device setup classes, bus types and interface classes as the system names them.
inline constexpr const char* kControllerClassGuid = "{4d36e96a-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kScsiAdapterClassGuid = "{4d36e97b-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kDiskDriveClassGuid = "{4d36e967-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kUsbClassGuid = "{36fc9e60-c465-11cf-8056-444553540000}";
inline constexpr const char* kSystemClassGuid = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kPciBusTypeGuid = "{c8ebdfb0-b510-11d0-80e5-00a0c92542e3}";
inline constexpr const char* kUsbBusTypeGuid = "{9d7debbc-c85d-11d1-9eb4-006008c3a19a}";
inline constexpr const char* kAcpiBusTypeGuid = "{d7b46895-001a-4942-891f-a7d46610a843}";
inline constexpr const char* kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kStoragePortInterfaceGuid = "{2accfe60-c130-11d2-b082-00a0c91efb8b}";
inline constexpr const char* kUsbDeviceInterfaceGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// A resource list's bus type for PCI (INTERFACE_TYPE PCIBus).
inline constexpr std::uint32_t kLegacyBusPci = 5;

// "\\?\" + the instance id with every '\' and '/' replaced by '#' + "#" + `guid`.
std::string InterfacePathOf(const std::string& instanceId, const std::string& guid);

// A node before it is placed in a snapshot; each backend fills it from what it knows.
struct NodeDraft {
    std::string instanceId;
    std::string classGuid;  // numbers the driver key; empty: no class
    std::uint32_t status = kNodeStarted;
    std::map<std::uint32_t, DevicePropertyValue> properties;
    bool hasAllocatedConfig = false;
    std::vector<DeviceResource> resources;

    void Text(std::uint32_t code, const std::string& text);
    void Texts(std::uint32_t code, const std::vector<std::string>& texts);
    void Number(std::uint32_t code, std::uint32_t number);
    void Class(const char* name, const char* guid);
    void Describe(const std::string& service, const std::string& description,
                  const std::string& manufacturer);
};

// Pieces of instance ids, as the backends that build a tree compose them.
// Their case is kept with Upper and Lower (platform/name_case.h).
namespace deviceid {
// Without the blanks around it.
std::string Trim(const std::string& text);
// A text as part of an id: upper case, with the characters an id cannot hold (blanks, controls,
// commas, path separators, '#', bytes above 0x7F) made '_'.
std::string IdText(const std::string& text);
// Cut or filled with `fill` to `length`.
std::string Pad(std::string text, std::size_t length, char fill);
// One number written into a printf-style text ("%04lu", "%08lX").
std::string Format(const char* format, unsigned long value);
// What follows the last '\' of an instance id (all of it when there is none).
std::string LastComponent(const std::string& instanceId);
// The stable hash that tells apart the children of different parents (case does not matter).
std::uint32_t ParentHash(const std::string& parentInstanceId);
}  // namespace deviceid

// ---------------------------------------------------------------------------------------------
// The configuration manager calls. Every call after CM_Connect_Machine sees the snapshot taken
// when the machine was connected, so one walk sees one consistent tree.

CONFIGRET CM_Connect_Machine(const std::string& machineName, HMACHINE* machine);
CONFIGRET CM_Disconnect_Machine(HMACHINE machine);
// The root node (deviceId empty) or the node with that instance id.
CONFIGRET CM_Locate_DevNode(DEVINST* node, const std::string& deviceId, HMACHINE machine);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, HMACHINE machine);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, HMACHINE machine);
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, HMACHINE machine);
// `capacity` bytes at most, the id and its terminator; CR_BUFFER_SMALL when it does not fit.
CONFIGRET CM_Get_Device_ID(DEVINST node, char* buffer, std::uint32_t capacity, HMACHINE machine);
CONFIGRET CM_Get_DevNode_Status(std::uint32_t* status, std::uint32_t* problem, DEVINST node,
                                HMACHINE machine);
// `*length` holds the buffer's capacity on entry and the value's size on return (also when the
// buffer was too small: CR_BUFFER_SMALL).
CONFIGRET CM_Get_DevNode_Registry_Property(DEVINST node, std::uint32_t property,
                                           std::uint32_t* type, void* buffer, std::uint32_t* length,
                                           HMACHINE machine);
CONFIGRET CM_Reenumerate_DevNode(DEVINST node, HMACHINE machine);
CONFIGRET CM_Get_First_Log_Conf(LOG_CONF* config, DEVINST node, std::uint32_t kind,
                                HMACHINE machine);
// The descriptor after `current` (a LOG_CONF for the first one) of `resourceType` (ResType_All
// for every kind); the type found goes to `foundType`.
CONFIGRET CM_Get_Next_Res_Des(RES_DES* next, std::uintptr_t current, std::uint32_t resourceType,
                              std::uint32_t* foundType, HMACHINE machine);
CONFIGRET CM_Get_Res_Des_Data_Size(std::uint32_t* size, RES_DES descriptor, HMACHINE machine);
CONFIGRET CM_Get_Res_Des_Data(RES_DES descriptor, void* buffer, std::uint32_t length,
                              HMACHINE machine);
CONFIGRET CM_Free_Res_Des_Handle(RES_DES descriptor);
CONFIGRET CM_Free_Log_Conf_Handle(LOG_CONF config);

// Class GUIDs: the text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" without its braces is
// parsed by UuidFromString; the class image list gives each known setup class an index.
struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    bool operator==(const GUID&) const = default;
};
bool UuidFromString(const std::string& text, GUID* guid);
// A GUID property (the bus type) as the configuration manager keeps it: the GUID's 16 bytes,
// its three numbers little-endian. The text form keeps its braces; a text that is no GUID gives
// the bytes of the zero GUID.
DevicePropertyValue GuidProperty(const GUID& guid);
DevicePropertyValue GuidProperty(const std::string& bracedText);
// Index of the class in the class image list; -1 when the class has no image.
int SetupDiGetClassImageIndex(const GUID& classGuid);

}  // namespace platform
