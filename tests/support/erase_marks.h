// What an erase leaves on a simulated drive: marks written at both ends of its image beforehand,
// and the security status the drive reports afterwards.
#pragma once

#include <cstdint>

#include "platform/sim/sim_machine.h"

namespace testsupport {

// Writes recognisable data at the start and at the end of the disk's image.
bool FillImageEnds(platform::sim::SimMachine& machine, int disk);
// Whether the start and the end of the image read zero.
bool ImageEndsAreZero(platform::sim::SimMachine& machine, int disk);
// IDENTIFY word 128 (security status) as the drive reports it now.
std::uint16_t SecurityStatusWord(platform::sim::SimMachine& machine, int disk);

}  // namespace testsupport
