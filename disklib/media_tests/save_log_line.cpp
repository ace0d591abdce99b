/*
 * Builds one log line in two steps that share the drive object: SetTransferFields stores the moved
 * length and the byte texts there, and SaveLogLine joins them. The first must therefore run for a
 * command before the second. The asked length, lengthText, is read here but not set.
 */
#include "disklib/media_tests/save_log_line.h"

#include <algorithm>
#include <cstdio>

#include "disklib/drive/disk_device.h"

namespace {

constexpr std::uint32_t kShownBytes = 8;

std::string ByteField(const std::uint8_t* bytes, std::uint32_t count) {
    std::string field;
    // Two hex digits, a space and the ending zero fill the four characters exactly.
    char text[4];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%.2X ", unsigned{bytes[i]});
        field += text;
    }
    return field;
}

}  // namespace

void SetTransferFields(DiskDevice& device, const std::uint8_t* data, std::uint32_t requested,
                       std::uint32_t transferred, std::uint32_t sectorBytes) {
    device.actualValue = transferred == 0 || sectorBytes == 0 ? 0 : transferred / sectorBytes;
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(device.actualValue));
    device.actualText = text;
    if (data == nullptr) {
        device.firstBytesText.clear();
        device.lastBytesText.clear();
        return;
    }
    const std::uint32_t end = transferred != 0 ? transferred : requested;
    device.firstBytesText =
        ByteField(data, std::min(kShownBytes, std::max(requested, transferred)));
    // With 512 bytes moved, start is 504 and bytes 504 to 511 are shown; with 5 moved, start is 0
    // and five are shown.
    const std::uint32_t start = end > kShownBytes ? end - kShownBytes : 0;
    device.lastBytesText = ByteField(data + start, end - start);
}

std::string SaveLogLine(const DiskDevice& device, const std::string& lbaText,
                        const std::string& stamp) {
    return lbaText + " , " + device.lengthText + " , " + device.actualText + " , " +
           device.firstBytesText + " , " + device.lastBytesText + " , " + stamp;
}
