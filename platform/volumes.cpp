// Volumes: the list of roots, their kind and free space, and the real folder behind a root.
// The backend answers for canonical roots ("X:\"); this layer accepts any spelling of a path on
// a volume and keeps the calling conventions of the system's calls.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The canonical root of a path that starts with a drive letter and a colon, and what follows
// the root with its leading separators removed.
bool SplitRoot(const std::string& path, std::string& root, std::string& rest) {
    // The casts matter because isalpha and toupper are undefined for negative char values. A bare
    // "c:" passes and yields the root "C:\" with an empty rest.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    root = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
           ":\\";
    // Separators are optional and a run of them counts as one, so "c:dir", "c:\dir" and "C:/\dir"
    // all split into "C:\" and "dir".
    std::size_t start = 2;
    while (start < path.size() && (path[start] == '\\' || path[start] == '/')) ++start;
    rest = path.substr(start);
    return true;
}

}  // namespace

// Builds the whole list first, each root with its own null, then one more null to end the list.
// For "C:\" and "D:\" the list takes 8 bytes and needed is 9; with no roots needed is 1 and a
// successful call returns 0.
std::uint32_t GetLogicalDriveStrings(std::uint32_t bufferLength, char* buffer) {
    const std::vector<std::string> roots = detail::CurrentBackend()->VolumeRoots();
    std::string list;
    for (const std::string& root : roots) {
        list += root;
        list.push_back('\0');
    }
    const auto needed = static_cast<std::uint32_t>(list.size() + 1);
    // A result above bufferLength means nothing was written and is the size to allocate, final
    // null included. On success the final null is not counted, so the result stays below
    // bufferLength.
    if (buffer == nullptr || bufferLength < needed) return needed;
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return needed - 1;
}

std::uint32_t GetDriveType(const std::string& root) {
    std::string canonical, rest;
    if (!SplitRoot(root, canonical, rest)) return DRIVE_NO_ROOT_DIR;
    return detail::CurrentBackend()->VolumeDriveType(canonical);
}

namespace {

// On failure the last error is set here, so callers just return false and leave their outputs
// untouched.
bool SpaceOf(const std::string& root, VolumeSpace& space) {
    std::string canonical, rest;
    if (!SplitRoot(root, canonical, rest)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::uint32_t error = ERROR_SUCCESS;
    if (!detail::CurrentBackend()->VolumeFreeSpace(canonical, space, error)) {
        // A backend that fails without giving a reason must not leave ERROR_SUCCESS as the last
        // error.
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

bool GetDiskFreeSpaceEx(const std::string& root, std::uint64_t* freeBytesAvailable,
                        std::uint64_t* totalBytes, std::uint64_t* totalFreeBytes) {
    VolumeSpace space;
    if (!SpaceOf(root, space)) return false;
    if (freeBytesAvailable != nullptr) *freeBytesAvailable = space.available;
    if (totalBytes != nullptr) *totalBytes = space.total;
    if (totalFreeBytes != nullptr) *totalFreeBytes = space.totalFree;
    return true;
}

bool GetDiskFreeSpace(const std::string& root, std::uint32_t* sectorsPerCluster,
                      std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                      std::uint32_t* totalClusters) {
    constexpr std::uint64_t kSector = 512;
    VolumeSpace space;
    if (!SpaceOf(root, space)) return false;
    // Rounds down to whole sectors: 4096 gives 8 sectors, 1000 gives 1. Sizes under 512, zero
    // included, become 4096, which keeps the division below from dividing by zero.
    const std::uint64_t cluster =
        space.clusterBytes >= kSector ? space.clusterBytes / kSector * kSector : 8 * kSector;
    auto clusters = [&](std::uint64_t bytes) {
        // Caps instead of wrapping: 16 TiB in 4096-byte clusters is 2^32, which would narrow to 0.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / cluster, 0xFFFFFFFFu));
    };
    if (sectorsPerCluster != nullptr)
        *sectorsPerCluster = static_cast<std::uint32_t>(cluster / kSector);
    if (bytesPerSector != nullptr) *bytesPerSector = static_cast<std::uint32_t>(kSector);
    if (freeClusters != nullptr) *freeClusters = clusters(space.available);
    if (totalClusters != nullptr) *totalClusters = clusters(space.total);
    return true;
}

// With "/mnt/c" behind "C:\", "c:\a\b" becomes "/mnt/c/a/b" and "c:" gives "/mnt/c" unchanged. A
// path without a drive is returned as it came; a root with no folder gives an empty string.
std::string ResolveRootPath(const std::string& path) {
    std::string root, rest;
    if (!SplitRoot(path, root, rest)) return path;
    std::string folder = detail::CurrentBackend()->VolumeFolder(root);
    if (folder.empty() || rest.empty()) return folder;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (folder.back() != '/') folder.push_back('/');
    return folder + rest;
}

}  // namespace platform
