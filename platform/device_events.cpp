/*
 * Compares two looks at the machine's disks or volumes by identity text, and turns the two
 * comparisons into the list of events a listener gets.
 */
#include "platform/device_events.h"

#include <set>

namespace platform {

IdentityChange CompareIdentities(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after) {
    // As sets, order and duplicates do not count: {a, b} against {b, c, c} gives both added and
    // removed, {b, a} gives neither.
    const std::set<std::string> old(before.begin(), before.end());
    const std::set<std::string> now(after.begin(), after.end());
    IdentityChange change;
    for (const std::string& identity : now) change.added = change.added || !old.contains(identity);
    for (const std::string& identity : old)
        change.removed = change.removed || !now.contains(identity);
    return change;
}

std::vector<DeviceEvent> EventsInOrder(IdentityChange disks, IdentityChange volumes) {
    std::vector<DeviceEvent> events;
    if (volumes.removed) events.push_back(DeviceEvent::VolumeRemoved);
    if (disks.removed) events.push_back(DeviceEvent::DiskRemoved);
    if (disks.added) events.push_back(DeviceEvent::DiskArrived);
    if (volumes.added) events.push_back(DeviceEvent::VolumeArrived);
    return events;
}

}  // namespace platform
