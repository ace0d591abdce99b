// SECURITY ERASE UNIT on a simulated 1 GiB drive whose image holds scattered written sectors:
// the erase turns the image into one hole, so its cost must not grow with the drive's size (a
// byte-by-byte zeroing would take seconds per GiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace platform;

// Must equal the drive's "sectors" in Machine(): 2^21 = 2097152 sectors of 512 bytes. The fill
// loop and the byte count both rest on it.
constexpr std::uint64_t kSectors = 1ull << 21;  // 1 GiB
// A step of 16384 sectors is 8 MiB, so a fill writes 2^21 / 2^14 = 128 single sectors with holes
// between them.
constexpr std::uint64_t kWrittenEvery = 1ull << 14;

// The function-local static loads the machine once and later calls share it. A load failure prints
// the loader's error and ends the program.
std::shared_ptr<sim::SimMachine> Machine() {
    static std::shared_ptr<sim::SimMachine> machine = [] {
        sim::MachineLoad load = sim::LoadMachineFromText(
            R"({"disks":[{"drive":{"sectors":2097152,"security":{"eraseSeconds":0}}}]})",
            "secure_erase_bench.json");
        if (!load.machine) {
            std::fprintf(stderr, "%s\n", load.error.c_str());
            std::exit(1);
        }
        return load.machine;
    }();
    return machine;
}

// Sends one ATA command and returns true only if the call succeeds and the status register reads
// 0x50: ready and seek complete, with the error bit clear. A null out sends a command without
// data; lba matters only for command 0x35.
bool Run(Device& device, std::uint8_t command, std::vector<std::uint8_t>* out,
         std::uint64_t lba = 0) {
    AtaRequest request;
    request.controlCode = IOCTL_ATA_PASS_THROUGH_DIRECT;
    request.current[kCommand] = command;
    if (command == 0x35) {
        // The 48-bit address is split into bytes: sector 2080768 (0x1FC000), the last one filled,
        // gives low 0x00, mid 0xC0 and high 0x1F. Bits 24 to 31 go to the previous register;
        // higher bits are not sent, which suffices below 2^21.
        request.current[kLbaLow] = static_cast<std::uint8_t>(lba);
        request.current[kLbaMid] = static_cast<std::uint8_t>(lba >> 8);
        request.current[kLbaHigh] = static_cast<std::uint8_t>(lba >> 16);
        request.previous[kLbaLow] = static_cast<std::uint8_t>(lba >> 24);
        request.current[kDevice] = 0x40;
        // One sector, so the buffer passed with a write has to be 512 bytes.
        request.current[kCount] = 1;
        request.lba48 = true;
        request.dma = true;
    }
    if (out != nullptr) {
        request.direction = DataDirection::Out;
        request.length = static_cast<std::uint32_t>(out->size());
        request.data = out->data();
    }
    AtaResult result;
    std::uint32_t error = 0;
    return device.ExecuteAta(request, result, error) && result.current[kCommand] == 0x50;
}

void SecureEraseOf1GiB(benchmark::State& state) {
    std::uint32_t error = 0;
    std::unique_ptr<Device> device =
        Machine()->Open("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    std::vector<std::uint8_t> data(512, 0xA5);
    std::vector<std::uint8_t> password(512, 0);
    // The password starts at byte 2, after the control word. That word stays zero, which selects
    // the user password for 0xF1 and a normal erase for 0xF4.
    std::memcpy(password.data() + 2, "tulipane", 8);

    for (auto _ : state) {
        // The fill and the preparation stay outside the timing. They are repeated per iteration
        // because an erase leaves no written sectors and switches security off again.
        state.PauseTiming();
        for (std::uint64_t lba = 0; lba < kSectors; lba += kWrittenEvery)
            Run(*device, 0x35, &data, lba);
        // The order matters: a password must be set before an erase is possible, and ERASE PREPARE
        // (0xF3) must come directly before ERASE UNIT (0xF4).
        const bool ready = Run(*device, 0xF1, &password) && Run(*device, 0xF3, nullptr);
        state.ResumeTiming();
        if (!ready || !Run(*device, 0xF4, &password)) state.SkipWithError("erase refused");
    }
    // Counts the drive's full capacity per iteration, not the 128 sectors written, so the rate
    // reads as capacity erased per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSectors * 512));
}
BENCHMARK(SecureEraseOf1GiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
