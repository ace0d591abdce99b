// The data of a simulated drive: a sparse file read and written in place, so that a large
// drive costs only the sectors that were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::sim {

class DiskImage {
  public:
    DiskImage() = default;
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    // Opens (creating when missing) the file at `path`, or with an empty path a temporary file
    // that vanishes with the image. The file is sized to `bytes` without allocating it.
    // False with a reason in `error` when the file cannot be used.
    bool Open(const std::string& path, std::uint64_t bytes, std::string& error);

    // Reads straight into `destination`; bytes the file never held read as zero. Whole sectors
    // into a sector-aligned buffer bypass the host's cache where its file system allows, so that
    // a simulated drive's reads cost what a drive's reads cost, not a copy from memory.
    bool Read(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    bool Write(std::uint64_t offset, const std::uint8_t* source, std::size_t length);

    // Makes every byte read as zero again without writing them: the file becomes one hole.
    bool Zero();

    std::uint64_t Size() const { return size_; }
    bool Temporary() const { return temporary_; }

  private:
    // The descriptor for a transfer: the uncached one when the transfer allows it.
    int DescriptorFor(std::uint64_t offset, const void* buffer, std::size_t length) const;

    int fd_ = -1;
    int directFd_ = -1;  // the same file without the host's cache; -1 where that is not possible
    std::uint64_t size_ = 0;
    bool temporary_ = false;
};

}  // namespace platform::sim
