// Progress of the media tests. A test calls these on its worker thread; with a synchronise call
// installed the update runs on the window thread, which owns the targets' readers.
#include "disklib/drive/disk_device.h"

namespace {

// Only the targets are written: no view is ever bound, and the window reads the targets.
template <typename Value>
void Publish(Value* target, const Value& value) {
    if (target != nullptr) *target = value;
}

void RunSynchronised(const std::function<void(const std::function<void()>&)>& syncCall,
                     const std::function<void()>& update) {
    try {
        if (syncCall) {
            syncCall(update);
        } else {
            update();
        }
    } catch (...) {
        // A failing display never stops a test.
    }
}

}  // namespace

void DiskDevice::UpdateLba() {
    RunSynchronised(syncCall, [this] { Publish(lbaTarget, lbaValue); });
}

void DiskDevice::UpdateProgress() {
    RunSynchronised(syncCall, [this] { Publish(percentTarget, percentValue); });
}

void DiskDevice::UpdateLoop() {
    RunSynchronised(syncCall, [this] { Publish(loopTarget, loopValue); });
}
