#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

struct ErrnoError {
    int errnoValue;
    std::uint32_t error;
};

// What the other system answers for the same failure of a file call.
constexpr ErrnoError kFileErrors[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EROFS, ERROR_WRITE_PROTECT},
    {EIO, ERROR_IO_DEVICE},
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EBADF, ERROR_INVALID_HANDLE},
    {EFAULT, ERROR_NOACCESS},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_NO_SYSTEM_RESOURCES},
    {ENFILE, ERROR_NO_SYSTEM_RESOURCES},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {ENOMEDIUM, ERROR_NOT_READY},
};

bool WholeSectors(std::uint64_t offset, const void* buffer, std::uint32_t count) {
    return offset % kHostFileSectorBytes == 0 && count % kHostFileSectorBytes == 0 &&
           reinterpret_cast<std::uintptr_t>(buffer) % kHostFileSectorBytes == 0;
}

class HostFile final : public Device {
  public:
    HostFile(int fd, bool sectorChecks) : fd_(fd), sectorChecks_(sectorChecks) {}
    ~HostFile() override { ::close(fd_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override {
        transferred = 0;
        if (sectorChecks_ && !WholeSectors(offset, buffer, count)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        return Succeeded(ReadFully(fd_, offset, buffer, count, transferred), error);
    }

    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override {
        transferred = 0;
        if (sectorChecks_ && !WholeSectors(offset, buffer, count)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        return Succeeded(WriteFully(fd_, offset, buffer, count, transferred), error);
    }

    bool FlushBuffers(std::uint32_t& error) override {
        return Succeeded(::fsync(fd_) == 0 ? 0 : errno, error);
    }

    bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
        struct stat info {};
        if (!Succeeded(::fstat(fd_, &info) == 0 ? 0 : errno, error)) return false;
        size = static_cast<std::uint64_t>(info.st_size);
        return true;
    }

    bool SetSize(std::uint64_t size, std::uint32_t& error) override {
        return Succeeded(::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno, error);
    }

  private:
    static bool Succeeded(int errnoValue, std::uint32_t& error) {
        if (errnoValue == 0) return true;
        error = FileErrorFromErrno(errnoValue);
        return false;
    }

    int fd_;
    bool sectorChecks_;
};

int OpenFlags(std::uint32_t access, std::uint32_t disposition, bool& valid) {
    valid = true;
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    int flags = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            return flags | O_CREAT | O_EXCL;
        case CREATE_ALWAYS:
            return flags | O_CREAT | O_TRUNC;
        case OPEN_EXISTING:
            return flags;
        case OPEN_ALWAYS:
            return flags | O_CREAT;
        case TRUNCATE_EXISTING:
            valid = writes;
            return flags | O_TRUNC;
        default:
            valid = false;
            return flags;
    }
}

// A missing file is "file not found" only where its folder exists, as the other system tells.
std::uint32_t MissingFileError(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat info {};
    const bool folder =
        ::stat(hostPath.substr(0, slash).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace

int ReadFully(int fd, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
              std::uint32_t& transferred) {
    transferred = 0;
    while (transferred < count) {
        const ssize_t n = ::pread(fd, buffer + transferred, count - transferred,
                                  static_cast<off_t>(offset + transferred));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;  // the end of the file or disk
        transferred += static_cast<std::uint32_t>(n);
    }
    return 0;
}

int WriteFully(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
               std::uint32_t& transferred) {
    transferred = 0;
    while (transferred < count) {
        const ssize_t n = ::pwrite(fd, buffer + transferred, count - transferred,
                                   static_cast<off_t>(offset + transferred));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        transferred += static_cast<std::uint32_t>(n);
    }
    return 0;
}

std::uint32_t FileErrorFromErrno(int errnoValue) {
    for (const ErrnoError& entry : kFileErrors)
        if (entry.errnoValue == errnoValue) return entry.error;
    return ERROR_GEN_FAILURE;
}

std::unique_ptr<Device> OpenHostFile(const std::string& hostPath, std::uint32_t access,
                                     std::uint32_t disposition, const HostFileOptions& options,
                                     std::uint32_t& error) {
    bool valid = false;
    const int flags = OpenFlags(access, disposition, valid) | O_CLOEXEC;
    if (!valid || hostPath.empty()) {
        error = hostPath.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool sectorChecks = options.sectorChecks;
    int fd = options.direct ? ::open(hostPath.c_str(), flags | O_DIRECT, 0644) : -1;
    if (options.direct && fd < 0 && errno == EINVAL) sectorChecks = true;  // no O_DIRECT here
    if (fd < 0 && (!options.direct || errno == EINVAL)) fd = ::open(hostPath.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno == ENOENT ? MissingFileError(hostPath) : FileErrorFromErrno(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::make_unique<HostFile>(fd, sectorChecks);
}

std::unique_ptr<Device> Backend::OpenFile(const std::string& hostPath, std::uint32_t access,
                                          std::uint32_t disposition, std::uint32_t flags,
                                          std::uint32_t& error) {
    HostFileOptions options;
    options.direct = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    // Some kernels take any buffer address with O_DIRECT; the rule stays the system's.
    options.sectorChecks = options.direct;
    return OpenHostFile(hostPath, access, disposition, options, error);
}

}  // namespace platform
