// Sense buffers of any length and content through every formatter of the reply log's sense lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "disklib/drive/scsi_sense_lines.h"

namespace {

// A sense area never exceeds the 252 bytes its additional length can describe; some room above.
constexpr std::size_t kMaxSense = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxSense) return -1;
    // Exactly the bytes the drive returned, so that a read past them is caught.
    std::unique_ptr<std::uint8_t[]> sense(new std::uint8_t[size]);
    if (size > 0) std::memcpy(sense.get(), data, size);
    const std::uint8_t* bytes = size > 0 ? sense.get() : nullptr;
    const int length = static_cast<int>(size);

    LineList lines;
    AppendSenseLines(nullptr, bytes, length, false, lines);
    AppendSenseLines("Sense:", bytes, length, true, lines);
    AppendSenseDescriptorLines(bytes, length, lines);
    AppendHexLines(bytes, length, lines);
    // A referral descriptor: its type and length bytes, then `length - 2` additional bytes.
    if (length >= 2) AppendReferralLines(bytes, length - 2, lines);
    if (length >= 1) AppendScsiStatusLine(bytes[0], lines);
    return 0;
}
