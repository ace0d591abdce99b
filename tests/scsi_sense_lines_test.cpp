/*
 * Feeds hand-built SCSI sense buffers to the functions that turn them into text and compares the
 * appended lines exactly, including spacing and line feeds. Small helpers call the decoder with a
 * fresh list, build a descriptor buffer around given descriptors, or cut leading lines off a
 * result. Parameterized suites run one test body over tables of cases, while single tests cover
 * dumps, nesting and lengths that disagree with the buffer. The checks go from the status byte and
 * the hex dump through fixed, unrecognised and descriptor sense to referrals. Many buffers end
 * early on purpose, to fix which lines still appear.
 */
#include "disklib/drive/scsi_sense_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every buffer is exactly as long as the bytes the case gives, so that the address sanitizer
// reports any read past the length.
LineList SenseLines(const Bytes& sense, bool raw = false, const char* leader = nullptr) {
    LineList lines;
    // The length passed is the vector's own size, so a length byte inside the sense data that
    // claims more than that has to be cut by the decoder. A null leader means that no leader line
    // is expected.
    AppendSenseLines(leader, sense.data(), static_cast<int>(sense.size()), raw, lines);
    return lines;
}

// Calls the descriptor decoder directly, so the result has neither the heading nor the additional
// sense line that SenseLines would put first. The buffer must still begin with the eight-byte
// sense header, because byte 7 gives the length of the descriptor area.
LineList DescriptorLines(const Bytes& sense) {
    LineList lines;
    AppendSenseDescriptorLines(sense.data(), static_cast<int>(sense.size()), lines);
    return lines;
}

LineList Tail(const LineList& lines, std::size_t from) {
    // Returns an empty list instead of forming an iterator past the end. A result that consists of
    // the heading alone therefore compares equal to an empty expectation when cut at 1.
    if (from >= lines.size()) return {};
    return LineList(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

// Fills a dump line with spaces to the 60 characters a hex line has. The text may be at most 60
// characters long, since the subtraction is unsigned and would wrap for a longer one.
std::string Padded(const std::string& text) {
    return text + std::string(60 - text.size(), ' ');
}

// The line expected when the additional sense code and its qualifier are both zero. A buffer that
// ends before the code, at byte 12 in fixed format, gives no such line at all.
const char* const kNoAdditionalSense = "Additional sense: No additional sense information";

// ---------------------------------------------------------------- status line

struct StatusCase {
    // The raw status byte as a device would return it, with bits 0 and 7 possibly set.
    std::uint8_t status;
    const char* name;
};

class ScsiStatusLine : public testing::TestWithParam<StatusCase> {};

// Only bits 1 to 6 select the name, which is a mask of 0x7e. So 0x03 and 0x82 both reduce to 0x02,
// Check Condition, and 0x01 reduces to 0x00, Good. 0x0c and 0x7e keep their value under the mask
// and match no known status.
TEST_P(ScsiStatusLine, NamesTheStatusIgnoringBitsZeroAndSeven) {
    // The list starts with a line of its own, so the comparison also shows that the function
    // appends and does not clear.
    LineList lines{"earlier line"};
    AppendScsiStatusLine(GetParam().status, lines);
    EXPECT_EQ(lines, (LineList{"earlier line", std::string("SCSI Status : ") + GetParam().name}));
}

INSTANTIATE_TEST_SUITE_P(
    StatusBytes, ScsiStatusLine,
    testing::Values(StatusCase{0x00, "Good"}, StatusCase{0x01, "Good"},
                    StatusCase{0x02, "Check Condition"}, StatusCase{0x03, "Check Condition"},
                    StatusCase{0x82, "Check Condition"}, StatusCase{0x04, "Condition Met"},
                    StatusCase{0x08, "Busy"}, StatusCase{0x10, "Intermediate (obsolete)"},
                    StatusCase{0x14, "Intermediate-Condition Met (obs)"},
                    StatusCase{0x18, "Reservation Conflict"},
                    StatusCase{0x22, "Command Terminated (obsolete)"},
                    StatusCase{0x28, "Task set Full"}, StatusCase{0x30, "ACA Active"},
                    StatusCase{0x40, "Task Aborted"}, StatusCase{0x0c, "Unknown status"},
                    StatusCase{0x7e, "Unknown status"}));

// ---------------------------------------------------------------- hex lines

TEST(HexLines, PlaceSixteenBytesAtTheirColumnsInASixtyCharacterLine) {
    // The bytes 1 to 16 are all different, so a byte printed in the wrong place cannot be mistaken
    // for its neighbour.
    Bytes bytes;
    for (int i = 1; i <= 16; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    LineList lines;
    AppendHexLines(bytes.data(), static_cast<int>(bytes.size()), lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "    01 02 03 04 05 06 07 08  09 0a 0b 0c 0d 0e 0f 10        ");
    // The line starts with four spaces, a byte takes three columns, and one extra space follows
    // the eighth. Byte i, counted from 0, is at 4 + 3i, plus 1 from i = 8 on: the eighth byte is
    // at 25, the ninth at 29 and the last at 50. It ends at column 52, and eight spaces fill the
    // line to 60.
    const int columns[] = {4, 7, 10, 13, 16, 19, 22, 25, 29, 32, 35, 38, 41, 44, 47, 50};
    for (int i = 0; i < 16; ++i) {
        // Two digits and the terminator fill the array exactly.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", i + 1);
        EXPECT_EQ(lines[0].substr(columns[i], 2), expected) << "byte " << i + 1;
    }
}

// Seventeen bytes make one full line and a second one with a single byte. The second is padded to
// the same 60 characters, so the width of a line does not depend on how many bytes it holds.
TEST(HexLines, WriteLowerCaseDigitsAndAShorterLastLinePaddedToSixty) {
    const Bytes bytes{0xab, 0xcd, 0xef, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50,
                      0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xff};
    LineList lines;
    AppendHexLines(bytes.data(), static_cast<int>(bytes.size()), lines);
    EXPECT_EQ(lines, (LineList{"    ab cd ef 00 10 20 30 40  50 60 70 80 90 a0 b0 c0        ",
                               Padded("    ff")}));
    EXPECT_EQ(lines[1].size(), 60u);
}

TEST(HexLines, GiveNoLineForAnEmptyOrNegativeLength) {
    const Bytes bytes{0x01};
    LineList lines;
    // The pointer is valid in both calls, so the length alone decides that nothing is written, and
    // a negative length counts as empty.
    AppendHexLines(bytes.data(), 0, lines);
    AppendHexLines(bytes.data(), -3, lines);
    EXPECT_TRUE(lines.empty());
}

// ---------------------------------------------------------------- basic sense lines

TEST(SenseLines, EmptyBufferGivesOnlyTheEmptyLineEvenWithLeaderAndRaw) {
    const Bytes empty;
    // The emptiness check comes before the leader and the raw dump, so neither is printed although
    // both are asked for.
    EXPECT_EQ(SenseLines(empty, true, "Leader"), (LineList{"sense buffer empty"}));
    LineList lines;
    // A null pointer is treated like an empty buffer even though the length says 18.
    AppendSenseLines("Leader", nullptr, 18, true, lines);
    EXPECT_EQ(lines, (LineList{"sense buffer empty"}));
}

TEST(SenseLines, OnlyAppendToTheCallersList) {
    LineList lines{"kept"};
    const Bytes sense{0x70, 0x00, 0x00};
    AppendSenseLines(nullptr, sense.data(), 3, false, lines);
    // Ends the test if nothing was appended. The exact wording is left to other tests; here only
    // the caller's first line matters.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept");
}

TEST(SenseLines, FixedNotReadyWithRawDumpGivesHeadingAdditionalSenseAndTwoHexLines) {
    // Byte 2 holds the sense key, 2 for Not Ready, and bytes 12 and 13 the additional sense code
    // and qualifier, 04 and 00. Byte 7 is 0x0a, ten bytes after the first eight, so the sense is
    // 18 bytes long and the dump takes one line of 16 bytes and one of 2.
    const Bytes sense{0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00,
                      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const LineList lines = SenseLines(sense, true);
    EXPECT_EQ(lines, (LineList{
                         "Fixed format, current;    Sense key: Not Ready",
                         "Additional sense: Logical unit not ready, cause not reportable",
                         "Raw sense data (in hex):",
                         "    70 00 02 00 00 00 00 0a  00 00 00 00 04 00 00 00        ",
                         "    00 00                                                   ",
                     }));
    EXPECT_EQ(lines[3].size(), 60u);
    EXPECT_EQ(lines[4].size(), 60u);
}

TEST(SenseLines, LeaderIsTheFirstLine) {
    // Three bytes are the least that fixed format accepts without a complaint about the length.
    // They end long before byte 12, so no additional sense line follows the heading.
    const Bytes sense{0x70, 0x00, 0x06};
    EXPECT_EQ(
        SenseLines(sense, false, "Sense of READ DMA"),
        (LineList{"Sense of READ DMA", "Fixed format, current;    Sense key: Unit Attention"}));
}

// Pairs a sense buffer with the first line it must produce. The buffers are only as long as the
// heading needs: three bytes in fixed format, two in descriptor format.
struct HeadingCase {
    Bytes sense;
    const char* heading;
};

class SenseHeading : public testing::TestWithParam<HeadingCase> {};

// The low seven bits of byte 0 choose the response text: 0x70 and 0x71 are fixed, 0x72 and 0x73
// descriptor format, and the odd ones are deferred. 0xf1 is 0x71 with the top bit set and reads
// the same. The key comes from byte 2 in fixed format but from byte 1 in descriptor format. Key 9
// has no name in this output and appears as its number.
TEST_P(SenseHeading, JoinsResponseTextAndSenseKeyName) {
    const LineList lines = SenseLines(GetParam().sense);
    // Ends the test on an empty list, because the next line reads its first element.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], GetParam().heading);
}

INSTANTIATE_TEST_SUITE_P(
    ResponseCodesAndKeys, SenseHeading,
    testing::Values(
        HeadingCase{{0x70, 0x00, 0x00}, "Fixed format, current;    Sense key: No Sense"},
        HeadingCase{{0xf1, 0x00, 0x01},
                    "Fixed format, <<<deferred>>>;    Sense key: Recovered Error"},
        HeadingCase{{0x72, 0x03}, "Descriptor format, current;    Sense key: Medium Error"},
        HeadingCase{{0x73, 0x04},
                    "Descriptor format, <<<deferred>>>;    Sense key: Hardware Error"},
        HeadingCase{{0x70, 0x00, 0x07}, "Fixed format, current;    Sense key: Data Protect"},
        HeadingCase{{0x70, 0x00, 0x08}, "Fixed format, current;    Sense key: Blank Check"},
        HeadingCase{{0x70, 0x00, 0x09}, "Fixed format, current;    Sense key: Key=9"},
        HeadingCase{{0x70, 0x00, 0x0a}, "Fixed format, current;    Sense key: Copy Aborted"},
        HeadingCase{{0x70, 0x00, 0x0b}, "Fixed format, current;    Sense key: Aborted Command"},
        HeadingCase{{0x70, 0x00, 0x0c}, "Fixed format, current;    Sense key: Equal"},
        HeadingCase{{0x70, 0x00, 0x0d}, "Fixed format, current;    Sense key: Volume Overflow"},
        HeadingCase{{0x70, 0x00, 0x0e}, "Fixed format, current;    Sense key: Miscompare"},
        HeadingCase{{0x70, 0x00, 0x0f}, "Fixed format, current;    Sense key: Completed"}));

// ---------------------------------------------------------------- fixed format

struct FixedCase {
    const char* what;
    // Byte 7 can shorten the buffer: the usable length is 8 plus that byte, if this is less than
    // the bytes given. With 0 it is 8, so the information field in bytes 3 to 6 remains but the
    // additional sense code at byte 12 is cut off. With 4 it is 12, still one byte short of that
    // code.
    Bytes sense;
    // The order is fixed too: additional sense, then information with the stream bits, then the
    // unit code, then the sense-key-specific line. An empty list means that the heading stands
    // alone.
    LineList afterHeading;  // every line after the heading line
};

// Three tables run through this suite: information and stream bits, sense-key-specific bytes, and
// short buffers. The last one fixes the lengths at which fields appear: 3 bytes for the stream
// bits, 7 for the information field, 13 for the additional sense code with its qualifier taken as
// zero, 14 for the real qualifier and 18 for the sense-key-specific bytes.
class FixedSense : public testing::TestWithParam<FixedCase> {};

TEST_P(FixedSense, GivesExactlyTheseLinesAfterTheHeading) {
    EXPECT_EQ(Tail(SenseLines(GetParam().sense), 1), GetParam().afterHeading) << GetParam().what;
}

// Bytes 3 to 6 hold the information field, high byte first: 00 00 01 00 is 256. Bit 7 of byte 0
// marks it valid; without that bit a non-zero value is still shown, with "Valid=0", and a zero
// value gives no line. In byte 2 the bits 0x80, 0x40 and 0x20 add FMK, EOM and ILI, so 0xe8 shows
// all three beside key 8. Byte 14 is the unit code, where 0x2a prints as 42.
INSTANTIATE_TEST_SUITE_P(
    InformationAndStreamBits, FixedSense,
    testing::Values(FixedCase{"valid information field alone keeps its trailing space",
                              {0xf0, 0x00, 0x05, 0x00, 0x00, 0x00, 0x12, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {"Additional sense: Invalid field in cdb", "  Info fld=0x12 [18] "}},
                    FixedCase{"non-zero field without the valid bit",
                              {0x70, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, "  Valid=0, Info fld=0x100 [256] "}},
                    FixedCase{"large field printed as unsigned",
                              {0xf0, 0x00, 0x03, 0xff, 0xff, 0xff, 0xfe, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, "  Info fld=0xfffffffe [4294967294] "}},
                    FixedCase{"no valid bit and zero field give no information line",
                              {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense}},
                    FixedCase{"filemark joins the information text",
                              {0xf0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x12, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, "  Info fld=0x12 [18]  FMK"}},
                    FixedCase{"all three stream bits in order",
                              {0xf0, 0x00, 0xe8, 0x00, 0x00, 0x00, 0x01, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, "  Info fld=0x1 [1]  FMK EOM ILI"}},
                    FixedCase{"end of medium and incorrect length without information",
                              {0x70, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, " EOM ILI"}},
                    FixedCase{"incorrect length alone",
                              {0x70, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, " ILI"}},
                    FixedCase{"field replaceable unit code",
                              {0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00},
                              {kNoAdditionalSense, "  Field replaceable unit code: 42"}}));

// Byte 15 holds the flags and bytes 16 and 17 a value, high byte first; without flag 0x80 there is
// no line. The sense key decides the meaning. Progress is value * 100 / 65536: 0x1234 is 4660 and
// gives 7.11, and 0xffff gives 99.99, so the figure is cut, not rounded to 100.00. For an illegal
// request 0x40 means the command block, and 0x08 says that the low three bits name a bit: 0x8d is
// data, bit 5. For copy aborted, 0x20 selects the segment descriptor.
INSTANTIATE_TEST_SUITE_P(
    SenseKeySpecific, FixedSense,
    testing::Values(
        FixedCase{"no sense: progress",
                  {0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x80, 0x00},
                  {kNoAdditionalSense, "  Progress indication: 50.00%"}},
        FixedCase{"not ready: progress with two decimals",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x12, 0x34},
                  {kNoAdditionalSense, "  Progress indication: 7.11%"}},
        FixedCase{"not ready: progress near the end",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0xff, 0xff},
                  {kNoAdditionalSense, "  Progress indication: 99.99%"}},
        FixedCase{"recovered error: retry count",
                  {0x70, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x01, 0x02},
                  {kNoAdditionalSense, "  Actual retry count: 0x0102"}},
        FixedCase{"medium error: retry count",
                  {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x00, 0x0f},
                  {kNoAdditionalSense, "  Actual retry count: 0x000f"}},
        FixedCase{"hardware error: retry count",
                  {0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0xa0, 0x0b},
                  {kNoAdditionalSense, "  Actual retry count: 0xa00b"}},
        FixedCase{"illegal request: error in the command block",
                  {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0xc0, 0x00, 0x02},
                  {kNoAdditionalSense, "  Sense Key Specific: Error in Command byte 2"}},
        FixedCase{"illegal request: error in data with bit pointer",
                  {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x8d, 0x00, 0x10},
                  {kNoAdditionalSense, "  Sense Key Specific: Error in Data byte 16 bit 5"}},
        FixedCase{"unit attention: queue overflow",
                  {0x70, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x81, 0x00, 0x00},
                  {kNoAdditionalSense, "  Unit attention condition queue: overflow flag is 1"}},
        FixedCase{"copy aborted: segment descriptor with bit pointer",
                  {0x70, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0xab, 0x01, 0x00},
                  {kNoAdditionalSense,
                   "  Segment pointer: Relative to start of segment descriptor, byte 256 bit 3"}},
        FixedCase{
            "copy aborted: parameter list",
            {0x70, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x80, 0x00, 0x04},
            {kNoAdditionalSense, "  Segment pointer: Relative to start of parameter list, byte 4"}},
        FixedCase{"aborted command: unexpected key",
                  {0x70, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x00, 0x00},
                  {kNoAdditionalSense, "  Sense_key: 0xb unexpected"}},
        FixedCase{"SKSV clear gives no line",
                  {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x40, 0x00, 0x02},
                  {kNoAdditionalSense}}));

// Buffers that end before the byte a field needs: the field is left out, never read.
INSTANTIATE_TEST_SUITE_P(
    ShortBuffers, FixedSense,
    testing::Values(
        FixedCase{"one byte", {0x70}, {" fixed descriptor length too short, len=1"}},
        FixedCase{"two bytes", {0xf0, 0x00}, {" fixed descriptor length too short, len=2"}},
        FixedCase{"three bytes with the valid bit: no information field to show",
                  {0xf0, 0x00, 0x25},
                  {" ILI"}},
        FixedCase{"six bytes with the valid bit", {0xf0, 0x00, 0x05, 0x00, 0x00, 0x12}, {}},
        FixedCase{"seven bytes hold the information field",
                  {0xf0, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07},
                  {"  Info fld=0x7 [7] "}},
        FixedCase{"thirteen bytes: qualifier taken as zero",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x04},
                  {"Additional sense: Logical unit not ready, cause not reportable"}},
        FixedCase{
            "fourteen bytes hold the qualifier but no unit code",
            {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04},
            {"Additional sense: Logical unit not ready, format in progress"}},
        FixedCase{"seventeen bytes: no sense-key-specific field",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x80, 0x80},
                  {kNoAdditionalSense}},
        FixedCase{"additional length zero cuts the buffer to eight bytes",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                   0x00, 0x2a, 0x80, 0x80, 0x00},
                  {}},
        FixedCase{"additional length four cuts before the additional sense code",
                  {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04,
                   0x00, 0x2a, 0x80, 0x80, 0x00},
                  {}}));

TEST(SenseLines, FixedDumpCoversOnlyTheAdditionalLengthTheDriveGave) {
    // Byte 7 is 2, so the sense ends after 8 + 2 = 10 bytes and the dump leaves out 11 22 33. Byte
    // 12 lies beyond that end, so there is no additional sense line either.
    const Bytes sense{0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x11, 0x22, 0x33};
    EXPECT_EQ(Tail(SenseLines(sense, true), 1),
              (LineList{"Raw sense data (in hex):", Padded("    70 00 02 00 00 00 00 02  00 00")}));
}

TEST(SenseLines, FixedAdditionalLengthBeyondTheBufferIsCutToTheBuffer) {
    // Byte 7 is 0xf4 and claims 8 + 244 = 252 bytes, while the buffer has 18. The fields up to
    // byte 17 are still decoded, here a progress of 0, and the dump shows 18 bytes with the
    // claimed length as it was received.
    const Bytes sense{0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xf4, 0x00,
                      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x80, 0x00, 0x00};
    EXPECT_EQ(SenseLines(sense, true),
              (LineList{"Fixed format, current;    Sense key: Not Ready",
                        "Additional sense: Logical unit not ready, cause not reportable",
                        "  Progress indication: 0.00%", "Raw sense data (in hex):",
                        "    70 00 02 00 00 00 00 f4  00 00 00 00 04 00 00 80        ",
                        Padded("    00 00")}));
}

TEST(SenseLines, ShortFixedBufferStillGetsItsDump) {
    // The complaint about the length does not end the output: the dump still follows. Byte 2 is
    // not there to be read, and the key is shown as No Sense.
    const Bytes sense{0x70};
    EXPECT_EQ(SenseLines(sense, true), (LineList{"Fixed format, current;    Sense key: No Sense",
                                                 " fixed descriptor length too short, len=1",
                                                 "Raw sense data (in hex):", Padded("    70")}));
}

// ---------------------------------------------------------------- unrecognised sense

TEST(SenseLines, UnrecognisedResponseCodeIsShownAsOldStyleSense) {
    // A response code outside 0x70 to 0x73 leads to the old layout, where byte 0 holds a valid
    // bit, an error class and an error code. Four bytes are the least this branch accepts, and the
    // address line is left out because the valid bit is clear.
    const Bytes sense{0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(
        SenseLines(sense, true),
        (LineList{"Probably uninitialized data.", "  Try to view as SCSI-1 non-extended sense:",
                  "  AdValid=0  Error class=0  Error code=0",
                  "Raw sense data (in hex):", Padded("    00 00 00 00")}));
}

TEST(SenseLines, UnrecognisedSenseWithAddressValidShowsTheTwentyOneBitLba) {
    // 0xe3 splits into valid bit 1, class 6 and code 3. The address takes the low five bits of
    // byte 1 and all of bytes 2 and 3: 0xf2 & 0x1f is 0x12, which gives 0x123456. The fifth byte
    // plays no part. The line feed at the end of the address line belongs to the expected text.
    const Bytes sense{0xe3, 0xf2, 0x34, 0x56, 0x99};
    EXPECT_EQ(
        SenseLines(sense),
        (LineList{"Probably uninitialized data.", "  Try to view as SCSI-1 non-extended sense:",
                  "  AdValid=1  Error class=6  Error code=3", "  lba=0x123456\n"}));
}

TEST(SenseLines, UnrecognisedSenseShorterThanFourBytesIsTooShortWithoutDump) {
    // Unlike the empty buffer, this one keeps the leader, because the length check for the old
    // layout comes after the leader is written. The raw dump is requested but not given.
    const Bytes sense{0x00, 0x01, 0x02};
    EXPECT_EQ(SenseLines(sense, true, "Leader"),
              (LineList{"Leader", "sense buffer too short (4 byte minimum)"}));
}

// ---------------------------------------------------------------- descriptor format

TEST(SenseLines, DescriptorAtaStatusReturnWithExtendClearShowsThreeLbaBytes) {
    // The descriptor starts at byte 8 with type 09 and length 0x0c. Counted from there, byte 3 is
    // the error, byte 5 the sector count, bytes 6 to 11 the address, and bytes 12 and 13 the
    // device and status. With the extend bit in byte 2 clear, only address bytes 11, 9 and 7 are
    // used, which gives 66 44 22; the other three are ignored.
    const Bytes sense{0x72, 0x01, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x0e, 0x09, 0x0c, 0x00,
                      0x04, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x40, 0x51};
    EXPECT_EQ(
        SenseLines(sense),
        (LineList{"Descriptor format, current;    Sense key: Recovered Error",
                  "Additional sense: ATA pass through information available",
                  "Descriptor type: ATA Status Return", "    extend=0  error=0x4  sector_count=0x1",
                  "    lba=0x664422", "    device=0x40  status=0x51"}));
}

TEST(SenseLines, DescriptorAtaStatusReturnWithExtendSetShowsSixLbaBytesAndHighCount) {
    // With extend set, address bytes 10, 8 and 6 come in front of 11, 9 and 7: 55 33 11, then 66
    // 44 22. The count also gains its high byte from byte 4, so 02 01 reads as 0x201. The dump
    // comes after the decoded descriptors and covers the whole sense, 8 + 14 = 22 bytes.
    const Bytes sense{0x72, 0x01, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x0e, 0x09, 0x0c, 0x01,
                      0x00, 0x02, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xe0, 0x50};
    EXPECT_EQ(Tail(SenseLines(sense, true), 2),
              (LineList{"Descriptor type: ATA Status Return",
                        "    extend=1  error=0x0  sector_count=0x201", "    lba=0x553311664422",
                        "    device=0xe0  status=0x50", "Raw sense data (in hex):",
                        "    72 01 00 1d 00 00 00 0e  09 0c 01 00 02 01 11 22        ",
                        Padded("    33 44 55 66 e0 50")}));
}

TEST(SenseLines, ForwardedSenseNestsTheDecodedInnerSenseWithoutItsDump) {
    // The descriptor has 0x10 = 16 bytes after its length byte: 0x81, the status 0x02 and an inner
    // fixed sense of 14 bytes. 0x81 is the FSDT bit with source 1. The inner sense is decoded by
    // the same rules between the two marker lines, its own byte 7 giving 8 + 6 = 14. The raw dump
    // appears once, at the end, and already contains the inner bytes.
    const Bytes sense{0x72, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x0c, 0x10, 0x81, 0x02, 0x70,
                      0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00};
    EXPECT_EQ(
        SenseLines(sense, true),
        (LineList{"Descriptor format, current;    Sense key: Aborted Command", kNoAdditionalSense,
                  "Descriptor type: Forwarded sense data", "    FSDT: set",
                  "    Sense data source: Extended Copy command source device",
                  "    Forwarded status: Check Condition", " vvvvvvvvvvvvvvvv",
                  "Fixed format, current;    Sense key: Medium Error",
                  "Additional sense: Unrecovered read error", " ^^^^^^^^^^^^^^^^",
                  "Raw sense data (in hex):",
                  "    72 0b 00 00 00 00 00 12  0c 10 81 02 70 00 03 00        ",
                  Padded("    00 00 00 06 00 00 00 00  11 00")}));
}

TEST(SenseLines, DescriptorSenseShorterThanItsHeaderGivesNoDescriptorLines) {
    // Bytes 1 to 3 are enough for the key, the additional sense code and the qualifier in this
    // format. Byte 7, the length of the descriptor area, is not there, so the output ends after
    // those two lines without a complaint.
    const Bytes sense{0x72, 0x02, 0x04, 0x00};
    EXPECT_EQ(SenseLines(sense),
              (LineList{"Descriptor format, current;    Sense key: Not Ready",
                        "Additional sense: Logical unit not ready, cause not reportable"}));
}

// ---------------------------------------------------------------- descriptors one by one

// Sense header 72 with sense key `key` and an additional length that covers `descriptors`.
Bytes DescriptorSense(std::uint8_t key, const Bytes& descriptors) {
    // Sized once, so that no spare capacity hides a read past the end from the sanitizer.
    Bytes sense(8 + descriptors.size(), 0x00);
    sense[0] = 0x72;
    sense[1] = key;
    // A single byte holds the length, so at most 255 bytes of descriptors can be described. The
    // decoder walks as far as this number says, which is why tests of a wrong length build their
    // buffer by hand.
    sense[7] = static_cast<std::uint8_t>(descriptors.size());
    std::copy(descriptors.begin(), descriptors.end(), sense.begin() + 8);
    return sense;
}

struct DescriptorCase {
    const char* what;
    // Goes into byte 1 of the header. It matters for descriptor type 02, whose bytes have a
    // different meaning for each sense key.
    std::uint8_t key;
    // One or more descriptors back to back: a type byte, the number of bytes that follow the
    // length byte, then those bytes. The next one starts at 2 plus that number.
    Bytes descriptors;
    LineList lines;
};

// Three tables share this suite: descriptor types, sense-key-specific contents and lengths that do
// not fit. In the last one a descriptor that claims more than is left is cut to the rest. An ATA
// status return claiming 0x0c bytes with four left is then too short to decode and is dumped. If
// only the type byte is left, the line "short descriptor" takes the place of the dump.
class Descriptors : public testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, GiveExactlyTheseLines) {
    EXPECT_EQ(DescriptorLines(DescriptorSense(GetParam().key, GetParam().descriptors)),
              GetParam().lines)
        << GetParam().what;
}

// A descriptor too short for its type is dumped from the byte after its length, some types adding
// a line that says so. Information without its valid bit, 0x80 in byte 2, is dumped as well
// although it is long enough. In the OSD case, 06 02 01 02, 07 01 03 and 08 00 are three
// descriptors, the last without data, so it gets a type line only. The progress type carries its
// own key and codes in bytes 2 to 4, and 0x8000 in bytes 6 and 7 is 50.00%.
INSTANTIATE_TEST_SUITE_P(
    Types, Descriptors,
    testing::Values(
        DescriptorCase{"information with valid bit",
                       0,
                       {0x00, 0x0a, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78},
                       {"Descriptor type: Information", "    0x0000000012345678"}},
        DescriptorCase{"information without valid bit is dumped",
                       0,
                       {0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78},
                       {"Descriptor type: Information", "    00 00 00 00 00 00 12 34 56 78 "}},
        DescriptorCase{"command specific",
                       0,
                       {0x01, 0x0a, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x00, 0x00, 0x01},
                       {"Descriptor type: Command specific", "    0xdeadbeef00000001"}},
        DescriptorCase{"command specific too short is dumped",
                       0,
                       {0x01, 0x02, 0xab, 0xcd},
                       {"Descriptor type: Command specific", "    ab cd "}},
        DescriptorCase{"field replaceable unit keeps its line feed",
                       0,
                       {0x03, 0x02, 0x00, 0x07},
                       {"Descriptor type: Field replaceable unit", "    code=0x7\n"}},
        DescriptorCase{"stream commands with all bits",
                       0,
                       {0x04, 0x02, 0x00, 0xe0},
                       {"Descriptor type: Stream commands",
                        "    FILEMARK    End Of Medium (EOM)    Incorrect Length Indicator (ILI)"}},
        DescriptorCase{"stream commands without bits adds no line",
                       0,
                       {0x04, 0x02, 0x00, 0x00},
                       {"Descriptor type: Stream commands"}},
        DescriptorCase{
            "block commands",
            0,
            {0x05, 0x02, 0x00, 0x20, 0x05, 0x02, 0x00, 0x00},
            {"Descriptor type: Block commands", "    Incorrect Length Indicator (ILI) set",
             "Descriptor type: Block commands", "    Incorrect Length Indicator (ILI) clear"}},
        DescriptorCase{
            "block commands too short",
            0,
            {0x05, 0x01, 0x20},
            {"Descriptor type: Block commands", "   >> descriptor too short", "    20 "}},
        DescriptorCase{"OSD types are dumped",
                       0,
                       {0x06, 0x02, 0x01, 0x02, 0x07, 0x01, 0x03, 0x08, 0x00},
                       {"Descriptor type: OSD object identification", "    01 02 ",
                        "Descriptor type: OSD response integrity check value", "    03 ",
                        "Descriptor type: OSD attribute identification"}},
        DescriptorCase{"ATA status return too short is dumped",
                       0,
                       {0x09, 0x02, 0x01, 0x04},
                       {"Descriptor type: ATA Status Return", "    01 04 "}},
        DescriptorCase{"progress indication",
                       2,
                       {0x0a, 0x06, 0x02, 0x04, 0x04, 0x00, 0x80, 0x00},
                       {"Descriptor type: Progress indication",
                        "    50.00% [sense_key=0x2 asc,ascq=0x4,0x4]"}},
        DescriptorCase{"progress indication too short",
                       2,
                       {0x0a, 0x04, 0x02, 0x04, 0x04, 0x00},
                       {"Descriptor type: Progress indication", "   >> descriptor too short",
                        "    02 04 04 00 "}},
        DescriptorCase{"forwarded sense without inner sense",
                       0,
                       {0x0c, 0x02, 0x00, 0x08},
                       {"Descriptor type: Forwarded sense data", "    FSDT: clear",
                        "    Sense data source: unknown", "    Forwarded status: Busy"}},
        DescriptorCase{"forwarded sense from the destination device",
                       0,
                       {0x0c, 0x02, 0x02, 0x18},
                       {"Descriptor type: Forwarded sense data", "    FSDT: clear",
                        "    Sense data source: Extended Copy command destination device",
                        "    Forwarded status: Reservation Conflict"}},
        DescriptorCase{"forwarded sense from a reserved source",
                       0,
                       {0x0c, 0x02, 0x85, 0x00},
                       {"Descriptor type: Forwarded sense data", "    FSDT: set",
                        "    Sense data source: reserved [5]", "    Forwarded status: Good"}},
        DescriptorCase{
            "forwarded sense too short",
            0,
            {0x0c, 0x01, 0x81},
            {"Descriptor type: Forwarded sense data", "   >> descriptor too short", "    81 "}},
        DescriptorCase{"unknown type is dumped",
                       0,
                       {0x80, 0x04, 0xde, 0xad, 0xbe, 0xef},
                       {"Descriptor type: Unknown or vendor specific [0x80]", "    de ad be ef "}},
        DescriptorCase{"unknown type without additional bytes",
                       0,
                       {0x0d, 0x00},
                       {"Descriptor type: Unknown or vendor specific [0xd]"}}));

// These are the same flags and values as in fixed format, but placed at bytes 4 to 6 of the
// descriptor. 0xca is a command byte with a bit pointer, 0xc0 + 0x08 + 2, so 00 03 reads as byte
// 3, bit 2. 0xa9 is 0x80 + 0x20 + 0x08 + 1: segment descriptor, bit 1. Some results stay on the
// type line and others get a line of their own; the progress text ends in a line feed, which is
// part of the expectation.
INSTANTIATE_TEST_SUITE_P(
    SenseKeySpecific, Descriptors,
    testing::Values(
        DescriptorCase{"not ready: progress in the header line",
                       2,
                       {0x02, 0x06, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00},
                       {"Descriptor type: Sense key specific: Progress indication: 50.00%\n"}},
        DescriptorCase{"no sense: progress",
                       0,
                       {0x02, 0x06, 0x00, 0x00, 0x80, 0x12, 0x34, 0x00},
                       {"Descriptor type: Sense key specific: Progress indication: 7.11%\n"}},
        DescriptorCase{"not ready: short progress",
                       2,
                       {0x02, 0x04, 0x00, 0x00, 0x80, 0x00},
                       {"Descriptor type: Sense key specific: Progress indication:    >> "
                        "descriptor too short",
                        "    00 00 80 00 "}},
        DescriptorCase{"recovered error: retry count",
                       1,
                       {0x02, 0x06, 0x00, 0x00, 0x80, 0x01, 0x02, 0x00},
                       {"Descriptor type: Sense key specific: Actual retry count", "    0x0102"}},
        DescriptorCase{"hardware error: short retry count",
                       4,
                       {0x02, 0x04, 0x00, 0x00, 0x80, 0x00},
                       {"Descriptor type: Sense key specific: Actual retry count",
                        "   >> descriptor too short", "    00 00 80 00 "}},
        DescriptorCase{"illegal request: command byte with bit pointer",
                       5,
                       {0x02, 0x06, 0x00, 0x00, 0xca, 0x00, 0x03, 0x00},
                       {"Descriptor type: Sense key specific: Field pointer",
                        "    Error in Command byte 3 bit 2"}},
        DescriptorCase{
            "illegal request: data byte",
            5,
            {0x02, 0x06, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00},
            {"Descriptor type: Sense key specific: Field pointer", "    Error in Data byte 256"}},
        DescriptorCase{"unit attention: overflow flag",
                       6,
                       {0x02, 0x06, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00},
                       {"Descriptor type: Sense key specific: Unit attention condition queue: "
                        "overflow flag is 1"}},
        DescriptorCase{"unit attention: descriptor ends before the flag byte",
                       6,
                       {0x02, 0x02, 0x00, 0x00},
                       {"Descriptor type: Sense key specific: Unit attention condition queue: ",
                        "   >> descriptor too short", "    00 00 "}},
        DescriptorCase{"copy aborted: segment descriptor with bit pointer",
                       10,
                       {0x02, 0x06, 0x00, 0x00, 0xa9, 0x00, 0x20, 0x00},
                       {"Descriptor type: Sense key specific: Segment pointer",
                        " Relative to start of segment descriptor, byte 32 bit 1"}},
        DescriptorCase{"copy aborted: parameter list",
                       10,
                       {0x02, 0x06, 0x00, 0x00, 0x80, 0x00, 0x04, 0x00},
                       {"Descriptor type: Sense key specific: Segment pointer",
                        " Relative to start of parameter list, byte 4"}},
        DescriptorCase{"data protect: unexpected key is dumped",
                       7,
                       {0x02, 0x06, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00},
                       {"Descriptor type: Sense key specific: Sense_key: 0x7 unexpected",
                        "    00 00 80 00 00 00 "}}));

// Descriptor areas whose lengths do not fit: every read stays inside the area.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Descriptors,
    testing::Values(
        DescriptorCase{
            "descriptor starting at the last byte",
            0,
            {0x05, 0x02, 0x00, 0x20, 0x03},
            {"Descriptor type: Block commands", "    Incorrect Length Indicator (ILI) set",
             "Descriptor type: Field replaceable unit", "    short descriptor"}},
        DescriptorCase{"sense-key-specific descriptor starting at the last byte",
                       6,
                       {0x02},
                       {"Descriptor type: Sense key specific: Unit attention condition queue: ",
                        "   >> descriptor too short", "    short descriptor"}},
        DescriptorCase{"additional length cut to the end of the area",
                       0,
                       {0x09, 0x0c, 0x01, 0x04, 0x00, 0x01},
                       {"Descriptor type: ATA Status Return", "    01 04 00 01 "}},
        DescriptorCase{"forwarded sense cut to the end of the area",
                       0,
                       {0x0c, 0x20, 0x00, 0x02, 0x70, 0x00, 0x05},
                       {"Descriptor type: Forwarded sense data", "    FSDT: clear",
                        "    Sense data source: unknown", "    Forwarded status: Check Condition",
                        " vvvvvvvvvvvvvvvv", "Fixed format, current;    Sense key: Illegal Request",
                        " ^^^^^^^^^^^^^^^^"}}));

TEST(DescriptorLines, DumpBreaksTheLineAfterEveryTwentyFourBytes) {
    // Braces make a vector of two elements, the type 0xc0 and the length 26. Parentheses would
    // make 192 bytes of value 26.
    Bytes descriptor{0xc0, 26};
    for (int i = 0; i < 26; ++i) descriptor.push_back(static_cast<std::uint8_t>(i));
    // The first line holds bytes 00 to 17 hex, which are 24 bytes, after an indent of four spaces.
    // The remaining two follow on a line without that indent, and both lines keep the space after
    // their last byte.
    EXPECT_EQ(DescriptorLines(DescriptorSense(0, descriptor)),
              (LineList{"Descriptor type: Unknown or vendor specific [0xc0]",
                        "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 "
                        "17 ",
                        "18 19 "}));
}

TEST(DescriptorLines, DumpOfExactlyTwentyFourBytesIsOneLine) {
    Bytes descriptor{0xc0, 24};
    for (int i = 0; i < 24; ++i) descriptor.push_back(0xee);
    const LineList lines = DescriptorLines(DescriptorSense(0, descriptor));
    // The type line and one dump line: a full line of 24 bytes must not be followed by an empty
    // one. The check also guards the read of the second element below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1], "    " + [] {
            std::string bytes;
            for (int i = 0; i < 24; ++i) bytes += "ee ";
            return bytes;
        }());
}

TEST(DescriptorLines, AdditionalSenseLengthBeyondTheBufferIsCutToTheBuffer) {
    // Byte 7 claims 40 bytes of descriptors; the buffer holds 6.
    const Bytes sense{0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x28, 0x03, 0x02, 0x00, 0x09, 0x80, 0x10};
    // The first descriptor uses four of the six bytes. The second has its type and a length of 16
    // but no data left, so only its type line appears and no dump.
    EXPECT_EQ(DescriptorLines(sense),
              (LineList{"Descriptor type: Field replaceable unit", "    code=0x9\n",
                        "Descriptor type: Unknown or vendor specific [0x80]"}));
}

TEST(DescriptorLines, BytesAfterTheAdditionalSenseLengthAreNotDescriptors) {
    // Byte 7 is 5, which covers the first descriptor, four bytes long, and only the type byte of
    // the second. The bytes 02 00 20 after it are in the buffer but outside the area; had they
    // been read, the result would be "Incorrect Length Indicator (ILI) set".
    const Bytes sense{0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                      0x03, 0x02, 0x00, 0x09, 0x05, 0x02, 0x00, 0x20};
    EXPECT_EQ(DescriptorLines(sense),
              (LineList{"Descriptor type: Field replaceable unit", "    code=0x9\n",
                        "Descriptor type: Block commands", "   >> descriptor too short",
                        "    short descriptor"}));
}

TEST(DescriptorLines, NothingWithoutDescriptorsOrBelowEightBytes) {
    // Seven bytes, so the length byte itself is missing.
    EXPECT_TRUE(DescriptorLines({0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).empty());
    EXPECT_TRUE(
        DescriptorLines({0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x00, 0x09})
            .empty());
    // Here the length byte is present and claims 4, but the buffer ends right after the header.
    // The call before it is the opposite case: descriptor bytes are there, but the length is 0.
    EXPECT_TRUE(DescriptorLines({0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}).empty());
}

// ---------------------------------------------------------------- referrals

TEST(ReferralLines, ListEachReferralWithItsGroupsAndStopAtATruncatedOne) {
    // A referral with n groups takes 4 + 16 + 4n bytes, so the first one takes 28. The additional
    // length of 38 counts the two bytes after the length byte, these 28 and the last 8. The second
    // referral would need 32, so its number is printed, then the note, and its contents are not
    // decoded. In a group, the low half of the first byte is the state and the last two bytes are
    // the group number: 01 02 is 258.
    const Bytes descriptor{
        0x0b, 0x26, 0x01, 0x00,                          // header, additional length 38
        0x00, 0x00, 0x00, 0x02,                          // referral 1: two groups
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00,  // first LBA
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x1f, 0xff,  // last LBA
        0x00, 0x00, 0x00, 0x05,                          // active/optimized, group 5
        0x0e, 0x00, 0x01, 0x02,                          // offline, group 258
        0x00, 0x00, 0x00, 0x03,                          // referral 2: three groups ...
        0x00, 0x00, 0x00, 0x00,                          // ... but only 8 bytes remain
    };
    const LineList expected{"Descriptor type: User data segment referral",
                            "   Not all referrals: 1",
                            "    Descriptor 1",
                            "      first uds LBA: 0x00001000",
                            "      last uds LBA:  0x00001FFF",
                            "        tpg: 5  state: active/optimized",
                            "        tpg: 258  state: offline",
                            "    Descriptor 2",
                            "      truncated descriptor, stop"};
    EXPECT_EQ(DescriptorLines(DescriptorSense(0, descriptor)), expected);

    LineList direct;
    // Takes the start of the descriptor but the additional length, 0x26, not the full 40 bytes.
    // The type line comes from the caller, which is why the direct result equals the expected
    // lines without the first.
    AppendReferralLines(descriptor.data(), 0x26, direct);
    EXPECT_EQ(direct, Tail(expected, 1));
}

TEST(ReferralLines, NameEveryTargetPortGroupState) {
    // Groups 1 to 5 use the states 1, 2, 3, 0x0f and 7, the last without a name. The first state
    // byte is 0xf1, which shows that the high half is ignored. States 0 and 0x0e are covered by
    // the test above.
    const Bytes descriptor{
        0x0b, 0x2a, 0x00, 0x00,  // additional length 42
        0x00, 0x00, 0x00, 0x05,  // five groups
        0x00, 0x00, 0x00, 0x00, 0xab, 0xcd, 0xef, 0x01, 0x00, 0x00, 0x00, 0x00,
        0xff, 0xff, 0xff, 0xff, 0xf1, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02,
        0x03, 0x00, 0x00, 0x03, 0x0f, 0x00, 0x00, 0x04, 0x07, 0x00, 0x00, 0x05,
    };
    LineList lines;
    AppendReferralLines(descriptor.data(), 0x2a, lines);
    EXPECT_EQ(
        lines,
        (LineList{"   Not all referrals: 0", "    Descriptor 1", "      first uds LBA: 0xABCDEF01",
                  "      last uds LBA:  0xFFFFFFFF", "        tpg: 1  state: active/non optimized",
                  "        tpg: 2  state: standby", "        tpg: 3  state: unavailable",
                  "        tpg: 4  state: transitioning between states",
                  "        tpg: 5  state: unknown: 0x7"}));
    // Ties the length passed above to the data: 42 bytes plus the type and length bytes. If a
    // group is added, the length byte, the argument and this number have to change together.
    ASSERT_EQ(descriptor.size(), 44u);
}

TEST(ReferralLines, TooFewBytesForAReferralGiveOnlyTheFirstLine) {
    // After the two flag bytes only four remain, the head of a referral that claims two groups.
    // That is too little to start a referral, so neither a "Descriptor 1" line nor the truncation
    // note appears, unlike the case above where eight bytes remained.
    const Bytes descriptor{0x0b, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02};
    LineList lines;
    AppendReferralLines(descriptor.data(), 6, lines);
    EXPECT_EQ(lines, (LineList{"   Not all referrals: 1"}));
}

TEST(ReferralLines, TooShortDescriptorIsDumped) {
    // With a single data byte, the type line is followed by the complaint and a dump of that byte.
    // The line about "Not all referrals" is missing although the flag byte is present.
    EXPECT_EQ(DescriptorLines(DescriptorSense(0, {0x0b, 0x01, 0x01})),
              (LineList{"Descriptor type: User data segment referral", "   >> descriptor too short",
                        "    01 "}));
}

}  // namespace
