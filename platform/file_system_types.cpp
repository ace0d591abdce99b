/*
 * Answers each question by comparing the magic number fstatfs reports for an open descriptor with
 * the known ones. Nothing is cached. A failed query yields type 0, which each rule settles for
 * itself.
 */
#include "platform/file_system_types.h"

#include <sys/statfs.h>

namespace platform {

namespace {

constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011bab0;
// The kernel's NTFS drivers: ntfs3, and the older read-mostly ntfs.
constexpr long kNtfsMagic = 0x7366746e;
constexpr long kNtfsClassicMagic = 0x5346544e;
constexpr long kFuseMagic = 0x65735546;
constexpr long kBtrfsMagic = 0x9123683e;

// The file system's type; 0 where it cannot be asked.
long TypeOf(int fd) {
    struct statfs space {};
    return ::fstatfs(fd, &space) == 0 ? static_cast<long>(space.f_type) : 0;
}

bool IsNtfs(long type) {
    return type == kNtfsMagic || type == kNtfsClassicMagic;
}

}  // namespace

bool HonoursPermissions(int fd) {
    const long type = TypeOf(fd);
    return type != kFatMagic && type != kExfatMagic && !IsNtfs(type) && type != kFuseMagic;
}

bool KeepsInodeNumbers(int fd) {
    const long type = TypeOf(fd);
    // Type 0 is refused here, while HonoursPermissions lets it pass; NTFS counts as keeping its
    // numbers.
    return type != 0 && type != kFatMagic && type != kExfatMagic && type != kFuseMagic;
}

bool OnFuse(int fd) {
    return TypeOf(fd) == kFuseMagic;
}

bool CopiesOnWrite(int fd) {
    return TypeOf(fd) == kBtrfsMagic;
}

std::int64_t StampStep(int fd, std::uint32_t stampNanoseconds) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    const long type = TypeOf(fd);
    // The type decides before the stamp does: an even FAT second has no nanoseconds and would
    // otherwise get a one-second step.
    if (type == kFatMagic) return 2 * kSecond;
    if (type == kExfatMagic) return kSecond / 100;
    if (IsNtfs(type)) return 100;
    // A stamp of 0 ns gives 1,000,000,000, one of 500 ns gives 1.
    return stampNanoseconds == 0 ? kSecond : 1;
}

}  // namespace platform
