// The simulated machine's volumes, disk geometry and local date, as the platform calls see them.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Two disks; volumes out of letter order, of every kind, one on no disk, one in a folder of its
// own beside the machine file, the others in temporary folders.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0 },
    { "number": 1, "drive": { "kind": "other" } },
    { "number": 2, "drive": { "kind": "other" } }
  ],
  "volumes": [
    { "letter": "E", "disk": 0, "type": "ramdisk", "freeBytes": 0, "totalBytes": 1048576 },
    { "letter": "C:", "disk": 0, "freeBytes": 5368721465, "totalBytes": 128035676160 },
    { "letter": "d:\\", "disk": 1, "type": "removable", "folder": "stick" },
    { "letter": "F", "disk": 1, "type": "cdrom" },
    { "letter": "G", "type": "remote" }
  ]
})";

// Each test starts from a fresh load of the same machine; a test that needs another one calls
// UseMachineText again, which puts the new machine in place of this one.
class SimVolumes : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { ASSERT_NE(UseMachineText(kMachine), nullptr); }

    // The device number record a volume's handle answers; false when the control fails.
    bool DeviceNumberOf(const std::string& volume, STORAGE_DEVICE_NUMBER& number,
                        std::uint32_t& error) {
        // The handle is opened by device path, such as \\.\C:, not by root path. The check below
        // is EXPECT and not ASSERT because gtest allows ASSERT only in functions that return void,
        // and this one returns a result.
        const HANDLE handle =
            CreateFile(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << volume;
        std::uint32_t returned = 0;
        const bool ok =
            IoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number, &returned);
        // The error is read before CloseHandle, since a later platform call may replace the last
        // error.
        error = ok ? 0 : GetLastError();
        if (ok) {
            // The record is three 32-bit fields, so 12 bytes come back. A failed control has no
            // such count to check.
            EXPECT_EQ(returned, 12u);
        }
        CloseHandle(handle);
        return ok;
    }
};

TEST_F(SimVolumes, ListsTheRootsInLetterOrderAsOneZeroEndedList) {
    // Five roots of four bytes each, the zero included, make 20, and the zero that ends the list
    // makes 21. The length must be given, because a std::string built from the bare literal would
    // stop at the first zero, after "C:\".
    const std::string expected("C:\\\0D:\\\0E:\\\0F:\\\0G:\\\0\0", 21);
    // Asked with no buffer, the call answers the size needed, counting the final zero: 21. Once
    // the list is copied it answers the length without that zero: 20.
    EXPECT_EQ(GetLogicalDriveStrings(0, nullptr), 21u);

    char list[32];
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(GetLogicalDriveStrings(sizeof list, list), 20u);
    EXPECT_EQ(std::string(list, 21), expected);
    // The byte just past the list keeps its filler, so the call writes 21 bytes and does not clear
    // the rest of the buffer.
    EXPECT_EQ(list[21], 'x');
}

TEST_F(SimVolumes, CopiesNothingIntoABufferTooSmallForTheList) {
    // One byte short: 20 bytes would hold the five roots but not the zero that ends the list. The
    // answer is then the size needed, 21, which is how a caller tells this from success, where the
    // answer is below the buffer size.
    char list[20];
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(GetLogicalDriveStrings(sizeof list, list), 21u);
    EXPECT_EQ(std::string(list, sizeof list), std::string(sizeof list, 'x'));
}

TEST_F(SimVolumes, AMachineWithoutVolumesListsOnlyTheEndOfTheList) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ {} ] })"), nullptr);
    char list[4] = {'x', 'x', 'x', 'x'};
    // An empty list is still one zero byte, so the size needed is 1 while the copied length is 0.
    // A caller can't take the 0 here as proof that nothing was written.
    EXPECT_EQ(GetLogicalDriveStrings(0, nullptr), 1u);
    EXPECT_EQ(GetLogicalDriveStrings(sizeof list, list), 0u);
    EXPECT_EQ(list[0], '\0');
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(SimVolumes, ReportsEachVolumesKindWhateverTheSpellingOfItsRoot) {
    // Only the letter decides: case, a missing backslash and a longer path after the root make no
    // difference. A letter without a volume, an empty string and a lone backslash all give
    // DRIVE_NO_ROOT_DIR.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"C:\\", DRIVE_FIXED},     {"c:", DRIVE_FIXED},         {"C:\\Scan\\x", DRIVE_FIXED},
        {"D:\\", DRIVE_REMOVABLE}, {"E:\\", DRIVE_RAMDISK},     {"F:\\", DRIVE_CDROM},
        {"G:\\", DRIVE_REMOTE},    {"H:\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR},
        {"\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& [root, type] : cases) EXPECT_EQ(GetDriveType(root), type) << root;
}

TEST_F(SimVolumes, ReportsConfiguredSpaceAsConfigured) {
    // The outputs start at 1 so that a value the call failed to write can't pass for a reported
    // one. The free size of C: is odd and above 32 bits, which would expose rounding to sectors or
    // truncation.
    std::uint64_t available = 1, total = 1, totalFree = 1;
    ASSERT_TRUE(GetDiskFreeSpaceEx("C:\\", &available, &total, &totalFree));
    EXPECT_EQ(available, 5368721465u);
    EXPECT_EQ(totalFree, 5368721465u);
    EXPECT_EQ(total, 128035676160u);

    // E: is configured with zero free bytes, which must count as a configured value and not as a
    // missing one that falls back to the folder's space. A null output pointer is accepted and
    // skipped.
    ASSERT_TRUE(GetDiskFreeSpaceEx("e:", nullptr, &total, &totalFree));
    EXPECT_EQ(totalFree, 0u);
    EXPECT_EQ(total, 1048576u);
}

TEST_F(SimVolumes, ReportsTheSpaceOfTheFolderWhenNoneIsConfigured) {
    struct statvfs info {};
    // D: has a folder but no sizes, so the expected total comes from the host file system that
    // holds the folder.
    ASSERT_EQ(::statvfs(ResolveRootPath("D:\\").c_str(), &info), 0);
    std::uint64_t available = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &available, &total, &totalFree));
    // The cast comes before the multiplication so that the product is formed in 64 bits. Free
    // space can change between the two queries as other programs write, so below it is only
    // checked for order: available, then free, then total.
    EXPECT_EQ(total, static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, totalFree);
    EXPECT_LE(totalFree, total);
}

TEST_F(SimVolumes, FailsTheSpaceOfAnUnknownRootWithPathNotFound) {
    // Clearing the last error first shows that the code checked below was set by this call.
    SetLastError(0);
    std::uint64_t total = 7;
    EXPECT_FALSE(GetDiskFreeSpaceEx("H:\\", nullptr, &total, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A failed query leaves the caller's output as it was.
    EXPECT_EQ(total, 7u);
    EXPECT_FALSE(GetDiskFreeSpaceEx("nowhere", nullptr, &total, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(SimVolumes, ResolvesPathsOnAVolumeToItsFolder) {
    // A relative folder in the machine text is taken from the fixture's temporary directory, not
    // from the working directory of the test run.
    const std::string stick = (fs::path(Temp().Path()) / "stick").string();
    EXPECT_TRUE(fs::is_directory(stick));
    EXPECT_EQ(ResolveRootPath("D:\\"), stick);
    EXPECT_EQ(ResolveRootPath("d:"), stick);
    // Backslashes after the drive become forward slashes under the volume's folder. "D:Test.tmp",
    // without a backslash, also resolves from the volume's root, as there is no current directory
    // per drive here.
    EXPECT_EQ(ResolveRootPath("D:\\Scan\\Test.tmp"), stick + "/Scan/Test.tmp");
    EXPECT_EQ(ResolveRootPath("D:Test.tmp"), stick + "/Test.tmp");
    // An unknown letter resolves to an empty string. A path with no drive letter is returned
    // unchanged, backslashes included.
    EXPECT_EQ(ResolveRootPath("H:\\Test.tmp"), "");
    EXPECT_EQ(ResolveRootPath("/var/tmp/x"), "/var/tmp/x");
    EXPECT_EQ(ResolveRootPath("relative\\x"), "relative\\x");
}

TEST_F(SimVolumes, GivesAVolumeWithoutAFolderATemporaryOneThatGoesWithTheMachine) {
    const std::string folder = ResolveRootPath("C:\\");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    // Volumes without a folder don't share one, so files on C: can't appear on E:.
    EXPECT_NE(folder, ResolveRootPath("E:\\"));
    // Loading the next machine ends the first one, and its temporary folders go with it. The
    // configured folder "stick" must survive, because it belongs to whoever named it.
    ASSERT_NE(UseMachineText(R"({})"), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory((fs::path(Temp().Path()) / "stick")));
}

TEST_F(SimVolumes, AVolumeHandleNamesItsDiskAndItsPlaceOnIt) {
    const std::tuple<std::string, std::uint32_t, std::uint32_t> cases[] = {
        {"\\\\.\\C:", 0, 2}, {"\\\\.\\E:", 0, 1}, {"\\\\?\\d:", 1, 1}, {"\\\\.\\F:", 1, 2}};
    for (const auto& [volume, disk, partition] : cases) {
        STORAGE_DEVICE_NUMBER number{};
        std::uint32_t error = 0;
        ASSERT_TRUE(DeviceNumberOf(volume, number, error)) << volume;
        // The device type is the same for the fixed, RAM disk, removable and CD-ROM volumes; the
        // volume's kind shows only through GetDriveType.
        EXPECT_EQ(number.DeviceType, 7u) << volume;
        EXPECT_EQ(number.DeviceNumber, disk) << volume;
        EXPECT_EQ(number.PartitionNumber, partition) << volume;
    }
}

TEST_F(SimVolumes, AVolumeOnNoDiskHasNoDeviceNumber) {
    STORAGE_DEVICE_NUMBER number{};
    std::uint32_t error = 0;
    // The helper also checks that the handle opens, so G: exists as a volume and it is the control
    // that fails.
    EXPECT_FALSE(DeviceNumberOf("\\\\.\\G:", number, error));
    EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
}

TEST_F(SimVolumes, AVolumeHandleCarriesNoPassThroughAndAnUnknownLetterDoesNotOpen) {
    const HANDLE volume =
        CreateFile("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    // Room for the 40-byte header, 4 bytes more, and one 512-byte sector of data.
    std::uint8_t block[40 + 4 + 512] = {};
    ATA_PASS_THROUGH_EX header{};
    header.Length = 40;
    header.AtaFlags = ATA_FLAGS_DATA_IN;
    header.DataTransferLength = 512;
    header.TimeOutValue = 10;
    header.DataBufferOffset = kAtaBufferedDataOffset;
    // The request is filled in as for a disk, so the refusal comes from the handle being a
    // volume's. Pass-through commands need a handle on the physical drive, even though C: lies on
    // disk 0.
    header.CurrentTaskFile[kCommand] = 0xEC;
    std::memcpy(block, &header, sizeof header);
    std::uint32_t returned = 0;
    EXPECT_FALSE(IoControl(volume, IOCTL_ATA_PASS_THROUGH, block, sizeof block, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(volume);

    // Opening an unknown letter fails with ERROR_FILE_NOT_FOUND, unlike the space query, which
    // answers ERROR_PATH_NOT_FOUND for the same letter.
    EXPECT_EQ(CreateFile("\\\\.\\H:", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Geometry

class SimGeometry : public testsupport::SimMachineFixture {
  protected:
    // The 24 bytes a disk answers to IOCTL_DISK_GET_DRIVE_GEOMETRY.
    std::vector<std::uint8_t> GeometryBlock(const std::string& disk) {
        const HANDLE handle =
            CreateFile(disk, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        // The filler makes a byte that the control leaves unwritten show up as a mismatch. The 24
        // bytes are an 8-byte cylinder count and four 32-bit fields, all little-endian.
        std::vector<std::uint8_t> block(24, 0xEE);
        std::uint32_t returned = 0;
        EXPECT_TRUE(IoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, block.data(),
                              static_cast<std::uint32_t>(block.size()), &returned));
        EXPECT_EQ(returned, 24u);
        CloseHandle(handle);
        return block;
    }
};

TEST_F(SimGeometry, IsTheTranslatedGeometryOfTheDisksSizeByDefault) {
    // 234,441,648 sectors: 14,593 whole cylinders of 255 x 63 sectors.
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "drive": { "sectors": 234441648 } } ] })"), nullptr);
    // 255 x 63 is 16,065 sectors per cylinder, and 234,441,648 / 16,065 leaves 5,103 sectors over,
    // which are dropped. 14,593 is 0x3901, stored low byte first.
    const std::vector<std::uint8_t> expected = {
        0x01, 0x39, 0, 0, 0, 0, 0, 0,  // 14,593 cylinders
        12,   0,    0, 0,              // fixed media
        255,  0,    0, 0,              // tracks per cylinder
        63,   0,    0, 0,              // sectors per track
        0,    2,    0, 0,              // 512 bytes per sector
    };
    EXPECT_EQ(GeometryBlock("\\\\.\\PhysicalDrive0"), expected);
}

TEST_F(SimGeometry, FollowsTheMachineFile) {
    // The first disk gives no cylinder count, so it is derived: 500,000,000 sectors over 1 x 1 per
    // cylinder, with 512 bytes per sector by default. The second states every field, and its count
    // needs a fifth byte, so a 32-bit count would lose the 0x3B. Neither has a number, so their
    // places in the list make them drives 0 and 1.
    ASSERT_NE(UseMachineText(R"({ "disks": [
        { "drive": { "sectors": 500000000 },
          "geometry": { "tracksPerCylinder": 1, "sectorsPerTrack": 1 } },
        { "geometry": { "cylinders": 257000000001, "tracksPerCylinder": 1,
                        "sectorsPerTrack": 1, "bytesPerSector": 1 } } ] })"),
              nullptr);
    const std::vector<std::uint8_t> first = {
        0x00, 0x65, 0xCD, 0x1D, 0, 0, 0, 0,  // 500,000,000 cylinders
        12,   0,    0,    0,    1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0,
    };
    EXPECT_EQ(GeometryBlock("\\\\.\\PhysicalDrive0"), first);
    const std::vector<std::uint8_t> second = {
        0x01, 0xCA, 0x64, 0xD6, 0x3B, 0, 0, 0,  // 257,000,000,001 cylinders
        12,   0,    0,    0,    1,    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
    };
    EXPECT_EQ(GeometryBlock("\\\\.\\PhysicalDrive1"), second);
}

TEST_F(SimGeometry, HasNoWholeCylinderOnADiskSmallerThanOne) {
    // 16,064 sectors is one short of a full cylinder of 16,065, so the division gives zero, which
    // is reported as it is and not raised to one.
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "drive": { "sectors": 16064 } } ] })"), nullptr);
    const std::vector<std::uint8_t> block = GeometryBlock("\\\\.\\PhysicalDrive0");
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 8),
              std::vector<std::uint8_t>(8, 0));
}

// ---------------------------------------------------------------------------------------------
// The machine file

TEST(SimVolumeFile, NamesTheFieldOfEachMistake) {
    // Each text holds one mistake, and the message begins with the path to the field, with list
    // indexes from 0. Letters are compared after normalising, so "C" and "c:" collide. A misspelt
    // field gets a suggestion only when a known name is close: "freBytes" does, "heads" doesn't.
    // The upper limit for cylinders is the largest signed 64-bit value.
    const std::pair<std::string, std::string> cases[] = {
        {R"({ "volumes": [ { "disk": 0 } ], "disks": [ {} ] })",
         "volumes[0].letter: a volume needs its drive letter"},
        {R"({ "volumes": [ { "letter": "CD" } ] })",
         "volumes[0].letter: expected a drive letter such as \"C\" or \"C:\""},
        {R"({ "volumes": [ { "letter": "C" }, { "letter": "c:" } ] })",
         "volumes[1].letter: C: is already the letter of volumes[0]"},
        {R"({ "volumes": [ { "letter": "C", "disk": 3 } ], "disks": [ {} ] })",
         "volumes[0].disk: no disk has the number 3"},
        {R"({ "volumes": [ { "letter": "C", "type": "floppy" } ] })",
         "volumes[0].type: expected one of \"fixed\", \"removable\", \"ramdisk\", \"remote\", "
         "\"cdrom\", \"unknown\""},
        {R"({ "volumes": [ { "letter": "C", "freeBytes": 2, "totalBytes": 1 } ] })",
         "volumes[0].freeBytes: more than \"totalBytes\""},
        {R"({ "volumes": [ { "letter": "C", "folder": "" } ] })",
         "volumes[0].folder: expected the path of a folder"},
        {R"({ "volumes": [ { "letter": "C", "freBytes": 1 } ] })",
         "volumes[0].freBytes: unknown field (did you mean \"freeBytes\"?)"},
        {R"({ "volumes": {} })", "volumes: expected a list"},
        {R"({ "volume": [] })", "volume: unknown field (did you mean \"volumes\"?)"},
        {R"({ "disks": [ { "geometry": { "heads": 4 } } ] })",
         "disks[0].geometry.heads: unknown field"},
        {R"({ "disks": [ { "geometry": { "cylinders": -1 } } ] })",
         "disks[0].geometry.cylinders: expected an integer from 0 to 9223372036854775807"},
    };
    for (const auto& [text, message] : cases) {
        // The loader is called directly, without the fixture, since these loads must fail and
        // leave no machine to use. The second argument is the name put before the message.
        const sim::MachineLoad load = sim::LoadMachineFromText(text, "m.json");
        EXPECT_EQ(load.machine, nullptr) << text;
        EXPECT_EQ(load.error, "m.json: " + message) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Local date and time

class SimLocalTime : public testsupport::SimMachineFixture {
  protected:
    // An empty object is a complete machine file, as every field has a default.
    void SetUp() override { ASSERT_NE(UseMachineText("{}"), nullptr); }
};

TEST_F(SimLocalTime, StartsAtTheHostsDate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const SYSTEMTIME time = GetLocalTime();
    // Only the year is compared, so a second or a day that turns between the two readings makes no
    // difference. tm_year counts from 1900.
    EXPECT_EQ(time.wYear, local.tm_year + 1900);
}

TEST_F(SimLocalTime, MovesOnWithTheVirtualClockOnly) {
    SYSTEMTIME set;
    set.wYear = 2024;
    set.wMonth = 2;
    set.wDay = 28;
    set.wHour = 23;
    set.wMinute = 59;
    set.wSecond = 30;
    set.wMilliseconds = 250;
    Machine().SetLocalTime(set);
    // Read back straight after being set, the seconds and milliseconds are unchanged: host time
    // that passes meanwhile doesn't count.
    SYSTEMTIME time = GetLocalTime();
    EXPECT_EQ(time.wSecond, 30);
    EXPECT_EQ(time.wMilliseconds, 250);

    // 23:59:30.250 on 28 February plus a day is the same time on the 29th, and 30.5 seconds more
    // gives 00:00:00.750 on 1 March. Without the leap day the date would be 2 March.
    Machine().Advance(24 * 3600 + 30.5);  // a day and a half minute: over a leap day
    time = GetLocalTime();
    EXPECT_EQ(time.wYear, 2024);
    EXPECT_EQ(time.wMonth, 3);
    EXPECT_EQ(time.wDay, 1);
    // The day of the week was never set above, so it has to be worked out from the date.
    EXPECT_EQ(time.wDayOfWeek, 5);  // Friday
    EXPECT_EQ(time.wHour, 0);
    EXPECT_EQ(time.wMinute, 0);
    EXPECT_EQ(time.wSecond, 0);
    EXPECT_EQ(time.wMilliseconds, 750);
}

}  // namespace
