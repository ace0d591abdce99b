// The configuration manager calls over the backend's snapshot of the device tree.
#include "platform/device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/little_endian.h"

namespace platform {

// A backend without a tree of its own still answers with a root node, because CM_Connect_Machine
// and CM_Locate_DevNode refuse an empty snapshot.
std::shared_ptr<const DeviceTreeSnapshot> Backend::DeviceTree() {
    auto tree = std::make_shared<DeviceTreeSnapshot>();
    tree->nodes.resize(1);
    tree->nodes[0].instanceId = "HTREE\\ROOT\\0";
    return tree;
}

// True makes CM_Reenumerate_DevNode succeed on a backend that has nothing to look for again.
bool Backend::Reenumerate() {
    return true;
}

// The terminator is part of the data and of the size a caller is told: "AB" is stored as 41 42 00,
// 3 bytes.
DevicePropertyValue TextProperty(const std::string& text) {
    DevicePropertyValue value;
    value.type = REG_SZ;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return value;
}

// Each text ends with its own zero and one more zero ends the list: {"A", "BC"} becomes 41 00 42
// 43 00 00. An empty list is a single zero byte.
DevicePropertyValue MultiTextProperty(const std::vector<std::string>& texts) {
    DevicePropertyValue value;
    value.type = REG_MULTI_SZ;
    for (const std::string& text : texts) {
        value.data.insert(value.data.end(), text.begin(), text.end());
        value.data.push_back(0);
    }
    value.data.push_back(0);
    return value;
}

namespace {

// Leaves `count` and `type` of the data at the zeros DeviceResource starts with; base, end and
// flags are filled in.
DeviceResource Range(std::uint32_t type, std::uint32_t flags, std::uint64_t base,
                     std::uint64_t end) {
    DeviceResource resource;
    resource.resourceType = type;
    resource.data.base = static_cast<std::int64_t>(base);
    resource.data.end = static_cast<std::int64_t>(end);
    resource.data.flags = flags;
    return resource;
}

}  // namespace

DeviceResource IoRange(std::uint64_t base, std::uint64_t end) {
    // 0x11 leaves the bit of kResourceFlagMemory (0x2) clear, so the range is not taken for
    // memory.
    return Range(ResType_IO, 0x11, base, end);  // I/O ports, 16-bit decode
}

DeviceResource MemoryRange(std::uint64_t base, std::uint64_t end) {
    return Range(ResType_Mem, kResourceFlagMemory, base, end);
}

DevicePropertyValue NumberProperty(std::uint32_t number) {
    DevicePropertyValue value;
    value.type = REG_DWORD;
    value.data.resize(4);
    // Shifting puts the low byte first on a host of either byte order: 0x12345678 becomes 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i) value.data[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return value;
}

// Setting a code a second time replaces the earlier value, its type and its failure included.
// Texts and Number do the same.
void NodeDraft::Text(std::uint32_t code, const std::string& text) {
    properties[code] = TextProperty(text);
}

void NodeDraft::Texts(std::uint32_t code, const std::vector<std::string>& texts) {
    properties[code] = MultiTextProperty(texts);
}

void NodeDraft::Number(std::uint32_t code, std::uint32_t number) {
    properties[code] = NumberProperty(number);
}

// The GUID is kept twice, as the property callers read and as the draft's own `classGuid`; set
// both here so that they agree.
void NodeDraft::Class(const char* name, const char* guid) {
    Text(CM_DRP_CLASS, name);
    Text(CM_DRP_CLASSGUID, guid);
    classGuid = guid;
}

// An empty argument still creates its property, holding a lone zero byte, so that a reader finds
// an empty text and not CR_NO_SUCH_VALUE.
void NodeDraft::Describe(const std::string& service, const std::string& description,
                         const std::string& manufacturer) {
    Text(CM_DRP_SERVICE, service);
    Text(CM_DRP_DEVICEDESC, description);
    Text(CM_DRP_MFG, manufacturer);
}

namespace {

// Open connections, configurations and descriptors. Handles are never reused, so a stale one
// is refused rather than taken for another.
struct LogConfHandle {
    // The connection's number, not its snapshot: once a connection is closed, TreeOf finds no tree
    // for it and this handle resolves to nothing.
    HMACHINE machine;
    // Index into the snapshot's nodes, one less than the node's DEVINST.
    int node;
};
struct ResDesHandle {
    HMACHINE machine;
    int node;
    // Position in the node's allocatedResources; the walk goes on from the one after it.
    std::size_t index;
};

struct Registry {
    std::mutex lock;
    // One counter serves the three maps, giving 0x100, 0x104, 0x108 and so on. A number therefore
    // belongs to one map at most, which lets CM_Get_Next_Res_Des tell a configuration from a
    // descriptor by its value. Starting above 0 keeps clear of machine 0, the local machine.
    std::uintptr_t nextHandle = 0x100;
    std::map<HMACHINE, std::shared_ptr<const DeviceTreeSnapshot>> machines;
    std::map<LOG_CONF, LogConfHandle> configs;
    std::map<RES_DES, ResDesHandle> descriptors;
};

// Built on first use; the language makes that first call safe between threads. What the maps hold
// is guarded by `lock`, which callers take themselves.
Registry& Handles() {
    static Registry registry;
    return registry;
}

// A connection's snapshot; machine 0 means the local machine as it is now.
std::shared_ptr<const DeviceTreeSnapshot> TreeOf(HMACHINE machine) {
    // Machine 0 asks the backend again on each call, so a node number may name another node if the
    // tree has changed since. A connected machine keeps its one snapshot.
    if (machine == 0) return ActiveBackend().DeviceTree();
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.machines.find(machine);
    // The copied pointer keeps the snapshot alive after the lock is released, even if another
    // thread disconnects the machine meanwhile.
    return found == r.machines.end() ? nullptr : found->second;
}

// The node a DEVINST names, or null.
const DeviceNodeFacts* NodeOf(const DeviceTreeSnapshot* tree, DEVINST node) {
    // Node numbers start at 1: with three nodes, 1 to 3 are valid and 0 and 4 give null. The
    // result points into `tree`, so the caller must hold the snapshot for as long as it uses the
    // node. A null tree, from an unknown connection, ends as CR_INVALID_DEVNODE in most callers.
    if (tree == nullptr || node == 0 || node > tree->nodes.size()) return nullptr;
    return &tree->nodes[node - 1];
}

DEVINST ToDevInst(int index) {
    return static_cast<DEVINST>(index + 1);
}

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts are needed since toupper is undefined for negative char values.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The resources of a node that match `resourceType`, from position `from` on.
std::size_t NextResource(const DeviceNodeFacts& node, std::size_t from, std::uint32_t type) {
    // The list's size stands for "none left". With I/O, IRQ and memory resources, looking for
    // memory from position 1 gives 2, and looking for I/O from there gives 3.
    for (std::size_t i = from; i < node.allocatedResources.size(); ++i)
        if (type == ResType_All || node.allocatedResources[i].resourceType == type) return i;
    return node.allocatedResources.size();
}

}  // namespace

CONFIGRET CM_Connect_Machine(const std::string& /*machineName*/, HMACHINE* machine) {
    if (machine == nullptr) return CR_INVALID_POINTER;
    // The snapshot is taken before the lock, so the backend is not called while other threads wait
    // for the handles. The machine name has no influence: the active backend's tree is used.
    auto tree = ActiveBackend().DeviceTree();
    if (!tree || tree->nodes.empty()) return CR_MACHINE_UNAVAILABLE;
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    *machine = r.nextHandle;
    r.nextHandle += 4;
    r.machines[*machine] = std::move(tree);
    return CR_SUCCESS;
}

// Gives up the connection's share of the snapshot; a call already running holds its own. Machine 0
// is not in the map and is refused.
CONFIGRET CM_Disconnect_Machine(HMACHINE machine) {
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.machines.erase(machine) == 0) return CR_INVALID_POINTER;
    return CR_SUCCESS;
}

CONFIGRET CM_Locate_DevNode(DEVINST* node, const std::string& deviceId, HMACHINE machine) {
    if (node == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    if (!tree || tree->nodes.empty()) return CR_MACHINE_UNAVAILABLE;
    // An empty id means the root, node 0 of the snapshot, which is DEVINST 1.
    if (deviceId.empty()) {
        *node = ToDevInst(0);
        return CR_SUCCESS;
    }
    // A linear search; if two nodes had the same id, the one with the lower index would be found.
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
        if (SameTextIgnoringCase(tree->nodes[i].instanceId, deviceId)) {
            *node = ToDevInst(static_cast<int>(i));
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

// Gives the first child. The others are reached from it with CM_Get_Sibling, and
// CR_NO_SUCH_DEVNODE ends either step of the walk.
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, HMACHINE machine) {
    if (child == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    if (facts->children.empty()) return CR_NO_SUCH_DEVNODE;
    *child = ToDevInst(facts->children.front());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, HMACHINE machine) {
    if (sibling == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    // The root has parent -1 and so no siblings. The upper bound guards the index used on the next
    // line.
    if (facts->parent < 0 || static_cast<std::size_t>(facts->parent) >= tree->nodes.size())
        return CR_NO_SUCH_DEVNODE;
    const std::vector<int>& siblings = tree->nodes[facts->parent].children;
    // Nodes have no link to their sibling, so the next one is read from the parent's child list.
    // If that list is {4, 7, 9}, DEVINST 8 is index 7 and the answer is index 9, DEVINST 10.
    const int self = static_cast<int>(node - 1);
    const auto at = std::find(siblings.begin(), siblings.end(), self);
    if (at == siblings.end() || at + 1 == siblings.end()) return CR_NO_SUCH_DEVNODE;
    *sibling = ToDevInst(*(at + 1));
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, HMACHINE machine) {
    if (parent == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    if (facts->parent < 0) return CR_NO_SUCH_DEVNODE;
    *parent = ToDevInst(facts->parent);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID(DEVINST node, char* buffer, std::uint32_t capacity, HMACHINE machine) {
    if (buffer == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    // A failure the backend describes comes before the size check, so it is reported whatever the
    // buffer's capacity.
    if (facts->instanceIdFailure != CR_SUCCESS) return facts->instanceIdFailure;
    // The terminator counts: an id of 10 characters needs a capacity of 11. A buffer that is too
    // small is left untouched, and the needed size is not reported.
    if (facts->instanceId.size() + 1 > capacity) return CR_BUFFER_SMALL;
    std::memcpy(buffer, facts->instanceId.c_str(), facts->instanceId.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(std::uint32_t* status, std::uint32_t* problem, DEVINST node,
                                HMACHINE machine) {
    if (status == nullptr || problem == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    // On failure neither output is written; callers must check the result before reading them.
    if (facts->statusFailure != CR_SUCCESS) return facts->statusFailure;
    *status = facts->status;
    *problem = facts->problem;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_Property(DEVINST node, std::uint32_t property,
                                           std::uint32_t* type, void* buffer, std::uint32_t* length,
                                           HMACHINE machine) {
    if (length == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    const auto found = facts->properties.find(property);
    // An absent property and one that fails to be read are different answers. Both leave `*length`
    // and `*type` as they were.
    if (found == facts->properties.end()) return CR_NO_SUCH_VALUE;
    const DevicePropertyValue& value = found->second;
    if (value.failure != CR_SUCCESS) return value.failure;
    const auto size = static_cast<std::uint32_t>(value.data.size());
    // The capacity must be saved before `*length` is overwritten with the value's size.
    const std::uint32_t capacity = *length;
    *length = size;
    if (type != nullptr) *type = value.type;
    // A null buffer asks for the size: type and length are already set, and CR_BUFFER_SMALL is
    // returned, even for a value of no bytes. With 12 bytes of data and a capacity of 8, nothing
    // is copied and `*length` is 12.
    if (buffer == nullptr || capacity < size) return CR_BUFFER_SMALL;
    if (size > 0) std::memcpy(buffer, value.data.data(), size);
    return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST node, HMACHINE machine) {
    const auto tree = TreeOf(machine);
    // The node is checked but not passed on: the backend is asked as a whole. A machine already
    // connected keeps its old snapshot, so a caller must connect again to see what changed.
    if (NodeOf(tree.get(), node) == nullptr) return CR_INVALID_DEVNODE;
    return ActiveBackend().Reenumerate() ? CR_SUCCESS : CR_FAILURE;
}

CONFIGRET CM_Get_First_Log_Conf(LOG_CONF* config, DEVINST node, std::uint32_t kind,
                                HMACHINE machine) {
    if (config == nullptr) return CR_INVALID_POINTER;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), node);
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    // Only the allocated configuration is described; a boot configuration never exists here.
    if (kind != ALLOC_LOG_CONF || !facts->hasAllocatedConfig) return CR_NO_MORE_LOG_CONF;
    // Each successful call opens a new handle, also for the same node, and each is closed with
    // CM_Free_Log_Conf_Handle.
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    *config = r.nextHandle;
    r.nextHandle += 4;
    r.configs[*config] = LogConfHandle{machine, static_cast<int>(node - 1)};
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Next_Res_Des(RES_DES* next, std::uintptr_t current, std::uint32_t resourceType,
                              std::uint32_t* foundType, HMACHINE machine) {
    if (next == nullptr) return CR_INVALID_POINTER;
    HMACHINE owner = 0;
    int nodeIndex = -1;
    std::size_t from = 0;
    {
        // The lock covers just the lookup. TreeOf takes the same mutex, which is not recursive, so
        // calling it with the lock held would deadlock.
        Registry& r = Handles();
        std::lock_guard<std::mutex> guard(r.lock);
        // A configuration starts the walk at resource 0, a descriptor continues it after its own
        // position: a descriptor at index 2 searches from 3.
        if (const auto conf = r.configs.find(current); conf != r.configs.end()) {
            owner = conf->second.machine;
            nodeIndex = conf->second.node;
        } else if (const auto des = r.descriptors.find(current); des != r.descriptors.end()) {
            owner = des->second.machine;
            nodeIndex = des->second.node;
            from = des->second.index + 1;
        } else {
            return CR_INVALID_RES_DES;
        }
    }
    // A handle works only with the connection it was opened on, since its node index has a meaning
    // in that snapshot alone.
    if (owner != machine) return CR_INVALID_RES_DES;
    const auto tree = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(tree.get(), ToDevInst(nodeIndex));
    if (facts == nullptr) return CR_INVALID_DEVNODE;
    const std::size_t index = NextResource(*facts, from, resourceType);
    if (index >= facts->allocatedResources.size()) return CR_NO_MORE_RES_DES;
    if (foundType != nullptr) *foundType = facts->allocatedResources[index].resourceType;
    // `current` stays open and the next descriptor gets a handle of its own, so a walk over three
    // resources leaves three descriptors for the caller to free.
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    *next = r.nextHandle;
    r.nextHandle += 4;
    r.descriptors[*next] = ResDesHandle{machine, nodeIndex, index};
    return CR_SUCCESS;
}

namespace {

// The resource returned lies inside the snapshot that `keep` holds; the caller must keep that
// pointer until it has finished reading. Null covers an unknown handle, another connection's
// handle and a resource that is gone.
const DeviceResource* ResourceOf(RES_DES descriptor, HMACHINE machine,
                                 std::shared_ptr<const DeviceTreeSnapshot>& keep) {
    ResDesHandle handle{};
    {
        Registry& r = Handles();
        std::lock_guard<std::mutex> guard(r.lock);
        const auto found = r.descriptors.find(descriptor);
        if (found == r.descriptors.end()) return nullptr;
        handle = found->second;
    }
    if (handle.machine != machine) return nullptr;
    keep = TreeOf(machine);
    const DeviceNodeFacts* facts = NodeOf(keep.get(), ToDevInst(handle.node));
    // The index was valid when the handle was opened, but for machine 0 the tree may be a newer
    // one, so it is checked again.
    if (facts == nullptr || handle.index >= facts->allocatedResources.size()) return nullptr;
    return &facts->allocatedResources[handle.index];
}

}  // namespace

// The size is the same whatever the resource's type, but the descriptor must still resolve.
CONFIGRET CM_Get_Res_Des_Data_Size(std::uint32_t* size, RES_DES descriptor, HMACHINE machine) {
    if (size == nullptr) return CR_INVALID_POINTER;
    std::shared_ptr<const DeviceTreeSnapshot> keep;
    if (ResourceOf(descriptor, machine, keep) == nullptr) return CR_INVALID_RES_DES;
    *size = sizeof(RESOURCE_RANGE_DATA);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Res_Des_Data(RES_DES descriptor, void* buffer, std::uint32_t length,
                              HMACHINE machine) {
    if (buffer == nullptr) return CR_INVALID_POINTER;
    std::shared_ptr<const DeviceTreeSnapshot> keep;
    const DeviceResource* resource = ResourceOf(descriptor, machine, keep);
    if (resource == nullptr) return CR_INVALID_RES_DES;
    if (length < sizeof(RESOURCE_RANGE_DATA)) return CR_BUFFER_SMALL;
    // The structure is packed, so its 28 bytes are copied as they stand, without padding.
    std::memcpy(buffer, &resource->data, sizeof(RESOURCE_RANGE_DATA));
    return CR_SUCCESS;
}

CONFIGRET CM_Free_Res_Des_Handle(RES_DES descriptor) {
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.descriptors.erase(descriptor) == 1 ? CR_SUCCESS : CR_INVALID_RES_DES;
}

// Descriptors opened from this configuration stay usable, because each holds its own machine, node
// and index.
CONFIGRET CM_Free_Log_Conf_Handle(LOG_CONF config) {
    Registry& r = Handles();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.configs.erase(config) == 1 ? CR_SUCCESS : CR_INVALID_LOG_CONF;
}

namespace {

// Reads exactly `count` digits of either case, and writes `*value` only when all of them are
// valid. "1f" gives 1 * 16 + 15 = 31. Up to 16 digits fit; the calls here ask for 8 at most.
bool HexDigits(const std::string& text, std::size_t from, std::size_t count, std::uint64_t* value) {
    if (from + count > text.size()) return false;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<std::uint64_t>(digit);
    }
    *value = v;
    return true;
}

// The setup classes that have a picture in the class image list, in the list's order.
constexpr const char* kClassesWithImages[] = {
    "4d36e966-e325-11ce-bfc1-08002be10318",  // Computer
    "4d36e97d-e325-11ce-bfc1-08002be10318",  // System
    "4d36e96a-e325-11ce-bfc1-08002be10318",  // HDC
    "4d36e97b-e325-11ce-bfc1-08002be10318",  // SCSIAdapter
    "4d36e967-e325-11ce-bfc1-08002be10318",  // DiskDrive
    "4d36e965-e325-11ce-bfc1-08002be10318",  // CDROM
    "71a27cdd-812a-11d0-bec7-08002be2092f",  // Volume
    "36fc9e60-c465-11cf-8056-444553540000",  // USB
};

}  // namespace

bool UuidFromString(const std::string& text, GUID* guid) {
    // Length and hyphens are settled first, so the fixed positions below are in range. Braces make
    // a text too long and it is refused.
    if (guid == nullptr || text.size() != 36 || text[8] != '-' || text[13] != '-' ||
        text[18] != '-' || text[23] != '-')
        return false;
    std::uint64_t part = 0;
    // Filled apart from `*guid`, so that a text failing halfway leaves the caller's value
    // unchanged; GuidProperty relies on this.
    GUID parsed;
    if (!HexDigits(text, 0, 8, &part)) return false;
    parsed.data1 = static_cast<std::uint32_t>(part);
    if (!HexDigits(text, 9, 4, &part)) return false;
    parsed.data2 = static_cast<std::uint16_t>(part);
    if (!HexDigits(text, 14, 4, &part)) return false;
    parsed.data3 = static_cast<std::uint16_t>(part);
    for (int i = 0; i < 2; ++i) {
        // The fourth group starts at 19 and gives two bytes, from 19 and 21. The hyphen at 23 is
        // skipped, and the last group gives six more from 24 on.
        if (!HexDigits(text, 19 + 2 * i, 2, &part)) return false;
        parsed.data4[i] = static_cast<std::uint8_t>(part);
    }
    for (int i = 0; i < 6; ++i) {
        if (!HexDigits(text, 24 + 2 * i, 2, &part)) return false;
        parsed.data4[2 + i] = static_cast<std::uint8_t>(part);
    }
    *guid = parsed;
    return true;
}

DevicePropertyValue GuidProperty(const GUID& guid) {
    DevicePropertyValue value;
    value.type = REG_BINARY;
    value.data.resize(8);
    // A data1 of 0x4d36e966 is stored as 66 e9 36 4d. The eight bytes of data4 have no byte order
    // and follow as they are, which makes 16 in all.
    PutLittleEndian(&value.data[0], guid.data1, 4);
    PutLittleEndian(&value.data[4], guid.data2, 2);
    PutLittleEndian(&value.data[6], guid.data3, 2);
    value.data.insert(value.data.end(), guid.data4, guid.data4 + 8);
    return value;
}

DevicePropertyValue GuidProperty(const std::string& bracedText) {
    GUID guid;
    // 38 is the 36 characters of the GUID and two braces, which are cut off without being looked
    // at. The result needs no check, as `guid` keeps its initial zeros when the text does not
    // parse.
    if (bracedText.size() == 38) UuidFromString(bracedText.substr(1, 36), &guid);
    return GuidProperty(guid);
}

// The index is the place in kClassesWithImages, so that reordering the table changes the answers:
// DiskDrive, the fifth entry, gives 4. Comparing parsed values makes the case of the hex digits
// irrelevant.
int SetupDiGetClassImageIndex(const GUID& classGuid) {
    int index = 0;
    for (const char* text : kClassesWithImages) {
        GUID known;
        if (UuidFromString(text, &known) && known == classGuid) return index;
        ++index;
    }
    return -1;
}

// `guid` is appended as given, so it must bring its own braces. The case of the id is left alone.
std::string InterfacePathOf(const std::string& instanceId, const std::string& guid) {
    std::string path = instanceId;
    std::replace(path.begin(), path.end(), '\\', '#');
    std::replace(path.begin(), path.end(), '/', '#');
    return "\\\\?\\" + path + "#" + guid;
}

namespace deviceid {

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // A text of blanks alone, or an empty one, ends here; the arithmetic below needs a first
    // character. For "  ab " first is 2 and last is 3, which gives length 2. Tabs are not blanks
    // here.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string IdText(const std::string& text) {
    std::string id = Upper(text);
    for (char& c : id) {
        // Unsigned, since a plain char may be negative for bytes above 0x7F and would then pass
        // for a control character.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u > 0x7F || c == ',' || c == '\\' || c == '/' || c == '#') c = '_';
    }
    return id;
}

std::string Pad(std::string text, std::size_t length, char fill) {
    // Cutting first keeps `length - text.size()` from wrapping below zero. With '_' and length 5,
    // "abc" becomes "abc__" and "abcdefg" becomes "abcde".
    if (text.size() > length) text.resize(length);
    text.append(length - text.size(), fill);
    return text;
}

// The format must hold exactly one conversion for an unsigned long, such as "%04lu", which turns 7
// into 0007. Results longer than 63 characters are cut.
std::string Format(const char* format, unsigned long value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string LastComponent(const std::string& instanceId) {
    const std::size_t at = instanceId.rfind('\\');
    // An id that ends in '\' gives an empty text.
    return at == std::string::npos ? instanceId : instanceId.substr(at + 1);
}

std::uint32_t ParentHash(const std::string& parentInstanceId) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    // The id is folded to upper case first, so two spellings of one parent give one hash. The
    // product wraps at 32 bits by design of the algorithm. Changing a step here would change the
    // hash of existing parents.
    for (unsigned char c : Upper(parentInstanceId)) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace deviceid

}  // namespace platform
