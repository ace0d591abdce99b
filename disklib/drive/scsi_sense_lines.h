// Readable lines for a SCSI status byte and a sense buffer, for the reply log of commands that
// travel as SCSI command blocks. Every function only appends to the caller's list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using LineList = std::vector<std::string>;

void AppendScsiStatusLine(std::uint8_t status, LineList& lines);
// `leader` may be null. Never reads beyond `length` bytes of `sense`.
void AppendSenseLines(const char* leader, const std::uint8_t* sense, int length, bool raw,
                      LineList& lines);
void AppendSenseDescriptorLines(const std::uint8_t* sense, int length, LineList& lines);
void AppendReferralLines(const std::uint8_t* descriptor, int additionalLength, LineList& lines);
void AppendHexLines(const std::uint8_t* bytes, int length, LineList& lines);

// The status name of a status byte (bits 0 and 7 ignored).
std::string ScsiStatusName(std::uint8_t status);
