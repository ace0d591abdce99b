#include "platform/machine_choice.h"

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/device_events.h"
#include "platform/linux/linux_device_events.h"
#include "platform/linux/linux_entry.h"
#include "platform/sim/sim_device_events.h"
#include "platform/sim/sim_entry.h"

namespace platform {

MachineChoice ChooseMachine() {
    const char* machineFile = std::getenv("TARVOLIN_MACHINE");
    return MachineChoice{machineFile == nullptr ? std::string() : std::string(machineFile)};
}

std::shared_ptr<Backend> MakeBackend(const MachineChoice& machine) {
    if (!machine.IsSimulated()) return linuxhost::MakeLinuxBackend();
    sim::MachineLoad load = sim::LoadMachine(machine.simulatedMachineFile);
    if (!load.machine) {
        std::fprintf(stderr, "Tarvolin: cannot load the simulated machine: %s\n",
                     load.error.c_str());
        std::exit(2);
    }
    return sim::AsBackend(load.machine);
}

std::unique_ptr<DeviceEventSource> MakeDeviceEventSource(const MachineChoice& machine) {
    if (!machine.IsSimulated()) return std::make_unique<linuxhost::LinuxDeviceEventSource>();
    return std::make_unique<sim::SimDeviceEventSource>(machine.simulatedMachineFile);
}

}  // namespace platform
