// The media tests whose runs are not built yet: each answers "Execution Fail" without sending a
// command, so that a caller never takes a test that did not run for a pass.
#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/test_arguments.h"

std::uint8_t DiskDevice::RandomWrite(HANDLE, HANDLE, const MediaTestArgs&, std::int64_t,
                                     std::uint32_t) {
    return kExecutionFail;
}
