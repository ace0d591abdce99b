// SCSI command blocks of any content through the simulated disk's translation and its drive,
// with data, sense areas and injected faults of any size.
//
// Input: flags (1 the path tunnels ATA, 2 fixed-format sense, 4 no sense area), direction
// (0 none, 1 in, 2 out), CDB length, sense capacity, length u32, the 16 CDB bytes, fault type
// (0 none, 1 + the type), fault status, fault error register, fault bytes u32, fault sense
// length, its sense bytes, then the data-out bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sat_translator.h"
#include "platform/sim/sim_drive.h"
#include "platform/sim/sim_faults.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace platform;
using namespace platform::sim;

namespace {

constexpr std::uint32_t kMaxLength = 128 * 1024;
constexpr std::uint64_t kSectors = 4096;

DriveConfig Drive() {
    DriveConfig drive = DefaultDrive(DriveKind::KorvaneSsd);
    drive.sectors = kSectors;
    return drive;
}

// One small image for every run: its contents never decide how a command is judged.
DiskImage& Image() {
    static DiskImage* image = [] {
        auto* made = new DiskImage;
        std::string error;
        if (!made->Open("", kSectors * kSectorSize, error)) fuzzbytes::Broken(error.c_str());
        return made;
    }();
    return *image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const std::uint8_t flags = input.U8();
    const std::uint8_t direction = input.U8() % 3;
    ScsiRequest request;
    request.controlCode = IOCTL_SCSI_PASS_THROUGH;
    request.cdbLength = static_cast<std::uint8_t>(input.U8() % (sizeof request.cdb + 1));
    request.senseCapacity = input.U8();
    request.length = input.U32() % (kMaxLength + 1);
    input.Bytes(request.cdb, sizeof request.cdb);
    request.direction = direction == 0   ? DataDirection::None
                        : direction == 1 ? DataDirection::In
                                         : DataDirection::Out;
    // A data phase has a length and a buffer, as the driver half hands it on.
    if (request.direction == DataDirection::None || request.length == 0) {
        request.direction = DataDirection::None;
        request.length = 0;
    }
    if ((flags & 4) != 0) request.senseCapacity = 0;

    FaultSet faults;
    const std::uint8_t faultType = input.U8() % 9;
    FaultSpec fault = MakeFault(static_cast<FaultType>(faultType == 0 ? 0 : faultType - 1));
    fault.status = input.U8();
    fault.ataErrorRegister = input.U8();
    fault.bytes = input.U32();
    fault.sense = input.Take(input.U8());
    if (faultType != 0) faults.Add(fault);

    const std::vector<std::uint8_t> rest = input.Rest();
    if (rest.size() > kMaxLength) return -1;

    // Data and sense each in memory of exactly their size.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[request.length]);
    std::memset(buffer.get(), 0, request.length);
    if (request.direction == DataDirection::Out && !rest.empty())
        std::memcpy(buffer.get(), rest.data(), std::min<std::size_t>(rest.size(), request.length));
    request.data = request.length > 0 ? buffer.get() : nullptr;
    std::unique_ptr<std::uint8_t[]> sense(new std::uint8_t[request.senseCapacity]);
    request.sense = request.senseCapacity > 0 ? sense.get() : nullptr;

    SimDrive drive(Drive(), Image());
    SatTranslator translator(drive, faults,
                             (flags & 2) != 0 ? SenseFormat::Fixed : SenseFormat::Descriptor);
    ScsiResult result;
    translator.Execute(request, result, (flags & 1) != 0);
    if (result.senseLength > request.senseCapacity) fuzzbytes::Broken("sense beyond its area");
    if (result.transferred > request.length) fuzzbytes::Broken("data beyond the length");

    // The "return response information" protocol hands back the last command's registers.
    request.cdb[1] = static_cast<std::uint8_t>(15 << 1);
    translator.Execute(request, result, (flags & 1) != 0);
    if (result.senseLength > request.senseCapacity) fuzzbytes::Broken("sense beyond its area");
    return 0;
}
