/*
 * Reads a whole small file into memory or says why it could not. ReadSmallFile opens the path,
 * inspects the open descriptor rather than the path again, then copies chunks into the text; each
 * failure goes through FailedFile, directly or by way of FailedWithErrno, so it carries no partial
 * text.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

SmallFile FailedFile(SmallFile::Problem problem, int errorNumber = 0) {
    SmallFile file;
    file.problem = problem;
    file.errorNumber = errorNumber;
    return file;
}

SmallFile FailedWithErrno(int errorNumber) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can exist there: as missing
    // as ENOENT.
    if (errorNumber == ENOENT || errorNumber == ENOTDIR)
        return FailedFile(SmallFile::Problem::Missing, errorNumber);
    if (errorNumber == EACCES || errorNumber == EPERM)
        return FailedFile(SmallFile::Problem::Denied, errorNumber);
    return FailedFile(SmallFile::Problem::Unreadable, errorNumber);
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    // Non-blocking: opening a FIFO must not wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FailedWithErrno(errno);
    // Closes the descriptor on each return below; errno has already been passed on by then.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return FailedWithErrno(errno);
    if (S_ISDIR(info.st_mode)) return FailedFile(SmallFile::Problem::Folder);
    if (!S_ISREG(info.st_mode)) return FailedFile(SmallFile::Problem::NotRegular);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return FailedFile(SmallFile::Problem::TooLarge);
    SmallFile file;
    file.text.reserve(static_cast<std::size_t>(info.st_size));
    // The file may still grow while it is read.
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FailedWithErrno(errno);
        if (got == 0) break;
        // A file of exactly maxBytes passes; one byte more drops what was read.
        if (file.text.size() + static_cast<std::size_t>(got) > maxBytes)
            return FailedFile(SmallFile::Problem::TooLarge);
        file.text.append(chunk, static_cast<std::size_t>(got));
    }
    return file;
}

}  // namespace platform
