// The rules DiskDevice::ATA applies to a command before any transport sees it: the register
// layout, the command classes (direction, SAT protocol, expected data length), the sense length
// of the SCSI paths and the choice of transport. Each rule lives in one place so that a reader
// sees it whole; the dispatcher only strings them together.
#pragma once

#include <cstdint>

#include "disklib/drive/disk_device.h"

namespace ata {

enum class Direction { None, In, Out, Unknown };

// SAT protocol field values of an ATA PASS-THROUGH command block.
inline constexpr int kSatNonData = 3;
inline constexpr int kSatPioIn = 4;
inline constexpr int kSatPioOut = 5;
inline constexpr int kSatDma = 6;
inline constexpr int kSatFpdma = 12;

struct CommandClass {
    Direction direction = Direction::Unknown;
    int satProtocol = kSatNonData;
    bool lengthKnown = false;         // false: the caller's lengths decide
    std::int64_t expectedLength = 0;  // bytes, when lengthKnown
};

// Direction, protocol and expected length of the command in args (which also supplies the
// count, features and LBA arguments some length rules read).
CommandClass ClassifyCommand(const AtaArgs& args);

// The commands laid out in the 48-bit register form.
bool IsLba48Command(int command);

// Lays the argument registers out as the current and previous task files (8 bytes each,
// cleared first) and returns whether the transports are to treat the command as 48-bit.
bool LayOutTaskFiles(const AtaArgs& args, std::uint8_t current[8], std::uint8_t previous[8]);

// Sense bytes the SCSI paths ask for.
int SenseLengthFor(int command);

enum class Transport {
    ScsiPassThrough,        // SAT, buffered
    ScsiPassThroughDirect,  // SAT, direct
    LsiMiniport,
    IdePassThrough,
    DirectPort,         // not provided: nothing is sent
    BufferedScsiRoute,  // buffered flag with the SCSI flag: nothing is sent
    AtaPassThrough,
    CmdIdeMiniport,
    AtaPassThroughDirect,
};

// The interface that reaches the drive, from its route values; first match wins.
Transport ChooseTransport(const AtaArgs& args);

}  // namespace ata
