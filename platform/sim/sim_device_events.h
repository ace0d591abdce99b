// Device events of a simulated machine: changes of its file. A change settles for 150 ms (a file
// being saved is often written in several steps); then the file is loaded, installed as the
// platform's backend, and only then compared with the machine before. Entries of `volumes` that
// appear or go are volumes that arrive or go; device-tree nodes that appear or go (disks or
// controllers added, removed or changed in identity) are disks that arrive or go. A change of a
// drive's values alone installs the new machine without an event, as a drive's state changes
// without a device message. While the owner holds the machine (a run on it), a settled change
// waits and is loaded after the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/device_events.h"
#include "platform/file_watch.h"

namespace platform::sim {

class SimMachine;

// The volumes and device nodes of a machine, each as one identity text.
struct MachineDevices {
    std::vector<std::string> volumes;
    std::vector<std::string> deviceNodes;
};
MachineDevices DevicesOf(SimMachine& machine);

class SimDeviceEventSource final : public DeviceEventSource {
  public:
    explicit SimDeviceEventSource(const std::string& machineFile);
    ~SimDeviceEventSource() override;

    // The starting point is the machine in use, or the file's own when another backend is.
    bool Start(Listener listener) override;
    std::vector<WatchedDescriptor> Descriptors() const override;
    void Dispatch(int fd) override;
    // A change that settles while the machine is held is loaded once it is released.
    void HoldMachine(bool held) override;

    // What a settled change does: a missing file is a save in progress and an unchanged text a
    // touch of the folder, so only a changed text is loaded, read within the machine-file limits
    // (sim_entry.h). A file that cannot be read or loaded keeps the machine; the next change is
    // compared with the machine in use, not with that text.
    void ReloadMachine();
    // The reader's or loader's message for the last change that could not be read or loaded;
    // empty once one could.
    const std::string& ReloadFailure() const { return reloadFailure_; }

  private:
    void Settle();

    std::string machineFile_;  // absolute
    FileWatch watch_;
    int settleFd_ = -1;
    Listener listener_;
    std::optional<std::string> machineText_;
    std::optional<MachineDevices> machineDevices_;
    std::string reloadFailure_;
    bool held_ = false;
    bool changeWaits_ = false;  // a change settled while held
};

}  // namespace platform::sim
