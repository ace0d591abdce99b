// Loading a simulated machine from its JSON file (schema: docs/simulated-machine.md).
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::sim {

class SimMachine;

struct MachineLoad {
    std::shared_ptr<SimMachine> machine;  // null when the file could not be loaded
    std::string error;  // names the file and the field, e.g. "machine.json: disks[1].sectors: ..."
};

MachineLoad LoadMachine(const std::string& path);

// The same from a JSON text; `sourcePath` names it in messages and is the base of relative
// image paths.
MachineLoad LoadMachineFromText(const std::string& text, const std::string& sourcePath);

// The machine as the platform layer's backend.
std::shared_ptr<Backend> AsBackend(const std::shared_ptr<SimMachine>& machine);

}  // namespace platform::sim
