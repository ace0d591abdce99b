// Which machine a program works on: chosen once, at the program's entry, and handed to what must
// know it (the backend, the device events, the rights the program needs).
#pragma once

#include <memory>
#include <string>

namespace platform {

class Backend;
class DeviceEventSource;

struct MachineChoice {
    // The simulated machine's file; empty for the real machine.
    std::string simulatedMachineFile;

    bool IsSimulated() const { return !simulatedMachineFile.empty(); }
};

// TARVOLIN_MACHINE=<file.json> chooses that simulated machine; without the variable, or with it
// empty, the real machine. The one place that reads the variable.
MachineChoice ChooseMachine();

// The chosen machine's backend, for InstallBackend. A simulated machine that cannot be loaded
// ends the program (exit code 2) with one line on standard error naming the file and the field:
// nothing sensible can run on a machine that does not exist.
std::shared_ptr<Backend> MakeBackend(const MachineChoice& machine);

// The chosen machine's disks and volumes that come and go (device_events.h).
std::unique_ptr<DeviceEventSource> MakeDeviceEventSource(const MachineChoice& machine);

}  // namespace platform
