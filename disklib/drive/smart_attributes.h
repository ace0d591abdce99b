// SMART attributes as the toolbox shows them: one row per attribute of the drive's SMART data,
// with its name, its raw value scaled by id, its threshold and a below-threshold mark, and the
// fixed-width listing those rows leave in the reply log.
//
// Numbers are always written with "." as the decimal separator, whatever the user's locale:
// the texts describe drive data, not the user's numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A value of a row both as a number and as the text the row shows.
struct SmartNumberText {
    std::int64_t number = 0;
    std::string text;
};

// One attribute row.
struct _SMART_ATTRIBUTE_DATA {
    int status = 1;           // 1 normal; 2 when the current value is below the threshold
    std::string id;           // two upper-case hexadecimal digits
    std::string name;         // padded with blanks to 63 characters; empty for an unknown id
    std::string flags;        // flags word in decimal
    SmartNumberText current;  // text left-aligned, padded to 10 characters
    SmartNumberText worst;
    SmartNumberText raw;        // scaled by id; text padded to 12 characters, never cut
    SmartNumberText threshold;  // text " " and the threshold; 0 and empty when none was read
    std::string reserved;       // entry byte 11 in decimal
    std::string stateText;      // id 0xE9 only: what its raw value says about garbage collection
};

// One row of a name table.
struct _SMART_ATTRIBUTE_NAME {
    std::int32_t id;
    char name[64];
};

// Width the name of a row is padded to.
inline constexpr std::size_t kSmartNameWidth = 63;

// Layout of the data and thresholds pages: 30 entries of 12 bytes from byte 2.
inline constexpr int kSmartEntryCount = 30;
inline constexpr int kSmartEntryBytes = 12;
inline constexpr int kSmartFirstEntryOffset = 2;

// Features of the SMART command (0xB0) that the drive layer sends.
inline constexpr std::uint8_t kSmartReadDataFeature = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholdsFeature = 0xD1;
inline constexpr std::uint8_t kSmartEnableOperationsFeature = 0xD8;

// The name table of a drive family, chosen by product code; every code without a table of its
// own (13, the one the system passes, included) gets the default table.
std::span<const _SMART_ATTRIBUTE_NAME> SmartNameTable(int productCode);
// The product code the program reads every brand drive's SMART data with.
inline constexpr int kSmartProductCode = 13;
// The name of the first row with this id, padded to 63 characters; empty when there is none.
std::string SmartAttributeName(int productCode, int id);

// The raw value of an attribute after the scaling of its id, in the unit its text shows
// (megabytes for the size attributes); bits above the 48 of a raw value are ignored.
// `platformCode` 22 and `capacityClass` (in GB) only change id 0xF1; product code 8 keeps 0xF1
// unscaled by capacity.
std::int64_t ScaleSmartRaw(int id, std::uint64_t raw, int productCode, int capacityClass,
                           int platformCode);
// "<n> MB" below 1024 MB, else gigabytes or terabytes with two decimals ("1.00 GB"), a half
// hundredth rounded up.
std::string SmartSizeText(std::int64_t megabytes);
// The garbage-collection state that raw values 253, 254 and 255 of id 0xE9 stand for.
std::string SmartWearStateText(std::int64_t raw);

// The row of one 12-byte attribute entry, status 1 and no threshold.
_SMART_ATTRIBUTE_DATA ParseSmartEntry(const std::uint8_t* entry, int productCode, int capacityClass,
                                      int platformCode);
// Appends one row per entry of a SMART data page up to the first id 0 (at most 30). A page
// shorter than 512 bytes gives no rows.
void ParseSmartData(std::span<const std::uint8_t> page, int productCode, int capacityClass,
                    int platformCode, std::vector<_SMART_ATTRIBUTE_DATA>& rows);
// Gives the row the threshold of the first of the 30 threshold entries with its id, and status
// 2 when its current value is below it. Returns whether an entry was found.
bool ApplySmartThreshold(std::span<const std::uint8_t> thresholdPage, _SMART_ATTRIBUTE_DATA& row);

// The listing lines.
std::string SmartRuleLine();    // 77 "="
std::string SmartHeaderLine();  // the column titles
std::string SmartListingLine(const _SMART_ATTRIBUTE_DATA& row);
