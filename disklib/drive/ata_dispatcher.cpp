// DiskDevice::ATA: the one entry through which every ATA command of the system is sent.
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "disklib/drive/ata_command_rules.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/vendor_text.h"

namespace ata {
namespace {

// How the expected data length follows from the command's arguments.
enum class LengthRule {
    NoData,
    OneSector,
    Count,              // count x 512, count 0 gives 0
    LowCount0Is128KiB,  // low count byte x 512, 0 meaning 256 sectors
    LowCount,           // low count byte x 512, 0 gives 0
    Count0Is32MiB,      // count x 512, 0 meaning 65,536 sectors
    Queued,             // count or features, see QueuedLength
    Microcode,          // see MicrocodeLength
};

// Commands that share direction, protocol and length rule share a row. A code belongs in one row
// only, because the index built from the table would let a later row silently replace an earlier
// one.
struct ClassRow {
    Direction direction;
    int satProtocol;
    LengthRule rule;
    std::vector<std::uint8_t> commands;
};

// The table is built on the first call and must not change afterwards, since FindClassRow keeps
// pointers to its rows. A command listed here gets its direction and length checked in
// DecideTransfer; one left out is classed as Unknown and takes whatever length the caller gives.
const std::vector<ClassRow>& CommandClassTable() {
    static const std::vector<ClassRow> table = {
        {Direction::None,
         kSatNonData,
         LengthRule::NoData,
         {0x00, 0x27, 0x37, 0x40, 0x42, 0x70, 0xC6, 0xD2, 0xD4, 0xD8, 0xD9, 0xDA, 0xE0,
          0xE1, 0xE2, 0xE3, 0xE5, 0xE6, 0xE7, 0xEA, 0xEF, 0xF3, 0xF5, 0xF8, 0xF9}},
        {Direction::In, kSatPioIn, LengthRule::OneSector, {0xD0, 0xE4, 0xEC}},
        {Direction::In, kSatPioIn, LengthRule::Count, {0x2F}},
        {Direction::In, kSatPioIn, LengthRule::LowCount0Is128KiB, {0x20, 0x8A, 0xC4}},
        {Direction::In, kSatPioIn, LengthRule::LowCount, {0xD5}},
        {Direction::In, kSatPioIn, LengthRule::Count0Is32MiB, {0x24, 0x29}},
        {Direction::In, kSatDma, LengthRule::LowCount0Is128KiB, {0x86, 0xC8}},
        {Direction::In, kSatDma, LengthRule::Count0Is32MiB, {0x25}},
        {Direction::In, kSatFpdma, LengthRule::Queued, {0x60}},
        {Direction::Out, kSatPioOut, LengthRule::OneSector, {0xE8, 0xF1, 0xF2, 0xF4, 0xF6}},
        {Direction::Out, kSatPioOut, LengthRule::Count, {0x3F}},
        {Direction::Out, kSatPioOut, LengthRule::LowCount0Is128KiB, {0x30, 0x8F, 0xC5}},
        {Direction::Out, kSatPioOut, LengthRule::LowCount, {0xD6}},
        {Direction::Out, kSatPioOut, LengthRule::Count0Is32MiB, {0x34, 0x39}},
        {Direction::Out, kSatPioOut, LengthRule::Microcode, {0x92}},
        {Direction::Out, kSatDma, LengthRule::Count, {0x06}},
        {Direction::Out, kSatDma, LengthRule::LowCount0Is128KiB, {0x88, 0xCA}},
        {Direction::Out, kSatDma, LengthRule::Count0Is32MiB, {0x35}},
        {Direction::Out, kSatFpdma, LengthRule::Queued, {0x61}},
    };
    return table;
}

// Turns the table into a 256-entry index once, on the first call, so later lookups are a single
// array access. Codes without a row keep the null pointer that the value-initialised array gave
// them.
const ClassRow* FindClassRow(int command) {
    static const std::array<const ClassRow*, 256> index = [] {
        std::array<const ClassRow*, 256> rows{};
        for (const ClassRow& row : CommandClassTable())
            for (std::uint8_t command : row.commands) rows[command] = &row;
        return rows;
    }();
    // The command is a plain int, so it is bounded before it indexes the array; a value outside
    // one byte is treated like a code without a row.
    if (command < 0 || command > 0xFF) return nullptr;
    return index[static_cast<std::size_t>(command)];
}

constexpr std::int64_t kSectorLength = 512;
// 256 x 512 bytes, the length meant by a zero count in an 8-bit count register.
constexpr std::int64_t k256Sectors = 131072;
// 65,536 x 512 bytes, the length meant by a zero count in a 16-bit count.
constexpr std::int64_t k65536Sectors = 33554432;

// Cuts an int argument to the 16 bits a register pair can hold, so the expected length follows
// from what can be sent: 0x10008 counts as 8.
std::int64_t SixteenBits(int value) {
    return static_cast<std::int64_t>(value & 0xFFFF);
}

// The sector count of a queued command comes from features, except when the upper LBA word lies in
// 0xFF01 to 0xFF06, where it comes from count. Either way zero stands for 65,536 sectors; features
// 8 with lbaHigh 0 gives 8 x 512 = 4096 bytes.
std::int64_t QueuedLength(const AtaArgs& args) {
    const std::int64_t lbaHigh = SixteenBits(args.lbaHigh);
    const std::int64_t sectors = (lbaHigh >= 0xFF01 && lbaHigh <= 0xFF06)
                                     ? SixteenBits(args.count)
                                     : SixteenBits(args.features);
    return sectors == 0 ? k65536Sectors : sectors * kSectorLength;
}

// The low byte of lbaLow acts as a mask for the high byte of count, while the low byte of count
// always passes. With count 0x0140 and lbaLow 1 the mask is 0x01FF, so 320 sectors or 163,840
// bytes are expected; with lbaLow 0 the mask is 0x00FF and only 64 sectors or 32,768 bytes remain.
std::int64_t MicrocodeLength(const AtaArgs& args) {
    const std::int64_t mask = static_cast<std::int64_t>(args.lbaLow & 0xFF) * 256 + 255;
    return (SixteenBits(args.count) & mask) * kSectorLength;
}

std::int64_t ExpectedLength(LengthRule rule, const AtaArgs& args) {
    const std::int64_t count = SixteenBits(args.count);
    const std::int64_t lowCount = args.count & 0xFF;
    switch (rule) {
        case LengthRule::NoData:
            return 0;
        case LengthRule::OneSector:
            return kSectorLength;
        case LengthRule::Count:
            return count * kSectorLength;
        case LengthRule::LowCount0Is128KiB:
            // Only the low byte counts, so a count of 256 (0x0100) and a count of 0 both read as
            // zero here and give 131,072 bytes.
            return lowCount == 0 ? k256Sectors : lowCount * kSectorLength;
        case LengthRule::LowCount:
            return lowCount * kSectorLength;
        case LengthRule::Count0Is32MiB:
            return count == 0 ? k65536Sectors : count * kSectorLength;
        case LengthRule::Queued:
            return QueuedLength(args);
        case LengthRule::Microcode:
            return MicrocodeLength(args);
            return 0;
    }
    return 0;
}

}  // namespace

// Command 0xEC, for example, yields In, PIO-in and a known length of 512 bytes. A command without
// a row yields lengthKnown false, which turns off the length comparison in DecideTransfer.
CommandClass ClassifyCommand(const AtaArgs& args) {
    const ClassRow* row = FindClassRow(args.command);
    if (row == nullptr) return CommandClass{Direction::Unknown, kSatNonData, false, 0};
    return CommandClass{row->direction, row->satProtocol, true, ExpectedLength(row->rule, args)};
}

// This answer decides how LayOutTaskFiles splits the arguments: as 16-bit pairs for these codes,
// as single bytes for the rest. A new 48-bit command must be added here as well as to the class
// table, or the high halves of its arguments are dropped.
bool IsLba48Command(int command) {
    switch (command) {
        case 0x06:
        case 0x24:
        case 0x25:
        case 0x27:
        case 0x29:
        case 0x2F:
        case 0x34:
        case 0x35:
        case 0x37:
        case 0x39:
        case 0x3F:
        case 0x42:
        case 0x60:
        case 0x61:
        case 0xEA:
            return true;
        default:
            return false;
    }
}

bool LayOutTaskFiles(const AtaArgs& args, std::uint8_t current[8], std::uint8_t previous[8]) {
    using namespace platform;
    // The caller hands in arrays that still hold the last command. Clearing both also keeps the
    // previous file zero for 28-bit commands, whose branch below never writes it.
    for (int i = 0; i < kTaskFileSize; ++i) current[i] = previous[i] = 0;
    auto low = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
    auto high = [](int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); };

    bool lba48 = IsLba48Command(args.command);
    if (lba48) {
        current[kFeatures] = low(args.features);
        previous[kFeatures] = high(args.features);
        current[kCount] = low(args.count);
        previous[kCount] = high(args.count);
        // The three LBA arguments are 16-bit words here, lowest first, but the registers take the
        // low three bytes in the current file and the high three in the previous one. LBA
        // 0x12345678 arrives as lbaLow 0x5678 and lbaMid 0x1234, and becomes current 78, 56, 34
        // and previous 12, 00, 00.
        current[kLbaLow] = low(args.lbaLow);
        current[kLbaMid] = high(args.lbaLow);
        current[kLbaHigh] = low(args.lbaMid);
        previous[kLbaLow] = high(args.lbaMid);
        previous[kLbaMid] = low(args.lbaHigh);
        previous[kLbaHigh] = high(args.lbaHigh);
    } else {
        // In the 28-bit form each argument fills one register and its high byte is dropped. LBA
        // bits 24 to 27 have no argument of their own, so the caller must place them in the low
        // bits of device.
        current[kFeatures] = low(args.features);
        current[kCount] = low(args.count);
        current[kLbaLow] = low(args.lbaLow);
        current[kLbaMid] = low(args.lbaMid);
        current[kLbaHigh] = low(args.lbaHigh);
    }
    current[kDevice] = low(args.device);
    current[kCommand] = low(args.command);
    // Vendor-unique commands are addressed in LBA mode.
    if (args.command == 0xFF) current[kDevice] |= 0x40;

    // The forcing marks change only how the transports flag the command, not its registers.
    if (args.force48 == 1)
        lba48 = true;
    else if (args.force28 == 1)
        lba48 = false;
    // With both marks set force48 wins. A 28-bit command forced to 48-bit goes out with its
    // previous registers zero, as they were laid out before the mark was read.
    return lba48;
}

int SenseLengthFor(int command) {
    switch (command) {
        case 0x2F:
        case 0xE5:
        case 0xEC:
        case 0xEF:
            return 64;
        default:
            return 32;
    }
}

// The order of the tests is the rule. A bridge outranks RAID, both outrank the Windows release,
// and below release 6 the remaining flags are not looked at: release 5 with directPortFlag set
// still gives IdePassThrough.
Transport ChooseTransport(const AtaArgs& args) {
    if (args.bridgeFlag || args.raidFlag) {
        if (!args.bridgeFlag) return Transport::LsiMiniport;
        return args.bufferedFlag ? Transport::ScsiPassThrough : Transport::ScsiPassThroughDirect;
    }
    if (args.windowsRelease < 6) return Transport::IdePassThrough;
    if (args.directPortFlag) return Transport::DirectPort;
    if (args.bufferedFlag)
        return args.scsiFlag ? Transport::BufferedScsiRoute : Transport::AtaPassThrough;
    if (args.scsiFlag) return Transport::CmdIdeMiniport;
    return Transport::AtaPassThroughDirect;
}

}  // namespace ata

// Copies only the values that describe how the drive is reached. The command, its registers, the
// data lengths and the check and forcing marks keep their defaults, so the caller sets them on the
// result.
AtaArgs AtaArgs::On(const DriveRoute& route) {
    AtaArgs args;
    args.raidFlag = route.raidFlag;
    args.bridgeFlag = route.bridgeFlag;
    args.windowsRelease = route.windowsRelease;
    args.scsiAddress = route.scsiAddress;
    args.directPortFlag = route.directPortFlag;
    args.scsiFlag = route.scsiFlag;
    args.bufferedFlag = route.bufferedFlag;
    args.timeoutSeconds = route.timeoutSeconds;
    args.isMaster = route.isMaster;
    args.controlPort = route.controlPort;
    args.commandPort = route.commandPort;
    args.taskFileOut = route.taskFileOut;
    args.previousTaskFileOut = route.previousTaskFileOut;
    return args;
}

namespace {

constexpr const char* kAtaLabel = "DiskDevice-ATA(LogCmd)";

// What the checks of DiskDevice::ATA decide: the transfer, or the line that refuses it.
struct TransferDecision {
    std::string refusal;  // the red line; empty when the command may go
    TransferDirection direction = TransferDirection::None;
    std::uint32_t length = 0;
    int satProtocol = ata::kSatNonData;

    bool Refused() const { return !refusal.empty(); }
};

// Compares the caller's data lengths with the command's class and returns either a refusal text or
// the direction, length and protocol to send. A positive data-in length is handled first, then a
// positive data-out length, then the case with no data.
TransferDecision DecideTransfer(const AtaArgs& args, const ata::CommandClass& cls) {
    using ata::Direction;
    TransferDecision decision;
    decision.satProtocol = cls.satProtocol;
    // For these commands the class holds no usable protocol, so it is chosen further down from the
    // side on which the caller gave a length.
    const bool freeLength = args.command == 0xFF || cls.direction == Direction::Unknown;

    // The data-in length decides when both lengths are given.
    if (args.dataInLength > 0) {
        // With skipChecks set the caller's direction and length stand even against the table; the
        // protocol still comes from the class unless freeLength holds.
        if (!args.skipChecks) {
            if (cls.direction == Direction::Out) {
                decision.refusal = "Parameter Error : IN() -> OUT()";
            } else if (cls.direction == Direction::None) {
                decision.refusal = "Parameter Error : Delete IN()";
            } else if (cls.lengthKnown && cls.expectedLength != args.dataInLength) {
                // The text names the length that would have been accepted: command 0xEC with a
                // data-in length of 1024 is answered with IN(512).
                decision.refusal = "Parameter Error - Data Length Error [ IN(" +
                                   std::to_string(cls.expectedLength) + ") ]";
            }
            if (decision.Refused()) return decision;
        }
        // An unlisted command is classed as non-data by default, which would contradict the
        // transfer about to be set up, so it becomes PIO-in.
        if (freeLength) decision.satProtocol = ata::kSatPioIn;
        decision.direction = TransferDirection::In;
        decision.length = static_cast<std::uint32_t>(args.dataInLength);
        return decision;
    }

    if (args.dataOutLength > 0) {
        if (!args.skipChecks) {
            if (cls.direction == Direction::In) {
                decision.refusal = "Parameter Error : OUT() -> IN()";
            } else if (cls.direction == Direction::None) {
                decision.refusal = "Parameter Error : Delete OUT()";
            } else if (cls.lengthKnown && cls.expectedLength != args.dataOutLength) {
                decision.refusal = "Parameter Error - Data Length Error [ OUT(" +
                                   std::to_string(cls.expectedLength) + ") ]";
            }
            if (decision.Refused()) return decision;
        }
        if (freeLength) decision.satProtocol = ata::kSatPioOut;
        decision.direction = TransferDirection::Out;
        decision.length = static_cast<std::uint32_t>(args.dataOutLength);
        return decision;
    }

    // Reached when neither length is positive. A command that moves data is refused here even with
    // skipChecks set, while an unlisted command goes out as non-data.
    if (cls.direction == Direction::Out) {
        decision.refusal = "Parameter Error : Add OUT()";
    } else if (cls.direction == Direction::In) {
        decision.refusal = "Parameter Error : Add IN()";
    }
    decision.satProtocol = ata::kSatNonData;
    return decision;
}

std::string TransferLimitRefusal(std::uint32_t limit) {
    return "Parameter Error - Data Length Above Device Limit [ " + std::to_string(limit) + " ]";
}

}  // namespace

// Lays out the registers, classifies and checks the command, then hands it to one transport and
// returns that transport's result. The registers go into the members taskFile and
// previousTaskFile, not into TransportArgs, so two calls must not run on one object at the same
// time, and even a refused command overwrites them.
std::uint8_t DiskDevice::ATA(HANDLE deviceHandle, ReplyLog& reply, const AtaArgs& args) {
    try {
        const bool lba48 = ata::LayOutTaskFiles(args, taskFile, previousTaskFile);
        const ata::CommandClass cls = ata::ClassifyCommand(args);
        const TransferDecision decision = DecideTransfer(args, cls);
        if (decision.Refused()) {
            AppendReply(reply, decision.refusal, kColourError);
            return kCommandSyntaxError;
        }
        // One command cannot be split: one larger than the device's queue takes would only be
        // refused by it, so it is refused here, before anything is sent.
        if (decision.length > kTransferEveryQueueTakes) {
            // The device is asked for its limit only above the size every queue takes, which
            // spares smaller commands the query. A limit of 0 does not refuse the command.
            const std::uint32_t limit = MaximumTransferLength(deviceHandle);
            if (limit != 0 && decision.length > limit) {
                AppendReply(reply, TransferLimitRefusal(limit), kColourError);
                return kCommandSyntaxError;
            }
        }

        TransportArgs transport;
        transport.handle = deviceHandle;
        transport.fillRandomSector = args.fillRandomSector;
        transport.fillRandomWords = args.fillRandomWords;
        // Zero or a negative timeout becomes 60 seconds.
        transport.timeoutSeconds = args.timeoutSeconds < 1 ? 60 : args.timeoutSeconds;
        transport.lba48 = lba48;
        transport.direction = decision.direction;
        transport.length = decision.length;
        transport.satProtocol = decision.satProtocol;
        transport.senseLength = ata::SenseLengthFor(args.command);
        transport.scsiAddress = args.scsiAddress;
        transport.taskFileOut = args.taskFileOut;
        transport.previousTaskFileOut = args.previousTaskFileOut;

        switch (ata::ChooseTransport(args)) {
            case ata::Transport::ScsiPassThrough:
                return ScsiPassThrough(reply, transport);
            case ata::Transport::ScsiPassThroughDirect:
                return ScsiPassThroughDirect(reply, transport);
            case ata::Transport::LsiMiniport:
                return LsiMiniport(reply, transport);
            case ata::Transport::IdePassThrough:
                return IdePassThrough(reply, transport);
            case ata::Transport::DirectPort:
                return kExecutionFail;
            case ata::Transport::BufferedScsiRoute:
                return kExecutionFail;
            case ata::Transport::AtaPassThrough:
                return AtaPassThrough(reply, transport);
            case ata::Transport::CmdIdeMiniport:
                return CmdIdeMiniport(reply, transport);
            case ata::Transport::AtaPassThroughDirect:
                return AtaPassThroughDirect(reply, transport);
        }
        // Every enumerator returns inside the switch, so this only serves a value outside the
        // enumeration.
        return kExecutionFail;
    } catch (const std::exception& error) {
        // This handler does not return: control runs on into the block below, so a standard
        // exception leaves two lines in the reply, this one and the last-error line, and
        // lastMessage ends up holding the second. Any other exception leaves only the second.
        lastMessage =
            _MESSAGE_REPLY{std::string(kAtaLabel) + " VCL Exception Error : " +
                               vendortext::ExceptionClassName(error) + " - " + error.what(),
                           kColourError};
        reply.push_back(lastMessage);
    } catch (...) {
    }
    // Building and appending the line can itself throw, for instance when memory runs out; that is
    // swallowed here so that the caller still gets kExceptionOccur.
    try {
        lastErrorText = GetLastErrorText();
        lastMessage = _MESSAGE_REPLY{std::string(kAtaLabel) + " Exception Error : " + lastErrorText,
                                     kColourError};
        reply.push_back(lastMessage);
    } catch (...) {
    }
    return kExceptionOccur;
}
