// The attribute name tables of the drive families. The system passes product code 13, which
// uses the default table. The other families' tables are our own choice of the default rows,
// names unchanged, so that a family never names an id differently from the default table.
#include <span>
#include <string>

#include "disklib/drive/smart_attributes.h"

namespace {

// Every family without a table of its own. Odd spellings are the drives' own names.
constexpr _SMART_ATTRIBUTE_NAME kDefaultTable[] = {
    {0x01, "Raw Read Error Rate"},
    {0x03, "Spin Up Time"},
    {0x04, "Start/Stop Count"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0A, "Spin Retry Count"},
    {0x0C, "Power Cycle Count"},
    {0xAD, "Average Program/Erase Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xAF, "Program Fail Count"},
    {0xB0, "Erase Fail Count"},
    {0xB1, "Wear Leveling Count"},
    {0xB2, "Used Reserved Block Count (Worst Case)"},
    {0xB3, "Used Reserved Block Count (Total)"},
    {0xB4, "UnUsed Reserved Block Count (Total)"},
    {0xB5, "Program Fail Count (Total)"},
    {0xB6, "Erase Fail Count (Total)"},
    {0xBB, "Uncorrectable Error Count"},
    {0xBC, "Aveage Erase Count"},
    {0xBD, "Maximum Erase Count"},
    {0xBE, "Airflow Temperature"},
    {0xC0, "Unsafe Shutdown Count"},
    {0xC1, "Load/Unload Cycle"},
    {0xC2, "HDA Temperature"},
    {0xC3, "ECC On the Fly Count"},
    {0xC4, "Re-allocated Event Count"},
    {0xC5, "Current Pending Sector Count"},
    {0xC6, "Off-line Scan Uncorrectable Sector Count"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE1, "Host Writes"},
    {0xE8, "Available Reserved Space"},
    {0xE9, "Media Wearout Indicator"},
    {0xEA, "Program Fail Count"},
    {0xEB, "Available Free Blocks Count"},
    {0xEC, "Bad Blocks Count"},
    {0xED, "Max EC Count"},
    {0xEE, "Average EC Count"},
    {0xEF, "Min EC Count"},
    {0xF1, "Total LBA written"},
    {0xF2, "Total LBA read"},
    {0xF3, "Average Wear Leveling Count"},
    {0xF4, "Max Erase Count"},
    {0xF5, "Min Erase Count"},
    {0xF6, "Average Erase Count"},
};

// Product code 4.
constexpr _SMART_ATTRIBUTE_NAME kFamily4[] = {
    {0x01, "Raw Read Error Rate"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0C, "Power Cycle Count"},
    {0xAD, "Average Program/Erase Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xB1, "Wear Leveling Count"},
    {0xB2, "Used Reserved Block Count (Worst Case)"},
    {0xB3, "Used Reserved Block Count (Total)"},
    {0xB4, "UnUsed Reserved Block Count (Total)"},
    {0xB5, "Program Fail Count (Total)"},
    {0xB6, "Erase Fail Count (Total)"},
    {0xBB, "Uncorrectable Error Count"},
    {0xC2, "HDA Temperature"},
    {0xC3, "ECC On the Fly Count"},
    {0xC4, "Re-allocated Event Count"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE8, "Available Reserved Space"},
};

// Product code 5.
constexpr _SMART_ATTRIBUTE_NAME kFamily5[] = {
    {0x01, "Raw Read Error Rate"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0C, "Power Cycle Count"},
    {0xAF, "Program Fail Count"},
    {0xB0, "Erase Fail Count"},
    {0xB1, "Wear Leveling Count"},
    {0xBB, "Uncorrectable Error Count"},
    {0xC2, "HDA Temperature"},
    {0xC3, "ECC On the Fly Count"},
    {0xC4, "Re-allocated Event Count"},
    {0xC5, "Current Pending Sector Count"},
    {0xC6, "Off-line Scan Uncorrectable Sector Count"},
    {0xC7, "Ultra CRC Error Count"},
};

// Product code 12.
constexpr _SMART_ATTRIBUTE_NAME kFamily12[] = {
    {0x01, "Raw Read Error Rate"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0C, "Power Cycle Count"},
    {0xAD, "Average Program/Erase Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xBB, "Uncorrectable Error Count"},
    {0xC2, "HDA Temperature"},
    {0xC4, "Re-allocated Event Count"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE1, "Host Writes"},
    {0xF1, "Total LBA written"},
};

// Product code 24.
constexpr _SMART_ATTRIBUTE_NAME kFamily24[] = {
    {0x01, "Raw Read Error Rate"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0C, "Power Cycle Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xAF, "Program Fail Count"},
    {0xB0, "Erase Fail Count"},
    {0xBB, "Uncorrectable Error Count"},
    {0xC2, "HDA Temperature"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE8, "Available Reserved Space"},
    {0xE9, "Media Wearout Indicator"},
    {0xF1, "Total LBA written"},
    {0xF2, "Total LBA read"},
    {0xF3, "Average Wear Leveling Count"},
};

// Product code 26.
constexpr _SMART_ATTRIBUTE_NAME kFamily26[] = {
    {0x01, "Raw Read Error Rate"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0C, "Power Cycle Count"},
    {0xAD, "Average Program/Erase Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xAF, "Program Fail Count"},
    {0xB0, "Erase Fail Count"},
    {0xB1, "Wear Leveling Count"},
    {0xBB, "Uncorrectable Error Count"},
    {0xC0, "Unsafe Shutdown Count"},
    {0xC2, "HDA Temperature"},
    {0xC3, "ECC On the Fly Count"},
    {0xC4, "Re-allocated Event Count"},
    {0xC5, "Current Pending Sector Count"},
    {0xC6, "Off-line Scan Uncorrectable Sector Count"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE8, "Available Reserved Space"},
    {0xE9, "Media Wearout Indicator"},
    {0xF1, "Total LBA written"},
    {0xF2, "Total LBA read"},
};

// Product code 241.
constexpr _SMART_ATTRIBUTE_NAME kFamily241[] = {
    {0x01, "Raw Read Error Rate"},
    {0x03, "Spin Up Time"},
    {0x04, "Start/Stop Count"},
    {0x05, "Re-allocated Sector Count"},
    {0x09, "Power-On Hours Count"},
    {0x0A, "Spin Retry Count"},
    {0x0C, "Power Cycle Count"},
    {0xAD, "Average Program/Erase Count"},
    {0xAE, "Unexpected Power Loss count"},
    {0xAF, "Program Fail Count"},
    {0xB0, "Erase Fail Count"},
    {0xB1, "Wear Leveling Count"},
    {0xB2, "Used Reserved Block Count (Worst Case)"},
    {0xB3, "Used Reserved Block Count (Total)"},
    {0xB4, "UnUsed Reserved Block Count (Total)"},
    {0xB5, "Program Fail Count (Total)"},
    {0xB6, "Erase Fail Count (Total)"},
    {0xBB, "Uncorrectable Error Count"},
    {0xBC, "Aveage Erase Count"},
    {0xBD, "Maximum Erase Count"},
    {0xBE, "Airflow Temperature"},
    {0xC0, "Unsafe Shutdown Count"},
    {0xC1, "Load/Unload Cycle"},
    {0xC2, "HDA Temperature"},
    {0xC3, "ECC On the Fly Count"},
    {0xC4, "Re-allocated Event Count"},
    {0xC5, "Current Pending Sector Count"},
    {0xC6, "Off-line Scan Uncorrectable Sector Count"},
    {0xC7, "Ultra CRC Error Count"},
    {0xE1, "Host Writes"},
    {0xE8, "Available Reserved Space"},
    {0xE9, "Media Wearout Indicator"},
    {0xEA, "Program Fail Count"},
    {0xEB, "Available Free Blocks Count"},
    {0xEC, "Bad Blocks Count"},
    {0xED, "Max EC Count"},
    {0xEE, "Average EC Count"},
    {0xEF, "Min EC Count"},
    {0xF1, "Total LBA written"},
    {0xF2, "Total LBA read"},
    {0xF3, "Average Wear Leveling Count"},
    {0xF4, "Max Erase Count"},
    {0xF5, "Min Erase Count"},
};

}  // namespace

// The span points straight into a constant array with static lifetime, so nothing is copied and
// the result stays valid for the whole run. Its length comes from the array type: adding a row to
// a table needs no change here, while a new family needs both a table and a case. The choice is
// final for the lookup, because an id absent from a family's table is not searched for in the
// default one.
std::span<const _SMART_ATTRIBUTE_NAME> SmartNameTable(int productCode) {
    switch (productCode) {
        // Has no row for 0xE1, 0xF1 or 0xF2. ScaleSmartRaw goes by id alone for these, so such an
        // entry still shows its size, only without a name.
        case 4:
            return kFamily4;
        // Names the pending and uncorrectable sector counts 0xC5 and 0xC6, which family 4 leaves
        // out, but not 0xAD or 0xAE, which family 4 has.
        case 5:
            return kFamily5;
        // The shortest table, with 12 rows. It names the written totals 0xE1 and 0xF1 but not the
        // read total 0xF2, which is listed with a blank name.
        case 12:
            return kFamily12;
        // Names 0xE9, the id whose raw value also gets a state text in ParseSmartEntry, and both
        // totals 0xF1 and 0xF2.
        case 24:
            return kFamily24;
        // Covers 0xF1 and 0xF2 as family 24 does, but leaves out 0xF3 and adds rows such as 0xAD,
        // 0xB1 and 0xC0.
        case 26:
            return kFamily26;
        // The default table without its last row, so the one difference is that 0xF6 has no name
        // here.
        case 241:
            return kFamily241;
        // Takes in negative codes and code 8 too, which matters to ScaleSmartRaw but has no names
        // of its own. The result is therefore never an empty table, and a product code cannot make
        // the lookup fail.
        default:
            return kDefaultTable;
    }
}

// Walks the chosen table from the top once per call, and ParseSmartEntry calls it for each entry.
// With at most 44 rows that costs little, and the rows need not be sorted. Were an id entered
// twice in a table, the upper row would win.
std::string SmartAttributeName(int productCode, int id) {
    for (const _SMART_ATTRIBUTE_NAME& row : SmartNameTable(productCode)) {
        if (row.id != id) continue;
        // Reads up to the terminator, which is there in every row: a literal too long for the 64
        // characters, terminator included, does not compile. A name thus has at most 63
        // characters.
        std::string name = row.name;
        // "Spin Up Time" has 12 characters and gets 51 blanks. SmartListingLine relies on this,
        // since it takes the first 40 characters and adds no padding of its own. The longest name,
        // that of 0xC6, has exactly 40 and is shown whole; a longer one would be cut in the
        // listing but kept in the row.
        if (name.size() < kSmartNameWidth) name.resize(kSmartNameWidth, ' ');
        return name;
    }
    // Empty rather than 63 blanks, so a caller can tell an unknown id from a known one.
    // ParseSmartEntry keeps the row all the same, and SmartListingLine puts blanks in the name
    // column.
    return {};
}
