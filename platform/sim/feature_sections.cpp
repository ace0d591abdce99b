/*
 * Turns a drive's JSON sections for security, SMART, vendor answers and EEPROM into the matching
 * records of a DriveConfig. The one entry point at the end hands each section that is present to
 * its reader, along with the section's path, which grows with each nested key or list index so
 * that a problem names the exact field. Readers pass the record's current value as the fallback,
 * so a key the file omits keeps its default. A bad field throws FieldError through the helpers,
 * and the entry point turns it into a returned problem, so only the first one is reported.
 */
#include "platform/sim/feature_sections.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <set>

#include "platform/sim/machine_file_fields.h"

namespace platform::sim {

namespace {

using fields::CheckKeys;
using fields::Fail;
using fields::FieldError;
using fields::Find;
using fields::Index;
using fields::Join;
using fields::ReadBool;
using fields::ReadText;
using fields::RequireList;
using fields::RequireObject;
using nlohmann::json;

// The lower bound is fixed at 0, so callers give only the upper one. They choose it to fit the
// field they cast to, which is why their narrowing casts lose no bits.
std::uint64_t ReadFeatureNumber(const json& value, const std::string& field, std::uint64_t max) {
    return fields::ReadNumber(value, field, 0, max, "0x1F");
}

// The fallback is returned as it is, without a check against `max`; only a value from the file is
// range-checked.
std::uint64_t ReadFeatureNumber(const json& object, const std::string& path, const char* key,
                                std::uint64_t fallback, std::uint64_t max) {
    const json* value = Find(object, key);
    return value == nullptr ? fallback : ReadFeatureNumber(*value, Join(path, key), max);
}

// Keeps an absent key (nullopt) apart from a present but empty text, which a plain fallback of ""
// would merge.
std::optional<std::string> ReadOptionalText(const json& object, const std::string& path,
                                            const char* key, std::size_t maxLength) {
    if (Find(object, key) == nullptr) return std::nullopt;
    return ReadText(object, path, key, "", maxLength);
}

// ---------------------------------------------------------------------------------------------

void ReadSecurityExtras(const json& security, const std::string& path, SecurityConfig& out) {
    // `out.enabled` must already hold the file's value, since the next check depends on it. That
    // check goes by the key's presence, so even an empty user password is refused while security
    // is disabled.
    out.userPassword = ReadText(security, path, "userPassword", out.userPassword, 32);
    if (Find(security, "userPassword") != nullptr && !out.enabled)
        Fail(Join(path, "userPassword"), "a user password is set only with \"enabled\": true");
    out.masterPassword = ReadText(security, path, "masterPassword", out.masterPassword, 32);
    out.masterRevision = static_cast<std::uint16_t>(
        ReadFeatureNumber(security, path, "masterRevision", out.masterRevision, 0xFFFF));
    out.normalEraseUnits = static_cast<std::uint8_t>(
        ReadFeatureNumber(security, path, "normalEraseUnits", out.normalEraseUnits, 255));
    out.enhancedEraseUnits = static_cast<std::uint8_t>(
        ReadFeatureNumber(security, path, "enhancedEraseUnits", out.enhancedEraseUnits, 255));
    if (const json* seconds = Find(security, "eraseSeconds")) {
        // The type test comes first because get<double>() throws the JSON library's own exception
        // on a non-number, not a FieldError. The finite test is needed as NaN would pass `< 0`.
        // Zero and fractions such as 0.5 are accepted.
        if (!seconds->is_number() || !std::isfinite(seconds->get<double>()) ||
            seconds->get<double>() < 0)
            Fail(Join(path, "eraseSeconds"), "expected a number of seconds, 0 or more");
        out.eraseSeconds = seconds->get<double>();
    }
}

SmartAttributeConfig ReadAttribute(const json& attribute, const std::string& path) {
    RequireObject(attribute, path);
    CheckKeys(attribute, path, {"id", "flags", "current", "worst", "raw", "threshold"});
    const json* id = Find(attribute, "id");
    // The id is the only required key; the others have defaults, or stay unset in the case of the
    // threshold.
    if (id == nullptr) Fail(Join(path, "id"), "an attribute needs its id");
    SmartAttributeConfig out;
    out.id = static_cast<std::uint8_t>(ReadFeatureNumber(*id, Join(path, "id"), 255));
    if (out.id == 0) Fail(Join(path, "id"), "id 0 ends the attribute list; expected 1 to 255");
    out.flags = static_cast<std::uint16_t>(ReadFeatureNumber(attribute, path, "flags", 0, 0xFFFF));
    out.current =
        static_cast<std::uint8_t>(ReadFeatureNumber(attribute, path, "current", 100, 255));
    // Must follow `current`, whose value is the fallback: an attribute with "current": 90 and no
    // "worst" gets 90 for both, not 100.
    out.worst =
        static_cast<std::uint8_t>(ReadFeatureNumber(attribute, path, "worst", out.current, 255));
    // The largest 48-bit value, 281474976710655. The `ull` matters, as shifting a 32-bit 1 by 48
    // is undefined.
    out.raw = ReadFeatureNumber(attribute, path, "raw", 0, (1ull << 48) - 1);
    if (const json* threshold = Find(attribute, "threshold"))
        out.threshold =
            static_cast<std::uint8_t>(ReadFeatureNumber(*threshold, Join(path, "threshold"), 255));
    return out;
}

void ReadSmart(const json& smart, const std::string& path, SmartConfig& out) {
    RequireObject(smart, path);
    CheckKeys(smart, path, {"enabled", "revision", "attributes"});
    out.enabled = ReadBool(smart, path, "enabled", out.enabled);
    out.revision = static_cast<std::uint16_t>(
        ReadFeatureNumber(smart, path, "revision", out.revision, 0xFFFF));
    const json* attributes = Find(smart, "attributes");
    if (attributes == nullptr) return;
    const std::string field = Join(path, "attributes");
    RequireList(*attributes, field);
    if (attributes->size() > 30) Fail(field, "expected at most 30 attributes");
    std::set<std::uint8_t> ids;
    // Engaged before the loop, so an empty list means a drive with no attributes, while an absent
    // key returned above and leaves the kind's defaults in force.
    out.attributes.emplace();
    for (std::size_t i = 0; i < attributes->size(); ++i) {
        SmartAttributeConfig attribute = ReadAttribute((*attributes)[i], Index(field, i));
        // insert() reports false in `second` for an id seen before: with ids 5, 9, 5 the problem
        // names the entry at index 2, the repeat and not the first use.
        if (!ids.insert(attribute.id).second)
            Fail(Join(Index(field, i), "id"), "this id is already in the list");
        out.attributes->push_back(attribute);
    }
}

void ReadHardwareModel(const json& model, const std::string& path, HardwareModelConfig& out) {
    RequireObject(model, path);
    CheckKeys(model, path, {"model", "version", "pairs"});
    out.model = ReadText(model, path, "model", out.model, 16);
    out.version = ReadText(model, path, "version", out.version, 16);
    const json* pairs = Find(model, "pairs");
    if (pairs == nullptr) return;
    const std::string field = Join(path, "pairs");
    RequireList(*pairs, field);
    if (pairs->size() > 6) Fail(field, "expected at most 6 pairs");
    // A list in the file replaces the default pairs as a whole: two entries leave two pairs, and
    // an empty list leaves none.
    out.pairs.clear();
    for (std::size_t i = 0; i < pairs->size(); ++i) {
        const std::string pairPath = Index(field, i);
        const json& pair = (*pairs)[i];
        RequireObject(pair, pairPath);
        CheckKeys(pair, pairPath, {"key", "value"});
        // Both texts fall back to "", so a pair may leave out its key or its value.
        out.pairs.push_back(
            {ReadText(pair, pairPath, "key", "", 16), ReadText(pair, pairPath, "value", "", 16)});
    }
}

void ReadVendor(const json& vendor, const std::string& path, VendorConfig& out) {
    RequireObject(vendor, path);
    CheckKeys(vendor, path,
              {"hardwareModel", "temperatureState", "linkSpeed", "reservedSpace", "firmwareVersion",
               "senseValue"});
    if (const json* model = Find(vendor, "hardwareModel"))
        ReadHardwareModel(*model, Join(path, "hardwareModel"), out.hardwareModel);
    out.temperatureState = static_cast<std::uint32_t>(
        ReadFeatureNumber(vendor, path, "temperatureState", out.temperatureState, 0xFFFFFFFFu));
    out.linkSpeed = static_cast<std::uint32_t>(
        ReadFeatureNumber(vendor, path, "linkSpeed", out.linkSpeed, 0xFFFFFFFFu));
    out.reservedSpace = static_cast<std::uint32_t>(
        ReadFeatureNumber(vendor, path, "reservedSpace", out.reservedSpace, 0xFFFFFFFFu));
    if (auto firmware = ReadOptionalText(vendor, path, "firmwareVersion", 8))
        out.firmwareVersion = firmware;
    out.senseValue = static_cast<std::uint16_t>(
        ReadFeatureNumber(vendor, path, "senseValue", out.senseValue, 0xFFFF));
}

void ReadEeprom(const json& eeprom, const std::string& path, EepromConfig& out) {
    RequireObject(eeprom, path);
    CheckKeys(eeprom, path, {"wwn", "serial", "pcba"});
    if (auto wwn = ReadOptionalText(eeprom, path, "wwn", 16)) {
        // Taking `unsigned char` keeps isxdigit defined for bytes above 0x7F, which a signed char
        // would pass as negative numbers.
        const bool hex = std::all_of(wwn->begin(), wwn->end(),
                                     [](unsigned char c) { return std::isxdigit(c) != 0; });
        // Empty text is let through and stored as a set but empty value, distinct from an absent
        // key. Anything else needs all 16 digits, so 15 valid ones still fail.
        if (!wwn->empty() && (wwn->size() != 16 || !hex))
            Fail(Join(path, "wwn"), "expected 16 hex digits (or \"\" for eight zero bytes)");
        out.wwn = wwn;
    }
    if (auto serial = ReadOptionalText(eeprom, path, "serial", 32)) out.serial = serial;
    if (auto pcba = ReadOptionalText(eeprom, path, "pcba", 32)) out.pcba = pcba;
}

}  // namespace

// On a problem `out` may be partly filled: a bad "smart" section leaves the security values
// already stored, so a caller should not use the record then.
std::optional<FeatureFieldProblem> ReadDriveFeatures(const json& drive, const std::string& path,
                                                     DriveConfig& out) {
    try {
        if (const json* security = Find(drive, "security"))
            ReadSecurityExtras(*security, Join(path, "security"), out.security);
        if (const json* smart = Find(drive, "smart"))
            ReadSmart(*smart, Join(path, "smart"), out.smart);
        if (const json* vendor = Find(drive, "vendor"))
            ReadVendor(*vendor, Join(path, "vendor"), out.vendor);
        if (const json* eeprom = Find(drive, "eeprom"))
            ReadEeprom(*eeprom, Join(path, "eeprom"), out.eeprom);
    } catch (const FieldError& problem) {
        // Only FieldError becomes a returned problem; any other exception type passes on to the
        // caller.
        return FeatureFieldProblem{problem.field, problem.message};
    }
    return std::nullopt;
}

}  // namespace platform::sim
