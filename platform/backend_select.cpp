// Chooses the backend on first use: a simulated machine when TARVOLIN_MACHINE names one,
// otherwise the real machine.
#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/linux/linux_entry.h"
#include "platform/sim/sim_entry.h"

namespace platform {

std::shared_ptr<Backend> MakeDefaultBackend() {
    const char* machineFile = std::getenv("TARVOLIN_MACHINE");
    if (machineFile == nullptr || *machineFile == '\0') return linuxhost::MakeLinuxBackend();
    sim::MachineLoad load = sim::LoadMachine(machineFile);
    if (!load.machine) {
        // Nothing sensible can run on a machine that does not exist: say why and stop.
        std::fprintf(stderr, "Tarvolin: cannot load the simulated machine: %s\n",
                     load.error.c_str());
        std::exit(2);
    }
    return sim::AsBackend(load.machine);
}

}  // namespace platform
