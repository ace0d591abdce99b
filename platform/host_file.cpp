#include "platform/host_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_system_types.h"
#include "platform/host_paths.h"
#include "platform/own_files/own_file_record.h"
#include "platform/own_files/own_file_unlink.h"
#include "platform/own_files/test_file_proof.h"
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

// A test file's proof sector lies past the end its handle shows
// (platform/own_files/test_file_proof.h).
struct ProofSector {
    std::string hostPath;
    TestFileProof proof;
    std::uint64_t dataBytes;  // where the sector starts: the size the handle shows
};

class HostFile final : public Device {
  public:
    HostFile(int fd, bool ownFile, bool sectorChecks, std::optional<ProofSector> proofSector)
        : fd_(fd),
          ownFile_(ownFile),
          sectorChecks_(sectorChecks),
          proofSector_(std::move(proofSector)) {}
    ~HostFile() override { CloseHostFileDescriptor(fd_, ownFile_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                std::uint32_t& transferred, std::uint32_t& error) override {
        transferred = 0;
        if (sectorChecks_ && !WholeSectors(offset, buffer, count)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        // The file ends, to a read, where its proof sector starts.
        if (proofSector_)
            count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                count, proofSector_->dataBytes - std::min(offset, proofSector_->dataBytes)));
        return Succeeded(ReadFully(fd_, offset, buffer, count, transferred), error);
    }

    bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t& transferred, std::uint32_t& error) override {
        transferred = 0;
        if (sectorChecks_ && !WholeSectors(offset, buffer, count)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        // A write past the end makes the file longer, its proof sector moved on first.
        if (proofSector_ && offset + count > proofSector_->dataBytes &&
            !SetSize(offset + count, error))
            return false;
        return Succeeded(WriteFully(fd_, offset, buffer, count, transferred), error);
    }

    bool FlushBuffers(std::uint32_t& error) override {
        return Succeeded(::fsync(fd_) == 0 ? 0 : errno, error);
    }

    int HostDescriptor() const override { return fd_; }

    bool GetSize(std::uint64_t& size, std::uint32_t& error) override {
        if (proofSector_) {
            size = proofSector_->dataBytes;
            return true;
        }
        struct stat info {};
        if (!Succeeded(::fstat(fd_, &info) == 0 ? 0 : errno, error)) return false;
        size = static_cast<std::uint64_t>(info.st_size);
        return true;
    }

    bool SetSize(std::uint64_t size, std::uint32_t& error) override {
        if (!proofSector_) return Succeeded(ResizeReserved(size), error);
        if (!Succeeded(ResizeRecordedFile(fd_, proofSector_->hostPath, proofSector_->proof, size),
                       error))
            return false;
        proofSector_->dataBytes = size;
        return true;
    }

  private:
    // The file cut or grown to `size`, its blocks taken for it; a file that cannot take them
    // keeps its old size.
    int ResizeReserved(std::uint64_t size) {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return errno;
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno;
        const int failure = ReserveFileSpace(fd_, 0, size);
        if (failure != 0 && size > static_cast<std::uint64_t>(info.st_size))
            ::ftruncate(fd_, info.st_size);
        return failure;
    }

    static bool Succeeded(int errnoValue, std::uint32_t& error) {
        if (errnoValue == 0) return true;
        error = FileErrorFromErrno(errnoValue);
        return false;
    }

    int fd_;
    bool ownFile_;
    bool sectorChecks_;
    std::optional<ProofSector> proofSector_;  // a test file's
};

// What a CreateFile disposition asks of the open.
struct OpenPlan {
    int accessFlags = O_RDONLY;
    bool valid = true;
    bool create = false;     // a missing file is made
    bool exclusive = false;  // and an existing one refused
    bool truncate = false;   // an existing file is emptied
};

OpenPlan PlanOf(std::uint32_t access, std::uint32_t disposition) {
    OpenPlan plan;
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    plan.accessFlags = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            plan.create = plan.exclusive = true;
            break;
        case CREATE_ALWAYS:
            plan.create = plan.truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            plan.create = true;
            break;
        case TRUNCATE_EXISTING:
            plan.valid = writes;
            plan.truncate = true;
            break;
        default:
            plan.valid = false;
    }
    return plan;
}

// The error of a folder walk that failed (HostFolder::Open).
std::uint32_t FolderError(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case ELOOP:   // a link the walk refused
        case EINVAL:  // a path that ends in a folder
            return ERROR_ACCESS_DENIED;
        default:
            return FileErrorFromErrno(errnoValue);
    }
}

// Opens or creates the last name in `folder` without following a link and without waiting on
// a FIFO or a device; -1 with the system error in `error`. A file made here sets `created`.
int OpenInFolder(const HostFolder& folder, const std::string& hostPath, const OpenPlan& plan,
                 const HostFileOptions& options, bool& created, std::uint32_t& error) {
    const int common = plan.accessFlags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // A name that another program makes or removes meanwhile is looked at once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::fstatat(folder.Descriptor(), folder.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
            0) {
            if (!S_ISREG(info.st_mode)) {
                error = ERROR_ACCESS_DENIED;
                return -1;
            }
            if (plan.exclusive) {
                error = ERROR_FILE_EXISTS;
                return -1;
            }
            const int fd =
                ::openat(folder.Descriptor(), folder.Name().c_str(), common | O_NONBLOCK);
            if (fd >= 0 || errno != ENOENT) {
                error =
                    fd >= 0 ? ERROR_SUCCESS : FileErrorFromErrno(errno == ELOOP ? EACCES : errno);
                return fd;
            }
        } else if (errno != ENOENT) {
            error = FileErrorFromErrno(errno);
            return -1;
        } else if (!plan.create) {
            error = ERROR_FILE_NOT_FOUND;
            return -1;
        } else {
            // No test file without its record: a run killed later would leave one that no run
            // could prove its own.
            if (options.keepRecord && RecordFileToMake(folder.Descriptor(), hostPath) != 0) {
                error = ERROR_TEST_FILE_RECORD;
                return -1;
            }
            const int fd = ::openat(folder.Descriptor(), folder.Name().c_str(),
                                    common | O_CREAT | O_EXCL, options.keepRecord ? 0600 : 0644);
            const int makeErrno = errno;
            // A make that failed (a file someone made meanwhile, a full or refusing volume)
            // leaves no record that a later file could be taken by.
            if (fd < 0 && options.keepRecord) ForgetRecordedFile(hostPath);
            if (fd >= 0 || makeErrno != EEXIST) {
                created = fd >= 0;
                error = fd >= 0 ? ERROR_SUCCESS : FileErrorFromErrno(makeErrno);
                return fd;
            }
        }
    }
    error = ERROR_SHARING_VIOLATION;
    return -1;
}

// A new, empty test file is written in place on a file system that copies a block on each write
// (btrfs): the blocks taken when it is sized then stay its own through every overwrite, where a
// copy would need free space again. Other file systems write in place anyway.
void WriteInPlace(int fd) {
    if (!CopiesOnWrite(fd)) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_NOCOW_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

// The checks on what was opened, before a byte moves: a regular file, with one name when it is
// written, the program's own when that is asked (a test file then gets its proof sector, and
// `proofSector` tells where it lies); then the emptying the disposition asks for.
bool Admit(int fd, const HostFolder& folder, const std::string& hostPath, const OpenPlan& plan,
           const HostFileOptions& options, bool created, std::optional<ProofSector>& proofSector,
           bool& marked, std::uint32_t& error) {
    struct stat info {};
    const bool writes = plan.accessFlags != O_RDONLY;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (writes && info.st_nlink != 1)) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    if (options.ownFile) {
        const bool own = created || OwnerOfOpenFile(folder.Descriptor(), hostPath, fd,
                                                    options.keepRecord) == FileAtPath::OwnFile;
        if (!own) {
            error = ERROR_FILE_EXISTS;
            return false;
        }
        // Known as the program's own from here on, whatever owner or mark the volume keeps.
        MarkOwnFile(fd);
        marked = true;
        if (options.keepRecord) {
            if (created) WriteInPlace(fd);
            TestFileProof proof{};
            if (const int failure = RecordFileMade(folder.Descriptor(), hostPath, fd, proof);
                failure != 0 || ::fstat(fd, &info) != 0) {
                error = FileErrorFromErrno(failure != 0 ? failure : errno);
                return false;
            }
            proofSector = ProofSector{
                hostPath, proof, static_cast<std::uint64_t>(info.st_size) - kTestFileProofBytes};
        }
    }
    if (plan.truncate && !created) {
        const int failure = proofSector ? ResizeRecordedFile(fd, hostPath, proofSector->proof, 0)
                                        : (::ftruncate(fd, 0) == 0 ? 0 : errno);
        if (failure != 0) {
            error = FileErrorFromErrno(failure);
            return false;
        }
        if (proofSector) proofSector->dataBytes = 0;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// What became of the file the thread's last open made and then refused.
thread_local std::optional<TestFileEnding> refusedFileEnding;

// A file this open made and then refused goes again, while its name still holds it; a test file
// that cannot go keeps its record, so that a later run can tell it.
void RemoveMadeFile(const HostFolder& folder, const std::string& hostPath, int fd,
                    bool keepRecord) {
    if (keepRecord) {
        refusedFileEnding = EndOwnFile(folder, hostPath, fd);
        return;
    }
    if (UnlinkOwnFile(folder, fd).removal == NameRemoval::Removed) ForgetOwnFile(fd);
}

// Opens and admits as OpenHostFileDescriptor tells; a test file's proof sector in `proofSector`.
int OpenAdmitted(const std::string& hostPath, std::uint32_t access, std::uint32_t disposition,
                 const HostFileOptions& options, std::optional<ProofSector>& proofSector,
                 std::uint32_t& error) {
    const OpenPlan plan = PlanOf(access, disposition);
    if (!plan.valid || hostPath.empty()) {
        error = hostPath.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER;
        return -1;
    }
    refusedFileEnding.reset();
    HostFolder folder;
    if (const int failure = folder.Open(hostPath); failure != 0) {
        error = FolderError(failure);
        return -1;
    }
    bool created = false;
    const int fd = OpenInFolder(folder, hostPath, plan, options, created, error);
    if (fd < 0) return -1;
    bool marked = false;
    if (!Admit(fd, folder, hostPath, plan, options, created, proofSector, marked, error)) {
        if (created) RemoveMadeFile(folder, hostPath, fd, options.keepRecord);
        // A file known as the program's and then refused is let go as its handle would be.
        CloseHostFileDescriptor(fd, marked);
        return -1;
    }
    return fd;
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

void CloseHostFileDescriptor(int fd, bool ownFile) {
    if (ownFile) ReleaseOwnFile(fd);
    ::close(fd);
}

int ReserveFileSpace(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return 0;
    for (;;) {
        if (::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
            return 0;
        if (errno == EINTR) continue;
        // A file system without it (a FUSE driver, vfat's older kernels) gives what it gives.
        return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
    }
}

std::uint32_t FileErrorFromErrno(int errnoValue) {
    if (errnoValue == kRecordNotWritten) return ERROR_TEST_FILE_RECORD;
    for (const ErrnoError& entry : kFileErrors)
        if (entry.errnoValue == errnoValue) return entry.error;
    return ERROR_GEN_FAILURE;
}

int OpenHostFileDescriptor(const std::string& hostPath, std::uint32_t access,
                           std::uint32_t disposition, const HostFileOptions& options,
                           std::uint32_t& error) {
    // Only a handle keeps a test file's proof sector out of reach; a bare descriptor would not.
    if (options.keepRecord) {
        error = ERROR_INVALID_PARAMETER;
        return -1;
    }
    std::optional<ProofSector> proofSector;
    return OpenAdmitted(hostPath, access, disposition, options, proofSector, error);
}

std::unique_ptr<Device> OpenHostFile(const std::string& hostPath, std::uint32_t access,
                                     std::uint32_t disposition, const HostFileOptions& options,
                                     std::uint32_t& error) {
    std::optional<ProofSector> proofSector;
    const int fd = OpenAdmitted(hostPath, access, disposition, options, proofSector, error);
    if (fd < 0) return nullptr;
    bool sectorChecks = options.sectorChecks;
    if (options.direct) {
        // A file system that cannot bypass its cache gets the same checks instead.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) sectorChecks = true;
    }
    return std::make_unique<HostFile>(fd, options.ownFile, sectorChecks, std::move(proofSector));
}

HostFileStream::HostFileStream() : std::ostream(nullptr) {
    rdbuf(&buffer);
}

HostFileStream::~HostFileStream() {
    close();
}

bool HostFileStream::open(const std::string& hostPath, std::uint32_t disposition,
                          const HostFileOptions& options, std::uint32_t& error) {
    close();
    buffer.fd = OpenHostFileDescriptor(hostPath, GENERIC_WRITE, disposition, options, error);
    if (buffer.fd < 0) return false;
    ownFile = options.ownFile;
    clear();
    return true;
}

void HostFileStream::close() {
    if (buffer.fd < 0) return;
    buffer.pubsync();
    CloseHostFileDescriptor(buffer.fd, ownFile);
    buffer.fd = -1;
}

bool HostFileStream::Buffer::Drain() {
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, pbase() + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    setp(bytes, bytes + sizeof bytes);
    return true;
}

HostFileStream::Buffer::int_type HostFileStream::Buffer::overflow(int_type c) {
    if (fd < 0) return traits_type::eof();
    if (pbase() == nullptr) setp(bytes, bytes + sizeof bytes);
    if (pptr() == epptr() && !Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int HostFileStream::Buffer::sync() {
    if (fd < 0 || pbase() == nullptr) return 0;
    return Drain() ? 0 : -1;
}

std::unique_ptr<Device> Backend::OpenFile(const std::string& hostPath, std::uint32_t access,
                                          std::uint32_t disposition, std::uint32_t flags,
                                          std::uint32_t& error) {
    HostFileOptions options;
    options.direct = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    // Some kernels take any buffer address with O_DIRECT; the rule stays the system's.
    options.sectorChecks = options.direct;
    options.ownFile = options.keepRecord = (flags & FILE_FLAG_OWN_FILE) != 0;
    return OpenHostFile(hostPath, access, disposition, options, error);
}

std::optional<TestFileEnding> TakeRefusedFileEnding() {
    return std::exchange(refusedFileEnding, std::nullopt);
}

}  // namespace platform
