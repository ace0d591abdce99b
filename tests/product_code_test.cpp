/*
 * Runs firmware texts through DecodeProductCode and compares both results: the returned code and
 * the kind it writes into its second argument. Tables of Case rows go through ExpectDecodes. The
 * rows fix which rule reads a text: a prefix gives kind 3, the pair in characters four and five
 * gives kind 2, the third character gives kind 1, and a text that no rule takes gives kind 0. Code
 * 255 occurs with each of these kinds, so the kind tells which rule failed to find a code. A final
 * sweep over short texts checks the range of both results.
 */
#include "disklib/discovery/product_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Case {
    std::string text;
    int code;
    int kind;
};

void ExpectDecodes(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("firmware text \"" + c.text + "\"");
        int kind = -1;  // must be overwritten on every way out
        EXPECT_EQ(DecodeProductCode(c.text, kind), c.code);
        EXPECT_EQ(kind, c.kind);
    }
}

// The s suffix keeps the three null characters; as a plain literal the text would end at the first
// one and repeat the empty row.
TEST(ProductCodeDecoder, EmptyBlankAndTooShortTextsAreNotRecognised) {
    ExpectDecodes({
        {"", 255, 0},
        {"W", 255, 0},
        {"WX", 255, 0},
        {"RD", 255, 0},
        {"   ", 255, 0},
        {"\t \r\n", 255, 0},
        {"\0\0\0"s, 255, 0},
    });
}

// A prefix settles the kind before the third character is looked at, so "RDC" gives 255 with kind
// 3 and does not fall through to another rule.
TEST(ProductCodeDecoder, PrefixesRdZeroOneAndCZeroNeedAOrBAsThirdCharacter) {
    ExpectDecodes({
        {"RDA", 241, 3},
        {"RDB00100", 241, 3},
        {"RDC", 255, 3},
        {"RDa", 255, 3},
        {"01A", 1, 3},
        {"01B7", 1, 3},
        {"0102X", 255, 3},  // the prefix wins over the pair "2X" and the table
        {"C0A12", 39, 3},
        {"C0B", 39, 3},
        {"C0Z", 255, 3},
    });
}

TEST(ProductCodeDecoder, FirstCharactersOutsideTheAcceptedSetAreNotRecognised) {
    // The \xC9 literal is split in two because a hex escape takes in every hex digit that follows,
    // and the A of "AX" is one.
    ExpectDecodes({
        {"3A502", 255, 0},
        {"6AX", 255, 0},
        {"IAX", 255, 0},
        {"OAX", 255, 0},
        {"RXA", 255, 0},  // R alone is no prefix and not an accepted first character
        {"XAX00", 255, 0},
        {"YAX", 255, 0},
        {"w1X00100", 255, 0},
        {"rdA", 255, 0},
        {"-1X", 255, 0},
        {" W1X", 255, 0},  // the text is read as given; the caller trims it
        {"\xC9"
         "AX",
         255, 0},
    });
}

// Counting from one, "10005" has the pair "05" and gives 13, while "TAX4149" has "41" and gives 5;
// what follows the fifth character is ignored.
TEST(ProductCodeDecoder, TextsOfFiveOrMoreCharactersAreReadByTheirFourthAndFifthCharacters) {
    ExpectDecodes({
        {"10005", 13, 2},     {"10051", 255, 2}, {"AB101 AND A LONG TAIL", 1, 2},
        {"7x202", 13, 2},  // character 2 plays no part in a pair
        {"AB177", 73, 2},     {"AB176", 255, 2}, {"AB178", 255, 2},
        {"AB100", 255, 2},    {"AB199", 255, 2}, {"SSDBG", 69, 2},
        {"EEECV", 39, 2},     {"QQQLG", 25, 2},  {"2B6QCXP7", 255, 2},
        {"M1XRD", 241, 2},  // a pair's code is final, even for M and P
        {"PQQSV", 241, 2},    {"AB1sv", 255, 2}, {"AB1 5", 255, 2},
        {"CAX00100", 255, 2}, {"TAX4149", 5, 2},
    });
}

// The kind stays 2 for a pair without a code, so there is no second try with the third character.
TEST(ProductCodeDecoder, UnlistedDigitPairsAreNotRecognised) {
    const char* const pairs[] = {"00", "09", "10", "13", "51", "56", "57", "58",
                                 "59", "76", "78", "79", "80", "85", "90", "99"};
    for (const char* pair : pairs) {
        SCOPED_TRACE(pair);
        int kind = -1;
        EXPECT_EQ(DecodeProductCode("AB1"s + pair, kind), 255);
        EXPECT_EQ(kind, 2);
    }
}

TEST(ProductCodeDecoder, AHyphenInTheFourthOrFifthCharacterFallsBackToTheThirdCharacter) {
    ExpectDecodes({
        {"AXP-1", 13, 1},
        {"AXP1-", 13, 1},
        {"AX--", 255, 1},  // four characters: the third is read, and "-" is no code character
        {"0AX-Y", 50, 1},
        {"SAX--", 50, 1},
        {"1AX-5", 255, 1},  // neither group, yet the hyphen already set the kind
        {"MLT-0", 13, 1},
        {"PJ2-0", 18, 1},
    });
}

// Read as a pair, "W1X00100" would give "00" and so 255; its X gives 50 instead.
TEST(ProductCodeDecoder, WAndZTextsAreReadByTheirThirdCharacterWhateverTheirLength) {
    ExpectDecodes({
        {"W1X00100", 50, 1},
        {"W1P00100", 13, 1},
        {"ZAW0000000", 27, 1},
        {"Z9Z", 49, 1},
        {"WWT", 241, 1},  // group 1 keeps the placeholder codes
        {"W1x00100", 255, 1},
        {"W1-", 255, 1},
        {"W1X ", 50, 1},
    });
}

TEST(ProductCodeDecoder, ThreeAndFourCharacterTextsAreReadByTheirFirstCharactersGroup) {
    ExpectDecodes({
        {"0AS", 16, 1},
        {"BAY", 55, 1},
        {"SAE", 31, 1},
        {"VA5", 47, 1},
        {"CAI", 254, 1},
        {"A1X ", 50, 1},  // four characters never reach the pair table
        {"LAz", 255, 1},
        {"LA\0"s, 255, 1},
        {"LA\xC9", 255, 1},
        {"MAE", 6, 1},
        {"M9R", 14, 1},
        {"PAC", 3, 1},
        {"1AX0", 255, 0},
        {"DAX", 255, 0},
    });
}

// With these third characters the second one decides: L and N give 13, J, W and P give 8, and Q, A
// and 5 give 254. A lower-case letter, a hyphen or a byte above 0x7F gives 255.
TEST(ProductCodeDecoder, MAndPPlaceholderCodesAreDecidedByTheSecondCharacter) {
    ExpectDecodes({
        {"MLT0", 13, 1},
        {"MQT0", 254, 1},
        {"MLJ", 13, 1},
        {"MNX", 13, 1},
        {"PWO", 8, 1},
        {"PPY", 8, 1},
        {"MJU", 8, 1},
        {"MAV", 254, 1},
        {"M5X", 254, 1},
        {"Pm0", 255, 1},
        {"M-U", 255, 1},
        {"P\xC9T", 255, 1},
    });
}

TEST(ProductCodeDecoder, TheDefaultSimulatedKorvaneFirmwareIsABrandDrive) {
    int kind = -1;
    const int code = DecodeProductCode("W1X00100", kind);
    EXPECT_EQ(code, 50);
    EXPECT_TRUE(IsBrandProductCode(code));
    EXPECT_FALSE(IsBrandProductCode(255));
    EXPECT_FALSE(IsBrandProductCode(241));
}

// Every short text of printable characters lands on a code the device family can have.
TEST(ProductCodeDecoder, EveryThreeCharacterTextGivesAKnownCodeAndAConsistentKind) {
    std::set<int> allowed{254, 255};
    for (int code = 1; code <= 73; ++code) allowed.insert(code);
    for (int code = 241; code <= 245; ++code) allowed.insert(code);
    std::string text(3, ' ');
    // Three nested loops over 95 characters make 857,375 texts, so ASSERT stops at the first bad
    // one instead of reporting each.
    for (int a = 0x20; a < 0x7F; ++a) {
        for (int b = 0x20; b < 0x7F; ++b) {
            for (int c = 0x20; c < 0x7F; ++c) {
                text[0] = static_cast<char>(a);
                text[1] = static_cast<char>(b);
                text[2] = static_cast<char>(c);
                int kind = -1;
                const int code = DecodeProductCode(text, kind);
                ASSERT_TRUE(allowed.count(code)) << text << " gave " << code;
                // Kind 2 cannot occur here, because a pair needs five characters.
                ASSERT_TRUE(kind == 0 || kind == 1 || kind == 3) << text;
                // The rule holds one way only: kind 0 implies 255, but 255 also comes with kinds 1
                // and 3.
                if (kind == 0) {
                    ASSERT_EQ(code, 255) << text;
                }
            }
        }
    }
}

}  // namespace
