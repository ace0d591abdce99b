// Which product family a drive belongs to, read from the firmware text it reports.
#pragma once

#include <string_view>

// The code of a firmware text that no rule recognises.
inline constexpr int kUnrecognisedProductCode = 255;

// The two product codes of the brand's own drives.
inline constexpr int kBrandProductCodeA = 13;
inline constexpr int kBrandProductCodeB = 50;

// How the code was read from the text; the caller keeps it but decides nothing by it.
enum ProductCodeKind : int {
    kProductCodeKindNone = 0,
    kProductCodeKindOneCharacter = 1,
    kProductCodeKindTwoCharacter = 2,
    kProductCodeKindPrefix = 3,
};

// Returns the product code of `firmwareText` (255 when not recognised) and writes the format
// kind (0 to 3) to `kind`. Pure and never throws; the text is expected trimmed, as the probe
// passes it, and is otherwise read as it is (exact, case-sensitive).
int DecodeProductCode(std::string_view firmwareText, int& kind) noexcept;

// True for the two product codes that the toolbox treats as the brand's drives.
constexpr bool IsBrandProductCode(int productCode) {
    return productCode == kBrandProductCodeA || productCode == kBrandProductCodeB;
}
