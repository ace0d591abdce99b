// A file of the host's file system behind a handle: the test files of the media tests and any
// other file a drive operation opens by its path. As the programs run as root, no link is
// followed (the folder part is walked as platform/host_paths.h tells), only a regular file is
// opened, and one with a second name is never written.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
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
    // A file the program makes for itself: a new one gets the program's mark, and an existing one
    // is used only when it carries it (ERROR_FILE_EXISTS for any other file).
    bool ownFile = false;
    // A test file: besides the mark, recorded from before it is made until it is deleted
    // (platform/own_files/own_file_record.h), made for the program's user alone (0600), and ending
    // in its proof sector (platform/own_files/test_file_proof.h), which its handle keeps out of
    // reach: the size, reads and writes it shows end where the sector starts. Only OpenHostFile
    // opens one.
    bool keepRecord = false;
};

inline constexpr std::uint32_t kHostFileSectorBytes = 512;

// Opens `hostPath` with a CreateFile access, disposition and flags; null with a system error
// number in `error` on failure: ERROR_ACCESS_DENIED for a link, a folder, a device or another
// thing that is no regular file, and for a file with a second name opened for writing.
std::unique_ptr<Device> OpenHostFile(const std::string& hostPath, std::uint32_t access,
                                     std::uint32_t disposition, const HostFileOptions& options,
                                     std::uint32_t& error);

// Opens as OpenHostFile does (without bypassing the cache) and hands over the descriptor itself,
// for a caller that writes it with the system's calls; -1 with `error` on failure
// (ERROR_INVALID_PARAMETER for a test file, `keepRecord`).
int OpenHostFileDescriptor(const std::string& hostPath, std::uint32_t access,
                           std::uint32_t disposition, const HostFileOptions& options,
                           std::uint32_t& error);

// Closes a descriptor that OpenHostFileDescriptor gave; `ownFile` as it was opened. Where the
// file system tells no birth time, the program knows its own file only while a handle of it is
// open (platform/host_paths.h): a later open of the name must prove it again.
void CloseHostFileDescriptor(int fd, bool ownFile);

// A text stream into a host file opened as OpenHostFile opens it (a media test's SaveLog).
class HostFileStream : public std::ostream {
  public:
    HostFileStream();
    ~HostFileStream() override;
    HostFileStream(const HostFileStream&) = delete;
    HostFileStream& operator=(const HostFileStream&) = delete;

    // Opens `hostPath` for writing with a CreateFile disposition; false with the system error in
    // `error` when it cannot, and nothing is written then.
    bool open(const std::string& hostPath, std::uint32_t disposition,
              const HostFileOptions& options, std::uint32_t& error);
    bool is_open() const { return buffer.fd >= 0; }
    void close();

  private:
    struct Buffer : std::streambuf {
        int_type overflow(int_type c) override;
        int sync() override;
        bool Drain();
        int fd = -1;
        char bytes[4096];
    };
    Buffer buffer;
    bool ownFile = false;
};

// The system error number of a failed file call's errno (ERROR_TEST_FILE_RECORD for
// kRecordNotWritten, platform/own_files/own_file_record.h).
std::uint32_t FileErrorFromErrno(int errnoValue);

// Takes the blocks of `length` bytes at `offset` of the open file for it, as SetEndOfFile does on
// Windows, whose calls the platform layer stands in for: what a program fills the volume with later
// cannot take them, and a write into them never fails for space. Within the file's size the size
// stays. A file system that cannot (ntfs-3g, exFAT through FUSE) leaves the file as it is: 0 then
// too. 0, or the errno of the failure (ENOSPC: the volume has not the room).
int ReserveFileSpace(int fd, std::uint64_t offset, std::uint64_t length);

// pread and pwrite until `count` bytes moved, the end of the file was met (reads) or a call
// failed: 0, or the errno of the failure (ENOSPC for a write that moved nothing).
// `transferred` counts what moved either way.
int ReadFully(int fd, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
              std::uint32_t& transferred);
int WriteFully(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
               std::uint32_t& transferred);

}  // namespace platform
