// The field readers every part of the machine-file reader shares: a problem names the field
// ("disks[1].drive.sectors") and is thrown as a FieldError, which each entry point turns into its
// result.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::sim::fields {

struct FieldError {
    std::string field;
    std::string message;
};

[[noreturn]] inline void Fail(const std::string& field, const std::string& message) {
    throw FieldError{field, message};
}

inline std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

inline std::string Index(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

inline const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline void RequireObject(const nlohmann::json& value, const std::string& path) {
    if (!value.is_object()) Fail(path.empty() ? "(top level)" : path, "expected an object");
}

inline void RequireList(const nlohmann::json& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "expected a list");
}

// "\"a\", \"b\", \"c\"".
inline std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    return list;
}

// Inside the objects the file format knows, every key must be one of theirs.
inline void CheckKeys(const nlohmann::json& object, const std::string& path,
                      const std::vector<std::string>& known) {
    for (const auto& item : object.items()) {
        if (std::find(known.begin(), known.end(), item.key()) != known.end()) continue;
        Fail(Join(path, item.key()), "unknown field (expected one of " + NameList(known) + ")");
    }
}

inline std::string ReadText(const nlohmann::json& value, const std::string& field,
                            std::size_t maxLength = 1023) {
    if (!value.is_string()) Fail(field, "expected a text");
    std::string text = value.get<std::string>();
    if (text.size() > maxLength)
        Fail(field, "expected at most " + std::to_string(maxLength) + " characters");
    return text;
}

// The text at `key`, `fallback` where there is none; a `maxLength` of 0 sets no limit.
inline std::string ReadText(const nlohmann::json& object, const std::string& path, const char* key,
                            const std::string& fallback, std::size_t maxLength = 0) {
    const nlohmann::json* value = Find(object, key);
    if (value == nullptr) return fallback;
    return ReadText(*value, Join(path, key), maxLength == 0 ? std::string::npos : maxLength);
}

// A whole number from `min` to `max`, written as a number or as a hex text; the message gives
// `hexExample` as the hex text to follow.
inline std::uint64_t ReadNumber(const nlohmann::json& value, const std::string& field,
                                std::uint64_t min, std::uint64_t max, const char* hexExample) {
    const std::string message = "expected an integer from " + std::to_string(min) + " to " +
                                std::to_string(max) + " or a hex text such as \"" + hexExample +
                                "\"";
    std::uint64_t n = 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.size() < 3 || text.size() > 18 || text[0] != '0' ||
            (text[1] != 'x' && text[1] != 'X') ||
            !std::all_of(text.begin() + 2, text.end(),
                         [](unsigned char c) { return std::isxdigit(c) != 0; }))
            Fail(field, message);
        n = std::stoull(text.substr(2), nullptr, 16);
    } else if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue < 0) Fail(field, message);
        n = static_cast<std::uint64_t>(signedValue);
    } else {
        Fail(field, message);
    }
    if (n < min || n > max) Fail(field, message);
    return n;
}

inline bool ReadBool(const nlohmann::json& object, const std::string& path, const char* key,
                     bool fallback) {
    const nlohmann::json* value = Find(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) Fail(Join(path, key), "expected true or false");
    return value->get<bool>();
}

}  // namespace platform::sim::fields
