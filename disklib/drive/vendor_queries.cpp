// The vendor queries built on DiskDevice::VU: the hardware-model page and its platform code,
// the three state values (temperature, SATA link speed, available reserved space) and the
// firmware version text.
#include <cstring>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/open_query_close.h"
#include "disklib/drive/vendor_text.h"

namespace {

// Both the length requested from the drive and the least capacity ReadState accepts before it
// looks at the reply.
constexpr std::uint32_t kReplyBytes = 512;
constexpr int kCellBytes = korvane::kHardwareModelCellBytes;
constexpr int kVersionBytes = 8;

// ---------------------------------------------------------------------------------------------
// Hardware-model page

enum class ValueKind { Fraction, Whole, NotTaken };

// The key word must be in upper case, because Contains converts only the text it searches. The
// kind selects the parser for the value, or says that the value is left alone.
struct PairRule {
    const char* keyWord;
    ValueKind kind;
};

// Pair k has its key in cell 2 + 2k and its value in the cell after it.
constexpr PairRule kPairRules[kHardwareModelPairs] = {
    {"AGING", ValueKind::Fraction},
    {"SUBTRACK", ValueKind::Whole},
    {"BLOCKNO", ValueKind::Whole},
    {"1ST ECTABLESIZE", ValueKind::Whole},
    {"1ST VACTABLESIZE", ValueKind::Whole},
    // Nothing reads this value; the key is kept for the record.
    {"USEBLOCKPAIRNO", ValueKind::NotTaken},
};

// Cells have a fixed width and follow one another without gaps. The index is not checked: the
// caller must keep it inside the page. The highest cell read is 12, the key of pair 5.
const std::uint8_t* Cell(const std::uint8_t* page, int index) {
    return page + index * kCellBytes;
}

// Only the first byte decides, so a cell that starts with zero counts as empty whatever follows.
bool CellEmpty(const std::uint8_t* page, int index) {
    return Cell(page, index)[0] == 0;
}

std::string TrimmedCell(const std::uint8_t* page, int index) {
    return vendortext::Trimmed(vendortext::CellText(Cell(page, index), kCellBytes));
}

// An empty cell reads as "0", as the drive means it.
std::string TrimmedCellOrZero(const std::uint8_t* page, int index) {
    // A cell filled with blanks is not empty in this sense; it goes through TrimmedCell and does
    // not become "0".
    return CellEmpty(page, index) ? std::string("0") : TrimmedCell(page, index);
}

// Finds the word anywhere in the text and ignores the case of the text, so "Kelto X1" matches
// "KELTO". A word with lower-case letters would not be found.
bool Contains(const std::string& text, const char* word) {
    return vendortext::UpperAscii(text).find(word) != std::string::npos;
}

// Keeps the key text in every case, but the value only if the key contains the word expected at
// this position and the value parses. Otherwise valueText is empty and number is 0. For pair 1 the
// key is in cell 4 and the value in cell 5: "SUBTRACK" with "12" gives number 12.
void ParsePair(const std::uint8_t* page, int pairIndex, HardwareModelPair& pair) {
    const PairRule& rule = kPairRules[pairIndex];
    const int keyCell = 2 + 2 * pairIndex;
    pair.keyText = TrimmedCell(page, keyCell);
    pair.valueText.clear();
    pair.number = 0;
    if (rule.kind == ValueKind::NotTaken || !Contains(pair.keyText, rule.keyWord)) return;

    // An empty value cell becomes "0" and parses to 0, so valueText "0" means a real zero, while
    // an empty valueText means that no value was taken.
    pair.valueText = TrimmedCellOrZero(page, keyCell + 1);
    if (rule.kind == ValueKind::Fraction) {
        if (const auto value = vendortext::ParseDecimal(pair.valueText)) {
            pair.number = *value;
            return;
        }
    } else if (const auto value = vendortext::ParseWhole(pair.valueText)) {
        pair.number = *value;
        return;
    }
    // Reached only when the value did not parse. The number is still 0 from above, and the cleared
    // text is what tells this case from a genuine zero.
    pair.valueText.clear();
}

// ---------------------------------------------------------------------------------------------
// State queries

struct StateQuery {
    // Second byte of the vendor query; it picks the state value the drive reports.
    std::uint8_t selector;
    // Prefix for an exception caught in the handle version of ReadState. The two texts after it go
    // to OpenQueryClose and are used only by the path version.
    const char* handleText;
    const char* openText;
    const char* queryText;
    std::string (*line)(std::uint32_t value);
};

// The value is a flag and not a number of degrees: only 0 and 0xFF have a meaning here, and 40,
// for instance, gives the third text.
std::string TemperatureLine(std::uint32_t value) {
    if (value == 0) return "Low Temperture";
    if (value == 0xFF) return "High Temperture";
    return "Unkonwn Temperture";
}

// Codes 1 to 3 name the SATA generations; anything else, 0 included, is reported as unknown.
std::string LinkSpeedLine(std::uint32_t value) {
    switch (value) {
        case 1:
            return "SATA Link Speed : 1.5G";
        case 2:
            return "SATA Link Speed : 3G";
        case 3:
            return "SATA Link Speed : 6G";
        default:
            return "SATA Link Speed : Unknown";
    }
}

// The value is printed as it came, without a range check: 97 gives "Available Reserved Space : 97
// %".
std::string ReservedSpaceLine(std::uint32_t value) {
    return "Available Reserved Space : " + std::to_string(value) + " %";
}

const StateQuery kTemperature = {
    korvane::kStateTemperature, "DiskDevice-ReadTemperture Exception Error : ",
    "DiskDevice-ReadTemperture(CreateFile) Exception Error : ",
    "DiscDevice-ReadTemperture(ReadTemperture) Exception Error : ", TemperatureLine};
const StateQuery kLinkSpeed = {
    korvane::kStateLinkSpeed, "DiskDevice-ReadSataSpeed Exception Error : ",
    "DiskDevice-ReadSataSpeed(CreateFile) Exception Error : ",
    "DiscDevice-ReadSataSpeed(ReadSataSpeed) Exception Error : ", LinkSpeedLine};
const StateQuery kReservedSpace = {
    korvane::kStateReservedSpace, "DiskDevice-GetAvailableReservedSpace Exception Error : ",
    "DiskDevice-GetAvailableReservedSpace(CreateFile) Exception Error : ",
    "DiscDevice-GetAvailableReservedSpace(GetAvailableReservedSpace) Exception Error : ",
    ReservedSpaceLine};

// Each byte is widened before its shift, because a plain byte would be promoted to signed int and
// a shift by 24 could reach the sign bit. The bytes 2C 01 00 00 give 300.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Runs one state query on an open handle and turns the value into a log line with the query's own
// function. The value means something only when the result is kExecutionPass: it is already stored
// before the tag is compared, so a reply with a wrong tag changes it as well.
std::uint8_t ReadState(DiskDevice& device, HANDLE handle, ReplyLog& reply, std::uint32_t& value,
                       const DriveRoute& route, const StateQuery& query) {
    try {
        device.AllocateReadBuffer(kReplyBytes);
        const std::uint8_t result = device.VU(handle, reply, {korvane::kQueryState, query.selector},
                                              kVuDataIn, kReplyBytes, route);
        // On failure the reply keeps what VU logged; on success those lines are cleared below, and
        // only the value's line or the header error remains.
        if (result != kExecutionPass) return result;

        reply.clear();
        const std::uint8_t* data = device.dataInBuffer;
        const bool whole = data != nullptr && device.readCapacity >= kReplyBytes;
        if (whole) value = LittleEndian32(data + korvane::kStateValueOffset);
        // The order of the two conditions matters: memcmp must not run on a null or short buffer,
        // and the test of whole prevents that.
        if (!whole || std::memcmp(data, korvane::kStateTag, sizeof korvane::kStateTag) != 0) {
            AppendReply(reply, "Command Header Error !", kColourError);
            return kExecutionFail;
        }
        AppendReply(reply, query.line(value), kColourNormal);
        return kExecutionPass;
    } catch (...) {
        // The system's error text is fetched first, since later calls could change the last error.
        // The message is kept in the device and also added to the reply, behind any lines already
        // there.
        device.lastErrorText = DiskDevice::GetLastErrorText();
        device.lastMessage = _MESSAGE_REPLY{query.handleText + device.lastErrorText, kColourError};
        reply.push_back(device.lastMessage);
        return kExceptionOccur;
    }
}

// Opens the drive by path and runs the handle version on it, which the HANDLE argument of the
// lambda selects. The lambda captures by reference, so value and reply are the caller's own.
std::uint8_t ReadState(DiskDevice& device, const std::string& path, ReplyLog& reply,
                       std::uint32_t& value, const DriveRoute& route, const StateQuery& query) {
    return OpenQueryClose(
        device, path, reply, kQueryOpenWaitSeconds, {query.openText, query.queryText},
        [&](HANDLE opened) { return ReadState(device, opened, reply, value, route, query); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hardware-model page

std::uint8_t DiskDevice::GetHardwareModel(HANDLE deviceHandle, ReplyLog& reply,
                                          const DriveRoute& route) {
    // Results of an earlier query are reset before the drive is asked, so a failure cannot leave
    // an old version, platform code or pair value behind. A platform code of -1 means not
    // determined.
    hardwareVersionText.clear();
    hardwareVersionNumber = 0;
    hardwarePlatformCode = -1;
    for (HardwareModelPair& pair : hardwarePairs) {
        pair.valueText.clear();
        pair.number = 0;
    }
    reply.clear();
    try {
        const std::uint8_t result = VU(deviceHandle, reply, {korvane::kQueryHardwareModel, 0x00},
                                       kVuDataIn, kReplyBytes, route);
        // The caller learns only the verdict: a drive that does not answer is simply not ours.
        reply.clear();
        if (result != kExecutionPass) return kGetHardwareModelFailed;
        // The copy below takes a whole page, so a smaller buffer counts as a failure.
        if (dataInBuffer == nullptr || readCapacity < sizeof hardwareModelPage)
            return kGetHardwareModelFailed;
        // Parsing works on a copy of its own, because dataInBuffer belongs to the next command as
        // much as to this one.
        std::memcpy(hardwareModelPage, dataInBuffer, sizeof hardwareModelPage);

        for (int i = 0; i < kHardwareModelPairs; ++i)
            ParsePair(hardwareModelPage, i, hardwarePairs[i]);
        hardwareModelText = TrimmedCell(hardwareModelPage, 0);
        hardwareVersionText = TrimmedCellOrZero(hardwareModelPage, 1);

        std::uint8_t platform = kGetHardwareModelFailed;
        // The model text decides the platform. A name with neither word fails the query even
        // though the page was read, and its version text is dropped.
        if (Contains(hardwareModelText, "ORLANDY")) {
            platform = 2;
        } else if (Contains(hardwareModelText, "KELTO")) {
            platform = 3;
        } else {
            hardwareVersionText.clear();
            return kGetHardwareModelFailed;
        }
        // Always read with a point: the drive writes "2.0" whatever the user's locale is.
        if (const auto version = vendortext::ParseDecimal(hardwareVersionText))
            hardwareVersionNumber = *version;
        else
            hardwareVersionText.clear();
        // Compares the text and not the number: "2.0" gives 22, while "2", "2.00" and a version
        // that did not parse, and so was cleared, give 23. Platform 3 gives 31 for every version.
        if (platform == 2)
            hardwarePlatformCode = hardwareVersionText == "2.0" ? 22 : 23;
        else
            hardwarePlatformCode = 31;
        // Success is 2 or 3 here, not kExecutionPass, and callers must test for these two values.
        return platform;
    } catch (...) {
        reply.clear();
        return kGetHardwareModelFailed;
    }
}

std::uint8_t DiskDevice::GetHardwareModel(const std::string& path, ReplyLog& reply,
                                          const DriveRoute& route) {
    // The caller learns only the verdict: every failure is "not ours", the query's without a line.
    const std::uint8_t result =
        OpenQueryClose(*this, path, reply, kQueryOpenWaitSeconds, {"CreateFile ", ""},
                       [&](HANDLE opened) { return GetHardwareModel(opened, reply, route); });
    // OpenQueryClose can return codes of its own, such as for a drive that does not open.
    // Everything other than 2 or 3 is folded into the one failure code.
    return result == 2 || result == 3 ? result : std::uint8_t{kGetHardwareModelFailed};
}

// Translates the verdict of GetHardwareModel into kExecutionPass and copies the members it filled
// into info. When the model is not recognised, info is left untouched.
std::uint8_t DiskDevice::GetSsdHardwareInfo(const std::string& path, ReplyLog& reply,
                                            _SSD_HARDWARE_INFO& info, const DriveRoute& route) {
    try {
        const std::uint8_t result = GetHardwareModel(path, reply, route);
        if (result != 2 && result != 3) return kGetHardwareModelFailed;

        // Used for pairs whose numbers come from ParseWhole or are zero. The aging value may have
        // a fraction and is therefore copied without this conversion.
        auto whole = [](const HardwareModelPair& pair) { return static_cast<int>(pair.number); };
        info.hardwareModel = hardwareModelText;
        info.hardwareVersion = hardwareVersionNumber;
        info.platformCode = hardwarePlatformCode;
        info.agingKey = hardwarePairs[0].keyText;
        info.agingValue = hardwarePairs[0].number;
        info.subtrackKey = hardwarePairs[1].keyText;
        info.subtrackValue = whole(hardwarePairs[1]);
        info.blockNoKey = hardwarePairs[2].keyText;
        info.blockNoValue = whole(hardwarePairs[2]);
        info.ecTableSizeKey = hardwarePairs[3].keyText;
        info.ecTableSizeValue = whole(hardwarePairs[3]);
        info.vacTableSizeKey = hardwarePairs[4].keyText;
        info.vacTableSizeValue = whole(hardwarePairs[4]);
        info.useBlockPairKey = hardwarePairs[5].keyText;
        // ParsePair never takes a value for pair 5, so its number is 0 and the block number is
        // used instead: with a BLOCKNO of 1024 this field becomes 1024 too. The line must
        // therefore stay below the one that sets blockNoValue.
        info.useBlockPairValue =
            whole(hardwarePairs[5]) != 0 ? whole(hardwarePairs[5]) : info.blockNoValue;
        return kExecutionPass;
    } catch (...) {
        return kExecutionFail;
    }
}

// ---------------------------------------------------------------------------------------------
// State queries

std::uint8_t DiskDevice::ReadTemperture(HANDLE deviceHandle, ReplyLog& reply, std::uint32_t& value,
                                        const DriveRoute& route) {
    // The handle versions are for a drive the caller has already opened; they neither open nor
    // close it.
    return ReadState(*this, deviceHandle, reply, value, route, kTemperature);
}

std::uint8_t DiskDevice::ReadTemperture(const std::string& path, ReplyLog& reply,
                                        std::uint32_t& value, const DriveRoute& route) {
    // The path versions go through OpenQueryClose, so the caller needs no handle. Both forms end
    // in the same query and report the same line.
    return ReadState(*this, path, reply, value, route, kTemperature);
}

std::uint8_t DiskDevice::ReadSataSpeed(HANDLE deviceHandle, ReplyLog& reply, std::uint32_t& value,
                                       const DriveRoute& route) {
    return ReadState(*this, deviceHandle, reply, value, route, kLinkSpeed);
}

std::uint8_t DiskDevice::ReadSataSpeed(const std::string& path, ReplyLog& reply,
                                       std::uint32_t& value, const DriveRoute& route) {
    return ReadState(*this, path, reply, value, route, kLinkSpeed);
}

std::uint8_t DiskDevice::GetAvailableReservedSpace(HANDLE deviceHandle, ReplyLog& reply,
                                                   std::uint32_t& value, const DriveRoute& route) {
    return ReadState(*this, deviceHandle, reply, value, route, kReservedSpace);
}

std::uint8_t DiskDevice::GetAvailableReservedSpace(const std::string& path, ReplyLog& reply,
                                                   std::uint32_t& value, const DriveRoute& route) {
    return ReadState(*this, path, reply, value, route, kReservedSpace);
}

// ---------------------------------------------------------------------------------------------
// Firmware version text

std::uint8_t DiskDevice::ReadVuFirmwareVersion(const std::string& path, ReplyLog& reply,
                                               std::string& version, const DriveRoute& route) {
    // Emptied first, so that after any failure the caller does not see the text of an earlier
    // drive.
    version.clear();
    const std::uint8_t result =
        VU(path, reply, {korvane::kQueryVersion, korvane::kVersionFirmwareText}, kVuDataIn,
           kReplyBytes, route);
    // The text is taken from dataInBuffer as VU left it, so no other command may run on this
    // device in between.
    if (result == kExecutionPass) version = GetVuFirmwareVersion();
    return result;
}

std::string DiskDevice::GetVuFirmwareVersion() {
    vuVersionText.clear();
    // Returns an empty text when no buffer exists or it holds fewer than eight bytes.
    if (dataInBuffer == nullptr || readCapacity < kVersionBytes) return vuVersionText;
    // Bytes outside ASCII are set to zero in dataInBuffer itself: 0x41 stays, 0xFF becomes 0. The
    // raw reply is changed by this, but a second call gives the same text.
    for (int i = 0; i < kVersionBytes; ++i)
        if (dataInBuffer[i] > 0x7F) dataInBuffer[i] = 0;
    vuVersionText = vendortext::CellText(dataInBuffer, kVersionBytes);
    return vuVersionText;
}
