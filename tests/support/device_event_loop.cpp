/*
 * Drives a device-event source with poll on the calling thread, with one deadline on the steady
 * clock for the whole wait.
 */
#include "tests/support/device_event_loop.h"

#include <poll.h>

#include <chrono>

namespace testsupport {

bool DispatchUntil(platform::DeviceEventSource& source, const std::function<bool()>& done,
                   int limitMilliseconds) {
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a limit of 0.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Built anew each round, since a dispatch may change the source's descriptors.
        std::vector<pollfd> watched;
        for (const platform::WatchedDescriptor& descriptor : source.Descriptors())
            watched.push_back(
                {descriptor.fd, static_cast<short>(descriptor.urgent ? POLLPRI : POLLIN), 0});
        // A timeout or an interrupted poll goes back to the loop head, where the condition and
        // deadline decide.
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) <= 0) continue;
        for (const pollfd& ready : watched)
            if ((ready.revents & (POLLIN | POLLPRI)) != 0) source.Dispatch(ready.fd);
    }
    return true;
}

}  // namespace testsupport
