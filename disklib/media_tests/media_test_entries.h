// The four media tests. Each reads and writes through the two handles its front end opened (the
// target: the raw drive or a test file; the drive, for ATA transfers and vendor commands), closes
// neither, and returns a result-table index. `diskBytes` is the target's size. The front ends
// (CommandRunner) reach them; tests and benches call them directly.
#pragma once

#include <cstdint>

#include "disklib/drive/disk_device.h"

struct MediaTestArgs;

std::uint8_t SeqRead(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                     const MediaTestArgs& args, std::int64_t diskBytes,
                     std::uint32_t bytesPerSector);
std::uint8_t SeqWrite(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                      const MediaTestArgs& args, std::int64_t diskBytes,
                      std::uint32_t bytesPerSector);
std::uint8_t RandomRead(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                        const MediaTestArgs& args, std::int64_t diskBytes,
                        std::uint32_t bytesPerSector);
std::uint8_t RandomWrite(DiskDevice& device, HANDLE targetHandle, HANDLE deviceHandle,
                         const MediaTestArgs& args, std::int64_t diskBytes,
                         std::uint32_t bytesPerSector);
