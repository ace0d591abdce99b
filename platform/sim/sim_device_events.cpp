/*
 * Reloads the simulated machine when its file changes and tells a listener which devices came or
 * went. The owner waits on Descriptors and hands each ready one to Dispatch: a file change arms
 * the settle timer, and the timer's expiry calls ReloadMachine, or sets changeWaits_ while the
 * machine is held. Start has to run first, as it opens the timer and takes the text and devices
 * that later reloads are compared with.
 */
#include "platform/sim/sim_device_events.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/backend_state.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace platform::sim {

namespace {

constexpr long kSettleNanoseconds = 150'000'000;

std::string AbsolutePath(const std::string& path) {
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    return failure ? path : absolute.lexically_normal().string();
}

}  // namespace

MachineDevices DevicesOf(SimMachine& machine) {
    MachineDevices devices;
    for (const VolumeConfig& volume : machine.Config().volumes) {
        // One text holds the whole identity, so a changed field reads as one volume gone and one
        // arrived. Letter D on disk 1 with type 3 and folder /d gives "D: disk 1 type 3 folder
        // /d"; a volume without a disk shows -1.
        devices.volumes.push_back(std::string(1, volume.letter) + ": disk " +
                                  std::to_string(volume.disk ? *volume.disk : -1) + " type " +
                                  std::to_string(volume.driveType) + " folder " + volume.folder);
    }
    if (std::shared_ptr<const DeviceTreeSnapshot> tree = machine.DeviceTree()) {
        for (const DeviceNodeFacts& node : tree->nodes)
            devices.deviceNodes.push_back(node.instanceId);
    }
    std::sort(devices.deviceNodes.begin(), devices.deviceNodes.end());
    return devices;
}

SimDeviceEventSource::SimDeviceEventSource(const std::string& machineFile)
    : machineFile_(AbsolutePath(machineFile)), watch_(machineFile_) {}

SimDeviceEventSource::~SimDeviceEventSource() {
    if (settleFd_ >= 0) ::close(settleFd_);
}

bool SimDeviceEventSource::Start(Listener listener) {
    listener_ = std::move(listener);
    const MachineFileText file = ReadMachineFile(machineFile_);
    machineText_.reset();
    if (file.error.empty()) machineText_ = file.text;
    machineDevices_.reset();
    const std::shared_ptr<Backend> installed = detail::InstalledBackend();
    if (auto* active = dynamic_cast<SimMachine*>(installed.get())) {
        machineDevices_ = DevicesOf(*active);
    } else if (machineText_) {
        // This machine is loaded for comparison and is not installed.
        const MachineLoad load = LoadMachineFromText(*machineText_, machineFile_);
        if (load.machine) machineDevices_ = DevicesOf(*load.machine);
    }
    if (!watch_.Start()) return false;
    settleFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return settleFd_ >= 0;
}

std::vector<WatchedDescriptor> SimDeviceEventSource::Descriptors() const {
    std::vector<WatchedDescriptor> descriptors;
    if (watch_.Descriptor() >= 0) descriptors.push_back({watch_.Descriptor(), false});
    if (settleFd_ >= 0) descriptors.push_back({settleFd_, false});
    return descriptors;
}

void SimDeviceEventSource::Dispatch(int fd) {
    if (fd == watch_.Descriptor()) {
        if (watch_.TakeChanges()) Settle();
    } else if (fd == settleFd_) {
        std::uint64_t expirations = 0;
        // The read clears the expiry; on this non-blocking descriptor it fails when the timer was
        // armed again in the meantime, and the event is dropped.
        if (::read(settleFd_, &expirations, sizeof expirations) != sizeof expirations) return;
        if (held_)
            changeWaits_ = true;
        else
            ReloadMachine();
    }
}

void SimDeviceEventSource::HoldMachine(bool held) {
    held_ = held;
    // The change that waited settles again on the owner's loop, not inside the caller.
    if (!held_ && changeWaits_) {
        changeWaits_ = false;
        Settle();
    }
}

// Every change starts the wait again.
void SimDeviceEventSource::Settle() {
    // With it_interval zero the timer fires once, and setting it again restarts the countdown:
    // saves at 0 and 100 ms lead to one reload at 250 ms.
    itimerspec wait{};
    wait.it_value.tv_nsec = kSettleNanoseconds;
    ::timerfd_settime(settleFd_, 0, &wait, nullptr);
}

void SimDeviceEventSource::ReloadMachine() {
    const MachineFileText file = ReadMachineFile(machineFile_);
    if (file.missing) return;
    if (!file.error.empty()) {
        reloadFailure_ = file.error;
        return;
    }
    if (file.text == machineText_) return;
    // Kept before loading, so a text that fails to load is not tried again until it changes.
    machineText_ = file.text;

    const MachineLoad load = LoadMachineFromText(file.text, machineFile_);
    if (!load.machine) {
        reloadFailure_ = load.error;
        return;
    }
    reloadFailure_.clear();
    MachineDevices now = DevicesOf(*load.machine);
    // Without an earlier machine the lists start empty, so each device of the new one counts as
    // arrived.
    const MachineDevices before = machineDevices_.value_or(MachineDevices{});
    const IdentityChange volumes = CompareIdentities(before.volumes, now.volumes);
    const IdentityChange nodes = CompareIdentities(before.deviceNodes, now.deviceNodes);
    machineDevices_ = std::move(now);
    // Installed before the listener runs, so a handler that asks the platform meets the new
    // machine.
    InstallBackend(AsBackend(load.machine));

    if (!listener_) return;
    for (const DeviceEvent event : EventsInOrder(nodes, volumes)) listener_(event);
}

}  // namespace platform::sim
