/*
 * Pins the contents of the result code table, where a result number is the subscript of its row.
 * The first tests check the table's shape: row count, stored index, code format and terminated
 * messages. The later ones compare sampled rows, named constants and the set of repeated codes
 * with literal values, so a row inserted, removed or moved shows up as a mismatch. The tests only
 * read the table and do not depend on each other's order.
 */
#include "disklib/drive/result_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

namespace {

// One expected row. The index is both the subscript to look up and the number printed by the trace
// when a comparison fails.
struct Row {
    int index;
    const char* message;
    const char* code;
};

TEST(ResultTable, HoldsTwoHundredSevenRowsEachIndexedByItsPosition) {
    ASSERT_EQ(kResultCodeCount, 207);
    // The tests below use a result number directly as subscript, so the stored index must equal
    // the position.
    for (int i = 0; i < kResultCodeCount; ++i) EXPECT_EQ(ResultCodeTable[i].index, i);
}

TEST(ResultTable, EveryCodeIsFourUpperCaseHexDigitsAndEveryMessageIsTerminated) {
    for (const _RESULT_CODE& row : ResultCodeTable) {
        SCOPED_TRACE(row.index);
        // A wrong length ends the test here, because the loop below reads four characters.
        // Lower-case a to f is rejected as well.
        ASSERT_EQ(std::strlen(row.code), 4u);
        for (int i = 0; i < 4; ++i) {
            const char c = row.code[i];
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                << row.code;
        }
        // The search is bounded by the array's size, so a message that fills its array without a
        // terminator is caught before strlen could run past it.
        ASSERT_NE(std::memchr(row.message, '\0', sizeof row.message), nullptr);
        EXPECT_GT(std::strlen(row.message), 0u);
    }
}

TEST(ResultTable, SampledRowsCarryTheirTextsAndCodesExactlyOddSpellingsIncluded) {
    const Row rows[] = {
        {0, "Execution Fail", "FF01"},
        {1, "Execution Pass", "0000"},
        {2, "User Cancel", "B000"},
        {10, "Open Device Failed", "F201"},
        {27, "Format Disk Wait Vloume Timeout", "F212"},
        {39, "IOCTL_ATA_PASS_THROUGH_DIRECT - DeviceIoControl Failed", "F502"},
        {43, "IOCTL_ATA_PASS_THROUGH_DIRECT - DeviceIoControl Timeout", "F506"},
        {70, "Save Buffer Data Open File Failed", "F201"},
        {119, "Exception Occur", "C0FF"},
        {151, "Unable To Save File", "E701"},
        {162, "ScsiPassThrough Command Failed", "F801"},
        {170, "IOCTL_SCSI_PASS_THROUGH_DIRECT - SCSI Status Error", "F907"},
        {171, "Patton Not Found!", "0E01"},
        {204, "SFCS Offline - Save Pass Code to File Fail", "C015"},
        {205, "EEPROM Manufactur Area Data Shift", "E00B"},
        {206, "Work Order Number Not Match", "D01C"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_STREQ(ResultCodeTable[row.index].message, row.message);
        EXPECT_STREQ(ResultCodeTable[row.index].code, row.code);
    }
}

TEST(ResultTable, OnlyTheKnownPairsOfRowsShareACode) {
    std::map<std::string, int> uses;
    // A code not met before starts at 0, so the count ends as the number of rows carrying it: F201
    // reaches 2 through rows 10 and 70.
    for (const _RESULT_CODE& row : ResultCodeTable) ++uses[row.code];
    std::map<std::string, int> shared;
    for (const auto& [code, count] : uses) {
        if (count > 1) shared[code] = count;
    }
    const std::map<std::string, int> expected = {
        {"F201", 2}, {"D009", 2}, {"F60A", 2}, {"F60B", 2}, {"F801", 2}};
    // Comparing whole maps fails on a new duplicate as well as on a lost one. The checks after it
    // fix which rows form the pairs.
    EXPECT_EQ(shared, expected);
    EXPECT_STREQ(ResultCodeTable[110].code, "D009");
    EXPECT_STREQ(ResultCodeTable[113].code, "D009");
    EXPECT_STREQ(ResultCodeTable[56].code, "F60A");
    EXPECT_STREQ(ResultCodeTable[181].code, "F60A");
    EXPECT_STREQ(ResultCodeTable[123].code, "F60B");
    EXPECT_STREQ(ResultCodeTable[182].code, "F60B");
    EXPECT_STREQ(ResultCodeTable[48].code, "F801");
    EXPECT_STREQ(ResultCodeTable[162].code, "F801");
}

TEST(ResultTable, NamedResultsPointAtTheRowsTheirNamesSay) {
    const std::pair<int, const char*> names[] = {
        {kExecutionFail, "Execution Fail"},
        {kExecutionPass, "Execution Pass"},
        {kUserCancel, "User Cancel"},
        {kOpenDeviceFailed, "Open Device Failed"},
        {kAllocateReadBufferFailed, "Allocate Read Buffer Failed"},
        {kAllocateWriteBufferFailed, "Allocate Write Buffer Failed"},
        {kIdeDataMissing, "IOCTL_IDE_PASS_THROUGH - Data Missing"},
        {kAtaDeviceIoControlTimeout, "IOCTL_ATA_PASS_THROUGH - DeviceIoControl Timeout"},
        {kMiniportAtaCommandFailed, "IOCTL_SCSI_MINIPORT - ATA Command Failed"},
        {kExceptionOccur, "Exception Occur"},
        {kNoPrimaryOrLogicalDrive, "No Primary Or Logical Drive"},
        {kScsiStatusError, "IOCTL_SCSI_PASS_THROUGH - SCSI Status Error"},
        {kScsiDirectDataMissing, "IOCTL_SCSI_PASS_THROUGH_DIRECT - Data Missing"},
        {kGetHardwareModelFailed, "Get Hardware Model and Version Failed"},
    };
    // A constant that is off by one lands on its neighbour's message and fails here.
    for (const auto& [index, message] : names) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(ResultCodeTable[index].message, message);
    }
}

}  // namespace
