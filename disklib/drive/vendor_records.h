// Records of the brand's vendor-unique queries: the shape of one vendor command, the
// hardware-model page as the drive object keeps it and as a caller receives it, and the fields
// of the drive's EEPROM image.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/korvane_wire.h"

// Command bytes 0 to 13 of a vendor command block; byte i lands in block byte i, the rest of
// the 512-byte block is zero.
using VuCommandBytes = std::array<std::uint8_t, korvane::kCommandBytes>;

// Direction of a vendor command's data phase. Any other value moves no data.
inline constexpr int kVuDataOut = 0;
inline constexpr int kVuDataIn = 1;
inline constexpr int kVuNoData = 2;

// One key/value pair of the hardware-model page as last read: the key cell's text, the value
// cell's text (emptied when the key does not match or the value does not convert) and its
// number (whole for pairs 2 to 6).
struct HardwareModelPair {
    std::string keyText;
    std::string valueText;
    double number = 0;
};

inline constexpr int kHardwareModelPairs = 6;

// The drive's hardware-model page, parsed, as DiskDevice::GetSsdHardwareInfo hands it out.
struct _SSD_HARDWARE_INFO {
    std::string hardwareModel;
    double hardwareVersion = 0;
    int platformCode = 0;  // 22, 23 or 31
    std::string agingKey;
    double agingValue = 0;
    std::string subtrackKey;
    int subtrackValue = 0;
    std::string blockNoKey;
    int blockNoValue = 0;
    std::string ecTableSizeKey;
    int ecTableSizeValue = 0;
    std::string vacTableSizeKey;
    int vacTableSizeValue = 0;
    std::string useBlockPairKey;
    int useBlockPairValue = 0;  // blockNoValue when the page gives none
};

// Fields of the drive's EEPROM image. The system fills and reads only worldWideName,
// driveSerialNumber and pcbaNumber; the other members keep the record's full shape.
struct _M2S_EEPROM_TABLE {
    std::uint8_t rawWorldWideName[8] = {};
    std::string worldWideName;      // 16 upper-case hexadecimal digits
    std::string driveSerialNumber;  // up to 32 characters
    std::string pcbaNumber;         // up to 32 characters
    std::string productName;
    std::string flashVendor;
    std::string manufactureDate;
    std::string testStation;
    std::string customerCode;
    std::uint32_t boardRevision = 0;
    std::uint8_t reserved[16] = {};
};
