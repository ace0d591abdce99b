// Replies of the brand's vendor queries: the hardware-model page with its key/value cells, the
// three state replies and the firmware version text, from a drive that answers anything.
//
// Input: which query (0 hardware model, 1 hardware info by path, 2 temperature, 3 link speed,
// 4 reserved space, 5 firmware version by path), the reply page length u16, its bytes, then the
// scripted drive (scripted_drive.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/scripted_drive.h"

namespace {

constexpr std::size_t kMaxPage = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const std::uint8_t query = input.U8() % 6;
    const std::vector<std::uint8_t> page = input.Take(input.U16() % (kMaxPage + 1));

    // Every data-in phase of the exchange receives the page.
    fuzzdrive::Drive drive(input, [&](const platform::AtaRequest&) { return std::span(page); });
    DiskDevice& device = fuzzdrive::Device();
    ReplyLog reply;
    std::uint32_t value = 0;
    switch (query) {
        case 0: {
            const std::uint8_t model =
                device.GetHardwareModel(drive.Handle(), reply, drive.Route());
            if (model != 2 && model != 3 && model != kGetHardwareModelFailed)
                fuzzbytes::Broken("a hardware model outside its three results");
            const int code = device.hardwarePlatformCode;
            if ((model == 2 || model == 3) != (code == 22 || code == 23 || code == 31))
                fuzzbytes::Broken("a platform code that does not follow the model");
            break;
        }
        case 1: {
            _SSD_HARDWARE_INFO info;
            device.GetSsdHardwareInfo(fuzzdrive::kPath, reply, info, drive.Route());
            break;
        }
        case 2:
            device.ReadTemperture(drive.Handle(), reply, value, drive.Route());
            break;
        case 3:
            device.ReadSataSpeed(drive.Handle(), reply, value, drive.Route());
            break;
        case 4:
            device.GetAvailableReservedSpace(drive.Handle(), reply, value, drive.Route());
            break;
        default: {
            std::string version;
            device.ReadVuFirmwareVersion(fuzzdrive::kPath, reply, version, drive.Route());
            if (version.size() > 8) fuzzbytes::Broken("a version longer than its cell");
            break;
        }
    }
    return 0;
}
