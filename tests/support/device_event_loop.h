// A device-event source run as a program's event loop runs it: poll its descriptors, dispatch
// the ready ones, until the test has what it waits for or a generous limit (for a file watch on a
// loaded machine) runs out.
#pragma once

#include <functional>
#include <vector>

#include "platform/device_events.h"

namespace testsupport {

// What a source told its listener, in order.
struct HeardEvents {
    std::vector<platform::DeviceEvent> events;

    platform::DeviceEventSource::Listener Listener() {
        return [this](platform::DeviceEvent event) { events.push_back(event); };
    }
};

// True once `done` holds; false when the limit ran out first.
bool DispatchUntil(platform::DeviceEventSource& source, const std::function<bool()>& done,
                   int limitMilliseconds = 10000);

}  // namespace testsupport
