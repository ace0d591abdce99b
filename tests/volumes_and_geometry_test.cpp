// The drive object's view of disks and volumes from the system's side, end to end against
// simulated machines: geometry and capacity class, free space lines, the physical drive behind a
// volume and the volumes of a physical drive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disklib/drive/buffer_memory.h"
#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

// Colours hold red in the lowest byte and blue in the highest, so 255 is red and 0xFFFF00 is green
// plus blue.
constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
constexpr int kAqua = 0xFFFF00;

// Three disks, volumes of every kind: C: and E: on disk 0, D: and the CD-ROM F: on disk 1, a
// remote G: and a fixed volume H: that lies on no disk; disk 2 has none.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0 }, { "number": 1 }, { "number": 2 } ],
  "volumes": [
    { "letter": "E", "disk": 0, "type": "ramdisk", "freeBytes": 0 },
    { "letter": "C", "disk": 0, "freeBytes": 5368721465 },
    { "letter": "D", "disk": 1, "type": "removable", "freeBytes": 2147483648 },
    { "letter": "F", "disk": 1, "type": "cdrom", "freeBytes": 0 },
    { "letter": "G", "disk": 1, "type": "remote", "freeBytes": 0 },
    { "letter": "H", "freeBytes": 0 }
  ]
})";

// A comparable copy of a reply line: the defaulted operator== lets whole logs be compared as
// vectors, text and colour in order.
struct Line {
    std::string text;
    int colour;
    bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(const ReplyLog& reply) {
    std::vector<Line> lines;
    for (const _MESSAGE_REPLY& line : reply) lines.push_back({line.text, line.colour});
    return lines;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Line's namespace.
// Without it a failed comparison would print each Line as raw bytes.
void PrintTo(const Line& line, std::ostream* os) {
    *os << "{\"" << line.text << "\", " << line.colour << "}";
}

// The device exists before a test body loads its machine, so each test calls UseMachineText before
// it queries anything. The device keeps its state between calls, which the tests use to show what
// a query clears.
class VolumesAndGeometry : public testsupport::SimMachineFixture {
  protected:
    DiskDevice device{"\\\\.\\PhysicalDrive0"};
    ReplyLog reply;
};

// ---------------------------------------------------------------------------------------------
// Geometry and capacity class

struct CapacityCase {
    const char* disk;  // the disk's JSON
    // Cylinders times tracks per cylinder times sectors per track times bytes per sector. The
    // class is chosen from this product, which for a translated geometry is less than the drive's
    // sectors hold.
    std::int64_t totalBytes;
    int capacityClass;
};

TEST_F(VolumesAndGeometry, ClassifiesDisksByTheirGeometrysSize) {
    // One track and one sector per track make every sector a cylinder, so nothing is rounded:
    // 501953125 sectors of 512 bytes are exactly 257000000000. With one-byte sectors the cylinder
    // count is the size itself, which allows 257000000001, no multiple of 512. The default
    // geometry drops a partial cylinder: 234441648 sectors fill 14593 cylinders of 16065, and the
    // 5103 left over are not counted, giving 120031511040 bytes.
    const CapacityCase cases[] = {
        // exactly 256 GB
        {R"({ "drive": { "sectors": 500000000 },
              "geometry": { "tracksPerCylinder": 1, "sectorsPerTrack": 1 } })",
         256000000000, 256},
        // the upper bound of 256 is inside
        {R"({ "drive": { "sectors": 501953125 },
              "geometry": { "tracksPerCylinder": 1, "sectorsPerTrack": 1 } })",
         257000000000, 256},
        // one byte beyond
        {R"({ "geometry": { "cylinders": 257000000001, "tracksPerCylinder": 1,
                            "sectorsPerTrack": 1, "bytesPerSector": 1 } })",
         257000000001, -1},
        {R"({ "geometry": { "cylinders": 120034123776, "tracksPerCylinder": 1,
                            "sectorsPerTrack": 1, "bytesPerSector": 1 } })",
         120034123776, 120},
        // a 120 GB drive's translated geometry: 14,593 whole cylinders
        {R"({ "drive": { "sectors": 234441648 } })", 120031511040, 120},
        // 63 GB and a bit: no class
        {R"({ "drive": { "sectors": 124000000 },
              "geometry": { "tracksPerCylinder": 1, "sectorsPerTrack": 1 } })",
         63488000000, -1},
        {R"({ "drive": { "sectors": 2000000000 },
              "geometry": { "tracksPerCylinder": 1, "sectorsPerTrack": 1 } })",
         1024000000000, 1024},
    };
    for (const CapacityCase& c : cases) {
        ASSERT_NE(UseMachineText(std::string(R"({ "disks": [ )") + c.disk + " ] }"), nullptr);
        platform::DISK_GEOMETRY geometry{};
        // 99 is neither a class nor -1, so a result that was not written shows.
        int capacityClass = 99;
        // The query passes even where the class is -1: an unmatched size is an answer, not a
        // failure.
        EXPECT_EQ(device.GetCapacityClass("\\\\.\\PhysicalDrive0", geometry, capacityClass),
                  kExecutionPass)
            << c.disk;
        EXPECT_EQ(capacityClass, c.capacityClass) << c.disk;
        EXPECT_EQ(device.geometryTotalBytes, c.totalBytes) << c.disk;
    }
}

TEST_F(VolumesAndGeometry, KeepsTheGeometryOfTheLastQueryWidened) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "drive": { "sectors": 234441648 } } ] })"), nullptr);
    platform::DISK_GEOMETRY geometry{};
    ASSERT_EQ(device.GetDiskGeometry("\\\\.\\PhysicalDrive0", geometry), kExecutionPass);
    // 234441648 / (255 * 63) is 14593.3, and the fraction is dropped.
    EXPECT_EQ(geometry.Cylinders, 14593);
    EXPECT_EQ(geometry.MediaType, 12u);
    EXPECT_EQ(device.geometryCylinders, 14593);
    EXPECT_EQ(device.geometryTracksPerCylinder, 255);
    EXPECT_EQ(device.geometrySectorsPerTrack, 63);
    EXPECT_EQ(device.geometryBytesPerSector, 512);
    EXPECT_EQ(device.geometryTotalBytes, 120031511040);
}

TEST_F(VolumesAndGeometry, AZeroProductIsAFailedQueryThatClearsTheGeometry) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "drive": { "sectors": 234441648 } },
                                             { "geometry": { "sectorsPerTrack": 0 } } ] })"),
              nullptr);
    platform::DISK_GEOMETRY geometry{};
    // The good first query fills the members, so the zeros checked below can only come from
    // clearing.
    ASSERT_EQ(device.GetDiskGeometry("\\\\.\\PhysicalDrive0", geometry), kExecutionPass);

    // With 0 sectors per track the product of the four factors is 0, which counts as a failure,
    // and the other three factors are cleared with it.
    EXPECT_EQ(device.GetDiskGeometry("\\\\.\\PhysicalDrive1", geometry), kExecutionFail);
    EXPECT_EQ(device.geometryCylinders, 0);
    EXPECT_EQ(device.geometryTracksPerCylinder, 0);
    EXPECT_EQ(device.geometrySectorsPerTrack, 0);
    EXPECT_EQ(device.geometryBytesPerSector, 0);
    EXPECT_EQ(device.geometryTotalBytes, 0);

    const HANDLE handle = platform::CreateFile("\\\\.\\PhysicalDrive1", platform::GENERIC_READ,
                                               platform::FILE_SHARE_READ);
    EXPECT_FALSE(device.GetDiskGeometry(handle, geometry));
    platform::CloseHandle(handle);

    int capacityClass = 99;
    EXPECT_EQ(device.GetCapacityClass("\\\\.\\PhysicalDrive1", geometry, capacityClass),
              kExecutionFail);
    EXPECT_EQ(capacityClass, -1);
}

TEST_F(VolumesAndGeometry, AnUnopenablePathGivesOpenDeviceFailedAndNoClass) {
    // Two ways of not opening: disk 0 exists but refuses with error 5, access denied, and disk 7
    // is not there at all. Both give the same code.
    ASSERT_NE(UseMachineText(R"({ "disks": [ { "faults": [ { "type": "openFails",
                                                               "error": 5 } ] } ] })"),
              nullptr);
    platform::DISK_GEOMETRY geometry{};
    int capacityClass = 99;
    EXPECT_EQ(device.GetCapacityClass("\\\\.\\PhysicalDrive0", geometry, capacityClass),
              kOpenDeviceFailed);
    EXPECT_EQ(capacityClass, -1);
    // Reset, since the first call has already left -1 here and the second could otherwise pass
    // without writing.
    capacityClass = 99;
    EXPECT_EQ(device.GetCapacityClass("\\\\.\\PhysicalDrive7", geometry, capacityClass),
              kOpenDeviceFailed);
    EXPECT_EQ(capacityClass, -1);
    EXPECT_EQ(device.GetDiskGeometry("\\\\.\\PhysicalDrive7", geometry), kOpenDeviceFailed);
}

TEST_F(VolumesAndGeometry, AFailedControlClearsTheGeometryAndTheHandleIsClosed) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ {} ] })"), nullptr);
    const HANDLE handle = platform::CreateFile("\\\\.\\PhysicalDrive0", platform::GENERIC_READ,
                                               platform::FILE_SHARE_READ);
    platform::DISK_GEOMETRY geometry{};
    ASSERT_TRUE(device.GetDiskGeometry(handle, geometry));
    // Closing the handle early is what makes the next control fail. The geometry read just before
    // must not survive that failure, or a caller could take it for the answer.
    platform::CloseHandle(handle);
    EXPECT_FALSE(device.GetDiskGeometry(handle, geometry));
    EXPECT_EQ(device.geometryTotalBytes, 0);
    EXPECT_EQ(device.geometryCylinders, 0);

    // The by-path query sends exactly one 24-byte geometry control.
    Machine().ClearAllRecords();
    ASSERT_EQ(device.GetDiskGeometry("\\\\.\\PhysicalDrive0", geometry), kExecutionPass);
    const std::vector<platform::sim::ControlRecord> records = Machine().Records(0);
    ASSERT_EQ(records.size(), 1u);
    // 0x70000 is IOCTL_DISK_GET_DRIVE_GEOMETRY, and its DISK_GEOMETRY is 24 bytes long: an 8-byte
    // cylinder count and four 4-byte fields.
    EXPECT_EQ(records[0].controlCode, 0x70000u);
    EXPECT_EQ(records[0].block.size(), 24u);
}

// ---------------------------------------------------------------------------------------------
// Free space

TEST_F(VolumesAndGeometry, ListsTheFreeSpaceOfEachRootAndTheirSum) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    // Starts at 1, so a sum added to the old value instead of replacing it would come out one too
    // high.
    std::uint64_t freeBytes = 1;
    EXPECT_EQ(device.GetDiskFreeSize(reply, {"C:\\", "D:\\"}, freeBytes), kExecutionPass);
    EXPECT_EQ(freeBytes, 7516205113u);
    // Units are steps of 1024, rounded down: 5368721465 is 5 * 1073741824 plus 12345 bytes, so it
    // shows as 5120 Mb and 5 Gb. A heading names the roots, each root has its line, and the sum
    // comes last.
    const std::vector<Line> expected = {
        {"Hard Drive Letter : <C:> <D:>", kAqua},
        {"Disk <C:> free size = 5368721465 (Bytes) : 5120 (Mb) : 5 (Gb)", kWhite},
        {"Disk <D:> free size = 2147483648 (Bytes) : 2048 (Mb) : 2 (Gb)", kWhite},
        {"Disk <C:> <D:> free size = 7516205113 (Bytes) : 7168 (Mb) : 7 (Gb)", kAqua},
    };
    EXPECT_EQ(Lines(reply), expected);
}

TEST_F(VolumesAndGeometry, ARootWithoutSpaceAddsNothingAndNoLine) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    // New lines are appended; the log is not cleared first.
    reply.push_back({"earlier", kWhite});
    std::uint64_t freeBytes = 0;
    // Q: does not exist, yet the call passes. It adds 0 and has no line of its own, but the
    // heading and the sum still name it.
    EXPECT_EQ(device.GetDiskFreeSize(reply, {"Q:\\", "D:\\"}, freeBytes), kExecutionPass);
    EXPECT_EQ(freeBytes, 2147483648u);
    const std::vector<Line> expected = {
        {"earlier", kWhite},
        {"Hard Drive Letter : <Q:> <D:>", kAqua},
        {"Disk <D:> free size = 2147483648 (Bytes) : 2048 (Mb) : 2 (Gb)", kWhite},
        {"Disk <Q:> <D:> free size = 2147483648 (Bytes) : 2048 (Mb) : 2 (Gb)", kAqua},
    };
    EXPECT_EQ(Lines(reply), expected);
}

TEST_F(VolumesAndGeometry, NoRootsIsNoPrimaryOrLogicalDrive) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    // Starts nonzero to show that the total is set to 0 even when there is nothing to sum.
    std::uint64_t freeBytes = 5;
    EXPECT_EQ(device.GetDiskFreeSize(reply, {}, freeBytes), kNoPrimaryOrLogicalDrive);
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(Lines(reply), (std::vector<Line>{{"No logical drives", kRed}}));
}

// ---------------------------------------------------------------------------------------------
// Physical drives and their volumes

TEST_F(VolumesAndGeometry, NamesThePhysicalDriveBehindADiskOrVolumeHandle) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\.\\PhysicalDrive2", "\\\\.\\PhysicalDrive2"},
        {"\\\\.\\D:", "\\\\.\\PhysicalDrive1"},
        {"\\\\.\\E:", "\\\\.\\PhysicalDrive0"},
    };
    for (const auto& [opened, expected] : cases) {
        const HANDLE handle =
            platform::CreateFile(opened, platform::GENERIC_READ, platform::FILE_SHARE_READ);
        std::string path = "unchanged";
        EXPECT_TRUE(device.GetPhysicalDrivePath(handle, path)) << opened;
        EXPECT_EQ(path, expected);
        platform::CloseHandle(handle);
    }

    const HANDLE nowhere =
        platform::CreateFile("\\\\.\\H:", platform::GENERIC_READ, platform::FILE_SHARE_READ);
    // On failure the output string is not touched, so a caller must go by the return value, not by
    // an empty path.
    std::string path = "unchanged";
    EXPECT_FALSE(device.GetPhysicalDrivePath(nowhere, path));
    EXPECT_EQ(path, "unchanged");
    platform::CloseHandle(nowhere);
}

TEST_F(VolumesAndGeometry, ListsTheRemovableFixedAndRamDiskVolumesThatLieOnADisk) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    device.logicalDrives.push_back({"stale", "Z:\\", 3});
    EXPECT_TRUE(device.ListLogicalDrives());
    // Six volumes become three: F: is a CD-ROM and G: is remote, so their types rule them out, and
    // H: lies on no disk. The stale entry is gone as well.
    ASSERT_EQ(device.logicalDrives.size(), 3u);
    // The order is by letter, although the machine names E: before C:.
    const std::pair<std::string, std::string> expected[] = {
        {"\\\\.\\PhysicalDrive0", "C:\\"},
        {"\\\\.\\PhysicalDrive1", "D:\\"},
        {"\\\\.\\PhysicalDrive0", "E:\\"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(device.logicalDrives[i].physicalDrivePath, expected[i].first);
        EXPECT_EQ(device.logicalDrives[i].driveRoot, expected[i].second);
    }
}

TEST_F(VolumesAndGeometry, GivesEachDiskTheRootsOfItsOwnVolumes) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"\\\\.\\PhysicalDrive0", {"C:\\", "E:\\"}},
        {"\\\\.\\PhysicalDrive1", {"D:\\"}},
        {"\\\\.\\PhysicalDrive2", {}},
        {"\\\\.\\physicaldrive0", {}},  // compared exactly
        {"", {}},
    };
    for (const auto& [disk, roots] : cases) {
        device.driveLetters = {"left over"};
        // ListLogicalDrives is not called first, so GetDriveLetters has to gather the volumes
        // itself. The old letters must go even when the disk has none.
        device.GetDriveLetters(disk);
        EXPECT_EQ(device.driveLetters, roots) << disk;
    }
}

TEST_F(VolumesAndGeometry, AMachineWithoutVolumesHasNoLogicalDrives) {
    ASSERT_NE(UseMachineText(R"({ "disks": [ {} ] })"), nullptr);
    device.logicalDrives.push_back({"\\\\.\\PhysicalDrive0", "C:\\", 3});
    // An empty list is a success; false is kept for a listing that could not be made.
    EXPECT_TRUE(device.ListLogicalDrives());
    EXPECT_TRUE(device.logicalDrives.empty());
    device.GetDriveLetters("\\\\.\\PhysicalDrive0");
    EXPECT_TRUE(device.driveLetters.empty());
}

TEST_F(VolumesAndGeometry, WithoutMemoryForTheListTheLogicalDrivesStayAsTheyWere) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    device.logicalDrives.push_back({"\\\\.\\PhysicalDrive9", "Y:\\", 3});
    // The list "C:\<0>" .. "H:\<0>" and its end: 25 bytes.
    SetBufferAllocationRefusal([](std::size_t size) { return size == 25; });
    // Six roots of four bytes each, C: to H:, plus a final zero make the 25. Only that size is
    // refused, so other allocations work. The result is stored so that the hook is lifted before
    // an assertion can end the test.
    const bool listed = device.ListLogicalDrives();
    SetBufferAllocationRefusal({});
    EXPECT_FALSE(listed);
    ASSERT_EQ(device.logicalDrives.size(), 1u);
    // The old entry survives, so the list may be cleared only once the memory for the new one is
    // there.
    EXPECT_EQ(device.logicalDrives[0].driveRoot, "Y:\\");
}

TEST_F(VolumesAndGeometry, AddsARootOnlyWhenItsVolumeNamesADisk) {
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    EXPECT_FALSE(device.AddLogicalDrive("H:\\"));  // on no disk
    EXPECT_FALSE(device.AddLogicalDrive("Q:\\"));  // no such volume
    EXPECT_TRUE(device.logicalDrives.empty());
    // The letter alone picks the volume, while the root is stored just as it was passed, with the
    // rest of the path.
    EXPECT_TRUE(device.AddLogicalDrive("D:\\Anything"));
    ASSERT_EQ(device.logicalDrives.size(), 1u);
    EXPECT_EQ(device.logicalDrives[0].physicalDrivePath, "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(device.logicalDrives[0].driveRoot, "D:\\Anything");
}

}  // namespace
