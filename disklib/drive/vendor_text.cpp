// Texts and numbers of the vendor replies.
#include "disklib/drive/vendor_text.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace vendortext {

std::string CellText(const std::uint8_t* cell, std::size_t size) {
    std::size_t length = 0;
    while (length < size && cell[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(cell), length);
}

// The result points into the caller's text, so that text must outlive it; Trimmed makes an owning
// copy. Bytes compare as unsigned, so those from 0x80 up are kept, and an all-blank text gives an
// empty view.
std::string_view TrimmedView(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

std::string Trimmed(std::string_view text) {
    return std::string(TrimmedView(text));
}

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

namespace {

// from_chars takes no plus sign; the drive's texts may carry one.
std::string_view WithoutPlus(std::string_view text) {
    // "+5" becomes "5", but "+-5" keeps its plus, so that from_chars rejects it rather than
    // reading it as -5. A lone "+" stays too and fails the same way.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    text = WithoutPlus(text);
    // Used only to check the first character after a minus; from_chars below still gets the sign.
    const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    // Only digits and a point may start the number: no "inf", "nan" or hexadecimal forms.
    if (digits.empty() || !(digits[0] == '.' || (digits[0] >= '0' && digits[0] <= '9')))
        return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The end check refuses trailing characters, as in "2.0x", and the error check a number beyond
    // a double, as in "1e999".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> ParseWhole(std::string_view text) {
    text = WithoutPlus(text);
    int value = 0;
    // Stops at the first character that is no digit, so "2.0" ends at its point and is refused
    // below; "2147483648" fails as out of range for a 32-bit int.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string HexUpper(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0xA5 gives "A5".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string ExceptionClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace vendortext
