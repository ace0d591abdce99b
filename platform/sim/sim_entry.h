// Loading a simulated machine from its JSON file (schema: docs/simulated-machine.md).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform::sim {

class SimMachine;

struct MachineLoad {
    std::shared_ptr<SimMachine> machine;  // null when the file could not be loaded
    std::string error;  // names the file and the field, e.g. "machine.json: disks[1].sectors: ..."
};

// A machine file is a regular file of at most this many bytes: anything else (a device, a FIFO,
// a file grown past the cap) is refused before it is read, or as soon as it proves too long.
inline constexpr std::size_t kMaxMachineFileBytes = 16 * 1024 * 1024;

struct MachineFileText {
    std::string text;
    std::string error;  // empty when the text was read; else names the file and the reason
    bool missing = false;
};

// The text of the machine file at `path`, within the limits above; never blocks on a FIFO.
MachineFileText ReadMachineFile(const std::string& path);

MachineLoad LoadMachine(const std::string& path);

// The same from a JSON text; `sourcePath` names it in messages and is the base of relative
// image paths.
MachineLoad LoadMachineFromText(const std::string& text, const std::string& sourcePath);

// The machine as the platform layer's backend.
std::shared_ptr<Backend> AsBackend(const std::shared_ptr<SimMachine>& machine);

}  // namespace platform::sim
