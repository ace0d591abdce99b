// What travels on the wire between the drive layer and a Korvane drive's vendor-unique
// protocol: command codes, the command blocks the system sends, reply tags and the EEPROM
// access signature. Kept in one place so that the drive layer and the simulated drive can never
// disagree on a byte.
#pragma once

#include <cstdint>

namespace korvane {

// Vendor-unique ATA command: features select the phase.
inline constexpr std::uint8_t kVendorCommand = 0xFF;
inline constexpr std::uint8_t kVendorSendBlock = 0xFC;  // data out: the 512-byte command block
inline constexpr std::uint8_t kVendorDataPhase = 0xFD;  // the command's own data phase
inline constexpr std::uint32_t kCommandBlockBytes = 512;
inline constexpr int kCommandBytes = 14;  // bytes of the block the caller chooses

// Byte 0 (and 1) of the command blocks the system sends.
inline constexpr std::uint8_t kQueryHardwareModel = 0x21;
inline constexpr std::uint8_t kQueryState = 0x0D;
inline constexpr std::uint8_t kStateTemperature = 0x50;
inline constexpr std::uint8_t kStateLinkSpeed = 0x51;
inline constexpr std::uint8_t kStateReservedSpace = 0x53;
inline constexpr std::uint8_t kQueryVersion = 0x0A;
inline constexpr std::uint8_t kVersionFirmwareText = 0x07;
inline constexpr std::uint8_t kQuerySense = 0x1A;

// State replies start with this tag; the value is the little-endian uint32 at byte 16.
inline constexpr char kStateTag[4] = {'O', 'r', 'D', 'y'};
inline constexpr int kStateValueOffset = 16;

// Hardware-model page: 16-byte text cells; the first 300 bytes are kept.
inline constexpr int kHardwareModelPageBytes = 300;
inline constexpr int kHardwareModelCellBytes = 16;

// READ BUFFER (0xE4) with this signature in LBA low, mid and high reads the EEPROM image
// instead of the drive's data buffer ("KRV").
inline constexpr std::uint8_t kEepromSignature[3] = {0x4B, 0x52, 0x56};
inline constexpr std::uint8_t kEepromFirstFeatures = 0xFE;

// Fields of the 512-byte EEPROM image the system reads.
inline constexpr int kEepromWwnOffset = 184;     // 8 bytes
inline constexpr int kEepromSerialOffset = 192;  // text, up to 32 bytes
inline constexpr int kEepromPcbaOffset = 224;    // text, up to 32 bytes
inline constexpr int kEepromTextBytes = 32;

}  // namespace korvane
