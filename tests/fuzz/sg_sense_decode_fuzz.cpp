// The linux backend's reading of an SG_IO reply: the sense data decoded into ATA registers, and
// the judgement of the whole reply (status bytes, residual count, sense) for a request.
//
// Input: direction (0 none, 1 in, 2 out), flags (1 DMA, 2 48-bit), length u32, registers 8 + 8,
// SCSI status, host status u16, driver status u16, resid i32, sb_len_wr i32, then the sense bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/sg_ata_command.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace platform;
using namespace platform::linuxhost;

namespace {

constexpr std::size_t kMaxSense = 260;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);

    AtaRequest request;
    const std::uint8_t direction = input.U8() % 3;
    request.direction = direction == 0   ? DataDirection::None
                        : direction == 1 ? DataDirection::In
                                         : DataDirection::Out;
    const std::uint8_t flags = input.U8();
    request.dma = (flags & 1) != 0;
    request.lba48 = (flags & 2) != 0;
    request.length = input.U32();
    input.Bytes(request.current, sizeof request.current);
    input.Bytes(request.previous, sizeof request.previous);

    SgReply reply;
    reply.status = input.U8();
    reply.hostStatus = input.U16();
    reply.driverStatus = input.U16();
    reply.resid = static_cast<int>(input.U32());
    reply.senseWritten = static_cast<int>(input.U32());

    // The kernel's sense buffer holds what the drive sent and nothing more.
    const std::vector<std::uint8_t> rest = input.Rest();
    if (rest.size() > kMaxSense) return -1;
    std::unique_ptr<std::uint8_t[]> sense(new std::uint8_t[rest.size()]);
    std::copy(rest.begin(), rest.end(), sense.get());
    reply.sense = rest.empty() ? nullptr : sense.get();
    reply.senseCapacity = rest.size();

    DecodeSense(reply.sense, reply.senseCapacity);
    const std::size_t usable = UsableSenseLength(reply.senseWritten, reply.senseCapacity);
    if (usable > reply.senseCapacity) fuzzbytes::Broken("usable sense beyond the buffer");

    // Only a request the backend would send gets judged; its data is never touched here.
    std::uint8_t byte = 0;
    request.data = request.direction == DataDirection::None ? nullptr : &byte;
    if (CheckAtaRequest(request) != 0) return 0;
    BuildAtaPassThrough(request);
    AtaResult result;
    std::uint32_t error = 0;
    if (JudgeAtaReply(request, reply, result, error)) {
        if (result.transferred > request.length) fuzzbytes::Broken("more bytes than asked for");
    } else if (error == 0) {
        fuzzbytes::Broken("a failed reply without an error number");
    }
    if (TransferredBytes(request.length, reply.resid) > request.length)
        fuzzbytes::Broken("transferred more than the length");
    return 0;
}
