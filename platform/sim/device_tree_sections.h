// Reading the device-tree parts of a machine file: the top-level "controllers" and "deviceTree"
// sections and a disk's "controller", "node", "descriptor" and "scsiAddress.answer" keys
// (docs/simulated-machine.md, "Device tree").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/sim/device_tree_config.h"

namespace platform::sim {

// A field the reader could not take, and why.
struct TreeFieldProblem {
    std::string field;
    std::string message;
};

// Reads "controllers" and "deviceTree" from the machine file's top level.
std::optional<TreeFieldProblem> ReadDeviceTreeSections(const nlohmann::json& machine,
                                                       DeviceTreeConfig& out);

// Reads the tree keys of the disk object at `path`. The caller has checked the disk's keys.
std::optional<TreeFieldProblem> ReadDiskTreeKeys(const nlohmann::json& disk,
                                                 const std::string& path, DiskTreeConfig& out);

// The registry property a node key of the file names ("friendlyName" -> CM_DRP_FRIENDLYNAME)
// and the registry type its value has; false for a name that is no property key.
bool NodePropertyOfKey(const std::string& key, std::uint32_t* code, std::uint32_t* type);

}  // namespace platform::sim
