// IDENTIFY DEVICE as a command: the reply data, registers, SCSI status and sense of a drive that
// answers anything, through every route, judged by the transports and parsed by the drive
// object.
//
// Input: 48-bit flag, the scripted drive (scripted_drive.h) whose data-in answers are the
// IDENTIFY replies.
#include <cstddef>
#include <cstdint>

#include "disklib/drive/disk_device.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/scripted_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const int force48 = input.U8() & 1;
    DiskDevice& device = fuzzdrive::Device();
    fuzzdrive::Drive drive(input);
    ReplyLog reply;
    _IDENTIFY identify;
    const std::uint8_t result =
        device.Identify(drive.Handle(), reply, &identify, force48, 0, drive.Route());
    if (result == kExecutionPass && identify.valid != 1)
        fuzzbytes::Broken("a passed identification without a valid record");
    return 0;
}
