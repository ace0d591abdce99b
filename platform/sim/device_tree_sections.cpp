/*
 * Turns the parsed JSON of a machine file into the device tree's settings: the "controllers" list,
 * the "deviceTree" object and the tree keys of one disk. Two entry points walk down through the
 * readers, which check a value's form and range before storing it and carry the field's path along
 * for messages. The first bad field ends the read with a FieldError, which the entry point returns
 * as a problem, so what was stored before it stays in the caller's structure. Keys left out mostly
 * leave an optional empty, so that a default can be chosen later. Controllers, the root, the PCI
 * bus and disks share one reader for their node keys, driven by one table of properties.
 */
#include "platform/sim/device_tree_sections.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

#include "platform/sim/machine_file_fields.h"

namespace platform::sim {

namespace {

using fields::CheckKeys;
using fields::Fail;
using fields::FieldError;
using fields::Find;
using fields::Index;
using fields::Join;
using fields::NameList;
using fields::ReadBool;
using fields::ReadText;
using fields::RequireList;
using fields::RequireObject;
using nlohmann::json;

// The lower bound is 0 for every tree number, so a field in which 0 makes no sense (a port, a
// failure result) is checked again by its reader. Callers pass a `max` that fits the type they
// cast to, so the cast loses nothing.
std::uint64_t ReadTreeNumber(const json& value, const std::string& field, std::uint64_t max) {
    return fields::ReadNumber(value, field, 0, max, "0x1F0");
}

// The fallback is returned as it is, without a range check. Where "left out" must stay distinct
// from a number, the caller looks for the key first and the fallback is then not used.
std::uint64_t ReadNumberKey(const json& object, const std::string& path, const char* key,
                            std::uint64_t fallback, std::uint64_t max) {
    const json* value = Find(object, key);
    return value == nullptr ? fallback : ReadTreeNumber(*value, Join(path, key), max);
}

// ---- Node keys

struct PropertyKey {
    const char* name;
    // The key under which NodeOverrides keeps both the property's value and its failure.
    std::uint32_t code;
    // Decides which JSON form ReadPropertyValue accepts: a text, a list of texts, a number or a
    // GUID.
    std::uint32_t type;
};

// One row makes a name valid as a node key, as a name in "fail" and for NodePropertyOfKey, and
// also puts it in the error message that lists the names. A REG_BINARY row is read as a GUID, so a
// binary property of another shape needs its own case in ReadPropertyValue.
constexpr PropertyKey kPropertyKeys[] = {
    {"description", CM_DRP_DEVICEDESC, REG_SZ},
    {"hardwareIds", CM_DRP_HARDWAREID, REG_MULTI_SZ},
    {"compatibleIds", CM_DRP_COMPATIBLEIDS, REG_MULTI_SZ},
    {"service", CM_DRP_SERVICE, REG_SZ},
    {"class", CM_DRP_CLASS, REG_SZ},
    {"classGuid", CM_DRP_CLASSGUID, REG_SZ},
    {"driver", CM_DRP_DRIVER, REG_SZ},
    {"configFlags", CM_DRP_CONFIGFLAGS, REG_DWORD},
    {"manufacturer", CM_DRP_MFG, REG_SZ},
    {"friendlyName", CM_DRP_FRIENDLYNAME, REG_SZ},
    {"location", CM_DRP_LOCATION_INFORMATION, REG_SZ},
    {"physicalObjectName", CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, REG_SZ},
    {"capabilities", CM_DRP_CAPABILITIES, REG_DWORD},
    {"uiNumber", CM_DRP_UI_NUMBER, REG_DWORD},
    {"upperFilters", CM_DRP_UPPERFILTERS, REG_MULTI_SZ},
    {"lowerFilters", CM_DRP_LOWERFILTERS, REG_MULTI_SZ},
    {"busTypeGuid", CM_DRP_BUSTYPEGUID, REG_BINARY},
    {"legacyBusType", CM_DRP_LEGACYBUSTYPE, REG_DWORD},
    {"busNumber", CM_DRP_BUSNUMBER, REG_DWORD},
    {"enumerator", CM_DRP_ENUMERATOR_NAME, REG_SZ},
    {"deviceType", CM_DRP_DEVTYPE, REG_DWORD},
    {"address", CM_DRP_ADDRESS, REG_DWORD},
};

// Matches the whole name, case included. The pointer leads into the constant table, so it stays
// valid; null means no such property.
const PropertyKey* PropertyKeyNamed(const std::string& name) {
    for (const PropertyKey& key : kPropertyKeys)
        if (name == key.name) return &key;
    return nullptr;
}

std::vector<std::string> NodeKeys() {
    // These five are no properties: ReadNodeKeys handles each by name, so a new one must be added
    // in both places or CheckKeys refuses it.
    std::vector<std::string> keys = {"instanceId", "status", "problem", "resources", "fail"};
    for (const PropertyKey& key : kPropertyKeys) keys.push_back(key.name);
    return keys;
}

// For an object that holds node keys beside its own, as a controller does; the root, the PCI bus
// and a disk's "node" hold node keys alone.
std::vector<std::string> WithNodeKeys(std::initializer_list<const char*> own) {
    std::vector<std::string> keys(own.begin(), own.end());
    for (const std::string& key : NodeKeys()) keys.push_back(key);
    return keys;
}

// JSON null does not come here: ReadNodeKeys takes it first, as the removal of the property.
DevicePropertyValue ReadPropertyValue(const json& value, const std::string& field,
                                      const PropertyKey& key) {
    switch (key.type) {
        case REG_SZ:
            return TextProperty(ReadText(value, field));
        case REG_MULTI_SZ: {
            RequireList(value, field);
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < value.size(); ++i) {
                texts.push_back(ReadText(value[i], Index(field, i)));
                // In a REG_MULTI_SZ value an empty string marks the end of the list, so an empty
                // entry would hide those after it. An empty list is accepted.
                if (texts.back().empty())
                    Fail(Index(field, i), "an entry of a list is never empty");
            }
            return MultiTextProperty(texts);
        }
        case REG_DWORD:
            return NumberProperty(
                static_cast<std::uint32_t>(ReadTreeNumber(value, field, 0xFFFFFFFFu)));
        default: {
            // The bus type GUID, kept as the 16 bytes of the GUID.
            const std::string text = ReadText(value, field);
            GUID guid;
            // 38 characters are the 36 of the GUID and its two braces, which are cut off before
            // parsing. The length is tested first, so front() and back() are not called on an
            // empty text.
            if (text.size() != 38 || text.front() != '{' || text.back() != '}' ||
                !UuidFromString(text.substr(1, 36), &guid))
                Fail(field, "expected a GUID such as \"{c8ebdfb0-b510-11d0-80e5-00a0c92542e3}\"");
            return GuidProperty(guid);
        }
    }
}

CONFIGRET ReadFailureCode(const json& value, const std::string& field) {
    const auto code = static_cast<CONFIGRET>(ReadTreeNumber(value, field, 0xFFFFFFFFu));
    // NodeOverrides uses CR_SUCCESS to say that no failure is wanted, so a given 0 would read as
    // if the key had been left out.
    if (code == CR_SUCCESS) Fail(field, "a failure needs a result other than 0 (success)");
    return code;
}

// "fail": a list of key names (each read then fails with its usual result) or an object of key
// names and the configuration-manager result their read fails with.
void ReadFailures(const json& fail, const std::string& path, NodeOverrides& out) {
    // `code` is null for the list form. ["status", "driver"] sets statusFailure to CR_FAILURE and
    // the driver's entry to CR_REGISTRY_ERROR, while {"status": 13} sets statusFailure to 13.
    // "problem" and "resources" are node keys but no names to fail.
    auto take = [&](const std::string& name, const std::string& field, const json* code) {
        if (name == "instanceId") {
            out.instanceIdFailure = code == nullptr ? CR_FAILURE : ReadFailureCode(*code, field);
        } else if (name == "status") {
            out.statusFailure = code == nullptr ? CR_FAILURE : ReadFailureCode(*code, field);
        } else if (const PropertyKey* key = PropertyKeyNamed(name)) {
            out.failures[key->code] =
                code == nullptr ? CR_REGISTRY_ERROR : ReadFailureCode(*code, field);
        } else {
            // Put together only for the message; the two names come first because they are not in
            // the property table.
            std::vector<std::string> names = {"instanceId", "status"};
            for (const PropertyKey& k : kPropertyKeys) names.push_back(k.name);
            Fail(field,
                 "\"" + name + "\" is no property (expected one of " + NameList(names) + ")");
        }
    };
    if (fail.is_array()) {
        for (std::size_t i = 0; i < fail.size(); ++i)
            take(ReadText(fail[i], Index(path, i)), Index(path, i), nullptr);
    } else if (fail.is_object()) {
        for (const auto& item : fail.items())
            take(item.key(), Join(path, item.key()), &item.value());
    } else {
        Fail(path, "expected a list of property names or an object of names and results");
    }
}

// Each kind of resource has its own set of allowed keys, so an "irq" key in an I/O range is
// refused rather than ignored.
DeviceResource ReadResource(const json& entry, const std::string& path) {
    RequireObject(entry, path);
    const json* typeValue = Find(entry, "type");
    // A missing type or one that is no string becomes an empty text, matches no kind and ends at
    // the message on the last line.
    const std::string type =
        typeValue != nullptr && typeValue->is_string() ? typeValue->get<std::string>() : "";
    // Base and end are stored signed. A larger number would turn negative in the cast and upset
    // the comparison of the two.
    constexpr auto kMaxAddress =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    DeviceResource resource;
    if (type == "io" || type == "memory") {
        CheckKeys(entry, path, {"type", "base", "end", "flags"});
        // Looked for beforehand because ReadNumberKey would quietly take 0 for a missing bound.
        if (Find(entry, "base") == nullptr) Fail(Join(path, "base"), "a range needs its base");
        if (Find(entry, "end") == nullptr) Fail(Join(path, "end"), "a range needs its end");
        resource.resourceType = type == "io" ? ResType_IO : ResType_Mem;
        resource.data.base =
            static_cast<std::int64_t>(ReadNumberKey(entry, path, "base", 0, kMaxAddress));
        resource.data.end =
            static_cast<std::int64_t>(ReadNumberKey(entry, path, "end", 0, kMaxAddress));
        // Equal bounds pass, giving a range with a single address.
        if (resource.data.end < resource.data.base)
            Fail(Join(path, "end"), "expected an end at or above the base");
        // I/O: a 16-bit decoded port range; memory: a 32-bit memory range (bit 1).
        const std::uint32_t fallback = type == "io" ? 0x11 : kResourceFlagMemory;
        resource.data.flags =
            static_cast<std::uint32_t>(ReadNumberKey(entry, path, "flags", fallback, 0xFFFFFFFFu));
        return resource;
    }
    if (type == "irq") {
        CheckKeys(entry, path, {"type", "irq", "flags"});
        if (Find(entry, "irq") == nullptr) Fail(Join(path, "irq"), "an interrupt needs its number");
        const std::uint64_t irq = ReadNumberKey(entry, path, "irq", 0, 0xFFFFFFFFu);
        const std::uint64_t flags = ReadNumberKey(entry, path, "flags", 1, 0xFFFFFFFFu);
        // The interrupt descriptor's own layout: flags, number and affinity where a range keeps
        // its base and end.
        resource.resourceType = ResType_IRQ;
        // The flags fill the low 32 bits and the interrupt number the high 32: number 14 with
        // flags 1 gives 0x0000000E00000001. Both were limited to 32 bits above, so neither runs
        // into the other, and the 64-bit type keeps the shift from losing the number.
        resource.data.base = static_cast<std::int64_t>(flags | irq << 32);
        // As an affinity mask, 1 names the first processor.
        resource.data.end = 1;
        resource.data.flags = 0;
        return resource;
    }
    Fail(Join(path, "type"), "expected \"io\", \"memory\" or \"irq\"");
}

// Neither the object's form nor unknown keys are checked here, so each caller runs RequireObject
// and CheckKeys first. A controller passes its whole object, since its node keys sit beside its
// own.
void ReadNodeKeys(const json& object, const std::string& path, NodeOverrides& out) {
    if (const json* id = Find(object, "instanceId")) {
        out.instanceId = ReadText(*id, Join(path, "instanceId"), 459);
        if (out.instanceId->empty())
            Fail(Join(path, "instanceId"), "expected a device instance id");
    }
    // Looked for first so that a given 0 is stored as 0, while a missing key leaves the optional
    // empty; the same goes for "problem".
    if (Find(object, "status") != nullptr)
        out.status =
            static_cast<std::uint32_t>(ReadNumberKey(object, path, "status", 0, 0xFFFFFFFFu));
    if (Find(object, "problem") != nullptr)
        out.problem =
            static_cast<std::uint32_t>(ReadNumberKey(object, path, "problem", 0, 0xFFFFFFFFu));
    for (const PropertyKey& key : kPropertyKeys) {
        const json* value = Find(object, key.name);
        if (value == nullptr) continue;
        // Null stores an entry with no value, which removes the property; a key left out makes no
        // entry, and the default stays.
        if (value->is_null())
            out.properties[key.code] = std::nullopt;
        else
            out.properties[key.code] = ReadPropertyValue(*value, Join(path, key.name), key);
    }
    // Three cases are kept apart: left out means the default resources, null means no allocated
    // configuration, and an empty list means a configuration that holds nothing.
    if (const json* resources = Find(object, "resources")) {
        out.resourcesGiven = true;
        out.hasAllocatedConfig = !resources->is_null();
        if (out.hasAllocatedConfig) {
            RequireList(*resources, Join(path, "resources"));
            // Entries are appended, so `out` must come in with no resources of its own.
            for (std::size_t i = 0; i < resources->size(); ++i)
                out.resources.push_back(
                    ReadResource((*resources)[i], Index(Join(path, "resources"), i)));
        }
    }
    // A failure is kept apart from the value, so one property may have both in the same node.
    if (const json* fail = Find(object, "fail")) ReadFailures(*fail, Join(path, "fail"), out);
}

// ---- Controllers

ControllerRef ReadRef(const json& value, const std::string& field) {
    // Checks only the form of the reference, not whether such a controller exists. `field` is kept
    // so that a later message can still point at the place in the file.
    ControllerRef ref;
    ref.field = field;
    // The JSON type decides: 2 is a position, "2" is an id. A number with a fraction part, even
    // 2.0, is neither and is refused.
    if (value.is_string()) {
        ref.id = value.get<std::string>();
        if (ref.id.empty()) Fail(field, "expected a controller's position or id");
    } else if (value.is_number_integer()) {
        ref.index = static_cast<std::size_t>(ReadTreeNumber(value, field, 9999));
    } else {
        Fail(field, "expected a controller's position in \"controllers\" or its id");
    }
    return ref;
}

ScsiAddressAnswer ReadAnswer(const json& address, const std::string& path) {
    const json* value = Find(address, "answer");
    if (value == nullptr) return ScsiAddressAnswer::Address;
    // A value that is no string becomes an empty text and gets the same message as an unknown
    // word.
    const std::string text = value->is_string() ? value->get<std::string>() : "";
    if (text == "address") return ScsiAddressAnswer::Address;
    if (text == "fails") return ScsiAddressAnswer::Fails;
    if (text == "zeroLength") return ScsiAddressAnswer::ZeroLength;
    Fail(Join(path, "answer"), "expected \"address\", \"fails\" or \"zeroLength\"");
}

struct KindName {
    const char* name;
    ControllerKind kind;
};
// Read in both directions, from name to kind and back. A new ControllerKind needs a row here:
// without one no file can name it, and ControllerKindName calls it "ahci".
constexpr KindName kKinds[] = {
    {"ahci", ControllerKind::Ahci},
    {"ide-controller", ControllerKind::IdeController},
    {"ide-channel", ControllerKind::IdeChannel},
    {"scsi", ControllerKind::Scsi},
    {"raid", ControllerKind::Raid},
    {"intel-raid", ControllerKind::IntelRaid},
    {"sas", ControllerKind::Sas},
    {"usb-host", ControllerKind::UsbHost},
    {"usb-hub", ControllerKind::UsbHub},
    {"usb-storage", ControllerKind::UsbStorage},
};

ControllerKind ReadControllerKind(const json& controller, const std::string& path) {
    const json* value = Find(controller, "kind");
    if (value == nullptr) Fail(Join(path, "kind"), "a controller needs its kind");
    if (value->is_string()) {
        for (const KindName& entry : kKinds)
            if (value->get<std::string>() == entry.name) return entry.kind;
    }
    // Reached for an unknown name and for a value that is no string alike.
    std::vector<std::string> names;
    for (const KindName& entry : kKinds) names.push_back(entry.name);
    Fail(Join(path, "kind"), "expected one of " + NameList(names));
}

bool IsUsbHub(ControllerKind kind) {
    // UsbHost does not count, so "ports" on a "usb-host" is refused.
    return kind == ControllerKind::UsbHub;
}

ControllerConfig ReadController(const json& controller, const std::string& path) {
    RequireObject(controller, path);
    CheckKeys(
        controller, path,
        WithNodeKeys({"kind", "id", "parent", "channel", "port", "ports", "opens", "scsiAddress"}));
    ControllerConfig out;
    // Read before the other keys because it decides whether "channel", "port" and "ports" are
    // allowed at all.
    out.kind = ReadControllerKind(controller, path);
    if (const json* id = Find(controller, "id")) {
        out.id = ReadText(*id, Join(path, "id"), 64);
        if (out.id.empty()) Fail(Join(path, "id"), "expected a name, or no \"id\" at all");
    }
    if (const json* parent = Find(controller, "parent"))
        out.parent = ReadRef(*parent, Join(path, "parent"));
    if (Find(controller, "channel") != nullptr) {
        if (out.kind != ControllerKind::IdeChannel)
            Fail(Join(path, "channel"), "only an \"ide-channel\" has a channel number");
        out.channel = static_cast<std::uint8_t>(ReadNumberKey(controller, path, "channel", 0, 255));
    }
    // A "usb-host" is left out: it is no device on a hub's port.
    const bool usbDevice =
        out.kind == ControllerKind::UsbHub || out.kind == ControllerKind::UsbStorage;
    if (Find(controller, "port") != nullptr) {
        if (!usbDevice) Fail(Join(path, "port"), "only a USB hub or USB device sits on a port");
        out.port = static_cast<std::uint32_t>(ReadNumberKey(controller, path, "port", 1, 255));
        // The range check above starts at 0, so 0 is turned away here, which leaves 1 to 255.
        if (*out.port == 0) Fail(Join(path, "port"), "ports count from 1");
    }
    if (Find(controller, "ports") != nullptr) {
        if (!IsUsbHub(out.kind)) Fail(Join(path, "ports"), "only a \"usb-hub\" has ports");
        out.ports = static_cast<std::uint32_t>(ReadNumberKey(controller, path, "ports", 4, 255));
        if (out.ports == 0) Fail(Join(path, "ports"), "a hub has at least one port");
    }
    // Read only when given, so that a missing key leaves the choice to the controller's kind; the
    // `true` passed here is not used.
    if (Find(controller, "opens") != nullptr) out.opens = ReadBool(controller, path, "opens", true);
    if (const json* address = Find(controller, "scsiAddress")) {
        const std::string field = Join(path, "scsiAddress");
        RequireObject(*address, field);
        CheckKeys(*address, field, {"port", "path", "target", "lun", "answer"});
        NodeScsiAddress a;
        a.port = static_cast<std::uint8_t>(ReadNumberKey(*address, field, "port", 0, 255));
        a.path = static_cast<std::uint8_t>(ReadNumberKey(*address, field, "path", 0, 255));
        a.target = static_cast<std::uint8_t>(ReadNumberKey(*address, field, "target", 0, 255));
        a.lun = static_cast<std::uint8_t>(ReadNumberKey(*address, field, "lun", 0, 255));
        // An object with nothing but "answer" leaves the address unset, so its default still
        // applies. One given number is enough to set the whole address, the others being 0:
        // {"target": 2} gives port 0, path 0, target 2, lun 0.
        if (Find(*address, "port") != nullptr || Find(*address, "path") != nullptr ||
            Find(*address, "target") != nullptr || Find(*address, "lun") != nullptr)
            out.scsiAddress = a;
        out.scsiAddressAnswer = ReadAnswer(*address, field);
    }
    ReadNodeKeys(controller, path, out.node);
    return out;
}

// The file's order is kept, since a reference may name a controller by its position in the list.
void ReadControllers(const json& list, const std::string& path, DeviceTreeConfig& out) {
    RequireList(list, path);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ControllerConfig controller = ReadController(list[i], Index(path, i));
        // insert() tells false in `second` for an id already seen, so the later of two equal ids
        // is reported. Controllers without an id are not compared, and there may be several.
        if (!controller.id.empty() && !ids.insert(controller.id).second)
            Fail(Join(Index(path, i), "id"), "\"" + controller.id + "\" names another controller");
        out.controllers.push_back(std::move(controller));
    }
}

void ReadDeviceTree(const json& tree, const std::string& path, DeviceTreeConfig& out) {
    RequireObject(tree, path);
    CheckKeys(tree, path, {"available", "reenumerateFails", "root", "pciBus"});
    // What `out` already holds serves as the fallback, so a missing key changes nothing.
    out.available = ReadBool(tree, path, "available", out.available);
    out.reenumerateFails = ReadBool(tree, path, "reenumerateFails", out.reenumerateFails);
    if (const json* root = Find(tree, "root")) {
        RequireObject(*root, Join(path, "root"));
        CheckKeys(*root, Join(path, "root"), NodeKeys());
        ReadNodeKeys(*root, Join(path, "root"), out.root);
    }
    if (const json* bus = Find(tree, "pciBus")) {
        RequireObject(*bus, Join(path, "pciBus"));
        CheckKeys(*bus, Join(path, "pciBus"), NodeKeys());
        ReadNodeKeys(*bus, Join(path, "pciBus"), out.pciBus);
    }
}

// ---- A disk's keys

std::optional<std::string> ReadDescriptorText(const json& descriptor, const std::string& path,
                                              const char* key) {
    // Left out gives no value, so the text comes from the drive; null gives an empty text, the
    // same as "".
    const json* value = Find(descriptor, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_null()) return std::string();
    std::string text = ReadText(*value, Join(path, key), 64);
    // The storage descriptor's texts end at their first zero byte, so one inside would cut the
    // text short. JSON can carry one as an escape.
    if (text.find('\0') != std::string::npos) Fail(Join(path, key), "a text holds no zero byte");
    return text;
}

void ReadDescriptor(const json& descriptor, const std::string& path, StorageDescriptorConfig& out) {
    RequireObject(descriptor, path);
    CheckKeys(descriptor, path,
              {"busType", "removableMedia", "commandQueueing", "deviceType", "deviceTypeModifier",
               "vendorId", "productId", "revision", "serial", "error"});
    if (Find(descriptor, "busType") != nullptr)
        out.busType =
            static_cast<std::uint32_t>(ReadNumberKey(descriptor, path, "busType", 0, 0xFFFFFFFFu));
    out.removableMedia = ReadBool(descriptor, path, "removableMedia", out.removableMedia);
    // Left unset when missing, so that it can follow from the kind of disk; the `false` passed
    // here is not used.
    if (Find(descriptor, "commandQueueing") != nullptr)
        out.commandQueueing = ReadBool(descriptor, path, "commandQueueing", false);
    // Unlike removableMedia, the two type fields and the error are set to 0 when left out,
    // whatever `out` held.
    out.deviceType =
        static_cast<std::uint8_t>(ReadNumberKey(descriptor, path, "deviceType", 0, 255));
    out.deviceTypeModifier =
        static_cast<std::uint8_t>(ReadNumberKey(descriptor, path, "deviceTypeModifier", 0, 255));
    out.vendorId = ReadDescriptorText(descriptor, path, "vendorId");
    out.productId = ReadDescriptorText(descriptor, path, "productId");
    out.revision = ReadDescriptorText(descriptor, path, "revision");
    out.serial = ReadDescriptorText(descriptor, path, "serial");
    out.error =
        static_cast<std::uint32_t>(ReadNumberKey(descriptor, path, "error", 0, 0xFFFFFFFFu));
}

}  // namespace

const char* ControllerKindName(ControllerKind kind) {
    // The text returned is a constant of the table, so the caller need not copy or free it.
    for (const KindName& entry : kKinds)
        if (entry.kind == kind) return entry.name;
    return "ahci";
}

// Knows the properties only: "instanceId", "status" and the other node keys outside the table give
// false. Either pointer may be null when its answer is not wanted, and on false neither target is
// written.
bool NodePropertyOfKey(const std::string& key, std::uint32_t* code, std::uint32_t* type) {
    const PropertyKey* found = PropertyKeyNamed(key);
    if (found == nullptr) return false;
    if (code != nullptr) *code = found->code;
    if (type != nullptr) *type = found->type;
    return true;
}

// Controllers are read first, so of problems in both sections the one in "controllers" is
// returned. They are appended to `out`, so a second call on the same structure would add to its
// list. Other keys of the machine are not looked at.
std::optional<TreeFieldProblem> ReadDeviceTreeSections(const json& machine, DeviceTreeConfig& out) {
    try {
        if (const json* controllers = Find(machine, "controllers"))
            ReadControllers(*controllers, "controllers", out);
        if (const json* tree = Find(machine, "deviceTree"))
            ReadDeviceTree(*tree, "deviceTree", out);
    } catch (const FieldError& problem) {
        return TreeFieldProblem{problem.field, problem.message};
    }
    return std::nullopt;
}

// Looks at the disk's tree keys alone and does not refuse its other keys. `path` is the disk's own
// place in the file and starts every field name in a message.
std::optional<TreeFieldProblem> ReadDiskTreeKeys(const json& disk, const std::string& path,
                                                 DiskTreeConfig& out) {
    try {
        if (const json* controller = Find(disk, "controller"))
            out.controller = ReadRef(*controller, Join(path, "controller"));
        if (const json* node = Find(disk, "node")) {
            RequireObject(*node, Join(path, "node"));
            CheckKeys(*node, Join(path, "node"), NodeKeys());
            ReadNodeKeys(*node, Join(path, "node"), out.node);
        }
        if (const json* descriptor = Find(disk, "descriptor"))
            ReadDescriptor(*descriptor, Join(path, "descriptor"), out.descriptor);
        // Only "answer" is taken from the object; its address numbers are not read here.
        if (const json* address = Find(disk, "scsiAddress");
            address != nullptr && address->is_object())
            out.scsiAddressAnswer = ReadAnswer(*address, Join(path, "scsiAddress"));
    } catch (const FieldError& problem) {
        return TreeFieldProblem{problem.field, problem.message};
    }
    return std::nullopt;
}

}  // namespace platform::sim
