// Text helpers of the discovery: its comparisons are exact and case-sensitive unless a rule says
// trimmed (characters up to and including the blank removed at both ends) or upper-cased (ASCII
// letters only, as the system's upper-casing of these texts does).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "disklib/drive/vendor_text.h"

namespace discoverytext {

using vendortext::TrimmedView;

inline std::string Trim(const std::string& text) {
    return vendortext::Trimmed(text);
}

inline std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

inline std::string TrimUpper(const std::string& text) {
    return Upper(Trim(text));
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A property text "0x%08x" (or any C number text) as a number; 0 when it holds none.
inline std::int64_t PropertyNumber(const std::string& text) {
    return static_cast<std::int64_t>(std::strtoull(text.c_str(), nullptr, 0));
}

// printf-style text of any length.
__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(arguments);
    return text;
}

}  // namespace discoverytext
