// The smartctl reader of the lab probe, on smartctl output saved from a lab run.
#include "tests/disklab/smartctl_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Copies the file byte for byte: stream buffer iterators skip no whitespace, so the column layout
// reaches the parser as smartctl printed it. A file that cannot be opened gives an empty string,
// which then fails the expectations of the test that asked for it.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TARVOLIN_LAB_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SmartctlReport, AttributeTableGivesEveryRowWithItsRawNumber) {
    const auto rows = disklab::ParseSmartctlAttributes(Fixture("smartctl-A-raw48.txt"));
    // Stops the test on a short table, because the lines below index up to rows[6].
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].name, "Raw_Read_Error_Rate");
    EXPECT_EQ(rows[0].value, 100);
    EXPECT_EQ(rows[0].threshold, 6);
    EXPECT_EQ(rows[3].id, 5);
    EXPECT_EQ(rows[3].threshold, 36);
    // 190 printed as raw48: the six raw bytes 1F 00 1F 1F 00 00 as one number.
    EXPECT_EQ(rows[6].id, 190);
    EXPECT_EQ(rows[6].value, 69);
    EXPECT_EQ(rows[6].worst, 69);
    EXPECT_EQ(rows[6].threshold, 50);
    // The first raw byte is the lowest: 0x1F + (0x1F << 16) + (0x1F << 24) = 0x1F1F001F, with the
    // zero bytes adding nothing.
    EXPECT_EQ(rows[6].raw, 0x1F1F001Full);
}

TEST(SmartctlReport, TableEndsAtTheFirstLineThatIsNoRow) {
    const std::string text =
        "ID# ATTRIBUTE_NAME          FLAGS    VALUE WORST THRESH FAIL RAW_VALUE\n"
        "  9 Power_On_Hours          PO----   100   100   000    -    1\n"
        "                            ||||||_ K auto-keep\n"
        " 12 Power_Cycle_Count       PO----   100   100   000    -    0\n";
    const auto rows = disklab::ParseSmartctlAttributes(text);
    // The line for attribute 12 is well formed, so a count of 1 shows that the parser stops at the
    // flag legend; skipping it and reading on would give 2.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 9);
    EXPECT_EQ(rows[0].raw, 1u);
}

TEST(SmartctlReport, TextWithoutTableGivesNoRows) {
    EXPECT_TRUE(disklab::ParseSmartctlAttributes("Read Device Identity failed\n").empty());
}

TEST(SmartctlReport, InformationSectionGivesTheIdentifyFields) {
    const auto identity = disklab::ParseSmartctlInformation(Fixture("smartctl-i.txt"));
    EXPECT_EQ(identity.model, "KORVANE SSD 64GB");
    EXPECT_EQ(identity.serial, "K64LAB0001");
    EXPECT_EQ(identity.firmware, "W1X00100");
    EXPECT_EQ(identity.wwn, "5002538a1b2c3d4e");
    EXPECT_EQ(identity.capacityBytes, 67108864u);
}

}  // namespace
