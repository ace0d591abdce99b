/*
 * Turns a firmware text into a product code by trying text layouts in a fixed order. Three fixed
 * two-character prefixes come first and are settled by character 3. After that the first character
 * must be in an accepted set; characters 4 and 5 then select a code in one table, or character 3
 * does so in a second table whose column depends on character 1. The format kind is written along
 * the way, before the lookup has succeeded, so it can name a format while the returned code is
 * 255.
 */
#include "disklib/discovery/product_code.h"

#include <array>
#include <optional>

namespace {

constexpr int kUnknown = kUnrecognisedProductCode;

// `pair` has room for the terminator of its literal; the lookup compares just the first two
// characters.
struct TwoCharacterCode {
    char pair[3];
    int code;
};

// Characters 4-5 of a long firmware text and their product codes.
constexpr std::array<TwoCharacterCode, 76> kTwoCharacterCodes{{
    {"01", 1},   {"02", 13}, {"03", 13},  {"04", 13}, {"05", 13}, {"06", 13},  {"07", 13},
    {"08", 13},  {"11", 5},  {"12", 4},   {"14", 30}, {"15", 11}, {"16", 16},  {"17", 31},
    {"18", 2},   {"19", 25}, {"20", 24},  {"21", 22}, {"22", 12}, {"23", 10},  {"24", 32},
    {"25", 19},  {"26", 20}, {"27", 21},  {"28", 7},  {"29", 8},  {"30", 33},  {"31", 34},
    {"32", 35},  {"33", 27}, {"34", 23},  {"35", 52}, {"36", 52}, {"37", 37},  {"38", 40},
    {"39", 41},  {"40", 42}, {"41", 5},   {"42", 44}, {"43", 38}, {"44", 45},  {"45", 46},
    {"46", 26},  {"47", 47}, {"48", 48},  {"49", 56}, {"50", 16}, {"52", 12},  {"53", 71},
    {"54", 51},  {"55", 57}, {"60", 58},  {"61", 60}, {"62", 61}, {"63", 62},  {"64", 63},
    {"65", 64},  {"66", 64}, {"67", 64},  {"68", 2},  {"69", 65}, {"70", 7},   {"71", 66},
    {"72", 67},  {"73", 68}, {"74", 70},  {"75", 72}, {"77", 73}, {"BG", 69},  {"CV", 39},
    {"DQ", 241}, {"LG", 25}, {"RD", 241}, {"SP", 53}, {"SS", 54}, {"SV", 241},
}};

// The same character can mean different products in the two columns: 'C' gives 4 in group one and
// 3 in group two.
struct OneCharacterCode {
    char third;
    int groupOne;  // first character 0, A, B, C, L, S, V, W or Z
    int groupTwo;  // first character M or P
};

// Character 3 of a short firmware text and its product code in each group's column.
constexpr std::array<OneCharacterCode, 36> kOneCharacterCodes{{
    {'0', 30, 254},  {'1', 17, 254},  {'2', 19, 18},  {'3', 20, 254},  {'4', 21, 254},
    {'5', 47, 47},   {'6', 34, 254},  {'7', 28, 254}, {'8', 29, 254},  {'9', 22, 254},
    {'A', 1, 1},     {'B', 2, 2},     {'C', 4, 3},    {'D', 5, 5},     {'E', 31, 6},
    {'F', 7, 254},   {'G', 8, 8},     {'H', 23, 9},   {'I', 254, 254}, {'J', 24, 244},
    {'K', 25, 254},  {'L', 10, 10},   {'M', 11, 11},  {'N', 12, 12},   {'O', 254, 254},
    {'P', 13, 13},   {'Q', 38, 254},  {'R', 26, 14},  {'S', 16, 15},   {'T', 241, 241},
    {'U', 245, 245}, {'V', 242, 242}, {'W', 27, 254}, {'X', 50, 243},  {'Y', 55, 254},
    {'Z', 49, 49},
}};

enum class Group { kNone, kOne, kTwo };

// The cast matters where char is signed: bytes from 80h up would be negative there and pass as
// blanks.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// An empty text counts as blank, because the loop finds nothing to object to.
bool IsBlankText(std::string_view text) {
    for (char c : text) {
        if (!IsBlankOrControl(c)) return false;
    }
    return true;
}

bool IsOneOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

// Texts that start with one of three fixed prefixes; nothing when the text has none of them.
std::optional<int> PrefixCode(std::string_view text) {
    // Needs at least three characters, since text[2] is read below; DecodeProductCode checks this
    // first.
    const std::string_view prefix = text.substr(0, 2);
    int code = 0;
    if (prefix == "RD") {
        code = 241;
    } else if (prefix == "01") {
        code = 1;
    } else if (prefix == "C0") {
        code = 39;
    } else {
        return std::nullopt;
    }
    // A matching prefix is final: "RDA" gives 241 and "RDC" gives 255, and neither goes on to the
    // tables.
    return (text[2] == 'A' || text[2] == 'B') ? code : kUnknown;
}

// Wider than the two groups of GroupOf: a text starting with '1' or 'D' passes here but can get a
// code only from characters 4 and 5.
bool IsAcceptedFirstCharacter(char c) {
    return IsOneOf(c, "012789ABCDEFGHJKLMNPQSTUVWZ");
}

int TwoCharacterTableCode(char fourth, char fifth) {
    for (const TwoCharacterCode& entry : kTwoCharacterCodes) {
        if (entry.pair[0] == fourth && entry.pair[1] == fifth) return entry.code;
    }
    return kUnknown;
}

Group GroupOf(char first) {
    if (IsOneOf(first, "0ABCLSVWZ")) return Group::kOne;
    if (IsOneOf(first, "MP")) return Group::kTwo;
    return Group::kNone;
}

int OneCharacterTableCode(Group group, char third) {
    if (group == Group::kNone) return kUnknown;
    for (const OneCharacterCode& entry : kOneCharacterCodes) {
        if (entry.third == third) return group == Group::kOne ? entry.groupOne : entry.groupTwo;
    }
    return kUnknown;
}

// 255 is not a placeholder, so a third character that the table lacks stays unrecognised and is
// not refined.
bool IsGroupTwoPlaceholder(int code) {
    return (code >= 241 && code <= 245) || code == 254;
}

// For M and P drives the placeholder codes of character 3 are refined by character 2.
int GroupTwoSecondCharacterCode(char second) {
    // These letters are capitals too, so they must be tested before the general rule below. "MJ1"
    // reads 254 from the table and becomes 8 here; "MA1" stays 254.
    if (IsOneOf(second, "JPW")) return 8;
    if (IsOneOf(second, "LMN")) return 13;
    return (IsDigit(second) || IsCapital(second)) ? 254 : kUnknown;
}

int OneCharacterCodeOf(std::string_view text, bool reachedThroughHyphen, int& kind) {
    const Group group = GroupOf(text[0]);
    // After a hyphen `kind` still holds the two-character value and must be replaced even when no
    // group fits. Without a hyphen and without a group it stays as the caller set it.
    if (reachedThroughHyphen || group != Group::kNone) kind = kProductCodeKindOneCharacter;
    const int code = OneCharacterTableCode(group, text[2]);
    if (group == Group::kTwo && IsGroupTwoPlaceholder(code)) {
        return GroupTwoSecondCharacterCode(text[1]);
    }
    return code;
}

}  // namespace

int DecodeProductCode(std::string_view firmwareText, int& kind) noexcept {
    kind = kProductCodeKindNone;
    if (IsBlankText(firmwareText) || firmwareText.size() < 3) return kUnknown;

    // Has to precede the first-character check, which would reject the 'R' of "RD", and the
    // tables, which would read "01" and "C0" texts differently.
    if (const std::optional<int> prefixCode = PrefixCode(firmwareText)) {
        kind = kProductCodeKindPrefix;
        return *prefixCode;
    }

    const char first = firmwareText[0];
    if (!IsAcceptedFirstCharacter(first)) return kUnknown;

    bool reachedThroughHyphen = false;
    // Texts starting with W or Z go by character 3 whatever their length: "ZA3" and "ZA307" both
    // give 20.
    if (first != 'W' && first != 'Z' && firmwareText.size() >= 5) {
        kind = kProductCodeKindTwoCharacter;
        // "AXM07" is looked up as "07" and gives 13. In "VT100-41" character 5 is a hyphen, so
        // character 3, '1', decides and gives 17.
        if (firmwareText[3] != '-' && firmwareText[4] != '-') {
            return TwoCharacterTableCode(firmwareText[3], firmwareText[4]);
        }
        reachedThroughHyphen = true;
    }
    return OneCharacterCodeOf(firmwareText, reachedThroughHyphen, kind);
}
