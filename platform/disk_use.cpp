/*
 * Passes each disk-use query to the current backend, keeping no answer.
 */
#include "platform/disk_use.h"

#include "platform/backend_state.h"

namespace platform {

DiskUse QueryDiskUse(const std::string& devicePath) {
    return detail::CurrentBackend()->DiskInUse(devicePath);
}

}  // namespace platform
