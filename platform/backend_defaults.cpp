// What a backend answers for the services it does not provide itself: a machine without volumes
// or network and the system's local time; and the free space of a host folder, which backends
// share. Kept apart from the platform calls so that a backend links without them (the backend's
// virtual table lives here).
#include <sys/statvfs.h>

#include <chrono>
#include <ctime>

#include "platform/backend.h"

namespace platform {

std::vector<std::string> Backend::VolumeRoots() {
    return {};
}

std::uint32_t Backend::VolumeDriveType(const std::string&) {
    return DRIVE_NO_ROOT_DIR;
}

bool Backend::VolumeFreeSpace(const std::string&, VolumeSpace&, std::uint32_t& error) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
}

std::string Backend::VolumeFolder(const std::string&) {
    return {};
}

bool FolderSpace(const std::string& folder, VolumeSpace& space, std::uint32_t& error) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        error = ERROR_NOT_READY;
        return false;
    }
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    space.available = static_cast<std::uint64_t>(info.f_bavail) * unit;
    space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
    space.totalFree = static_cast<std::uint64_t>(info.f_bfree) * unit;
    space.clusterBytes = unit;
    return true;
}

DiskUse Backend::DiskInUse(const std::string&) {
    return DiskUse::Free;
}

bool Backend::NetworkConnected() {
    return false;
}

SYSTEMTIME Backend::LocalTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto milliseconds =
        duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    SYSTEMTIME time;
    time.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    time.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    time.wDay = static_cast<std::uint16_t>(local.tm_mday);
    time.wHour = static_cast<std::uint16_t>(local.tm_hour);
    time.wMinute = static_cast<std::uint16_t>(local.tm_min);
    time.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    time.wMilliseconds = static_cast<std::uint16_t>(milliseconds < 0 ? 0 : milliseconds);
    return time;
}

}  // namespace platform
