// IDENTIFY DEVICE replies of any length and content: the parse, the checksum line, and the
// product code read from the firmware text the reply carries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "disklib/discovery/product_code.h"
#include "disklib/drive/disk_device.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/scripted_drive.h"

namespace {

constexpr std::size_t kMaxReply = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxReply) return -1;
    DiskDevice& device = fuzzdrive::Device();

    // The reply sits in a buffer of exactly its own size, so a read past it is caught.
    std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[size]);
    if (size > 0) std::memcpy(reply.get(), data, size);

    std::uint8_t* const ownBuffer = device.dataInBuffer;
    const std::uint32_t ownLength = device.readLength;
    device.dataInBuffer = size > 0 ? reply.get() : nullptr;
    device.readLength = static_cast<std::uint32_t>(size);

    ReplyLog log;
    _IDENTIFY identify;
    device.IdentifyTable(log, &identify);
    device.IdentifyTable(log, nullptr);
    device.IdentifyChecksum(log, device.dataInBuffer, device.readLength);

    // The firmware text as parsed, and the raw reply as a text of any length.
    for (const std::string_view text :
         {std::string_view(identify.firmware),
          std::string_view(reinterpret_cast<const char*>(data), size)}) {
        int kind = -1;
        const int code = DecodeProductCode(text, kind);
        if (code < 0 || code > 255) fuzzbytes::Broken("a product code outside 0-255");
        if (kind < kProductCodeKindNone || kind > kProductCodeKindPrefix)
            fuzzbytes::Broken("a product code kind outside 0-3");
    }

    device.dataInBuffer = ownBuffer;
    device.readLength = ownLength;
    device.identifyBlock = nullptr;
    return 0;
}
