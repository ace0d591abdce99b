/*
 * Reads smartctl's printed text into attribute rows and identity fields. The two parsers are
 * independent and each goes over the whole text it is given: one waits for the table's heading and
 * then takes rows until a line does not fit, the other looks up lines by their key. Missing parts
 * give no rows or empty strings.
 */
#include "tests/disklab/smartctl_report.h"

#include <cctype>
#include <sstream>

namespace disklab {

namespace {

std::string Trimmed(const std::string& text) {
    // The casts to unsigned char matter here and below, because the character tests are undefined
    // for negative values. Text of spaces alone comes out empty.
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// Accepts digits only, so an empty text, a sign or a decimal point is refused.
bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The value after "Key:" on a line that starts with the key, trimmed; empty when absent.
std::string ValueOf(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    // The first line with the key wins.
    while (std::getline(lines, line))
        if (line.rfind(key, 0) == 0) return Trimmed(line.substr(key.size()));
    return {};
}

}  // namespace

std::vector<SmartctlAttribute> ParseSmartctlAttributes(const std::string& text) {
    std::vector<SmartctlAttribute> rows;
    std::istringstream lines(text);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (!inTable) {
            // The heading line only switches the state; rows start on the next line.
            inTable = line.rfind("ID# ATTRIBUTE_NAME", 0) == 0;
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string word; words >> word;) tokens.push_back(word);
        // The table ends at the first line that is not a row (blank, or the flag legend).
        if (tokens.size() < 7 || !IsNumber(tokens[0])) break;
        // Checked before the conversions below, since std::stoi throws on text that does not start
        // with a number.
        if (!IsNumber(tokens[3]) || !IsNumber(tokens[4]) || !IsNumber(tokens[5]) ||
            !IsNumber(tokens.back()))
            break;
        SmartctlAttribute row;
        // Conversion is decimal even with leading zeros, so "010" gives 10.
        row.id = std::stoi(tokens[0]);
        row.name = tokens[1];
        row.value = std::stoi(tokens[3]);
        row.worst = std::stoi(tokens[4]);
        row.threshold = std::stoi(tokens[5]);
        // Raw values can exceed an int, hence the wider conversion.
        row.raw = std::stoull(tokens.back());
        rows.push_back(row);
    }
    return rows;
}

SmartctlIdentity ParseSmartctlInformation(const std::string& text) {
    SmartctlIdentity identity;
    identity.model = ValueOf(text, "Device Model:");
    identity.serial = ValueOf(text, "Serial Number:");
    identity.firmware = ValueOf(text, "Firmware Version:");
    // Keeps the hex digits in lower case and drops the spaces: "5 0014ee 2ABCDEF01" becomes
    // "50014ee2abcdef01".
    for (char c : ValueOf(text, "LU WWN Device Id:"))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            identity.wwn += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "User Capacity:    67,108,864 bytes [67.1 MB]"
    for (char c : ValueOf(text, "User Capacity:")) {
        if (c == ',') continue;
        // Stopping at the space after the number keeps the digits in the brackets out, so the
        // sample above gives 67108864.
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        identity.capacityBytes = identity.capacityBytes * 10 + static_cast<unsigned>(c - '0');
    }
    return identity;
}

}  // namespace disklab
