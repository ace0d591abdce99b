// One line of a media test's SaveLog file, for one command: six fields joined by " , ":
// the first LBA, the length asked and the length moved (sectors, "%X"), the first and the last
// eight data bytes ("%.2X " each) and the command's time stamp.
#pragma once

#include <cstdint>
#include <string>

class DiskDevice;

// Sets the drive object's moved length (actualValue, actualText) and the two byte fields from
// the command's data: the last bytes are those that end at the moved count, or at the asked
// length when nothing was counted; a transfer shorter than eight bytes shows what it has.
void SetTransferFields(DiskDevice& device, const std::uint8_t* data, std::uint32_t requested,
                       std::uint32_t transferred, std::uint32_t sectorBytes);

// The line of the command whose first LBA reads `lbaText`, from the drive object's lengthText,
// actualText and byte fields.
std::string SaveLogLine(const DiskDevice& device, const std::string& lbaText,
                        const std::string& stamp);
