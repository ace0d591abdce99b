// The file calls on handles: positions, reads and writes, flushes and sizes, and the few calls on
// paths (existence, deletion). A handle's file position lives in the handle table, as the system
// keeps it in its file object.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/own_files/left_folders.h"
#include "platform/own_files/own_file_record.h"
#include "platform/own_files/own_file_unlink.h"
#include "platform/own_files/record_folder.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Names the device layer opens itself: "\\.\...", "\\?\..." and the host's device nodes.
bool IsDeviceName(std::string_view path) {
    return path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\") || path.starts_with("/dev/");
}

bool HasDriveLetter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':';
}

// The host path of a file path; empty (with the last error set) for a volume the machine lacks.
std::string HostPathOf(const std::string& path) {
    if (!HasDriveLetter(path)) return path;
    std::string host = ResolveRootPath(path);
    if (host.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    return host;
}

std::shared_ptr<detail::OpenHandle> OpenHandleOrFail(HANDLE handle) {
    std::shared_ptr<detail::OpenHandle> open = detail::HandleOf(handle);
    if (!open) SetLastError(ERROR_INVALID_HANDLE);
    return open;
}

bool Failed(std::uint32_t error) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    return false;
}

}  // namespace

// ---- What a device that carries no commands, or is no file, answers

bool Device::ExecuteAta(AtaRequest&, AtaResult&, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::ExecuteScsi(ScsiRequest&, ScsiResult&, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::ReadAt(std::uint64_t, std::uint8_t*, std::uint32_t, std::uint32_t& transferred,
                    std::uint32_t& error) {
    transferred = 0;
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::WriteAt(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t& transferred,
                     std::uint32_t& error) {
    transferred = 0;
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::FlushBuffers(std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::GetSize(std::uint64_t&, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::SetSize(std::uint64_t, std::uint32_t& error) {
    error = ERROR_INVALID_FUNCTION;
    return false;
}

bool Device::MovePosition(std::int64_t&, std::uint32_t&) {
    return true;
}

// ---- Calls on handles

HANDLE CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, std::uint32_t flagsAndAttributes) {
    if (IsDeviceName(path)) {
        // A device exists or not; it is never created or cut.
        if (disposition != OPEN_EXISTING) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return CreateFile(path, access, share);
    }
    const std::string hostPath = HostPathOf(path);
    if (hostPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Backend> backend = detail::CurrentBackend();
    std::uint32_t error = ERROR_SUCCESS;
    std::unique_ptr<Device> file =
        backend->OpenFile(hostPath, access, disposition, flagsAndAttributes, error);
    if (!file) {
        Failed(error);
        return INVALID_HANDLE_VALUE;
    }
    return detail::AddHandle(std::move(backend), std::move(file));
}

bool SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition,
                      std::uint32_t moveMethod) {
    const auto open = OpenHandleOrFail(handle);
    if (!open) return false;
    std::int64_t base = 0;
    switch (moveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = open->position.load();
            break;
        case FILE_END: {
            std::uint64_t size = 0;
            std::uint32_t error = ERROR_SUCCESS;
            if (!open->device->GetSize(size, error)) return Failed(error);
            base = static_cast<std::int64_t>(size);
            break;
        }
        default:
            return Failed(ERROR_INVALID_PARAMETER);
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target)) return Failed(ERROR_INVALID_PARAMETER);
    if (target < 0) return Failed(ERROR_NEGATIVE_SEEK);
    std::uint32_t error = ERROR_SUCCESS;
    if (!open->device->MovePosition(target, error)) return Failed(error);
    open->position.store(target);
    if (newPosition != nullptr) *newPosition = target;
    return true;
}

namespace {

// A read or write at the handle's position, which moves on by what moved.
template <typename Move>
bool TransferAtPosition(HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* done,
                        Move move) {
    if (done != nullptr) *done = 0;
    const auto open = OpenHandleOrFail(handle);
    if (!open) return false;
    if (count > 0 && buffer == nullptr) return Failed(ERROR_INVALID_USER_BUFFER);
    std::uint32_t transferred = 0;
    std::uint32_t error = ERROR_SUCCESS;
    const bool ok =
        count == 0 ||
        move(*open->device, static_cast<std::uint64_t>(open->position.load()), transferred, error);
    if (done != nullptr) *done = transferred;
    if (!ok) return Failed(error);
    open->position.fetch_add(transferred);
    return true;
}

}  // namespace

bool ReadFile(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* done) {
    return TransferAtPosition(
        handle, buffer, count, done,
        [&](Device& device, std::uint64_t offset, std::uint32_t& moved, std::uint32_t& error) {
            return device.ReadAt(offset, static_cast<std::uint8_t*>(buffer), count, moved, error);
        });
}

bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* done) {
    return TransferAtPosition(
        handle, buffer, count, done,
        [&](Device& device, std::uint64_t offset, std::uint32_t& moved, std::uint32_t& error) {
            return device.WriteAt(offset, static_cast<const std::uint8_t*>(buffer), count, moved,
                                  error);
        });
}

bool FlushFileBuffers(HANDLE handle) {
    const auto open = OpenHandleOrFail(handle);
    if (!open) return false;
    std::uint32_t error = ERROR_SUCCESS;
    return open->device->FlushBuffers(error) || Failed(error);
}

bool SetEndOfFile(HANDLE handle) {
    const auto open = OpenHandleOrFail(handle);
    if (!open) return false;
    std::uint32_t error = ERROR_SUCCESS;
    return open->device->SetSize(static_cast<std::uint64_t>(open->position.load()), error) ||
           Failed(error);
}

std::uint32_t GetFileSize(HANDLE handle, std::uint32_t* high) {
    const auto open = OpenHandleOrFail(handle);
    std::uint64_t size = 0;
    std::uint32_t error = ERROR_SUCCESS;
    if (!open || !open->device->GetSize(size, error)) {
        if (open) Failed(error);
        if (high != nullptr) *high = 0;
        return INVALID_FILE_SIZE;
    }
    if (high != nullptr) *high = static_cast<std::uint32_t>(size >> 32);
    // A size whose low half reads as the failure value is told apart by a last error of 0.
    if (static_cast<std::uint32_t>(size) == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return static_cast<std::uint32_t>(size);
}

// ---- Calls on paths

namespace {

// What this thread's looks did with what killed runs left (TakeLeftoverActions).
thread_local std::vector<LeftoverAction> leftoverActions;

// What lies at `path`'s last name, looked at from its folder without following a link; false
// (with the last error set) when the folder cannot be walked or the name holds nothing. Where
// `putBack`, what a run killed in the middle of a removal left goes back to its name first.
bool LookAt(const std::string& path, HostFolder& folder, std::string& hostPath, struct stat& info,
            bool putBack = false) {
    if (IsDeviceName(path)) return Failed(ERROR_ACCESS_DENIED);
    hostPath = HostPathOf(path);
    if (hostPath.empty()) return false;
    if (const int failure = folder.Open(hostPath); failure != 0) {
        const bool missing = failure == ENOENT || failure == ENOTDIR;
        return Failed(missing ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    if (putBack) {
        const std::size_t slash = hostPath.rfind('/');
        const std::vector<LeftoverAction> actions = TakeBackLeftFolders(
            folder,
            slash == std::string::npos ? "." : hostPath.substr(0, std::max<std::size_t>(slash, 1)));
        leftoverActions.insert(leftoverActions.end(), actions.begin(), actions.end());
    }
    if (::fstatat(folder.Descriptor(), folder.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    return Failed(FileErrorFromErrno(errno));
}

// The regular file at the folder's name, opened to look at it: never followed, never waited on,
// and only when it is still the entry `info` describes.
class LookedAtFile {
  public:
    LookedAtFile(const HostFolder& folder, const struct stat& info) {
        if (!S_ISREG(info.st_mode)) return;
        fd = ::openat(folder.Descriptor(), folder.Name().c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !SameFile(opened, info))) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LookedAtFile() {
        if (fd >= 0) ::close(fd);
    }
    LookedAtFile(const LookedAtFile&) = delete;
    LookedAtFile& operator=(const LookedAtFile&) = delete;

    int fd = -1;
};

// The descriptor of the host file behind an open handle; -1 for none.
int HostDescriptorOf(HANDLE handle) {
    const std::shared_ptr<detail::OpenHandle> open = detail::HandleOf(handle);
    return open ? open->device->HostDescriptor() : -1;
}

// Whose the file is (OwnerOfOpenFile); anything but a regular file is anyone else's.
FileAtPath Owner(const HostFolder& folder, const std::string& hostPath, const LookedAtFile& file) {
    if (file.fd < 0) return FileAtPath::OtherEntry;
    return OwnerOfOpenFile(folder.Descriptor(), hostPath, file.fd, true);
}

}  // namespace

bool FileExists(const std::string& path) {
    HostFolder folder;
    std::string hostPath;
    struct stat info {};
    return LookAt(path, folder, hostPath, info) && S_ISREG(info.st_mode);
}

bool DeleteFile(const std::string& path) {
    HostFolder folder;
    std::string hostPath;
    struct stat info {};
    if (!LookAt(path, folder, hostPath, info)) return false;
    if (S_ISDIR(info.st_mode)) return Failed(ERROR_ACCESS_DENIED);
    if (::unlinkat(folder.Descriptor(), folder.Name().c_str(), 0) == 0) return true;
    return Failed(FileErrorFromErrno(errno));
}

FileAtPath ExamineFile(const std::string& path) {
    HostFolder folder;
    std::string hostPath;
    struct stat info {};
    if (!LookAt(path, folder, hostPath, info, true)) {
        // A missing folder holds no file either; the open then tells which part is missing.
        const std::uint32_t error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return missing ? FileAtPath::Nothing : FileAtPath::OtherEntry;
    }
    return Owner(folder, hostPath, LookedAtFile(folder, info));
}

TestFileEnding DeleteOwnFileAt(const std::string& path) {
    HostFolder folder;
    std::string hostPath;
    struct stat info {};
    TestFileEnding nothing;
    if (!LookAt(path, folder, hostPath, info, true)) return nothing;
    const LookedAtFile file(folder, info);
    if (Owner(folder, hostPath, file) != FileAtPath::OwnFile) {
        Failed(ERROR_ACCESS_DENIED);
        return nothing;
    }
    TestFileEnding ending = EndOwnFile(folder, hostPath, file.fd);
    // Another file took the name meanwhile: not the one proved.
    if (ending.end == TestFileEnd::NotThere || ending.end == TestFileEnd::MovedAway)
        Failed(ERROR_ACCESS_DENIED);
    return ending;
}

bool DeleteOwnFile(const std::string& path) {
    return DeleteOwnFileAt(path).end == TestFileEnd::Deleted;
}

TestFileEnding DeleteTestFile(const std::string& path, HANDLE file) {
    HostFolder folder;
    std::string hostPath;
    struct stat info {};
    const bool found = LookAt(path, folder, hostPath, info);
    // The run's own handle tells its file; a handle without a host file leaves the name's file.
    std::optional<LookedAtFile> atName;
    int held = HostDescriptorOf(file);
    if (held < 0) held = atName.emplace(folder, info).fd;
    if (found && held >= 0 && IsKnownOwnFile(held)) return EndOwnFile(folder, hostPath, held);
    // The run's file is no longer at its name: a record kept would refuse what is there now as a
    // stopped scan's.
    TestFileEnding ending;
    if (!hostPath.empty() && ForgetRecordedFile(hostPath) != 0) ending.recordNotRemoved = true;
    if (held >= 0 && StillLinked(held)) {
        ending.end = TestFileEnd::MovedAway;
        ending.testFileAt = WhereaboutsOf(held);
    }
    return ending;
}

std::vector<LeftoverAction> TakeLeftoverActions() {
    return std::exchange(leftoverActions, {});
}

TestFileClaim::TestFileClaim(const std::string& path) {
    const std::string hostPath = IsDeviceName(path) ? std::string() : HostPathOf(path);
    const RecordFolder records;
    // Without a record folder no test file is recorded, and none is claimed either; where it
    // cannot be used, the test file's own record stops the run.
    if (records.fd < 0 || hostPath.empty()) return;
    name = TestFileClaimName(hostPath);
    claim = records.Claim(name);
    held = claim >= 0 || errno != EWOULDBLOCK;
}

TestFileClaim::~TestFileClaim() {
    if (claim >= 0) RecordFolder().Unclaim(name, claim);
}

}  // namespace platform
