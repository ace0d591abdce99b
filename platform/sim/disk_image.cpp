#include "platform/sim/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::sim {

namespace {

constexpr std::uint64_t kDirectAlignment = 512;

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') return "/tmp";
    return folder;
}

}  // namespace

DiskImage::~DiskImage() {
    if (fd_ >= 0) ::close(fd_);
    if (directFd_ >= 0) ::close(directFd_);
}

int DiskImage::DescriptorFor(std::uint64_t offset, const void* buffer, std::size_t length) const {
    const bool aligned = offset % kDirectAlignment == 0 && length % kDirectAlignment == 0 &&
                         reinterpret_cast<std::uintptr_t>(buffer) % kDirectAlignment == 0;
    return aligned && directFd_ >= 0 ? directFd_ : fd_;
}

bool DiskImage::Open(const std::string& path, std::uint64_t bytes, std::string& error) {
    if (path.empty()) {
        std::string pattern = TemporaryFolder() + "/tarvolin-sim-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot create a temporary image in " + TemporaryFolder() + ": " +
                    std::strerror(errno);
            return false;
        }
        directFd_ = ::open(pattern.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        // Unlinked at once: the file lives exactly as long as the descriptor, even after a crash.
        ::unlink(pattern.c_str());
        temporary_ = true;
    } else {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error = "cannot open \"" + path + "\": " + std::strerror(errno);
            return false;
        }
        directFd_ = ::open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    }
    size_ = bytes;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < bytes) {
        // Sized as a hole so that reads go through the same kernel path everywhere; a file
        // system that cannot hold the size still works, as Read fills the missing tail.
        if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) errno = 0;
    }
    return true;
}

bool DiskImage::Read(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    std::size_t done = 0;
    int fd = DescriptorFor(offset, destination, length);
    while (done < length) {
        ssize_t n =
            ::pread(fd, destination + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A device under the file system that wants a larger alignment: the cached way.
            if (errno == EINVAL && fd != fd_) {
                fd = fd_;
                continue;
            }
            return false;
        }
        if (n == 0) {
            std::memset(destination + done, 0, length - done);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool DiskImage::Write(std::uint64_t offset, const std::uint8_t* source, std::size_t length) {
    std::size_t done = 0;
    int fd = DescriptorFor(offset, source, length);
    while (done < length) {
        ssize_t n = ::pwrite(fd, source + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && fd != fd_) {
                fd = fd_;
                continue;
            }
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool DiskImage::Zero() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return false;
    const off_t fileBytes = info.st_size;
    if (fileBytes == 0) return true;
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, fileBytes) == 0)
        return true;
    // File systems without hole punching: drop the contents and grow the file again as a hole.
    if (::ftruncate(fd_, 0) != 0) return false;
    return ::ftruncate(fd_, fileBytes) == 0;
}

}  // namespace platform::sim
