// The front ends of the four media tests. A front end chooses the target of its test (the raw
// drive, or a test file on one of the drive's volumes), opens and sizes it, runs the test, and
// closes its handles and deletes the test file on every way out. The test file is always one the
// program made: a file, link or folder of anyone else at its name is left as it is and refused.
// The two open helpers serve all four.
#pragma once

#include <cstdint>
#include <string>

#include "disklib/drive/message_reply.h"
#include "disklib/media_tests/test_arguments.h"
#include "platform/platform.h"

class DiskDevice;

class CommandRunner {
  public:
    static std::uint8_t SeqRead(DiskDevice& device, const MediaTestArgs& args);
    static std::uint8_t SeqWrite(DiskDevice& device, const MediaTestArgs& args);
    static std::uint8_t RadnomRead(DiskDevice& device, const MediaTestArgs& args);
    static std::uint8_t RandomWrite(DiskDevice& device, const MediaTestArgs& args);

    // Opens `path` for reading and writing, with `retries` more attempts 3.0 s apart; 1, 2 (a
    // stop request between attempts), 10 (still not open) or 119. The handle is invalid on
    // every result but 1.
    static std::uint8_t OpenDriveWithRetry(DiskDevice& device, ReplyLog* log,
                                           platform::HANDLE* handle, const std::string& path,
                                           int retries, const std::string& testName);

    // Opens or creates the test file at `path` (a path with a drive letter) without the
    // system's cache and sizes it, its blocks taken for it: `size` holds the kilobytes asked on
    // entry (0: none) and the file's bytes on return. 0, 1, 2, 10, 119 or 133; 10 at once, with
    // its red line, when anything but a file the program made holds the name or the program's
    // record of the file cannot be written; 133 before anything is made when the file and its
    // proof sector do not fit in whole clusters in the space free to the program, and at once
    // when the volume has no room to make the file or take its blocks. A file it made and could
    // not size goes again before it returns.
    static std::uint8_t PrepareTestFile(DiskDevice& device, ReplyLog* log, platform::HANDLE* handle,
                                        const std::string& path, std::int64_t* size,
                                        std::uint8_t randomAccess, int retries,
                                        const std::string& testName);

    // Moves the file position; the distance asked for on success, -1 on failure.
    static std::int64_t SetFileOffset(DiskDevice& device, platform::HANDLE handle,
                                      std::uint32_t moveMethod, std::int64_t offset);
};
