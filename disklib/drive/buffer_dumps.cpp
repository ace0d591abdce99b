// Buffer dumps of the media tests and their power-off step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/vendor_text.h"
#include "disklib/program_folders.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"

// A dump whose bytes did not all reach the file (a full disk, an I/O error).
class DumpWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace {

namespace fs = std::filesystem;

constexpr int kWriteBufferSelector = 1;
// Enough for every dump of one buffer within one second, however many a test makes.
constexpr int kMaxSameSecondDumps = 9999;

std::string Stamp(const platform::SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", unsigned{time.wYear},
                  unsigned{time.wMonth}, unsigned{time.wDay}, unsigned{time.wHour},
                  unsigned{time.wMinute}, unsigned{time.wSecond});
    return text;
}

bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A path on a volume ("D:\Dumps") becomes the host's path; other paths are the host's already.
// Empty for a volume the machine does not have.
std::string HostPath(const std::string& path) {
    return IsDrivePath(path) ? platform::ResolveRootPath(path) : path;
}

bool IsFolder(const std::string& path) {
    std::error_code failure;
    return !path.empty() && fs::is_directory(path, failure);
}

// Where the file-name part of a full path starts.
std::size_t FileNameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return separator + 1;
    return IsDrivePath(path) ? 2 : 0;
}

// The guarded step a caught exception came from: building the path and opening the file, or
// writing one of the two buffers.
std::string SaveBufLabel(bool writing, bool fromWriteBuffer) {
    if (!writing) return "DiskDevice-SaveBuf(R/W Buffer)";
    return fromWriteBuffer ? "DiskDevice-SaveBuf(W Buffer)" : "DiskDevice-SaveBuf(R Buffer)";
}

// Makes the last folder of `hostPath` where it is missing, its parent reached as the dump files
// are, so that a link a user placed on the way gets nothing made at its target.
void MakeLastFolder(std::string hostPath) {
    while (hostPath.size() > 1 && hostPath.back() == '/') hostPath.pop_back();
    platform::HostFolder parent;
    if (parent.Open(hostPath) == 0) ::mkdirat(parent.Descriptor(), parent.Name().c_str(), 0777);
}

// What keeps a dump file from being opened: nothing a user could move (a missing folder, a full
// disk: the dump fails without a line), something at its name (another dump, a user's file, a
// link, a FIFO), or its folder (a link the walk refused, a folder closed to the program).
enum class Obstacle { None, Name, Folder };

Obstacle ObstacleTo(const std::string& path, std::uint32_t error) {
    if (error != platform::ERROR_FILE_EXISTS && error != platform::ERROR_ACCESS_DENIED)
        return Obstacle::None;
    platform::HostFolder folder;
    switch (folder.Open(path)) {
        case 0:
            break;
        case ENOENT:
        case ENOTDIR:
            return Obstacle::None;
        case EINVAL:  // the path names a folder
            return Obstacle::Name;
        default:
            return Obstacle::Folder;
    }
    struct stat info {};
    const bool held =
        ::fstatat(folder.Descriptor(), folder.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    return held ? Obstacle::Name : Obstacle::Folder;
}

// A dump file as the tests write it: never through a link, only a regular file, and an existing
// one only when this program made it. `disposition` is CREATE_NEW, CREATE_ALWAYS (emptied) or
// OPEN_ALWAYS (appended to); null with `obstacle` set when it cannot be had.
std::FILE* OpenDumpFile(const std::string& path, std::uint32_t disposition, Obstacle& obstacle) {
    platform::HostFileOptions options;
    options.ownFile = true;
    std::uint32_t error = platform::ERROR_SUCCESS;
    const int fd = platform::OpenHostFileDescriptor(path, platform::GENERIC_WRITE, disposition,
                                                    options, error);
    if (fd < 0) {
        obstacle = ObstacleTo(path, error);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, disposition == platform::OPEN_ALWAYS ? "ab" : "wb");
    if (file == nullptr) platform::CloseHostFileDescriptor(fd, options.ownFile);
    return file;
}

std::FILE* OpenDumpFile(const std::string& path, int newFileFlag, Obstacle& obstacle) {
    return OpenDumpFile(path, newFileFlag != 0 ? platform::CREATE_ALWAYS : platform::OPEN_ALWAYS,
                        obstacle);
}

// The automatic name of a stamped dump is claimed afresh: a second dump in the same second gets
// "_2" before ".bin", a third "_3", and so on, so that no dump lands inside another.
std::FILE* CreateDistinct(const std::string& stem, std::string& path, Obstacle& obstacle) {
    for (int copy = 1; copy <= kMaxSameSecondDumps; ++copy) {
        path = stem + (copy == 1 ? "" : "_" + std::to_string(copy)) + ".bin";
        if (std::FILE* file = OpenDumpFile(path, platform::CREATE_NEW, obstacle)) return file;
        // Only a name held by something passes to the next one: a refused or missing folder or a
        // full disk would refuse every name alike.
        if (obstacle != Obstacle::Name) return nullptr;
    }
    return nullptr;
}

// The red line of a dump that something the user placed keeps from being made. A folder is told
// once per run (`toldFolders`, null outside one): it refuses every dump of the run alike.
void AppendObstacleLine(ReplyLog& reply, Obstacle obstacle, const std::string& path,
                        std::set<std::string>* toldFolders) {
    if (obstacle == Obstacle::Name) {
        AppendReply(reply,
                    "SaveBuf File : " + path +
                        " - not a dump file of this program, left as it is : move it elsewhere, "
                        "then start the test again",
                    kColourError);
    } else if (obstacle == Obstacle::Folder) {
        const std::string folder = path.substr(0, path.find_last_of('/'));
        if (toldFolders != nullptr && !toldFolders->insert(folder).second) return;
        AppendReply(reply,
                    "SaveBuf Folder : " + folder +
                        " - not a dump folder of this program (a link on its path, or a folder "
                        "closed to it), left as it is : move it elsewhere, then start the test "
                        "again",
                    kColourError);
    }
}

}  // namespace

std::uint8_t DiskDevice::SaveBuf(CriticalSection& lock, ReplyLog& reply, int prefixFlag,
                                 const std::string& name, const std::string& folder,
                                 const std::string& preferredFolder, int stampFlag, int newFileFlag,
                                 std::uint32_t byteCount, std::uint32_t byteOffset,
                                 const std::string& fileName, int bufferSelector) {
    const bool fromWriteBuffer = bufferSelector == kWriteBufferSelector;
    enum class Step { Path, Write } step = Step::Path;
    try {
        const std::string stamp = Stamp(platform::GetLocalTime());

        std::string base =
            !vendortext::Trimmed(preferredFolder).empty() && IsFolder(HostPath(preferredFolder))
                ? preferredFolder
                : folder;
        if (vendortext::Trimmed(base).empty()) {
            // Never the root of the file system: the program's own dump folder.
            base = DumpFolder();
            platform::MakeFolders(base, 0777);
            base += "/";
        }
        const std::string dumpFolderHost = HostPath(base + name);
        const std::string dumpDirectory = dumpFolderHost.empty() ? "" : dumpFolderHost + "/";
        if (!dumpDirectory.empty()) MakeLastFolder(dumpFolderHost);

        std::FILE* file = nullptr;
        std::string path;
        Obstacle obstacle = Obstacle::None;
        const std::string prefix = prefixFlag != 0 ? name + "_" : "";
        if (!vendortext::Trimmed(fileName).empty()) {
            if (fileName.find(':') == std::string::npos && fileName.front() != '/') {
                path = dumpDirectory.empty() ? "" : dumpDirectory + prefix + fileName;
            } else {
                std::string full = fileName;
                full.insert(FileNameStart(full), prefix);
                path = HostPath(full);
            }
            if (!path.empty()) file = OpenDumpFile(path, newFileFlag, obstacle);
        } else if (!dumpDirectory.empty()) {
            const std::string kind = fromWriteBuffer ? "_WBuf" : "_RBuf";
            if (stampFlag != 0) {
                file = CreateDistinct(dumpDirectory + name + kind + "_" + stamp, path, obstacle);
            } else {
                path = dumpDirectory + name + kind + ".bin";
                file = OpenDumpFile(path, newFileFlag, obstacle);
            }
        }
        if (file == nullptr) {
            AppendObstacleLine(reply, obstacle, path, toldDumpFolders);
            return kSaveBufferDataOpenFileFailed;
        }

        step = Step::Write;
        std::lock_guard guard(lock);
        const std::uint8_t* buffer = fromWriteBuffer ? writeBuffer : dataInBuffer;
        const std::uint32_t capacity = buffer == nullptr ? 0
                                       : fromWriteBuffer ? writeCapacity
                                                         : readCapacity;
        // Both the count and the offset stay inside the buffer.
        const std::uint32_t start = std::min(byteOffset, capacity);
        const std::uint32_t count = std::min(byteCount, capacity - start);
        const bool written = count == 0 || std::fwrite(buffer + start, 1, count, file) == count;
        const int writeErrno = errno;
        // The dump is let go with its stream: on a volume without birth times a later dump of the
        // same name must prove it the program's again.
        platform::ReleaseOwnFile(::fileno(file));
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            throw DumpWriteError("Stream write error: " +
                                 std::string(std::strerror(written ? errno : writeErrno)));
        }
        return kExecutionPass;
    } catch (const std::exception& error) {
        const std::string label = SaveBufLabel(step == Step::Write, fromWriteBuffer);
        try {
            lastMessage = _MESSAGE_REPLY{
                label + " VCL Exception Error : " + vendortext::ExceptionClassName(error) + " - " +
                    error.what(),
                kColourError};
            reply.push_back(lastMessage);
            lastErrorText = GetLastErrorText();
            lastMessage =
                _MESSAGE_REPLY{label + " Exception Error : " + lastErrorText, kColourError};
            reply.push_back(lastMessage);
        } catch (...) {
        }
        if (step == Step::Path) return kExceptionOccur;
        return fromWriteBuffer ? kSaveWriteBufferFailed : kSaveReadBufferFailed;
    } catch (...) {
        const std::string label = SaveBufLabel(step == Step::Write, fromWriteBuffer);
        try {
            lastErrorText = GetLastErrorText();
            lastMessage =
                _MESSAGE_REPLY{label + " Exception Error : " + lastErrorText, kColourError};
            reply.push_back(lastMessage);
        } catch (...) {
        }
        return step == Step::Write && fromWriteBuffer ? kSaveWriteBufferFailed : kExceptionOccur;
    }
}

std::uint8_t DiskDevice::PowerOff(CriticalSection& lock, ReplyLog& reply, std::uint32_t,
                                  std::uint16_t port) {
    std::lock_guard guard(lock);
    try {
        reply.clear();
        char line[32];
        std::snprintf(line, sizeof line, "Printer Port : 0x%.4X", unsigned{port});
        AppendReply(reply, line, kColourNormal);
        return kExecutionPass;
    } catch (...) {
        try {
            AppendReply(reply, "Power Off Occur Exception", kColourError);
        } catch (...) {
        }
        return kExceptionOccur;
    }
}
