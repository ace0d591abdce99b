// The field readers every part of the machine-file reader shares: a problem names the field
// ("disks[1].drive.sectors") and is thrown as a FieldError, which each entry point turns into its
// result.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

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
    if (!value.is_object()) Fail(path, "expected an object");
}

inline void RequireList(const nlohmann::json& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "expected a list");
}

inline bool ReadBool(const nlohmann::json& object, const std::string& path, const char* key,
                     bool fallback) {
    const nlohmann::json* value = Find(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) Fail(Join(path, key), "expected true or false");
    return value->get<bool>();
}

}  // namespace platform::sim::fields
