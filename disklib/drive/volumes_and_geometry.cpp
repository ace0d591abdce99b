// The disk as the operating system sees it: geometry and the capacity class it implies, free
// space of volumes, the physical drive behind a volume and the volumes of a physical drive.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "disklib/drive/buffer_memory.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/vendor_text.h"

namespace {

// Capacity classes count in decimal gigabytes, while the free-size lines divide by the binary
// units below.
constexpr std::int64_t kGigabyte = 1'000'000'000;
// Neighbouring classes lie at least 5 GB apart and each accepts a span of 1 GB, so a total fits at
// most one of them.
constexpr int kCapacityClasses[] = {64, 120, 128, 250, 256, 512, 768, 1024};
constexpr std::uint64_t kMebibyte = 1'048'576;
constexpr std::uint64_t kGibibyte = 1'073'741'824;

// Shares reading and writing, so that other programs' open handles need not block it. A caller
// that gets a valid handle must close it.
HANDLE OpenOnce(const std::string& path) {
    return platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
}

// Cylinders x tracks x sectors x bytes per sector; 0 when any is 0, when the cylinders are
// negative or when the product leaves 64 bits, as no such disk exists.
std::int64_t GeometryBytes(const platform::DISK_GEOMETRY& geometry) {
    if (geometry.Cylinders <= 0) return 0;
    std::int64_t product = geometry.Cylinders;
    // 15566 cylinders x 255 tracks x 63 sectors x 512 bytes gives 128,034,708,480. A zero factor
    // makes the product 0, which callers read as no geometry.
    for (const std::int64_t factor : {static_cast<std::int64_t>(geometry.TracksPerCylinder),
                                      static_cast<std::int64_t>(geometry.SectorsPerTrack),
                                      static_cast<std::int64_t>(geometry.BytesPerSector)}) {
        if (__builtin_mul_overflow(product, factor, &product)) return 0;
    }
    return product;
}

std::string FreeSizeLine(const std::string& letters, std::uint64_t bytes) {
    char line[256];
    // "Mb" and "Gb" are binary units rounded down: 1,610,612,736 bytes print as 1536 (Mb) and 1
    // (Gb). A text longer than the buffer is cut off, not written past its end.
    std::snprintf(line, sizeof line,
                  "Disk %s free size = %" PRId64 " (Bytes) : %" PRId64 " (Mb) : %" PRId64 " (Gb)",
                  letters.c_str(), static_cast<std::int64_t>(bytes),
                  static_cast<std::int64_t>(bytes / kMebibyte),
                  static_cast<std::int64_t>(bytes / kGibibyte));
    return line;
}

}  // namespace

bool DiskDevice::GetDiskGeometry(HANDLE deviceHandle, platform::DISK_GEOMETRY& geometry) {
    std::uint32_t returned = 0;
    const bool answered = platform::IoControl(deviceHandle, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                              &geometry, sizeof geometry, &returned);
    const std::int64_t total = answered ? GeometryBytes(geometry) : 0;
    // An unanswered query and an impossible geometry end alike: the stored fields are all zeroed,
    // so that no figures of an earlier disk stay behind. The caller's structure is not cleared, so
    // it must not be used after false.
    if (total == 0) {
        geometryCylinders = geometryTracksPerCylinder = geometrySectorsPerTrack =
            geometryBytesPerSector = geometryTotalBytes = 0;
        return false;
    }
    geometryCylinders = geometry.Cylinders;
    geometryTracksPerCylinder = geometry.TracksPerCylinder;
    geometrySectorsPerTrack = geometry.SectorsPerTrack;
    geometryBytesPerSector = geometry.BytesPerSector;
    geometryTotalBytes = total;
    return true;
}

std::uint8_t DiskDevice::GetDiskGeometry(const std::string& path,
                                         platform::DISK_GEOMETRY& geometry) {
    // Declared outside the try so that the handler can close a handle that was already open when
    // the exception came.
    HANDLE opened = INVALID_HANDLE_VALUE;
    try {
        opened = OpenOnce(path);
        if (opened == INVALID_HANDLE_VALUE) return kOpenDeviceFailed;
        const bool ok = GetDiskGeometry(opened, geometry);
        platform::CloseHandle(opened);
        return ok ? kExecutionPass : kExecutionFail;
    } catch (...) {
        if (opened != INVALID_HANDLE_VALUE) platform::CloseHandle(opened);
        return kExceptionOccur;
    }
}

std::uint8_t DiskDevice::GetCapacityClass(const std::string& path,
                                          platform::DISK_GEOMETRY& geometry, int& capacityClass) {
    try {
        const std::uint8_t result = GetDiskGeometry(path, geometry);
        if (result != kExecutionPass) {
            // -1 stands for no class, here because the geometry could not be read.
            capacityClass = -1;
            return result;
        }
        const std::int64_t total = GeometryBytes(geometry);
        geometryTotalBytes = total;
        capacityClass = -1;
        for (const int gigabytes : kCapacityClasses) {
            const std::int64_t low = gigabytes * kGigabyte;
            // Both ends count: 128,034,708,480 bytes lie between 128 and 129 billion and give
            // class 128. A disk of 500,107,862,016 bytes fits no class, so the call passes with
            // capacityClass at -1; callers must check both.
            if (low <= total && total <= low + kGigabyte) {
                capacityClass = gigabytes;
                break;
            }
        }
        return kExecutionPass;
    } catch (...) {
        return kExceptionOccur;
    }
}

int DiskDevice::GetDiskFreeSize(ReplyLog& reply, const std::vector<std::string>& roots,
                                std::uint64_t& freeBytes) {
    try {
        freeBytes = 0;
        if (roots.empty()) {
            AppendReply(reply, "No logical drives", kColourError);
            return kNoPrimaryOrLogicalDrive;
        }
        std::string letters;
        // Takes the letter and colon of each root, so "C:\" and "D:\" become "<C:> <D:>" once the
        // last blank is trimmed.
        for (const std::string& root : roots) letters += "<" + root.substr(0, 2) + "> ";
        letters = vendortext::Trimmed(letters);
        AppendReply(reply, "Hard Drive Letter : " + (letters.empty() ? "NULL" : letters),
                    kColourSummary);

        for (const std::string& root : roots) {
            std::uint64_t available = 0, total = 0, totalFree = 0;
            // A volume that does not answer adds nothing to the sum and gets no line of its own,
            // but its letter stays in the summary. The call still passes, even with a sum of 0.
            if (!platform::GetDiskFreeSpaceEx(root, &available, &total, &totalFree)) continue;
            // Sums all free bytes of the volume, not just those available to the caller, so it can
            // exceed the figure PrepareTestFile works with.
            freeBytes += totalFree;
            AppendReply(reply, FreeSizeLine("<" + root.substr(0, 2) + ">", totalFree),
                        kColourNormal);
        }
        AppendReply(reply, FreeSizeLine(letters, freeBytes), kColourSummary);
        return kExecutionPass;
    } catch (...) {
        return kExecutionFail;
    }
}

// Takes a handle of a volume, as AddLogicalDrive passes, or of the drive itself, as the media
// tests do. The path is left unchanged on failure.
bool DiskDevice::GetPhysicalDrivePath(HANDLE deviceHandle, std::string& physicalDrivePath) {
    platform::STORAGE_DEVICE_NUMBER number{};
    std::uint32_t returned = 0;
    if (!platform::IoControl(deviceHandle, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, &number,
                             sizeof number, &returned))
        return false;
    physicalDrivePath = kPhysicalDrivePrefix + std::to_string(number.DeviceNumber);
    return true;
}

// Rescans the volumes on each call. Paths are compared as exact text, so the argument must be
// spelled as GetPhysicalDrivePath builds it. Letters keep the order of the system's list, and the
// media tests put a bare file name on the first one.
void DiskDevice::GetDriveLetters(const std::string& physicalDrivePath) {
    ListLogicalDrives();
    driveLetters.clear();
    for (const _DRIVE_NAME_LETTER& drive : logicalDrives)
        if (drive.physicalDrivePath == physicalDrivePath) driveLetters.push_back(drive.driveRoot);
}

bool DiskDevice::ListLogicalDrives() {
    // The first call only asks for the size; the second fills the block. The roots "C:\" and "D:\"
    // take 4 bytes each with their zero bytes, and one more zero ends the list.
    const std::uint32_t size = platform::GetLogicalDriveStrings(0, nullptr);
    if (size == 0) return false;
    std::unique_ptr<char, void (*)(void*)> block(static_cast<char*>(BufferCalloc(size)),
                                                 BufferFree);
    if (!block) return false;
    platform::GetLogicalDriveStrings(size, block.get());
    // Cleared only once the block is there, so a failure above leaves the earlier list in place.
    logicalDrives.clear();
    // The list ends with an empty root; the block's zero fill ends it also if it came back short.
    for (const char* root = block.get(); root < block.get() + size && *root != '\0';) {
        const std::string text(root);
        const std::uint32_t type = platform::GetDriveType(text);
        // Other types, such as network and optical drives, are left out.
        if (type == platform::DRIVE_REMOVABLE || type == platform::DRIVE_FIXED ||
            type == platform::DRIVE_RAMDISK)
            AddLogicalDrive(text);
        // Steps over the root and its zero byte: 4 bytes for "C:\".
        root += text.size() + 1;
    }
    return true;
}

bool DiskDevice::AddLogicalDrive(const std::string& root) {
    // "C:\" becomes "\\.\C:"; without the closing backslash this names the volume itself, not its
    // root folder, as the device number query needs. ListLogicalDrives ignores the result, so a
    // volume that cannot be opened or placed is just missing from the list.
    const HANDLE volume = OpenOnce("\\\\.\\" + root.substr(0, 2));
    if (volume == INVALID_HANDLE_VALUE) return false;
    std::string physicalDrivePath;
    const bool found = GetPhysicalDrivePath(volume, physicalDrivePath);
    // Closed before the result is looked at, so that both outcomes release the volume.
    platform::CloseHandle(volume);
    if (!found) return false;
    logicalDrives.push_back(_DRIVE_NAME_LETTER{physicalDrivePath, root, 0});
    return true;
}
