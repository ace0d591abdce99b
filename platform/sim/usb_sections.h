// Reading the "usb" section of a machine file and the "usbPort" key of its disks
// (docs/simulated-machine.md, "USB"). Bridges and hubs are appended to the device tree's
// controllers, and disks named by a bridge or a port are placed on it, so that the tree built
// afterwards has a node (and one driver key) for each of them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/sim/machine_config.h"

namespace platform::sim {

struct UsbFieldProblem {
    std::string field;
    std::string message;
};

// Reads "usb" from the machine file's top level into `config.usb` and places its devices in
// `config.deviceTree` and `config.disks`. Runs after the disks and the tree sections are read.
std::optional<UsbFieldProblem> ReadUsbSection(const nlohmann::json& machine, MachineConfig& config);

}  // namespace platform::sim
