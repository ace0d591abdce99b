// Volumes, geometry and device numbers of the real-machine backend, on a fake sysfs tree, fake
// device nodes (plain files) and mount table texts in a temporary folder. No device is opened.
#include "platform/linux/linux_volumes.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "platform/storage_controls.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;

constexpr std::uint64_t kCylinderBytes = 255 * 63 * 512;  // 8,225,280

// Four disks: sda with three partitions, a removable sdb, sdc beneath the mapped volume dm-0, a
// removable sdd whose partition holds a btrfs; dm-1 spans partitions of sda and sdc.
class LinuxVolumes : public ::testing::Test {
  protected:
    // Letters go out in table order from C: on, and the sysfs and tmpfs lines get none. So / is
    // C:, /boot is D:, /stick is E:, /data is F:, /span is G: and /home is H:; a line added or
    // moved here shifts the letters the tests expect.
    void SetUp() override {
        Disk("sda", "8:0", "0");
        Partition("sda", "sda1", "8:1", 1);
        Partition("sda", "sda2", "8:2", 2);
        Partition("sda", "sda3", "8:3", 3);
        Disk("sdb", "8:16", "1");
        Partition("sdb", "sdb1", "8:17", 1);
        Disk("sdc", "8:32", "0");
        Partition("sdc", "sdc1", "8:33", 1);
        Disk("sdd", "8:48", "1");
        Partition("sdd", "sdd1", "8:49", 1);
        Disk("dm-0", "253:0", "0");
        fs::create_directories(Sys() + "/block/dm-0/slaves/sdc");
        Disk("dm-1", "253:1", "0");
        // Two slaves on different disks: sda3 leads to sda and sdc1 to sdc, so this volume has no
        // single drive number.
        fs::create_directories(Sys() + "/block/dm-1/slaves/sda3");
        fs::create_directories(Sys() + "/block/dm-1/slaves/sdc1");
        // D: gets a real folder whose space can be read. The folder of E:, /stick, is not created,
        // so that volume is listed but its space cannot be read.
        fs::create_directories(Root() + "/boot");

        // The btrfs line carries the anonymous number 0:52, which no disk in the tree has; the way
        // to sdd leads through its source, /dev/sdd1.
        mountinfo =
            "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
            "28 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
            "30 28 8:1 / " +
            Root() +
            "/boot rw - vfat /dev/sda1 rw\n"
            "32 28 8:17 / " +
            Root() +
            "/stick rw - exfat /dev/sdb1 rw\n"
            "34 28 0:45 / /tmp rw - tmpfs tmpfs rw\n"
            "35 28 253:0 / /data rw - xfs /dev/mapper/vg-data rw\n"
            "36 28 253:1 / /span rw - xfs /dev/mapper/vg-span rw\n"
            "37 28 0:52 / /home rw - btrfs /dev/sdd1 rw\n";
    }

    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the next call reads it. An existing file is replaced, not extended.
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(Root() + "/" + relative).parent_path());
        std::ofstream(Root() + "/" + relative) << text;
    }
    void Disk(const std::string& name, const std::string& number, const std::string& removable) {
        Write("sys/block/" + name + "/dev", number + "\n");
        Write("sys/block/" + name + "/removable", removable + "\n");
    }
    // A partition is written twice: beneath its disk, and under sys/dev/block by its number. Disk
    // writes no entry of the second kind, and a whole disk is expected to give partition number 0.
    void Partition(const std::string& disk, const std::string& name, const std::string& number,
                   int index) {
        Write("sys/block/" + disk + "/" + name + "/dev", number + "\n");
        Write("sys/block/" + disk + "/" + name + "/partition", std::to_string(index) + "\n");
        Write("sys/dev/block/" + number + "/partition", std::to_string(index) + "\n");
    }
    // A device node of the fake tree: a sparse file of `bytes` bytes.
    void Node(const std::string& relative, std::uint64_t bytes) {
        Write("dev/" + relative, "");
        fs::resize_file(Root() + "/dev/" + relative, bytes);
    }

    const std::string& Root() const { return temp.Path(); }
    std::string Sys() const { return Root() + "/sys"; }

    testsupport::TempFolder temp;
    std::string mountinfo;
};

TEST_F(LinuxVolumes, ListTheLetteredVolumesAsRoots) {
    EXPECT_EQ(VolumeRootsOf(mountinfo),
              (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "H:\\"}));
    EXPECT_TRUE(VolumeRootsOf("").empty());
}

TEST_F(LinuxVolumes, AreRemovableWhenADiskBeneathThemIsMarkedSo) {
    // The flag stands on the whole disk, so E: goes from sdb1 up to sdb. F: goes through dm-0 to
    // sdc, G: through dm-1 to sda and sdc, none of them removable. I: is a letter without a
    // volume.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"C:\\", DRIVE_FIXED},       {"D:\\", DRIVE_FIXED}, {"E:\\", DRIVE_REMOVABLE},
        {"F:\\", DRIVE_FIXED},       {"G:\\", DRIVE_FIXED}, {"H:\\", DRIVE_REMOVABLE},
        {"I:\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& [root, type] : cases)
        EXPECT_EQ(VolumeDriveTypeOf(Sys(), mountinfo, root), type) << root;
}

TEST_F(LinuxVolumes, HaveTheirMountPointAsRootFolder) {
    EXPECT_EQ(VolumeFolderOf(mountinfo, "C:\\"), "/");
    EXPECT_EQ(VolumeFolderOf(mountinfo, "D:\\"), Root() + "/boot");
    EXPECT_EQ(VolumeFolderOf(mountinfo, "H:\\"), "/home");
    EXPECT_EQ(VolumeFolderOf(mountinfo, "I:\\"), "");
}

TEST_F(LinuxVolumes, HaveTheSpaceOfTheFileSystemAtTheirMountPoint) {
    struct statvfs info {};
    ASSERT_EQ(::statvfs((Root() + "/boot").c_str(), &info), 0);
    VolumeSpace space;
    std::uint32_t error = 0;
    ASSERT_TRUE(VolumeFreeSpaceOf(mountinfo, "D:\\", space, error));
    // f_blocks counts units of f_frsize, and the cast makes the product 64 bits wide. Free space
    // may change between the two calls, so the other two values are checked for their order alone.
    EXPECT_EQ(space.total, static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize);
    EXPECT_LE(space.available, space.totalFree);
    EXPECT_LE(space.totalFree, space.total);

    // Two failures are kept apart: E: is in the table but its folder is missing, while I: belongs
    // to no line of the table.
    EXPECT_FALSE(VolumeFreeSpaceOf(mountinfo, "E:\\", space, error));  // mount point gone
    EXPECT_EQ(error, ERROR_NOT_READY);
    EXPECT_FALSE(VolumeFreeSpaceOf(mountinfo, "I:\\", space, error));
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST(LinuxGeometry, IsTranslatedTo255TracksOf63SectorsInWholeCylinders) {
    struct Case {
        std::uint64_t bytes;
        std::uint32_t sectorSize;
        std::int64_t cylinders;
    };
    // A cylinder is 255 * 63 * sector size, and a part of one is dropped. 120034123776 / 8225280
    // gives 14593 with 2612736 bytes left over; sectors of 4096 bytes make the cylinder eight
    // times larger, so 31130 falls to 3891. One byte short of a cylinder gives 0, and so does a
    // sector size of 0, which must not become a divisor.
    const Case cases[] = {
        {120034123776, 512, 14593},
        {256060514304, 512, 31130},
        {256060514304, 4096, 3891},
        {8225279, 512, 0},
        {0, 512, 0},
        {8225280, 0, 0},
    };
    for (const Case& c : cases) {
        const DISK_GEOMETRY geometry = GeometryFromSize(c.bytes, c.sectorSize);
        EXPECT_EQ(geometry.Cylinders, c.cylinders) << c.bytes << " / " << c.sectorSize;
        EXPECT_EQ(geometry.MediaType, 12u);
        EXPECT_EQ(geometry.TracksPerCylinder, 255u);
        EXPECT_EQ(geometry.SectorsPerTrack, 63u);
        EXPECT_EQ(geometry.BytesPerSector, c.sectorSize);
    }
}

TEST_F(LinuxVolumes, NameThePhysicalDriveOfTheOneDiskBeneathANode) {
    auto block = [](const char* number) {
        OpenedNode node;
        node.kind = OpenedNode::Kind::Block;
        node.majorMinor = number;
        return node;
    };
    auto named = [](const char* path) {
        OpenedNode node;
        node.path = path;
        return node;
    };
    // Drive numbers here follow the disks' names: sda is 0, sdb 1, sdc 2 and sdd 3. A partition
    // gives the number of its disk, and -1 stands both for no disk and for more than one.
    const std::pair<OpenedNode, int> cases[] = {
        {block("8:0"), 0},           {block("8:2"), 0},       {block("8:17"), 1},
        {block("253:0"), 2},   // a mapped volume on sdc
        {block("253:1"), -1},  // spans sda and sdc
        {block("9:9"), -1},          {named("/dev/sdd1"), 3}, {named("/dev/block/8:33"), 2},
        {named("/dev/nothing"), -1},
    };
    for (const auto& [node, number] : cases)
        EXPECT_EQ(PhysicalDriveNumberOf(Sys(), node), number) << node.majorMinor << node.path;
}

TEST_F(LinuxVolumes, NameThePartitionOfANode) {
    OpenedNode node;
    node.kind = OpenedNode::Kind::Block;
    node.majorMinor = "8:3";
    EXPECT_EQ(PartitionNumberOf(Sys(), node), 3u);
    node.majorMinor = "8:0";
    EXPECT_EQ(PartitionNumberOf(Sys(), node), 0u);
    OpenedNode named;
    named.path = "/dev/sda2";
    EXPECT_EQ(PartitionNumberOf(Sys(), named), 2u);
    named.path = "/dev/block/8:49";
    EXPECT_EQ(PartitionNumberOf(Sys(), named), 1u);
    named.path = "/dev/sdb";
    EXPECT_EQ(PartitionNumberOf(Sys(), named), 0u);
}

// ---------------------------------------------------------------------------------------------
// The backend on the fake machine, through the platform calls and the drive object

class LinuxVolumesBackend : public LinuxVolumes {
  protected:
    void SetUp() override {
        LinuxVolumes::SetUp();
        Node("sda", 8 * kCylinderBytes);
        Node("sda1", kCylinderBytes);
        // The 100 bytes past two cylinders must vanish in the rounding: C: is expected to report 2
        // cylinders.
        Node("sda2", 2 * kCylinderBytes + 100);
        Node("sdb", 3 * kCylinderBytes);
        Node("sdb1", 3 * kCylinderBytes);
        Node("block/253:0", kCylinderBytes);  // the mapped volume, by its number
        Node("sdd1", kCylinderBytes);
        Write("proc/mountinfo", mountinfo);
        HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = Root() + "/dev";
        paths.mountinfoPath = Root() + "/proc/mountinfo";
        // The tests of this fixture do not write that file; the path keeps the backend away from
        // the host's own swap list.
        paths.swapsPath = Root() + "/proc/swaps";
        // The platform calls go to the installed backend, so the one in place before is kept and
        // put back in TearDown, while the temporary folder still exists.
        previous = InstallBackend(MakeLinuxBackendAt(paths));
    }
    void TearDown() override { InstallBackend(previous); }

    std::shared_ptr<Backend> previous;
};

TEST_F(LinuxVolumesBackend, AnswersDeviceNumberAndGeometryOnAVolumeHandle) {
    const HANDLE volume =
        CreateFile("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    // Three little-endian 32-bit values: device type 7, drive 0 (sda), partition 2 (sda2).
    const std::uint8_t expectedNumber[12] = {7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    std::uint8_t number[12] = {};
    std::uint32_t returned = 0;
    ASSERT_TRUE(
        IoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, number, sizeof number, &returned));
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(number, number + 12),
              std::vector<std::uint8_t>(expectedNumber, expectedNumber + 12));

    // Eight bytes of cylinders (2), then four each for media type 12, 255 tracks, 63 sectors and
    // 512 bytes per sector, which is a low byte of 0 followed by a 2.
    const std::uint8_t expectedGeometry[24] = {2,   0, 0, 0, 0,  0, 0, 0, 12, 0, 0, 0,
                                               255, 0, 0, 0, 63, 0, 0, 0, 0,  2, 0, 0};
    std::uint8_t geometry[24] = {};
    ASSERT_TRUE(
        IoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry, sizeof geometry, &returned));
    EXPECT_EQ(returned, 24u);
    EXPECT_EQ(std::vector<std::uint8_t>(geometry, geometry + 24),
              std::vector<std::uint8_t>(expectedGeometry, expectedGeometry + 24));

    EXPECT_FALSE(
        IoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, geometry, sizeof geometry, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(IoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry, 23, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CloseHandle(volume);
}

TEST_F(LinuxVolumesBackend, GivesTheDriveObjectEachDisksVolumesAndGeometry) {
    DiskDevice device("\\\\.\\PhysicalDrive1");
    // G: is in no list, since dm-1 spans two disks. The object was made for drive 1 but is asked
    // about others too, and its list must hold just the letters of the disk asked about last.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"\\\\.\\PhysicalDrive0", {"C:\\", "D:\\"}},
        {"\\\\.\\PhysicalDrive1", {"E:\\"}},
        {"\\\\.\\PhysicalDrive2", {"F:\\"}},
        {"\\\\.\\PhysicalDrive3", {"H:\\"}},
    };
    for (const auto& [disk, roots] : cases) {
        device.GetDriveLetters(disk);
        EXPECT_EQ(device.driveLetters, roots) << disk;
    }

    DISK_GEOMETRY geometry{};
    int capacityClass = 0;
    EXPECT_EQ(device.GetCapacityClass("\\\\.\\PhysicalDrive1", geometry, capacityClass),
              kExecutionPass);
    EXPECT_EQ(geometry.Cylinders, 3);
    // 3 cylinders of 8225280 bytes.
    EXPECT_EQ(device.geometryTotalBytes, 24675840);
    EXPECT_EQ(capacityClass, -1);
}

TEST_F(LinuxVolumesBackend, ResolvesAPathOnAVolumeToItsMountPoint) {
    // The letter gives way to the mount point and backslashes turn into slashes. The mount point /
    // must not double the slash, so Test.tmp on C: becomes /Test.tmp; a letter without a volume
    // gives an empty path.
    EXPECT_EQ(ResolveRootPath("D:\\Scan\\Test.tmp"), Root() + "/boot/Scan/Test.tmp");
    EXPECT_EQ(ResolveRootPath("C:\\Test.tmp"), "/Test.tmp");
    EXPECT_EQ(ResolveRootPath("Z:\\Test.tmp"), "");
    // A small letter without a closing backslash names the same volume.
    EXPECT_EQ(GetDriveType("e:"), DRIVE_REMOVABLE);
}

}  // namespace
