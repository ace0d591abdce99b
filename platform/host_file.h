// A file of the host's file system behind a handle: the test files of the media tests and any
// other file a drive operation opens by its path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"

namespace platform {

struct HostFileOptions {
    // Bypass the host's cache (O_DIRECT). A file system that cannot do it gets the same checks
    // instead, so the caller meets the same rules either way.
    bool direct = false;
    // Refuse offsets, lengths and buffer addresses that are not whole sectors with
    // ERROR_INVALID_PARAMETER, as a handle without the system's cache does.
    bool sectorChecks = false;
};

inline constexpr std::uint32_t kHostFileSectorBytes = 512;

// Opens `hostPath` with a CreateFile access, disposition and flags; null with a system error
// number in `error` on failure.
std::unique_ptr<Device> OpenHostFile(const std::string& hostPath, std::uint32_t access,
                                     std::uint32_t disposition, const HostFileOptions& options,
                                     std::uint32_t& error);

// The system error number of a failed file call's errno.
std::uint32_t FileErrorFromErrno(int errnoValue);

// pread and pwrite until `count` bytes moved, the end of the file was met (reads) or a call
// failed: 0, or the errno of the failure (ENOSPC for a write that moved nothing).
// `transferred` counts what moved either way.
int ReadFully(int fd, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
              std::uint32_t& transferred);
int WriteFully(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
               std::uint32_t& transferred);

}  // namespace platform
