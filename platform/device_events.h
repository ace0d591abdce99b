// Disks and volumes that come and go, as the platform layer tells them to a program. A source
// does not run by itself: its owner's event loop watches the descriptors the source names and
// calls Dispatch when one is ready, so that events reach the owner on its own thread, between its
// other work. Each backend has its own source (linux: the kernel's device events and the mount
// table; sim: changes of the machine file); a test drives a fake one through its listener.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class DeviceEvent {
    DiskArrived,  // a disk, new media in it or the USB device it sits in was added
    DiskRemoved,
    VolumeArrived,  // a volume was mounted
    VolumeRemoved,  // a volume was unmounted
};

// A descriptor the owner's loop watches: ready to read, or (the mount table) marked urgent.
struct WatchedDescriptor {
    int fd = -1;
    bool urgent = false;
};

class DeviceEventSource {
  public:
    using Listener = std::function<void(DeviceEvent)>;

    virtual ~DeviceEventSource() = default;

    // Takes the machine as it is now as the starting point and starts watching; what changes
    // afterwards goes to `listener`. False when nothing can be watched (the program then works
    // without device events).
    virtual bool Start(Listener listener) = 0;

    // What the owner's loop watches once the source has started; the list does not change.
    virtual std::vector<WatchedDescriptor> Descriptors() const = 0;
    // Reads what waits on `fd` and tells the listener what changed.
    virtual void Dispatch(int fd) = 0;

    // While held, a source whose changes replace the machine (a simulated machine's file
    // edited) keeps a change until it is released, so that a run ends on the machine it
    // started on and the owner takes the changed one after it. Sources that never replace the
    // machine hold nothing.
    virtual void HoldMachine(bool held) { (void)held; }
};

// ---- For the backends' sources: one look at the machine compared with the one before.

// Whether a list of identity texts (one a volume or a device) gained or lost entries.
struct IdentityChange {
    bool added = false;
    bool removed = false;
};
IdentityChange CompareIdentities(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);

// The events of one look, in the order a program needs them: volumes leave before their disk
// goes, a disk comes before its volumes.
std::vector<DeviceEvent> EventsInOrder(IdentityChange disks, IdentityChange volumes);

}  // namespace platform
