// The SAT ATA PASS-THROUGH command block: one ATA command wrapped in a SCSI command block, as the
// SCSI pass-through transports and the "LSILOGIC" miniport send it. Built in this one place.
#pragma once

#include <cstdint>

#include "disklib/drive/disk_device.h"

struct SatCommandBlock {
    std::uint8_t bytes[16] = {};  // the 12-byte form leaves bytes 12-15 zero
    std::uint8_t length = 12;     // 16 for the 48-bit form
};

// `current` and `previous` are task files in register order (features, count, LBA low, mid,
// high, device, command). A 48-bit command takes the 16-byte form ATA PASS-THROUGH (16), any
// other the 12-byte form; `protocol` is the SAT protocol (3 non-data, 4 PIO in, 5 PIO out,
// 6 DMA, 12 FPDMA).
SatCommandBlock BuildSatCommandBlock(const std::uint8_t* current, const std::uint8_t* previous,
                                     bool lba48, int protocol, TransferDirection direction);
