// Reading and checking a machine file. Every problem becomes one message that names the file
// and the field ("m.json: disks[1].drive.sectors: expected a positive integer").
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/name_case.h"
#include "platform/sim/device_tree_sections.h"
#include "platform/sim/feature_sections.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/machine_file_fields.h"
#include "platform/sim/machine_text.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/typical_windows.h"
#include "platform/sim/usb_sections.h"

namespace platform::sim {

namespace {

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

// Keeps one row of the edit-distance table instead of the whole table: after round i, row[j] is
// the number of single-character inserts, deletes and replacements that turn the first i
// characters of a into the first j of b. Swapped neighbours cost 2, so "firstLab" is 2 away from
// "firstLba".
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    // Before any character of a is used, reaching the first j characters of b takes j inserts.
    // This also makes an empty a give b.size().
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left is overwritten as the row is updated in place, so it is
        // saved here before row[0] changes.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // The three choices are dropping a character of a, inserting one of b, or moving on
            // diagonally, which costs 1 when the characters differ and 0 when they match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known key that `key` most likely misspells, or empty.
std::string NearestKey(const std::string& key, std::initializer_list<const char*> known) {
    std::string best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (const char* candidate : known) {
        std::string name = candidate;
        // Both sides are lowered, so a key wrong only in case has distance 0 and gets its proper
        // spelling suggested, although CheckKeysSuggesting itself compares with case.
        std::size_t distance = EditDistance(Lower(key), Lower(name));
        // The tolerance grows with the length of the known name: "disks" (5 / 4 = 1) allows one
        // edit, "firstLba" (8 / 4 = 2) two and "windowsDirectory" (16 / 4 = 4) four. The floor of
        // 1 matters for names under four letters such as "os", which would otherwise allow none.
        std::size_t allowed = std::max<std::size_t>(1, name.size() / 4);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the known
        // list decides between equally near names.
        if (distance <= allowed && distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

// Adds a suggestion only when NearestKey finds one: "sector" on a drive is one edit from "sectors"
// and gives: unknown field (did you mean "sectors"?).
std::string UnknownFieldMessage(const std::string& key, std::initializer_list<const char*> known) {
    std::string nearest = NearestKey(key, known);
    if (nearest.empty()) return "unknown field";
    return "unknown field (did you mean \"" + nearest + "\"?)";
}

// Inside the objects the file format knows, every key must be one of theirs.
void CheckKeysSuggesting(const json& object, const std::string& path,
                         std::initializer_list<const char*> known) {
    // Reports the first unknown key and stops there. A key that another reader handles must still
    // be in the caller's list, or it is refused here before that reader sees it.
    for (const auto& item : object.items()) {
        bool isKnown = std::any_of(known.begin(), known.end(),
                                   [&](const char* name) { return item.key() == name; });
        if (!isKnown) Fail(Join(path, item.key()), UnknownFieldMessage(item.key(), known));
    }
}

// Accepts JSON integers from min to max, both included, and reports anything else with the
// caller's message. A number written as 1.0 is stored as floating point and is refused even though
// its value is whole.
std::uint64_t ReadUnsigned(const json& value, const std::string& field, std::uint64_t min,
                           std::uint64_t max, const std::string& message) {
    if (!value.is_number_integer()) Fail(field, message);
    // The JSON library stores non-negative integers it parses as unsigned. Reading those as
    // unsigned keeps values above the signed 64-bit maximum intact, which a signed read would turn
    // negative.
    if (value.is_number_unsigned()) {
        std::uint64_t n = value.get<std::uint64_t>();
        if (n < min || n > max) Fail(field, message);
        return n;
    }
    std::int64_t n = value.get<std::int64_t>();
    // The sign is tested before the casts, because -1 cast to unsigned becomes the largest 64-bit
    // value and could pass the min test.
    if (n < 0 || static_cast<std::uint64_t>(n) < min || static_cast<std::uint64_t>(n) > max)
        Fail(field, message);
    return static_cast<std::uint64_t>(n);
}

// The fallback is returned for a missing key without a range check, so callers must pass one that
// fits the type they cast the result to. A key that is present but null is not missing: it fails
// as a non-integer.
std::uint64_t ReadRange(const json& object, const std::string& path, const char* key,
                        std::uint64_t fallback, std::uint64_t min, std::uint64_t max) {
    const json* value = Find(object, key);
    if (value == nullptr) return fallback;
    return ReadUnsigned(
        *value, Join(path, key), min, max,
        "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
}

// A register or code byte: 0-255, as a number or as a hex text such as "0x51".
std::uint8_t ReadByteValue(const json& value, const std::string& field) {
    static const std::string kMessage =
        "expected a number from 0 to 255 or a hex text such as \"0x51\"";
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // The length allows "0x" plus one or two digits, so the result cannot exceed 255: "0x5"
        // and "0x51" pass, "0x" and "0x151" do not.
        if (text.size() < 3 || text.size() > 4 || text[0] != '0' ||
            (text[1] != 'x' && text[1] != 'X'))
            Fail(field, kMessage);
        unsigned n = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            // Checking the digit first keeps std::stoi from throwing its own exception, which
            // would lose the name of the field.
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) Fail(field, kMessage);
            // Each digit shifts the earlier ones up by one hex place: "0x51" gives 5, then 5 * 16
            // + 1 = 81.
            n = n * 16 + static_cast<unsigned>(std::stoi(std::string(1, text[i]), nullptr, 16));
        }
        return static_cast<std::uint8_t>(n);
    }
    return static_cast<std::uint8_t>(ReadUnsigned(value, field, 0, 255, kMessage));
}

// An absent key gives an empty optional, which stays distinct from an explicit 0. ReadFault
// depends on this both for its optional match fields and for filling defaults with value_or.
std::optional<std::uint8_t> ReadOptionalByte(const json& object, const std::string& path,
                                             const char* key) {
    const json* value = Find(object, key);
    if (value == nullptr) return std::nullopt;
    return ReadByteValue(*value, Join(path, key));
}

// Takes whole or fractional numbers. Zero is allowed; negative and non-finite values are refused,
// as is a number written as text.
double ReadSeconds(const json& object, const std::string& path, const char* key, double fallback) {
    const json* value = Find(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 0)
        Fail(Join(path, key), "expected a number of seconds, 0 or more");
    return value->get<double>();
}

// ---------------------------------------------------------------------------------------------

// ---- "os" section: a typical Windows of a release code, then raw facts on top of it.

std::uint32_t ReadOsNumber(const json& value, const std::string& field, std::uint32_t max) {
    return static_cast<std::uint32_t>(fields::ReadNumber(value, field, 0, max, "0x2000"));
}

// A key that may be null: null means the machine lacks the entry point, value or file.
bool IsNull(const json& os, const char* key) {
    // A missing key gives false, so ReadOs can tell three cases apart: missing keeps the typical
    // fact, null clears it, and a value replaces it.
    const json* value = Find(os, key);
    return value != nullptr && value->is_null();
}

// The number N of a service-pack text "Service Pack N...", else 0.
std::uint16_t ServicePackNumber(const std::string& csd) {
    static const std::string kPrefix = "Service Pack ";
    // The prefix may stand anywhere in the text but must match in case. Without it, or without a
    // digit straight after it, the result is 0.
    const std::size_t at = csd.find(kPrefix);
    if (at == std::string::npos) return 0;
    unsigned n = 0;
    // Reading stops at the first non-digit, so "Service Pack 3, v.1" gives 3. The n < 1000 test
    // ends the loop after at most four significant digits: "12345" stops at 1234, and the largest
    // possible result, 9999, fits the 16-bit return type.
    for (std::size_t i = at + kPrefix.size();
         i < csd.size() && std::isdigit(static_cast<unsigned char>(csd[i])) && n < 1000; ++i)
        n = n * 10 + static_cast<unsigned>(csd[i] - '0');
    return static_cast<std::uint16_t>(n);
}

// Overrides just the metrics the file names; the others stay as the typical Windows set them.
void ReadOsMetrics(const json& metrics, const std::string& path, OsFacts& facts) {
    RequireObject(metrics, path);
    static const std::pair<const char*, int> kMetrics[] = {{"SM_TABLETPC", SM_TABLETPC},
                                                           {"SM_MEDIACENTER", SM_MEDIACENTER},
                                                           {"SM_SERVERR2", SM_SERVERR2}};
    // These names repeat those in kMetrics and must be kept in step: a metric added to the table
    // alone would be refused here as an unknown field.
    CheckKeysSuggesting(metrics, path, {"SM_TABLETPC", "SM_MEDIACENTER", "SM_SERVERR2"});
    for (const auto& [name, index] : kMetrics) {
        if (Find(metrics, name) != nullptr)
            facts.metrics[index] =
                static_cast<int>(ReadRange(metrics, path, name, 0, 0, 0x7FFFFFFF));
    }
}

// Works in layers: the release code selects a typical set of facts, then each key present in the
// file replaces its own fact. The fallbacks passed to the readers are therefore the typical
// values, and TypicalWindows has to run before any of them.
void ReadOs(const json& os, const std::string& path, MachineConfig& config) {
    RequireObject(os, path);
    CheckKeysSuggesting(
        os, path,
        {"windowsRelease", "platform", "major", "minor", "build", "csd", "extended", "productType",
         "suiteMask", "metrics", "nativeArchitecture", "productInfo", "registryProductType",
         "ehshellVersion", "windowsDirectory", "computerName"});
    config.windowsRelease =
        static_cast<int>(ReadRange(os, path, "windowsRelease", config.windowsRelease, 0, 255));
    OsFacts facts;
    // An unknown release code ends the load, since there would be no typical facts to lay the
    // file's values over.
    if (!TypicalWindows(config.windowsRelease, facts))
        Fail(Join(path, "windowsRelease"), "no Windows has the release code " +
                                               std::to_string(config.windowsRelease) +
                                               " (known: " + KnownReleaseCodes() + ")");
    // The facts were just filled for the release, so the computer name config already holds is
    // carried over. It serves as the fallback when "computerName" is read below.
    facts.computerName = config.osFacts.computerName;

    facts.platformId =
        static_cast<std::uint32_t>(ReadRange(os, path, "platform", facts.platformId, 0, 255));
    facts.majorVersion =
        static_cast<std::uint32_t>(ReadRange(os, path, "major", facts.majorVersion, 0, 255));
    facts.minorVersion =
        static_cast<std::uint32_t>(ReadRange(os, path, "minor", facts.minorVersion, 0, 255));
    if (const json* build = Find(os, "build"))
        facts.buildNumber = ReadOsNumber(*build, Join(path, "build"), 0xFFFFFFFFu);
    // The service-pack numbers are derived again whenever the text is given, so they cannot
    // disagree with it: "Service Pack 2" sets major 2 and minor 0, and a text without a number
    // sets both to 0.
    if (Find(os, "csd") != nullptr) {
        // With its terminating zero, a text of 127 characters fills the 128-character service-pack
        // field of the Windows version structures.
        facts.csdVersion = ReadText(os, path, "csd", "", 127);
        facts.servicePackMajor = ServicePackNumber(facts.csdVersion);
        facts.servicePackMinor = 0;
    }
    facts.extended = ReadBool(os, path, "extended", facts.extended);
    facts.productType =
        static_cast<std::uint8_t>(ReadRange(os, path, "productType", facts.productType, 0, 255));
    if (const json* suite = Find(os, "suiteMask"))
        facts.suiteMask =
            static_cast<std::uint16_t>(ReadOsNumber(*suite, Join(path, "suiteMask"), 0xFFFF));
    if (const json* metrics = Find(os, "metrics"))
        ReadOsMetrics(*metrics, Join(path, "metrics"), facts);

    // Null has to be handled before the value is read, because ReadRange would refuse it as a
    // non-integer. A missing key takes neither branch and leaves the typical value alone.
    if (IsNull(os, "nativeArchitecture"))
        facts.nativeArchitecture.reset();
    else if (Find(os, "nativeArchitecture") != nullptr)
        facts.nativeArchitecture =
            static_cast<std::uint16_t>(ReadRange(os, path, "nativeArchitecture", 0, 0, 0xFFFF));
    if (IsNull(os, "productInfo"))
        facts.productInfo.reset();
    else if (const json* product = Find(os, "productInfo"))
        facts.productInfo = ReadOsNumber(*product, Join(path, "productInfo"), 0xFFFFFFFFu);
    if (IsNull(os, "registryProductType"))
        facts.registryProductType.reset();
    else if (Find(os, "registryProductType") != nullptr)
        facts.registryProductType = ReadText(os, path, "registryProductType", "");

    // 259 characters plus the terminating zero make up the 260 of MAX_PATH.
    facts.windowsDirectory = ReadText(os, path, "windowsDirectory", facts.windowsDirectory, 259);
    const std::string& folder = facts.windowsDirectory;
    // Wants a letter, a colon, a backslash and a name with no backslash at the end. "C:\" alone is
    // refused by the last test, and code that appends "\\..." to the folder gets no doubled
    // separator. The size is tested first so that the indexing stays in bounds.
    if (folder.size() < 3 || !std::isalpha(static_cast<unsigned char>(folder[0])) ||
        folder[1] != ':' || folder[2] != '\\' || folder.back() == '\\')
        Fail(Join(path, "windowsDirectory"), "expected a folder such as \"C:\\Windows\"");
    // The file's full path is built from the Windows folder, so this must follow the reading of
    // "windowsDirectory". With "C:\Windows" the version is stored under
    // "C:\Windows\ehome\ehshell.exe".
    if (Find(os, "ehshellVersion") != nullptr && !IsNull(os, "ehshellVersion"))
        facts.fileVersions[folder + "\\ehome\\ehshell.exe"] =
            ReadText(os, path, "ehshellVersion", "");
    // Windows limits a NetBIOS computer name to 15 characters.
    facts.computerName = ReadText(os, path, "computerName", facts.computerName, 15);
    // The facts are stored in one go at the end, after the last field has passed its check.
    config.osFacts = facts;
}
// ---- end of the "os" section

void ReadLibraries(const json& libraries, const std::string& path, MachineConfig& config) {
    RequireObject(libraries, path);
    // The keys here are library names chosen by whoever writes the file, so they are not checked
    // against a list; only the keys inside each entry are.
    for (const auto& item : libraries.items()) {
        const std::string field = Join(path, item.key());
        const json& entry = item.value();
        RequireObject(entry, field);
        CheckKeysSuggesting(entry, field, {"loads", "moduleHandle", "exports"});
        LibraryConfig library;
        // An entry that is just {} describes a library that loads and has a module handle.
        library.loads = ReadBool(entry, field, "loads", true);
        library.moduleHandle = ReadBool(entry, field, "moduleHandle", true);
        if (const json* exports = Find(entry, "exports")) {
            RequireList(*exports, Join(field, "exports"));
            // Creates the list before reading any name, so "exports": [] is stored as an empty
            // list and stays different from a library whose exports are not given at all.
            library.exports.emplace();
            for (std::size_t i = 0; i < exports->size(); ++i) {
                if (!(*exports)[i].is_string())
                    Fail(Index(Join(field, "exports"), i), "expected a text");
                library.exports->push_back((*exports)[i].get<std::string>());
            }
        }
        // Library names are found without regard to case, as the system's loader does.
        if (!config.libraries.emplace(Lower(item.key()), library).second)
            Fail(field, "this library is already described under another spelling");
    }
}

// A missing kind means the Korvane drive, while a wrong text or a non-text value is an error. The
// function ends in Fail without a return, so it relies on Fail throwing.
DriveKind ReadDriveKind(const json& drive, const std::string& path) {
    const json* value = Find(drive, "kind");
    if (value == nullptr) return DriveKind::KorvaneSsd;
    if (value->is_string()) {
        if (value->get<std::string>() == "korvane-ssd") return DriveKind::KorvaneSsd;
        if (value->get<std::string>() == "other") return DriveKind::Other;
    }
    Fail(Join(path, "kind"), "expected \"korvane-ssd\" or \"other\"");
}

// Each flag falls back on the value already in out, so a partial section changes just the flags it
// names and keeps the drive's defaults for the rest.
void ReadSecurity(const json& security, const std::string& path, SecurityConfig& out) {
    RequireObject(security, path);
    CheckKeysSuggesting(security, path,
                        {"supported", "enabled", "locked", "frozen", "countExpired",
                         "enhancedErase", "levelMaximum",
                         // read with the other feature sections (feature_sections.cpp)
                         "userPassword", "masterPassword", "masterRevision", "normalEraseUnits",
                         "enhancedEraseUnits", "eraseSeconds"});
    out.supported = ReadBool(security, path, "supported", out.supported);
    out.enabled = ReadBool(security, path, "enabled", out.enabled);
    out.locked = ReadBool(security, path, "locked", out.locked);
    out.frozen = ReadBool(security, path, "frozen", out.frozen);
    out.countExpired = ReadBool(security, path, "countExpired", out.countExpired);
    out.enhancedErase = ReadBool(security, path, "enhancedErase", out.enhancedErase);
    out.levelMaximum = ReadBool(security, path, "levelMaximum", out.levelMaximum);
}

void ReadIdentifyWords(const json& words, const std::string& path, DriveConfig& drive) {
    RequireObject(words, path);
    for (const auto& item : words.items()) {
        const std::string field = Join(path, item.key());
        const std::string& key = item.key();
        // Limiting the key to one to three digits keeps std::stoi from throwing on a non-number or
        // on overflow. Three digits can still reach 999, hence the separate test against 255.
        bool digits = !key.empty() && key.size() <= 3 &&
                      std::all_of(key.begin(), key.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!digits || std::stoi(key) > 255) Fail(field, "expected a word number from 0 to 255");
        drive.identifyWords[std::stoi(key)] = static_cast<std::uint16_t>(
            ReadUnsigned(item.value(), field, 0, 0xFFFF, "expected an integer from 0 to 65535"));
    }
}

// A null pointer stands for a disk without a "drive" section and gives the complete default drive,
// so ReadDisk can pass the result of Find straight in.
DriveConfig ReadDrive(const json* value, const std::string& path) {
    if (value == nullptr) return DefaultDrive(DriveKind::KorvaneSsd);
    const json& drive = *value;
    RequireObject(drive, path);
    CheckKeysSuggesting(
        drive, path,
        {"kind", "model", "serial", "firmware", "additionalId", "wwn", "sectors", "lba48",
         "rotationRate", "integrity", "security", "identifyWords", "smart", "vendor", "eeprom"});
    // The kind has to be read first: it selects the default drive whose model, serial, sectors and
    // other values are the fallbacks for the fields below.
    DriveConfig out = DefaultDrive(ReadDriveKind(drive, path));
    out.model = ReadText(drive, path, "model", out.model, 40);
    out.serial = ReadText(drive, path, "serial", out.serial, 20);
    out.firmware = ReadText(drive, path, "firmware", out.firmware, 8);
    out.additionalId = ReadText(drive, path, "additionalId", out.additionalId, 8);
    out.wwn = ReadText(drive, path, "wwn", out.wwn);
    // The check runs on the final value, so the defaults from DefaultDrive have to satisfy it too.
    // Sixteen hex digits are the 64 bits of a world wide name.
    if (!out.wwn.empty() && (out.wwn.size() != 16 ||
                             !std::all_of(out.wwn.begin(), out.wwn.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; })))
        Fail(Join(path, "wwn"), "expected 16 hex digits (or \"\" for none)");
    out.lba48 = ReadBool(drive, path, "lba48", out.lba48);
    if (const json* sectors = Find(drive, "sectors")) {
        // Zero is refused, and the upper bound 2^48 - 1 is the highest number that fits 48-bit
        // addressing.
        out.sectors = ReadUnsigned(*sectors, Join(path, "sectors"), 1, (1ull << 48) - 1,
                                   "expected a positive integer");
    }
    // Needs both lba48 and sectors to be settled, so it follows them. It tests the resulting
    // count, whether that came from the file or the defaults: 0x0FFFFFFF is 2^28 - 1 = 268435455,
    // the limit of 28-bit addressing.
    if (!out.lba48 && out.sectors > 0x0FFFFFFF)
        Fail(Join(path, "sectors"),
             "expected at most 268435455 on a drive without 48-bit addressing");
    out.rotationRate = static_cast<std::uint16_t>(
        ReadRange(drive, path, "rotationRate", out.rotationRate, 0, 0xFFFF));
    out.integrity = ReadBool(drive, path, "integrity", out.integrity);
    if (const json* security = Find(drive, "security"))
        ReadSecurity(*security, Join(path, "security"), out.security);
    if (const json* words = Find(drive, "identifyWords"))
        ReadIdentifyWords(*words, Join(path, "identifyWords"), out);
    // This reader returns its problem instead of throwing, so it is turned into a Fail here to
    // reach the user in the same form as the others. It receives the drive with the fields above
    // already filled in.
    if (auto problem = ReadDriveFeatures(drive, path, out)) Fail(problem->field, problem->message);
    return out;
}

// Pairs the word used in a machine file with the fault type it selects.
struct FaultTypeName {
    const char* name;
    FaultType type;
};
// A new fault type needs an entry here, its name in the message in ReadFault, and a case in both
// switches there: one for the keys it allows, one for the values it reads.
constexpr FaultTypeName kFaultTypes[] = {
    {"openFails", FaultType::OpenFails},
    {"ataError", FaultType::AtaError},
    {"dataMissing", FaultType::DataMissing},
    {"shortData", FaultType::ShortData},
    {"delay", FaultType::Delay},
    {"callFails", FaultType::CallFails},
    {"badChecksum", FaultType::BadChecksum},
    {"scsiStatus", FaultType::ScsiStatus},
    // the feature command sets (sim_smart, sim_vendor, sim_security)
    {"vendorUnanswered", FaultType::VendorUnanswered},
    {"wrongTag", FaultType::WrongTag},
    {"thresholdsFail", FaultType::ThresholdsFail},
    {"eepromFails", FaultType::EepromFails},
    {"eraseFails", FaultType::EraseFails},
};

// Works in three steps: find the type, check that the keys suit that type, then read the values.
// The type comes first because both switches depend on it, and because the same key can differ by
// type: "error" is a Windows error code for openFails and callFails but an ATA register byte for
// ataError.
FaultSpec ReadFault(const json& fault, const std::string& path) {
    RequireObject(fault, path);
    const json* typeValue = Find(fault, "type");
    // A missing or non-text type is not reported separately: it matches no name in the table and
    // so gets the message that lists the valid types.
    std::string typeName = typeValue != nullptr && typeValue->is_string()
                               ? typeValue->get<std::string>()
                               : std::string();
    FaultSpec out;
    bool known = false;
    for (const FaultTypeName& entry : kFaultTypes) {
        if (typeName == entry.name) {
            out.type = entry.type;
            known = true;
        }
    }
    if (!known) {
        Fail(Join(path, "type"),
             "expected one of \"openFails\", \"ataError\", \"dataMissing\", \"shortData\", "
             "\"delay\", \"callFails\", \"badChecksum\", \"scsiStatus\", \"vendorUnanswered\", "
             "\"wrongTag\", \"thresholdsFail\", \"eepromFails\", \"eraseFails\"");
    }

    // Rejects keys that have no meaning for the chosen type, such as "bytes" on a delay. The
    // shared reads below do not look at the type, so this switch is what keeps a misplaced key
    // from being accepted.
    switch (out.type) {
        case FaultType::OpenFails:
            CheckKeysSuggesting(fault, path, {"type", "times", "error"});
            break;
        case FaultType::AtaError:
            CheckKeysSuggesting(
                fault, path,
                {"type", "times", "command", "features", "firstLba", "lastLba", "status", "error"});
            break;
        case FaultType::DataMissing:
        case FaultType::BadChecksum:
            CheckKeysSuggesting(fault, path,
                                {"type", "times", "command", "features", "firstLba", "lastLba"});
            break;
        case FaultType::ShortData:
            CheckKeysSuggesting(
                fault, path,
                {"type", "times", "command", "features", "firstLba", "lastLba", "bytes"});
            break;
        case FaultType::Delay:
            CheckKeysSuggesting(
                fault, path,
                {"type", "times", "command", "features", "firstLba", "lastLba", "seconds"});
            break;
        case FaultType::CallFails:
            CheckKeysSuggesting(fault, path,
                                {"type", "times", "command", "features", "scsiOpcode", "firstLba",
                                 "lastLba", "error", "seconds"});
            break;
        // the feature command sets: each names its own command
        case FaultType::VendorUnanswered:
            CheckKeysSuggesting(fault, path, {"type", "times", "query", "selector"});
            break;
        case FaultType::WrongTag:
            CheckKeysSuggesting(fault, path, {"type", "times", "selector"});
            break;
        case FaultType::EepromFails:
            CheckKeysSuggesting(fault, path, {"type", "times", "features"});
            break;
        case FaultType::ThresholdsFail:
        case FaultType::EraseFails:
            CheckKeysSuggesting(fault, path, {"type", "times"});
            break;
        case FaultType::ScsiStatus:
            CheckKeysSuggesting(fault, path,
                                {"type", "times", "command", "scsiOpcode", "firstLba", "lastLba",
                                 "status", "sense", "senseKey", "asc", "ascq"});
            break;
    }

    // Zero is refused, since the range starts at 1. Without the key, out.times keeps the value
    // FaultSpec starts with.
    if (Find(fault, "times") != nullptr)
        out.times = static_cast<std::uint32_t>(
            ReadRange(fault, path, "times", 1, 1, std::numeric_limits<std::uint32_t>::max()));
    // These five are read whatever the type is. A key the type does not allow has already been
    // refused above, so its field simply stays empty.
    out.command = ReadOptionalByte(fault, path, "command");
    out.scsiOpcode = ReadOptionalByte(fault, path, "scsiOpcode");
    out.features = ReadOptionalByte(fault, path, "features");
    out.query = ReadOptionalByte(fault, path, "query");
    out.selector = ReadOptionalByte(fault, path, "selector");
    if (Find(fault, "firstLba") != nullptr)
        out.firstLba = ReadRange(fault, path, "firstLba", 0, 0, (1ull << 48) - 1);
    if (Find(fault, "lastLba") != nullptr) {
        // The lower bound for lastLba is taken from firstLba, so that one must exist before it is
        // dereferenced.
        if (!out.firstLba) Fail(Join(path, "lastLba"), "needs \"firstLba\" as well");
        // With firstLba 100, a lastLba of 100 is accepted and 99 is refused with "expected an
        // integer from 100 to 281474976710655".
        out.lastLba = ReadRange(fault, path, "lastLba", 0, *out.firstLba, (1ull << 48) - 1);
    }

    switch (out.type) {
        case FaultType::OpenFails:
            // The range starts at 1 because 0 is the Windows code for success, which a failing
            // open cannot report.
            out.error = static_cast<std::uint32_t>(
                ReadRange(fault, path, "error", ERROR_FILE_NOT_FOUND, 1, 0xFFFFFFFFu));
            break;
        case FaultType::AtaError:
            // The defaults apply only when the key is absent; a 0 written in the file is kept,
            // because value_or looks at whether a value exists and not at what it is.
            out.status = ReadOptionalByte(fault, path, "status").value_or(0x41);
            out.ataErrorRegister = ReadOptionalByte(fault, path, "error").value_or(0x04);
            break;
        case FaultType::ShortData:
            out.bytes =
                static_cast<std::uint32_t>(ReadRange(fault, path, "bytes", 0, 0, 0xFFFFFFFFu));
            break;
        case FaultType::Delay:
            // A delay without a length would do nothing, so the key is required here, while
            // callFails treats a missing "seconds" as 0.
            if (Find(fault, "seconds") == nullptr)
                Fail(Join(path, "seconds"), "a delay needs its number of seconds");
            out.seconds = ReadSeconds(fault, path, "seconds", 0);
            break;
        case FaultType::CallFails:
            out.error = static_cast<std::uint32_t>(
                ReadRange(fault, path, "error", ERROR_IO_DEVICE, 1, 0xFFFFFFFFu));
            out.seconds = ReadSeconds(fault, path, "seconds", 0);
            break;
        case FaultType::ScsiStatus:
            out.status = ReadOptionalByte(fault, path, "status").value_or(0x02);
            if (const json* sense = Find(fault, "sense")) {
                RequireList(*sense, Join(path, "sense"));
                // An empty list is an error and not a way to ask for no sense data; for that the
                // key is left out.
                if (sense->empty() || sense->size() > 252)
                    Fail(Join(path, "sense"), "expected 1 to 252 bytes");
                for (std::size_t i = 0; i < sense->size(); ++i)
                    out.sense.push_back(ReadByteValue((*sense)[i], Index(Join(path, "sense"), i)));
            }
            out.senseKey = ReadOptionalByte(fault, path, "senseKey").value_or(out.senseKey);
            // ReadOptionalByte lets through values up to 255, but a sense key has just four bits,
            // so the tighter limit is applied afterwards.
            if (out.senseKey > 0x0F)
                Fail(Join(path, "senseKey"), "expected a sense key from 0 to 15");
            out.asc = ReadOptionalByte(fault, path, "asc").value_or(out.asc);
            out.ascq = ReadOptionalByte(fault, path, "ascq").value_or(out.ascq);
            break;
        // These types need nothing beyond the shared fields. They are listed instead of covered by
        // a default, so a compiler that checks switches over enums can point out a new type not
        // handled here.
        case FaultType::DataMissing:
        case FaultType::BadChecksum:
        case FaultType::VendorUnanswered:
        case FaultType::WrongTag:
        case FaultType::ThresholdsFail:
        case FaultType::EepromFails:
        case FaultType::EraseFails:
            break;
    }
    return out;
}

// The match is exact, so "SATA" is refused although "sata" is accepted. A missing bus means SATA.
Bus ReadBus(const json& disk, const std::string& path) {
    static const std::pair<const char*, Bus> kBuses[] = {
        {"sata", Bus::Sata}, {"ide", Bus::Ide}, {"scsi", Bus::Scsi},
        {"raid", Bus::Raid}, {"usb", Bus::Usb}, {"sas", Bus::Sas},
    };
    const json* value = Find(disk, "bus");
    if (value == nullptr) return Bus::Sata;
    if (value->is_string()) {
        for (const auto& [name, bus] : kBuses)
            if (value->get<std::string>() == name) return bus;
    }
    Fail(Join(path, "bus"),
         "expected one of \"sata\", \"ide\", \"scsi\", \"raid\", \"usb\", \"sas\"");
}

// ---- Geometry and volumes (sim_volumes.h)

void ReadGeometry(const json& geometry, const std::string& path, GeometryConfig& out) {
    RequireObject(geometry, path);
    CheckKeysSuggesting(geometry, path,
                        {"cylinders", "tracksPerCylinder", "sectorsPerTrack", "bytesPerSector"});
    // The cylinder count is set only when given, so the absence of the key stays visible in out.
    // The limit is the signed 64-bit maximum, which keeps the cast from turning negative.
    if (Find(geometry, "cylinders") != nullptr)
        out.cylinders = static_cast<std::int64_t>(
            ReadRange(geometry, path, "cylinders", 0, 0,
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    out.tracksPerCylinder = static_cast<std::uint32_t>(
        ReadRange(geometry, path, "tracksPerCylinder", out.tracksPerCylinder, 0, 0xFFFFFFFFu));
    out.sectorsPerTrack = static_cast<std::uint32_t>(
        ReadRange(geometry, path, "sectorsPerTrack", out.sectorsPerTrack, 0, 0xFFFFFFFFu));
    out.bytesPerSector = static_cast<std::uint32_t>(
        ReadRange(geometry, path, "bytesPerSector", out.bytesPerSector, 0, 0xFFFFFFFFu));
}

// The letter is required: there is no default, and a value that is not text fails the same test as
// a malformed one.
char ReadVolumeLetter(const json& volume, const std::string& path) {
    const std::string field = Join(path, "letter");
    const json* value = Find(volume, "letter");
    if (value == nullptr) Fail(field, "a volume needs its drive letter");
    const std::string text = value->is_string() ? value->get<std::string>() : std::string();
    // "E", "E:" and "E:\" all name drive E.
    const bool letter = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
                        (text.size() == 1 || (text[1] == ':' && text.size() == 2) ||
                         (text.size() == 3 && text[1] == ':' && text[2] == '\\'));
    if (!letter) Fail(field, "expected a drive letter such as \"C\" or \"C:\"");
    // Upper case is the stored form, so "e:" and "E" count as the same letter in the duplicate
    // check of ReadVolumes.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

// The numbers are those returned by the Windows function GetDriveType. Its value 1, for a missing
// root directory, has no name here and cannot be chosen. Without a type the volume is a fixed
// disk, 3.
std::uint32_t ReadDriveType(const json& volume, const std::string& path) {
    static const std::pair<const char*, std::uint32_t> kTypes[] = {
        {"unknown", 0}, {"removable", 2}, {"fixed", 3}, {"remote", 4}, {"cdrom", 5}, {"ramdisk", 6},
    };
    const json* value = Find(volume, "type");
    if (value == nullptr) return 3;
    if (value->is_string()) {
        for (const auto& [name, type] : kTypes)
            if (value->get<std::string>() == name) return type;
    }
    Fail(Join(path, "type"),
         "expected one of \"fixed\", \"removable\", \"ramdisk\", \"remote\", \"cdrom\", "
         "\"unknown\"");
}

// Must run after ReadDisks, because a volume's "disk" is looked up among the disks already in
// config.
void ReadVolumes(const json& volumes, const std::string& path, MachineConfig& config,
                 const std::filesystem::path& baseFolder) {
    RequireList(volumes, path);
    // Remembers which entry first used each letter, so a duplicate can be reported with its
    // counterpart: "volumes[2].letter: E: is already the letter of volumes[0]".
    std::map<char, std::size_t> letters;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string field = Index(path, i);
        const json& volume = volumes[i];
        RequireObject(volume, field);
        CheckKeysSuggesting(volume, field,
                            {"letter", "disk", "folder", "type", "freeBytes", "totalBytes"});
        VolumeConfig out;
        out.letter = ReadVolumeLetter(volume, field);
        if (auto [it, added] = letters.emplace(out.letter, i); !added)
            Fail(Join(field, "letter"), std::string(1, out.letter) + ": is already the letter of " +
                                            Index(path, it->second));
        if (Find(volume, "disk") != nullptr) {
            out.disk = static_cast<int>(ReadRange(volume, field, "disk", 0, 0, 999));
            // The key refers to a disk's number, not its place in the list: with a single disk
            // numbered 5, "disk": 5 is valid and "disk": 0 is not.
            const bool known =
                std::any_of(config.disks.begin(), config.disks.end(),
                            [&](const DiskConfig& disk) { return disk.number == *out.disk; });
            if (!known)
                Fail(Join(field, "disk"), "no disk has the number " + std::to_string(*out.disk));
        }
        if (const json* folder = Find(volume, "folder")) {
            if (!folder->is_string() || folder->get<std::string>().empty())
                Fail(Join(field, "folder"), "expected the path of a folder");
            std::filesystem::path folderPath = folder->get<std::string>();
            // A relative path is taken from the folder of the machine file, so the file and its
            // folders can be moved together.
            out.folder = (folderPath.is_absolute() ? folderPath : baseFolder / folderPath).string();
        }
        out.driveType = ReadDriveType(volume, field);
        constexpr auto kMaxBytes =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (Find(volume, "freeBytes") != nullptr)
            out.freeBytes = ReadRange(volume, field, "freeBytes", 0, 0, kMaxBytes);
        if (Find(volume, "totalBytes") != nullptr)
            out.totalBytes = ReadRange(volume, field, "totalBytes", 0, 0, kMaxBytes);
        // The two sizes are compared only when both are given; either one alone is accepted. Equal
        // values, an empty volume, pass too.
        if (out.freeBytes && out.totalBytes && *out.freeBytes > *out.totalBytes)
            Fail(Join(field, "freeBytes"), "more than \"totalBytes\"");
        config.volumes.push_back(std::move(out));
    }
}

// Has no default: a missing key would match no name and fail, which is why ReadDisk calls this
// only when "use" is present.
DiskUse ReadDiskUse(const json& disk, const std::string& path) {
    static const std::pair<const char*, DiskUse> kUses[] = {
        {"free", DiskUse::Free}, {"mounted", DiskUse::Mounted}, {"swap", DiskUse::Swap},
        {"held", DiskUse::Held}, {"claimed", DiskUse::Claimed}, {"unknown", DiskUse::Unknown}};
    const std::string use = ReadText(disk, path, "use", "");
    for (const auto& [name, value] : kUses)
        if (use == name) return value;
    Fail(Join(path, "use"),
         "expected \"free\", \"mounted\", \"swap\", \"held\", \"claimed\" or \"unknown\"");
}

// Shared by the range check and the multiple-of-512 check in ReadDisk, so both failures read the
// same. 4294966784 is 0xFFFFFE00, the largest multiple of 512 that fits 32 bits.
constexpr const char* kTransferLimitMessage =
    "expected a whole number of 512-byte sectors from 4096 to 4294966784";

// The order matters in places: the number gives the default SCSI port and the bus decides whether
// "sat" is allowed, so both are read before those. baseFolder is where a relative image path
// starts from.
DiskConfig ReadDisk(const json& disk, const std::string& path, std::size_t index,
                    const std::filesystem::path& baseFolder) {
    RequireObject(disk, path);
    CheckKeysSuggesting(disk, path,
                        {"number", "interfacePath", "bus", "sat", "scsiAddress", "senseFormat",
                         "image", "maxTransferBytes", "drive", "faults", "geometry",
                         // the device tree (device_tree_sections.cpp)
                         "controller", "node", "descriptor",
                         // the USB topology (usb_sections.cpp)
                         "usbPort",
                         // what the system uses the disk for
                         "use"});
    DiskConfig out;
    // A disk without a number takes its place in the list, which can clash with an explicit one:
    // if disks[0] says 1 and disks[1] says nothing, both are 1 and ReadDisks reports the
    // duplicate.
    out.number = static_cast<int>(ReadRange(disk, path, "number", index, 0, 999));
    out.interfacePath = ReadText(disk, path, "interfacePath", "");
    out.bus = ReadBus(disk, path);
    // The mere presence of the key on another bus is an error, even with the value false. When it
    // is left out, out.sat becomes true whatever the bus is.
    if (Find(disk, "sat") != nullptr && out.bus != Bus::Usb && out.bus != Bus::Sas)
        Fail(Join(path, "sat"), "only a \"usb\" or \"sas\" disk sits behind a bridge");
    out.sat = ReadBool(disk, path, "sat", true);

    // Set before the address object is read, because a.port is then the fallback for a missing
    // "port". The low byte of the number is used: disk 3 gets port 3 and disk 300 gets 300 - 256 =
    // 44.
    out.scsiAddress.port = static_cast<std::uint8_t>(out.number & 0xFF);
    if (const json* address = Find(disk, "scsiAddress")) {
        const std::string field = Join(path, "scsiAddress");
        RequireObject(*address, field);
        CheckKeysSuggesting(*address, field, {"port", "path", "target", "lun", "answer"});
        ScsiAddressConfig& a = out.scsiAddress;
        a.port = static_cast<std::uint8_t>(ReadRange(*address, field, "port", a.port, 0, 255));
        a.path = static_cast<std::uint8_t>(ReadRange(*address, field, "path", a.path, 0, 255));
        a.target =
            static_cast<std::uint8_t>(ReadRange(*address, field, "target", a.target, 0, 255));
        a.lun = static_cast<std::uint8_t>(ReadRange(*address, field, "lun", a.lun, 0, 255));
    }

    const std::string senseFormat = ReadText(disk, path, "senseFormat", "fixed");
    if (senseFormat == "descriptor")
        out.senseFormat = SenseFormat::Descriptor;
    else if (senseFormat == "fixed")
        out.senseFormat = SenseFormat::Fixed;
    else
        Fail(Join(path, "senseFormat"), "expected \"descriptor\" or \"fixed\"");

    if (const json* image = Find(disk, "image")) {
        if (!image->is_string() || image->get<std::string>().empty())
            Fail(Join(path, "image"), "expected the path of an image file");
        std::filesystem::path file = image->get<std::string>();
        // Only the path is formed here; this function does not open the image or check that it
        // exists.
        out.imagePath = (file.is_absolute() ? file : baseFolder / file).string();
    }

    if (const json* limit = Find(disk, "maxTransferBytes")) {
        // No queue takes less than a page.
        const std::uint64_t bytes = ReadUnsigned(*limit, Join(path, "maxTransferBytes"), 4096,
                                                 0xFFFFFE00u, kTransferLimitMessage);
        // The range alone does not ensure whole sectors: 5000 is in range but leaves 392 over 9 *
        // 512 = 4608 and is refused.
        if (bytes % 512 != 0) Fail(Join(path, "maxTransferBytes"), kTransferLimitMessage);
        out.maxTransferBytes = static_cast<std::uint32_t>(bytes);
    }

    out.drive = ReadDrive(Find(disk, "drive"), Join(path, "drive"));

    if (const json* faults = Find(disk, "faults")) {
        const std::string field = Join(path, "faults");
        RequireList(*faults, field);
        // The list order is kept in out.faults, and each fault is read with its index so that a
        // message can point at "faults[1]".
        for (std::size_t i = 0; i < faults->size(); ++i)
            out.faults.push_back(ReadFault((*faults)[i], Index(field, i)));
    }
    if (const json* geometry = Find(disk, "geometry"))
        ReadGeometry(*geometry, Join(path, "geometry"), out.geometry);
    if (auto problem = ReadDiskTreeKeys(disk, path, out.tree))
        Fail(problem->field, problem->message);
    if (Find(disk, "use") != nullptr) out.use = ReadDiskUse(disk, path);
    return out;
}

// Adds the checks that need several disks at once: numbers and interface paths must be unique.
// Both maps hold the index of the first user for the message.
void ReadDisks(const json& disks, const std::string& path, MachineConfig& config,
               const std::filesystem::path& baseFolder) {
    RequireList(disks, path);
    std::map<int, std::size_t> numbers;
    std::map<std::string, std::size_t> interfaces;
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const std::string field = Index(path, i);
        DiskConfig disk = ReadDisk(disks[i], field, i, baseFolder);
        if (auto [it, added] = numbers.emplace(disk.number, i); !added)
            Fail(Join(field, "number"), std::to_string(disk.number) + " is already the number of " +
                                            Index(path, it->second));
        // Disks without an interface path are left out of the check, otherwise two of them would
        // count as duplicates. The others are compared in lower case, so a difference in case
        // alone does not make paths distinct.
        if (!disk.interfacePath.empty()) {
            if (auto [it, added] = interfaces.emplace(Lower(disk.interfacePath), i); !added)
                Fail(Join(field, "interfacePath"),
                     "already the interface path of " + Index(path, it->second));
        }
        config.disks.push_back(std::move(disk));
    }
}

// The sections are read in a fixed order and not as they stand in the file, because later ones
// refer to earlier ones: volumes to disks, USB to disks and the device tree. A section that is
// absent leaves the defaults of MachineConfig in place.
MachineConfig ReadMachine(const json& root, const std::string& sourcePath) {
    RequireObject(root, "");
    // Unknown top-level sections are left for later parts of the format, unless they look
    // like a misspelling of a section this reader knows.
    for (const auto& item : root.items()) {
        const std::initializer_list<const char*> known = {"os", "formatLibraries", "disks",
                                                          "volumes",
                                                          // the device tree
                                                          "controllers", "deviceTree",
                                                          // the USB topology
                                                          "usb",
                                                          // the network
                                                          "online"};
        bool isKnown = std::any_of(known.begin(), known.end(),
                                   [&](const char* name) { return item.key() == name; });
        // Unlike the inner objects, the root tolerates strange keys: "notes" resembles no section
        // and is ignored, while "disk" is one edit from "disks" and is refused, since ignoring it
        // would silently drop the disks.
        if (!isKnown && !NearestKey(item.key(), known).empty())
            Fail(item.key(), UnknownFieldMessage(item.key(), known));
    }
    MachineConfig config;
    config.sourcePath = sourcePath;
    // When sourcePath has no folder part this is empty, and joining it to a relative path leaves
    // that path unchanged.
    const std::filesystem::path baseFolder = std::filesystem::path(sourcePath).parent_path();
    if (const json* os = Find(root, "os")) ReadOs(*os, "os", config);
    if (const json* libraries = Find(root, "formatLibraries"))
        ReadLibraries(*libraries, "formatLibraries", config);
    if (const json* disks = Find(root, "disks")) ReadDisks(*disks, "disks", config, baseFolder);
    if (const json* volumes = Find(root, "volumes"))
        ReadVolumes(*volumes, "volumes", config, baseFolder);
    if (auto problem = ReadDeviceTreeSections(root, config.deviceTree))
        Fail(problem->field, problem->message);
    // After the disks and the tree: it places USB devices and disks in the tree.
    if (auto problem = ReadUsbSection(root, config)) Fail(problem->field, problem->message);
    config.online = ReadBool(root, "", "online", config.online);
    return config;
}

}  // namespace

// Gives the same words that ReadBus accepts, so the two must be changed together. The result is a
// string literal, which the caller must not free.
const char* BusName(Bus bus) {
    switch (bus) {
        case Bus::Sata:
            return "sata";
        case Bus::Ide:
            return "ide";
        case Bus::Scsi:
            return "scsi";
        case Bus::Raid:
            return "raid";
        case Bus::Usb:
            return "usb";
        case Bus::Sas:
            return "sas";
    }
    // Reached only if bus holds a value outside the enum; it makes sure the function returns a
    // valid text in that case as well.
    return "sata";
}

// Supplies the fallbacks ReadDrive uses for each field the file leaves out. Members not set here,
// such as the sector count, keep what DriveConfig starts with and are the same for both kinds.
DriveConfig DefaultDrive(DriveKind kind) {
    DriveConfig drive;
    drive.kind = kind;
    if (kind == DriveKind::KorvaneSsd) {
        drive.model = "KORVANE SSD 1GB";
        drive.serial = "KV0000SIM0000001";
        drive.firmware = "W1X00100";
        drive.wwn = "5002538100000001";
        // In ATA identify data a rotation rate of 1 marks a medium that does not rotate; other
        // drives give revolutions per minute, as with the 7200 below.
        drive.rotationRate = 1;
    } else {
        drive.model = "GENERIC HDD 1GB";
        drive.serial = "GH0000SIM0000001";
        drive.firmware = "2B6QCXP7";
        drive.wwn = "5000CCA000000001";
        drive.rotationRate = 7200;
    }
    return drive;
}

// Goes from text to JSON, to a checked MachineConfig, to a SimMachine. A failure at any of these
// steps comes back as load.error instead of an exception, with load.machine left unset.
MachineLoad LoadMachineFromText(const std::string& text, const std::string& sourcePath) {
    MachineLoad load;
    json root;
    try {
        // Parsing has its own try block so that a syntax error can be reported through
        // ParserMessage; the block below treats exceptions as problems with the content.
        root = ParseMachineText(text);
    } catch (const FieldError& e) {
        load.error = sourcePath + ": " + e.field + ": " + e.message;
        return load;
    } catch (const json::exception& e) {
        // Syntax errors: the parser's message names the line and the column.
        load.error = sourcePath + ": " + ParserMessage(e);
        return load;
    }
    try {
        MachineConfig config = ReadMachine(root, sourcePath);
        std::string error;
        // Create reports failure by returning no machine and filling error. That text is passed on
        // as it is, whereas the messages from the handlers get the source path put in front.
        load.machine = SimMachine::Create(config, error);
        if (!load.machine) load.error = error;
    } catch (const FieldError& e) {
        // Handled apart from other exceptions because it carries the field name, giving "m.json:
        // disks[0].bus: expected one of ...".
        load.error = sourcePath + ": " + e.field + ": " + e.message;
    } catch (const std::exception& e) {
        // Catches what the readers did not foresee, such as errors thrown by the JSON or
        // filesystem library, so that a bad file still ends in a message.
        load.error = sourcePath + ": " + e.what();
    }
    return load;
}

// The path serves twice: to read the file, and as the sourcePath that appears in messages and from
// which relative image and volume folders are resolved.
MachineLoad LoadMachine(const std::string& path) {
    MachineFileText file = ReadMachineFile(path);
    // A file that could not be read is reported with the reader's own message, and its text is not
    // parsed.
    if (!file.error.empty()) {
        MachineLoad load;
        load.error = file.error;
        return load;
    }
    return LoadMachineFromText(file.text, path);
}

}  // namespace platform::sim
