// Reading the texts and numbers a Korvane drive reports in fixed cells. Drive data is plain
// ASCII and its numbers are always written with a point, so nothing here follows the user's
// locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vendortext {

// The characters of a cell of `size` bytes up to its first zero byte; never reads past it.
std::string CellText(const std::uint8_t* cell, std::size_t size);

// Drops blanks and control characters at both ends: the one trimming rule of the drive code.
std::string_view TrimmedView(std::string_view text);
std::string Trimmed(std::string_view text);

std::string UpperAscii(std::string_view text);

// A decimal fraction such as "2.0", "-0.5" or "1e3"; nothing when the whole text is not one
// finite number.
std::optional<double> ParseDecimal(std::string_view text);

// A whole decimal number with an optional sign that fits an int.
std::optional<int> ParseWhole(std::string_view text);

// Two upper-case hexadecimal digits per byte, first byte first.
std::string HexUpper(const std::uint8_t* bytes, std::size_t count);

// The exception's class name as a reader would write it.
std::string ExceptionClassName(const std::exception& error);

}  // namespace vendortext
