// Reading the machine-file sections of a drive's feature command sets: "smart", "vendor",
// "eeprom", and the password and erase keys of "security" (docs/simulated-machine.md).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/sim/machine_config.h"

namespace platform::sim {

// A field the reader could not take, and why.
struct FeatureFieldProblem {
    std::string field;
    std::string message;
};

// Reads the feature sections of the drive object at `path` into `out`, whose kind, identity
// and security flags are already read. The caller has checked the keys of "security".
std::optional<FeatureFieldProblem> ReadDriveFeatures(const nlohmann::json& drive,
                                                     const std::string& path, DriveConfig& out);

}  // namespace platform::sim
