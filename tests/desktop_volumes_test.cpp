// The scan's write half on the volumes a desktop mounts: FAT32, exFAT and NTFS made on loop
// devices of the test's own and mounted through the kernel's driver where this machine has one,
// else through the FUSE driver; once for another user (uid=, as a desktop mounts a USB drive) and
// once by root. The simulated drive's first volume is that mount. Whatever the run's end (passed,
// stopped, killed), no "Test.tmp" stays behind and the next scan passes. Needs root, loop
// devices, the file system tools and a driver; without them each test says so and skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/platform.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/loop_lab.h"
#include "tests/support/media_run.h"
#include "tests/support/mount_table_turn.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LoopLab;
using testsupport::RunQuietly;

constexpr off_t kImageBytes = 64 << 20;
constexpr std::int64_t kTestFileKB = 16 << 10;
// Not root: the owner a desktop gives every file of a volume it mounts for its user.
constexpr int kDesktopUser = 4242;

struct FileSystem {
    const char* name;
    const char* make;        // the command that makes it on a device, which follows
    const char* kernelType;  // its kernel driver's type in /proc/filesystems
    const char* fuseDriver;  // the FUSE driver's mount command; null: the kernel's driver only
};

// FAT32 only through the kernel's driver: Debian's FUSE driver for it (fusefat) cannot make a
// file longer, so no test file can be sized there.
constexpr FileSystem kFat32{"FAT32", "mkfs.vfat -F 32 -s 1", "vfat", nullptr};
constexpr FileSystem kExfat{"exFAT", "mkfs.exfat", "exfat", "mount.exfat-fuse"};
constexpr FileSystem kNtfs{"NTFS", "mkntfs -Q -F", "ntfs3", "ntfs-3g"};

struct VolumeCase {
    const FileSystem* fileSystem;
    bool forDesktopUser;  // mounted with uid=, gid= and umask=022 of the desktop user
};

// The run's lines, for a failure's message.
std::string Lines(const testsupport::MediaRun& run) {
    std::string text;
    for (const std::string& line : run.Texts()) text += "\n  " + line;
    return text;
}

void PrintTo(const VolumeCase& c, std::ostream* out) {
    *out << c.fileSystem->name
         << (c.forDesktopUser ? " mounted for the desktop user" : " mounted by root");
}

std::string CaseName(const testing::TestParamInfo<VolumeCase>& info) {
    return std::string(info.param.fileSystem->name) +
           (info.param.forDesktopUser ? "ForTheDesktopUser" : "ByRoot");
}

bool KernelHas(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    std::string line;
    while (std::getline(known, line))
        if (line.size() > type.size() &&
            line.compare(line.size() - type.size(), type.size(), type) == 0 &&
            (line[line.size() - type.size() - 1] == '\t' ||
             line[line.size() - type.size() - 1] == ' '))
            return true;
    return false;
}

bool HasCommand(const std::string& command) {
    return RunQuietly("command -v " + command.substr(0, command.find(' ')));
}

// Why the volume cannot be had here; empty when it can.
std::string MissingPrerequisite(const FileSystem& fileSystem) {
    if (::geteuid() != 0) return "not root: loop devices cannot be set up";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    if (!HasCommand(fileSystem.make)) return std::string("no ") + fileSystem.make;
    if (KernelHas(fileSystem.kernelType)) return {};
    if (fileSystem.fuseDriver == nullptr)
        return std::string("no ") + fileSystem.kernelType + " driver in this kernel";
    if (!HasCommand(fileSystem.fuseDriver) || ::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("neither the kernel's ") + fileSystem.kernelType + " driver nor " +
               fileSystem.fuseDriver;
    return {};
}

class DesktopVolume : public testsupport::SimMachineFixture,
                      public testing::WithParamInterface<VolumeCase> {
  protected:
    void SetUp() override {
        const FileSystem& fileSystem = *GetParam().fileSystem;
        if (const std::string missing = MissingPrerequisite(fileSystem); !missing.empty())
            GTEST_SKIP() << missing;
        turn = std::make_unique<testsupport::MountTableTurn>();
        lab = std::make_unique<LoopLab>(CaseName({GetParam(), 0}));
        const std::string image = lab->Image("volume.img", kImageBytes);
        ASSERT_FALSE(image.empty());
        const std::string device = lab->Attach(image);
        ASSERT_FALSE(device.empty()) << "no loop device";
        ASSERT_TRUE(RunQuietly(std::string(fileSystem.make) + " " + device));
        volume = (lab->Folder() / "volume").string();
        fs::create_directories(volume);
        ASSERT_TRUE(Mount(fileSystem, device)) << "cannot mount " << fileSystem.name;
        lab->AtUndo([at = volume] {
            if (::umount2(at.c_str(), 0) != 0) ::umount2(at.c_str(), MNT_DETACH);
        });
        ASSERT_NE(UseMachineText(R"({
          "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
          "volumes": [ { "letter": "E", "disk": 0, "folder": ")" +
                                 volume + R"(" } ]
        })"),
                  nullptr);
    }

    void TearDown() override {
        lab.reset();
        turn.reset();
        SimMachineFixture::TearDown();
    }

    bool Mount(const FileSystem& fileSystem, const std::string& device) {
        std::string options;
        if (GetParam().forDesktopUser)
            options = "uid=" + std::to_string(kDesktopUser) +
                      ",gid=" + std::to_string(kDesktopUser) + ",umask=022";
        if (KernelHas(fileSystem.kernelType))
            return ::mount(device.c_str(), volume.c_str(), fileSystem.kernelType, 0,
                           options.c_str()) == 0;
        if (!RunQuietly(std::string(fileSystem.fuseDriver) +
                        (options.empty() ? "" : " -o " + options) + " " + device + " " + volume))
            return false;
        // The driver serves the mount from its own process: wait until the mount stands.
        struct statfs mounted {};
        for (int wait = 0; wait < 200; ++wait) {
            if (::statfs(volume.c_str(), &mounted) == 0 && mounted.f_type == 0x65735546)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The write half of the diagnostic scan with a smaller test file: random writes of fresh
    // words, each flushed, read back and compared, in "Test.tmp" at the root of the drive's first
    // volume.
    std::uint8_t WriteScan(testsupport::MediaRun& run) {
        run.args.testFileName = "Test.tmp";
        run.args.testFileKB = kTestFileKB;
        run.args.transferKB = 512;
        run.args.commandCount = 300;
        run.args.targetMB = static_cast<int>(kTestFileKB >> 10);
        run.args.randomWords = 1;
        run.args.flushWriteOnly = 1;
        return CommandRunner::RandomWrite(device, run.args);
    }

    std::string TestFile() const { return volume + "/Test.tmp"; }
    bool RecordsEmpty() const { return fs::is_empty(RecordFolder()); }

    std::unique_ptr<testsupport::MountTableTurn> turn;
    std::unique_ptr<LoopLab> lab;
    std::string volume;
    DiskDevice device{""};
};

TEST_P(DesktopVolume, TwoScansInARowBothPassAndLeaveNoTestFile) {
    for (int scan = 1; scan <= 2; ++scan) {
        testsupport::MediaRun run;
        EXPECT_EQ(WriteScan(run), kExecutionPass) << "scan " << scan << Lines(run);
        EXPECT_TRUE(run.Has("Create File : E:\\Test.tmp")) << "scan " << scan;
        EXPECT_FALSE(fs::exists(TestFile())) << "scan " << scan;
        EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::None);
    }
    EXPECT_TRUE(RecordsEmpty());
}

TEST_P(DesktopVolume, AStoppedScanLeavesNoTestFileAndTheNextOnePasses) {
    testsupport::MediaRun stopped;
    int updates = 0;
    // The stop comes as the window's would, during the run, after its first progress update.
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        if (++updates == 2) device.CancelTest();
    };
    EXPECT_EQ(WriteScan(stopped), kUserCancel);
    EXPECT_FALSE(fs::exists(TestFile()));
    device.syncCall = nullptr;
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass);
    EXPECT_FALSE(fs::exists(TestFile()));
}

TEST_P(DesktopVolume, AStopWhileTheTestFileIsMadeIsKeptUntilTheTestActsOnIt) {
    testsupport::MediaRun run;
    std::atomic<bool> ended{false};
    // One stop request, as soon as the file is there: while it is sized, or a little later.
    std::thread stopper([&] {
        while (!ended && !fs::exists(TestFile()))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        device.CancelTest();
    });
    const std::uint8_t result = WriteScan(run);
    ended = true;
    stopper.join();
    EXPECT_EQ(result, kUserCancel);
    EXPECT_FALSE(fs::exists(TestFile()));
}

TEST_P(DesktopVolume, AKilledRunsTestFileIsReusedAndRemovedByTheNextScan) {
    testsupport::LeaveKilledRunFile(TestFile(), kTestFileKB << 10);
    ASSERT_TRUE(fs::exists(TestFile()));
    ASSERT_FALSE(RecordsEmpty());
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass);
    EXPECT_TRUE(next.Has("File exist ! ")) << "the leftover was taken for another's file";
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
    testsupport::MediaRun after;
    EXPECT_EQ(WriteScan(after), kExecutionPass);
    EXPECT_FALSE(fs::exists(TestFile()));
}

TEST_P(DesktopVolume, AUsersOwnTestFileIsLeftAsItIs) {
    std::ofstream(TestFile()) << "my notes";
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotOurs);
    std::ifstream kept(TestFile());
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "my notes");
}

INSTANTIATE_TEST_SUITE_P(Volumes, DesktopVolume,
                         testing::Values(VolumeCase{&kFat32, true}, VolumeCase{&kFat32, false},
                                         VolumeCase{&kExfat, true}, VolumeCase{&kExfat, false},
                                         VolumeCase{&kNtfs, true}, VolumeCase{&kNtfs, false}),
                         CaseName);

}  // namespace
