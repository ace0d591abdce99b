// The SCSI ATA PASS-THROUGH command blocks of SAT, as both backends meet them: the linux backend
// carries every ATA command in one, the simulated bridge reads them and answers with the ATA
// registers in a sense descriptor.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint8_t kAtaPassThrough16 = 0x85;
inline constexpr std::uint8_t kAtaPassThrough12 = 0xA1;

// The protocol field (byte 1, bits 1-4).
enum SatProtocol : std::uint8_t {
    kSatNonData = 3,
    kSatPioDataIn = 4,
    kSatPioDataOut = 5,
    kSatDma = 6,
    kSatUdmaIn = 10,
    kSatUdmaOut = 11,
    kSatFpdma = 12,
    kSatReturnResponse = 15,
};

// Byte 2.
inline constexpr std::uint8_t kSatCheckCondition = 0x20;  // CK_COND: the registers come back
inline constexpr std::uint8_t kSatToHost = 0x08;          // T_DIR
inline constexpr std::uint8_t kSatLengthInBlocks = 0x04;  // BYT_BLOK
inline constexpr std::uint8_t kSatLengthField = 0x03;     // T_LENGTH: where the length is
inline constexpr std::uint8_t kSatLengthInFeatures = 0x01;
inline constexpr std::uint8_t kSatLengthInCount = 0x02;

// The sense descriptor that returns the ATA registers, and its size.
inline constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
inline constexpr std::uint8_t kAtaStatusReturnSize = 14;

}  // namespace platform
