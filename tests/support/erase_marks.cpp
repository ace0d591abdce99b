/*
 * Marks and checks the first and last 4096 bytes of a simulated disk's image, reading and writing
 * the image directly rather than through drive commands.
 */
#include "tests/support/erase_marks.h"

#include <vector>

namespace testsupport {

namespace {
constexpr std::size_t kMarkBytes = 4096;
}

bool FillImageEnds(platform::sim::SimMachine& machine, int disk) {
    const std::vector<std::uint8_t> data(kMarkBytes, 0xC3);
    platform::sim::DiskImage& image = machine.Disk(disk)->Image();
    return image.Write(0, data.data(), data.size()) &&
           image.Write(image.Size() - data.size(), data.data(), data.size());
}

bool ImageEndsAreZero(platform::sim::SimMachine& machine, int disk) {
    // Filled with a non-zero value, so a buffer the read left alone cannot pass for erased data.
    std::vector<std::uint8_t> data(kMarkBytes, 0xEE);
    platform::sim::DiskImage& image = machine.Disk(disk)->Image();
    for (std::uint64_t offset : {std::uint64_t{0}, image.Size() - data.size()}) {
        if (!image.Read(offset, data.data(), data.size())) return false;
        for (std::uint8_t byte : data)
            if (byte != 0) return false;
    }
    return true;
}

std::uint16_t SecurityStatusWord(platform::sim::SimMachine& machine, int disk) {
    const auto block = machine.Disk(disk)->Drive().IdentifyBlock();
    // Word 128 lies at bytes 256 and 257, low byte first: 0x21 and 0x01 give 0x0121.
    return static_cast<std::uint16_t>(block[256] | block[257] << 8);
}

}  // namespace testsupport
