// EEPROM images of any content: the parse of the world wide name, serial number and PCBA
// number, and the whole read (hardware-model query, then the image) from a drive that answers
// anything.
//
// Input: platform pick, the 512-byte image, then the hardware-model page length u16, its bytes,
// the READ BUFFER features and count, then the scripted drive (scripted_drive.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/korvane_wire.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/scripted_drive.h"

namespace {

constexpr std::size_t kImageBytes = 512;
constexpr std::size_t kMaxPage = 1024;
constexpr int kPlatforms[] = {22, 23, 31, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const int platformCode = kPlatforms[input.U8() % std::size(kPlatforms)];
    // The image in memory of exactly its size, so that a read past it is caught.
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[kImageBytes]);
    input.Bytes(image.get(), kImageBytes);
    const std::vector<std::uint8_t> page = input.Take(input.U16() % (kMaxPage + 1));
    const std::uint8_t feature = input.U8();
    const std::uint8_t count = input.U8();

    DiskDevice& device = fuzzdrive::Device();
    _M2S_EEPROM_TABLE table;
    device.ParseEepromTable(platformCode, image.get(), table);
    if (table.driveSerialNumber.size() > korvane::kEepromTextBytes ||
        table.pcbaNumber.size() > korvane::kEepromTextBytes)
        fuzzbytes::Broken("a text longer than its field");
    if (!table.worldWideName.empty() && table.worldWideName.size() != 16)
        fuzzbytes::Broken("a world wide name that is not 16 digits");

    // The hardware-model query gets the page, the two READ BUFFER commands the image.
    const std::span<const std::uint8_t> imageBytes(image.get(), kImageBytes);
    fuzzdrive::Drive drive(input, [&](const platform::AtaRequest& request) {
        if (request.current[platform::kCommand] == 0xE4) return imageBytes;
        return std::span<const std::uint8_t>(page);
    });
    ReplyLog reply;
    if (device.ReadEEPROM(drive.Handle(), reply, feature, count, nullptr, drive.Route()) ==
        kExecutionPass)
        device.ParseEepromTable(device.hardwarePlatformCode, device.dataInBuffer, table);
    return 0;
}
