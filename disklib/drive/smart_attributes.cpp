// The SMART commands, the parse of the SMART data and thresholds pages into attribute rows, and
// the listing those rows leave in the reply log.
#include "disklib/drive/smart_attributes.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/open_query_close.h"
#include "disklib/drive/vendor_text.h"

namespace {

// Reads a drive's SMART data and thresholds pages and turns them into rows plus a text listing.
// GetSmartAttributeData drives it: it enables SMART, reads and parses the data page, reads the
// thresholds page, then joins thresholds to rows by id and logs a line per row. The commands share
// RunSmartCommand, and their reply is picked up from the device's dataInBuffer and readLength, so
// a page has to be used before the next command is sent. Parsing, scaling and formatting need no
// device, and the path overload runs the same query on a drive it has opened.
constexpr std::uint32_t kPageBytes = 512;

constexpr std::uint8_t kSmartCommand = 0xB0;
// Every SMART command carries this signature in LBA mid and high.
constexpr std::uint8_t kSignatureMid = 0x4F;
constexpr std::uint8_t kSignatureHigh = 0xC2;

constexpr int kHostWrites = 0xE1;
constexpr int kMediaWearout = 0xE9;
constexpr int kTotalLbaWritten = 0xF1;
constexpr int kTotalLbaRead = 0xF2;

constexpr int kRuleWidth = 77;
// This width and kRawWidth match the substr limits in SmartListingLine, which cuts but does not
// pad; change them together or the columns shift.
constexpr std::size_t kCurrentWidth = 10;
constexpr std::size_t kRawWidth = 12;
constexpr std::int64_t kMegabytesPerGigabyte = 1024;
constexpr std::int64_t kFirstTerabyte = 0x100000;  // megabytes
constexpr int kOrlandyPlatform = 22;
constexpr int kUnscaledProduct = 8;

std::string PaddedToWidth(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// The whole text as a number, or nothing when any of it is not one.
bool WholeNumber(const std::string& text, int base, std::int64_t& value) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading blanks, and the test of `stop` refuses trailing ones, so padded
    // text has to be trimmed first. `value` can change even when the result is false: "12x" stores
    // 12.
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc{} && stop == end;
}

std::uint64_t LittleEndian48(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    // Starts at the highest byte and shifts it up: 01 02 00 00 00 00 gives 0x0201, which is 513.
    for (int i = 5; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// `megabytes` / `unit` with two decimals, a half hundredth rounded up. Integer arithmetic keeps
// "." whatever the locale and the rounding exact.
std::string TwoDecimals(std::int64_t megabytes, std::uint64_t unit) {
    // Adding half the unit before dividing does the rounding: 1536 MB in units of 1024 gives
    // (153600 + 512) / 1024 = 150, shown as "1.50". The largest scaled size is below 2^53, so the
    // product with 100 still fits 64 bits.
    const std::uint64_t hundredths =
        (static_cast<std::uint64_t>(megabytes) * 100 + unit / 2) / unit;
    const std::uint64_t fraction = hundredths % 100;
    // Below 10 the fraction needs its own leading zero: 101 hundredths are "1.01", not "1.1".
    return std::to_string(hundredths / 100) + (fraction < 10 ? ".0" : ".") +
           std::to_string(fraction);
}

bool IsSizeAttribute(int id) {
    return id == kHostWrites || id == kTotalLbaWritten || id == kTotalLbaRead;
}

// Has to hold before SmartPage is called, because SmartPage builds a 512-byte view without looking
// at the pointer or the length.
bool HoldsSmartPage(const DiskDevice& device) {
    return device.dataInBuffer != nullptr && device.readLength >= kPageBytes;
}

std::span<const std::uint8_t> SmartPage(const DiskDevice& device) {
    return {device.dataInBuffer, kPageBytes};
}

void AppendShortPageLine(ReplyLog& reply, const char* page) {
    AppendReply(reply,
                std::string("DiskDevice-GetSmartAttributeData Error : SMART ") + page +
                    " Shorter Than 512 Bytes",
                kColourError);
}

// Common body of the three SMART commands, which differ only in feature, reply length and label.
// An exception does not leave it: it becomes a red log line, the device's last message and
// kExceptionOccur, so callers need only look at the returned code.
std::uint8_t RunSmartCommand(DiskDevice& device, HANDLE handle, ReplyLog& reply,
                             const DriveRoute& route, std::uint8_t feature,
                             std::uint32_t dataInLength, const char* label) {
    try {
        AtaArgs args = AtaArgs::On(route);
        args.dataInLength = static_cast<int>(dataInLength);
        args.lbaHigh = kSignatureHigh;
        args.lbaMid = kSignatureMid;
        args.features = feature;
        args.command = kSmartCommand;
        return device.ATA(handle, reply, args);
    } catch (...) {
        device.lastErrorText = DiskDevice::GetLastErrorText();
        device.lastMessage = _MESSAGE_REPLY{
            std::string(label) + " Exception Error : " + device.lastErrorText, kColourError};
        reply.push_back(device.lastMessage);
        return kExceptionOccur;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scaling, rows and listing lines

std::int64_t ScaleSmartRaw(int id, std::uint64_t raw, int productCode, int capacityClass,
                           int platformCode) {
    // A raw value has 48 bits, so even x 256 stays far inside 64 bits.
    const auto value = static_cast<std::int64_t>(raw & 0xFFFFFFFFFFFFull);
    // These ids count in steps of 32 MB, so a raw value of 100 becomes 3200.
    if (id == kHostWrites || id == kTotalLbaRead) return value * 32;
    if (id != kTotalLbaWritten) return value;
    if (platformCode != kOrlandyPlatform || productCode == kUnscaledProduct) return value * 32;
    // Here the factor follows the capacity and the product is then divided by 1024. A raw value of
    // 1600 gives 50 by default, 100 for capacity class 128 and 400 for 256. The division comes
    // last, since dividing first would lose small counts, and it drops the remainder.
    std::int64_t scaled = value * 32;
    if (capacityClass == 128) scaled = value * 64;
    if (capacityClass == 256) scaled = value * 256;
    return scaled / 1024;
}

std::string SmartSizeText(std::int64_t megabytes) {
    if (megabytes < kMegabytesPerGigabyte) return std::to_string(megabytes) + " MB";
    // The unit is chosen before rounding, so 1048575 MB reads "1024.00 GB" and 1048576 MB reads
    // "1.00 TB".
    if (megabytes < kFirstTerabyte) return TwoDecimals(megabytes, 1024) + " GB";
    return TwoDecimals(megabytes, 1024 * 1024) + " TB";
}

std::string SmartWearStateText(std::int64_t raw) {
    switch (raw) {
        case 254:
            return "Forced GC/WL is in progess";
        case 253:
            return "Background GC/WL is in progress";
        case 255:
            return "No GC/WL is in progess";
        default:
            return {};
    }
}

_SMART_ATTRIBUTE_DATA ParseSmartEntry(const std::uint8_t* entry, int productCode, int capacityClass,
                                      int platformCode) {
    _SMART_ATTRIBUTE_DATA row;
    const int id = entry[0];
    // Two digits and the terminator; the id comes from one byte, so it cannot need more.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", id);
    row.status = 1;
    row.id = hex;
    row.name = SmartAttributeName(productCode, id);
    // The low byte comes first: bytes 03 01 give 3 + 256 = 259.
    row.flags = std::to_string(entry[1] | (entry[2] << 8));
    row.current = {entry[3], PaddedToWidth(std::to_string(entry[3]), kCurrentWidth)};
    row.worst = {entry[4], std::to_string(entry[4])};

    // The raw value takes bytes 5 to 10, between the worst value in byte 4 and the reserved byte
    // 11.
    const std::uint64_t raw = LittleEndian48(entry + 5);
    const std::int64_t value = ScaleSmartRaw(id, raw, productCode, capacityClass, platformCode);
    row.raw.number = value;
    row.raw.text = PaddedToWidth(IsSizeAttribute(id) ? SmartSizeText(value) : std::to_string(value),
                                 kRawWidth);
    // This id passes through ScaleSmartRaw unchanged, so the comparison sees the drive's own
    // number; a value other than 253 to 255 leaves the text empty.
    if (id == kMediaWearout) row.stateText = SmartWearStateText(value);

    row.reserved = std::to_string(entry[11]);
    return row;
}

void ParseSmartData(std::span<const std::uint8_t> page, int productCode, int capacityClass,
                    int platformCode, std::vector<_SMART_ATTRIBUTE_DATA>& rows) {
    if (page.size() < kPageBytes) return;
    for (int i = 0; i < kSmartEntryCount; ++i) {
        // The last entry starts at 2 + 12 * 29 = 350 and ends at byte 361, well inside the 512
        // bytes checked above. Rows are appended, so clearing old ones is up to the caller.
        const std::uint8_t* entry = page.data() + kSmartFirstEntryOffset + kSmartEntryBytes * i;
        if (entry[0] == 0) break;
        rows.push_back(ParseSmartEntry(entry, productCode, capacityClass, platformCode));
    }
}

bool ApplySmartThreshold(std::span<const std::uint8_t> thresholdPage, _SMART_ATTRIBUTE_DATA& row) {
    std::int64_t id = 0;
    // The id is read back from the row's hexadecimal text, "C2" giving 194. If that fails or the
    // page is short, the row stays as it was.
    if (thresholdPage.size() < kPageBytes || !WholeNumber(row.id, 16, id)) return false;
    for (int i = 0; i < kSmartEntryCount; ++i) {
        const std::uint8_t* entry =
            thresholdPage.data() + kSmartFirstEntryOffset + kSmartEntryBytes * i;
        // An entry with id 0 is passed over like any other mismatch and does not end the search,
        // unlike in ParseSmartData. The two pages therefore need not list their entries in the
        // same order.
        if (entry[0] != id) continue;
        const int threshold = entry[1];
        row.threshold = {threshold, " " + std::to_string(threshold)};
        std::int64_t current = 0;
        // The text is padded to 10 characters, so it is trimmed before parsing. Unreadable text
        // counts as 0, which marks the row whenever its threshold is above 0; the reset also
        // discards a partly parsed number.
        if (!WholeNumber(vendortext::Trimmed(row.current.text), 10, current)) current = 0;
        // Strictly below: a current value of 10 with threshold 10 keeps status 1, with threshold
        // 11 it becomes 2.
        if (current < threshold) row.status = 2;
        return true;
    }
    return false;
}

std::string SmartRuleLine() {
    return std::string(kRuleWidth, '=');
}

std::string SmartHeaderLine() {
    return "ID  Description                               Raw       Normalized  Threshold";
}

std::string SmartListingLine(const _SMART_ATTRIBUTE_DATA& row) {
    const std::string name =
        vendortext::Trimmed(row.name).empty() ? std::string(40, ' ') : row.name;
    // With the padding done by ParseSmartEntry, the raw value starts at column 46, the current
    // value at 60 and the threshold at 72, counted from 0. An unknown id gets 40 blanks for its
    // name to keep those positions.
    return row.id.substr(0, 2) + "  " + name.substr(0, 40) + "  " + row.raw.text.substr(0, 12) +
           "  " + row.current.text.substr(0, 10) + "  " + row.threshold.text.substr(0, 10);
}

// ---------------------------------------------------------------------------------------------
// The commands

std::uint8_t DiskDevice::SmartEnableOperations(HANDLE deviceHandle, ReplyLog& reply,
                                               const DriveRoute& route) {
    return RunSmartCommand(*this, deviceHandle, reply, route, kSmartEnableOperationsFeature, 0,
                           "DiskDevice-SmartEnableOperations");
}

std::uint8_t DiskDevice::SmartReadData(HANDLE deviceHandle, ReplyLog& reply,
                                       const DriveRoute& route) {
    return RunSmartCommand(*this, deviceHandle, reply, route, kSmartReadDataFeature, kPageBytes,
                           "DiskDevice-SmartReadData");
}

std::uint8_t DiskDevice::SmartReadAttributeThresholds(HANDLE deviceHandle, ReplyLog& reply,
                                                      const DriveRoute& route) {
    return RunSmartCommand(*this, deviceHandle, reply, route, kSmartReadThresholdsFeature,
                           kPageBytes, "DiskDevice-SmartReadAttributeThresholds");
}

std::uint8_t DiskDevice::GetSmartAttributeData(HANDLE deviceHandle, ReplyLog& reply,
                                               std::vector<_SMART_ATTRIBUTE_DATA>& rows,
                                               int productCode, int capacityClass, int platformCode,
                                               const DriveRoute& route) {
    try {
        reply.clear();
        rows.clear();
        // Enabling comes first because a drive with SMART disabled rejects the read commands. A
        // failure here or in the data read returns with no rows and the command's own lines in the
        // log.
        std::uint8_t result = SmartEnableOperations(deviceHandle, reply, route);
        if (result != kExecutionPass) return result;
        result = SmartReadData(deviceHandle, reply, route);
        if (result != kExecutionPass) return result;
        // The parse reads whole pages only; a shorter reply is no SMART data.
        if (!HoldsSmartPage(*this)) {
            AppendShortPageLine(reply, "Data");
            return kExecutionFail;
        }
        reply.clear();
        // Must run before the thresholds command, whose reply is reached through the same device
        // members.
        ParseSmartData(SmartPage(*this), productCode, capacityClass, platformCode, rows);

        result = SmartReadAttributeThresholds(deviceHandle, reply, route);
        // The length is checked only after a pass, so a failed command keeps its own result code.
        if (result == kExecutionPass && !HoldsSmartPage(*this)) {
            AppendShortPageLine(reply, "Thresholds");
            result = kExecutionFail;
        }
        // Failing to get thresholds does not stop the listing: the rows are still logged, with
        // status 1 and no threshold, while the method returns the failure. A caller can thus
        // receive filled rows together with a code other than kExecutionPass.
        const bool thresholdsRead = result == kExecutionPass;
        // Without thresholds the command's failure lines stay above the listing.
        if (thresholdsRead) reply.clear();
        AppendReply(reply, SmartRuleLine(), kColourHeading);
        AppendReply(reply, SmartHeaderLine(), kColourHeading);
        AppendReply(reply, SmartRuleLine(), kColourHeading);
        for (_SMART_ATTRIBUTE_DATA& row : rows) {
            if (thresholdsRead) ApplySmartThreshold(SmartPage(*this), row);
            AppendReply(reply, SmartListingLine(row), kColourNormal);
        }
        if (thresholdsRead) AppendReply(reply, SmartRuleLine(), kColourHeading);
        return result;
    } catch (...) {
        lastErrorText = GetLastErrorText();
        lastMessage = _MESSAGE_REPLY{
            "DiskDevice-SmartDisableOperations Exception Error : " + lastErrorText, kColourError};
        reply.push_back(lastMessage);
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::GetSmartAttributeData(const std::string& path, ReplyLog& reply,
                                               std::vector<_SMART_ATTRIBUTE_DATA>& rows,
                                               int productCode, int capacityClass, int platformCode,
                                               const DriveRoute& route) {
    const OpenQueryTexts texts{
        "DiskDevice-GetSmartAttributeData(CreateFile) Error Code : ",

        "DiskDevice-GetSmartAttributeData(GetSmartAttributeData) Exception Error : "};
    return OpenQueryClose(*this, path, reply, kQueryOpenWaitSeconds, texts, [&](HANDLE opened) {
        // Picks the overload that takes a handle. It clears the log and the rows itself, so lines
        // already in `reply` when the query starts do not survive.
        return GetSmartAttributeData(opened, reply, rows, productCode, capacityClass, platformCode,
                                     route);
    });
}
