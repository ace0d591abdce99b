// An ATA command carried as a SCSI ATA PASS-THROUGH (16) command block through SG_IO, and the
// reading of what comes back. Pure: builds bytes and judges bytes, never touches a device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"
#include "platform/sat_pass_through.h"

namespace platform::linuxhost {

// SG_IO transfer directions (the kernel's values of dxfer_direction).
inline constexpr int kSgDxferNone = -1;
inline constexpr int kSgDxferToDevice = -2;
inline constexpr int kSgDxferFromDevice = -3;

// Timeout used when a request gives none.
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 60;

// ATA status register bits.
inline constexpr std::uint8_t kAtaStatusErr = 0x01;
inline constexpr std::uint8_t kAtaStatusDrq = 0x08;
inline constexpr std::uint8_t kAtaStatusDf = 0x20;
inline constexpr std::uint8_t kAtaStatusDrdy = 0x40;
inline constexpr std::uint8_t kAtaStatusBsy = 0x80;

// The command block and the header fields of one SG_IO call, buffers apart.
struct SgCommand {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdbLength = 0;
    int direction = kSgDxferNone;
    std::uint32_t length = 0;
    std::uint32_t timeoutMs = 0;
};

// What an SG_IO call returned, as the header gives it.
struct SgReply {
    std::uint8_t status = 0;  // SCSI status byte
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    int resid = 0;
    const std::uint8_t* sense = nullptr;
    std::size_t senseCapacity = 0;  // size of the sense buffer the kernel was given
    int senseWritten = 0;           // sb_len_wr, not trusted beyond senseCapacity
};

// 0 when the request can be sent; else the error of the call (a data phase without a length or
// a buffer).
std::uint32_t CheckAtaRequest(const AtaRequest& request);

// The ATA PASS-THROUGH (16) command for a request that CheckAtaRequest accepted: extend bit from
// lba48, DMA (FPDMA for the queued commands), PIO or non-data protocol, transfer length counted in
// 512-byte blocks in the count register (features for queued commands), CK_COND set so that the
// registers come back, timeout in milliseconds.
SgCommand BuildAtaPassThrough(const AtaRequest& request);

// Milliseconds for a timeout in seconds (0 meaning the 60-second default), capped at the
// largest value the header holds.
std::uint32_t TimeoutMilliseconds(std::uint32_t timeoutSeconds);

// Where the ATA registers stood in a sense buffer.
enum class RegisterLayout {
    None,         // no registers
    Descriptor,   // ATA Status Return descriptor (09h) of descriptor-format sense
    SatFixed,     // fixed-format sense as the translation standard lays it out
    LegacyFixed,  // fixed-format sense of older libata (kernel 6.1): registers 5 bytes too far on
};

struct ReturnedRegisters {
    std::uint8_t error = 0;
    std::uint8_t status = 0;
    std::uint8_t device = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0;
    bool extend = false;
    bool highBytesKnown = false;  // only the descriptor carries the 48-bit high-order bytes
};

struct SenseSummary {
    bool present = false;  // a fixed or descriptor sense with at least its sense key
    std::uint8_t responseCode = 0;
    std::uint8_t senseKey = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    RegisterLayout layout = RegisterLayout::None;
    ReturnedRegisters registers;
};

// How many sense bytes may be read: sb_len_wr clamped to the buffer, negative as 0.
std::size_t UsableSenseLength(int written, std::size_t capacity);

// Reads `length` bytes of sense data, never beyond them.
SenseSummary DecodeSense(const std::uint8_t* sense, std::size_t length);

// Judges a returned ATA PASS-THROUGH command. True: the command completed (possibly with ERR in
// the returned status) and `result` holds the registers and the bytes moved. False: the call
// failed and `error` holds its error number.
bool JudgeAtaReply(const AtaRequest& request, const SgReply& reply, AtaResult& result,
                   std::uint32_t& error);

// Bytes moved of a `length`-byte transfer with the kernel's residual count (clamped).
std::uint32_t TransferredBytes(std::uint32_t length, int resid);

}  // namespace platform::linuxhost
