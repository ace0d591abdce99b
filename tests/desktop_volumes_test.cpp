// The scan's write half on the volumes a desktop mounts: FAT32, exFAT and NTFS made on loop
// devices of the test's own and mounted through the kernel's driver where this machine has one,
// else through the FUSE driver; once for another user (uid=, as a desktop mounts a USB drive) and
// once by root. The simulated drive's first volume is that mount. Whatever the run's end (passed,
// stopped, killed), no "Test.tmp" stays behind and the next scan passes. Needs root, loop
// devices, the file system tools and a driver; without them each test says so and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "disklib/drive/critical_section.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/own_files/own_file_record.h"
#include "platform/own_files/own_file_unlink.h"
#include "platform/platform.h"
#include "tests/support/folder_flags.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/loop_lab.h"
#include "tests/support/media_run.h"
#include "tests/support/mount_table_turn.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/test_rounds.h"

namespace {

namespace fs = std::filesystem;
using testsupport::KernelHas;
using testsupport::LoopLab;
using testsupport::RunQuietly;

constexpr off_t kImageBytes = 64 << 20;
constexpr std::int64_t kTestFileKB = 16 << 10;
// Not root: the owner a desktop gives every file of a volume it mounts for its user.
constexpr int kDesktopUser = 4242;

struct FileSystem {
    const char* name;
    const char* make;          // the command that makes it on a device, which follows; null: a file
                               // system in memory, mounted without a device
    const char* kernelType;    // its kernel driver's type in /proc/filesystems
    const char* fuseDriver;    // the FUSE driver's mount command; null: the kernel's driver only
    off_t smallestVolume = 0;  // the smallest its tools make; 0: any the tests take
};

// FAT32 only through the kernel's driver: Debian's FUSE driver for it (fusefat) cannot make a
// file longer, so no test file can be sized there.
constexpr FileSystem kFat32{"FAT32", "mkfs.vfat -F 32 -s 1", "vfat", nullptr};
constexpr FileSystem kExfat{"exFAT", "mkfs.exfat", "exfat", "mount.exfat-fuse"};
constexpr FileSystem kNtfs{"NTFS", "mkntfs -Q -F", "ntfs3", "ntfs-3g"};
// A stick a user formatted for Linux, its root given to that user; few inodes, so that a test can
// take them all.
constexpr FileSystem kExt4{"ext4", "mkfs.ext4 -q -F -N 256", "ext4", nullptr};
// What a user's Linux desktop may have besides: a disk of xfs or btrfs, and /tmp in memory.
constexpr FileSystem kXfs{"xfs", "mkfs.xfs -q -f", "xfs", nullptr, 300 << 20};
constexpr FileSystem kBtrfs{"btrfs", "mkfs.btrfs -q -f", "btrfs", nullptr, 128 << 20};
constexpr FileSystem kTmpfs{"tmpfs", nullptr, "tmpfs", nullptr};
// A folder in memory given to a user, with room for few files, so that a test can take them all.
constexpr FileSystem kUsersTmpfs{"usersTmpfs", nullptr, "tmpfs", nullptr};

// The volumes whose root a user owns: the kernel honours that user's rights there, not the
// mount's.
bool GivenToTheUser(const FileSystem& fileSystem) {
    return &fileSystem == &kExt4 || &fileSystem == &kUsersTmpfs;
}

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

bool HasCommand(const std::string& command) {
    return RunQuietly("command -v " + command.substr(0, command.find(' ')));
}

// Why the volume cannot be had here; empty when it can.
std::string MissingPrerequisite(const FileSystem& fileSystem) {
    if (::geteuid() != 0) return "not root: loop devices cannot be set up";
    if (fileSystem.make == nullptr) return KernelHas(fileSystem.kernelType) ? "" : "no tmpfs";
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

// A file written whole with `bytes` bytes of 'u'; false when it could not be.
bool WriteUsersFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(bytes, 'u');
    out.close();
    return out.good();
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        const off_t bytes = std::max(ImageBytes(), fileSystem.smallestVolume);
        volume = (lab->Folder() / "volume").string();
        fs::create_directories(volume);
        if (fileSystem.make == nullptr) {
            const std::string size = "size=" + std::to_string(bytes) +
                                     (&fileSystem == &kUsersTmpfs ? ",nr_inodes=256" : "");
            ASSERT_EQ(::mount("tmpfs", volume.c_str(), "tmpfs", 0, size.c_str()), 0);
        } else {
            const std::string image = lab->Image("volume.img", bytes);
            ASSERT_FALSE(image.empty());
            const std::string device = lab->Attach(image);
            ASSERT_FALSE(device.empty()) << "no loop device";
            ASSERT_TRUE(RunQuietly(std::string(fileSystem.make) + " " + device));
            ASSERT_TRUE(Mount(fileSystem, device)) << "cannot mount " << fileSystem.name;
        }
        lab->UnmountAtUndo(volume);
        if (GivenToTheUser(fileSystem)) {
            ASSERT_EQ(::chown(volume.c_str(), kDesktopUser, kDesktopUser), 0);
        }
        ASSERT_NE(UseMachineWithVolumeAt(volume), nullptr);
    }

    virtual off_t ImageBytes() const { return kImageBytes; }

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
        // The driver serves the mount from its own process: wait until the mount stands, as long
        // as a loaded machine may take.
        struct statfs mounted {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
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

    std::uint8_t SmallWriteScan(testsupport::MediaRun& run) {
        run.SmallWriteScan();
        return CommandRunner::RandomWrite(device, run.args);
    }

    // Runs `work` in a child process as the one who writes on the volume besides the program:
    // the desktop user where the volume lets that user write, root otherwise. Its success.
    bool AsVolumeUser(const std::function<bool()>& work) const {
        const bool user = GetParam().forDesktopUser || GivenToTheUser(*GetParam().fileSystem);
        const pid_t child = ::fork();
        if (child == 0) {
            if (user && (::setgid(kDesktopUser) != 0 || ::setuid(kDesktopUser) != 0)) ::_exit(2);
            ::_exit(work() ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // A write scan during which, as the window's second progress update comes, the volume's user
    // does `act`; `acted` tells whether the act succeeded.
    std::uint8_t WriteScanWhileTheUserActs(testsupport::MediaRun& run,
                                           const std::function<bool()>& act, bool& acted) {
        int updates = 0;
        acted = false;
        device.syncCall = [&](const std::function<void()>& update) {
            update();
            if (++updates == 2) acted = AsVolumeUser(act);
        };
        const std::uint8_t result = WriteScan(run);
        device.syncCall = nullptr;
        return result;
    }

    std::string TestFile() const { return volume + "/Test.tmp"; }
    bool RecordsEmpty() const {
        return !fs::exists(RecordFolder()) || fs::is_empty(RecordFolder());
    }

    // As another program would (a download, a copy), as the one who writes on the volume besides
    // the program: takes the volume's free space until no more than `left` bytes are free to it
    // (with `left` 0, until not one more block can be had), where the file system has it by
    // fallocate, else by writing. Its success.
    bool TakeFreeSpace(std::uint64_t left = 0) const {
        const std::string taken = volume + "/taken";
        return AsVolumeUser([&] {
            const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            const std::string block(1 << 20, 't');
            std::uint64_t end = 0;
            for (std::uint64_t piece = std::uint64_t{1} << 40; piece >= 4096;) {
                struct statvfs space {};
                if (::fstatvfs(fd, &space) != 0) return false;
                const std::uint64_t free = std::uint64_t{space.f_bavail} * space.f_frsize;
                if (left != 0 && free <= left) break;
                piece = std::max<std::uint64_t>(std::min(piece, free - std::min(free, left)), 4096);
                std::uint64_t took = 0;
                if (::fallocate(fd, 0, static_cast<off_t>(end), static_cast<off_t>(piece)) == 0) {
                    took = piece;
                } else if (errno == EOPNOTSUPP) {
                    const ssize_t n =
                        ::pwrite(fd, block.data(), std::min<std::uint64_t>(piece, block.size()),
                                 static_cast<off_t>(end));
                    took = n > 0 ? static_cast<std::uint64_t>(n) : 0;
                }
                if (took == 0) piece /= 2;
                end += took;
            }
            return ::fsync(fd) == 0 && ::close(fd) == 0;
        });
    }

    // Whether a file sized on the volume has its blocks, taken by fallocate or because the file
    // system has no holes (exFAT): only ntfs-3g grows it as a hole.
    bool SizedFilesTakeTheirBlocks() const {
        const std::string probe = volume + "/probe";
        const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        struct stat info {};
        const bool taken =
            ::ftruncate(fd, 1 << 20) == 0 && ::fstat(fd, &info) == 0 &&
            (info.st_blocks * 512 >= (1 << 20) || ::fallocate(fd, 0, 0, 1 << 20) == 0);
        ::close(fd);
        ::unlink(probe.c_str());
        return taken;
    }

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
        // Where the removal is checked after the fact (no private folder here), the file's
        // removal is not taken for another's.
        for (const std::string& line : run.Texts())
            EXPECT_EQ(line.find("another file was put at this name"), std::string::npos) << line;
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

// After a killed run, the user moves its leftover away or deletes it and puts a file of their
// own at the name. Where the file system tells no birth time or lasting inode number, name,
// volume and size are all that file shares with the leftover: it is still never taken, nor
// called the leftover.
TEST_P(DesktopVolume, AUsersFileInTheKilledRunsPlaceIsLeftAsItIs) {
    constexpr std::uint64_t kLeftBytes = 1 << 20;
    const struct {
        const char* what;
        bool movedAway;                    // else deleted
        std::optional<std::size_t> bytes;  // none: as many as the leftover holds
    } cases[] = {
        {"moved away, a file of the same size in its place", true, std::nullopt},
        {"moved away, a smaller file in its place", true, 100000},
        {"deleted, an empty file in its place", false, 0},
        {"deleted, a new 4 KiB file saved there later", false, 4096},
    };
    const std::string moved = volume + "/moved.tmp";
    for (const auto& c : cases) {
        testsupport::LeaveKilledRunFile(TestFile(), kLeftBytes);
        ASSERT_FALSE(RecordsEmpty()) << c.what;
        const std::size_t bytes = c.bytes.value_or(fs::file_size(TestFile()));
        ASSERT_TRUE(AsVolumeUser([&] {
            const bool away = c.movedAway ? ::rename(TestFile().c_str(), moved.c_str()) == 0
                                          : ::unlink(TestFile().c_str()) == 0;
            return away && WriteUsersFile(TestFile(), bytes);
        })) << c.what;

        testsupport::MediaRun run;
        EXPECT_EQ(WriteScan(run), kOpenDeviceFailed) << c.what << Lines(run);
        // ext4 tells the user's file from the leftover by its inode number and birth time; the
        // others cannot, and say so. Neither calls it a stopped scan's file.
        if (GetParam().fileSystem == &kExt4) {
            EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotOurs) << c.what;
            EXPECT_TRUE(
                run.Has("File Path : E:\\Test.tmp - not a test file of this program, "
                        "left as it is : move it elsewhere, then start the test again"))
                << c.what;
        } else {
            EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Uncertain) << c.what;
            EXPECT_TRUE(
                run.Has("File Path : E:\\Test.tmp - perhaps left by an earlier scan that "
                        "could not finish it, perhaps yours : this program cannot tell, "
                        "left as it is : move it elsewhere, then start the test again"))
                << c.what;
        }
        EXPECT_EQ(Contents(TestFile()), std::string(bytes, 'u')) << c.what;

        // Once the user has taken the file away, the scan runs again.
        ASSERT_TRUE(AsVolumeUser([&] {
            return ::unlink(TestFile().c_str()) == 0 &&
                   (!c.movedAway || ::unlink(moved.c_str()) == 0);
        })) << c.what;
        testsupport::MediaRun after;
        EXPECT_EQ(WriteScan(after), kExecutionPass) << c.what << Lines(after);
        EXPECT_FALSE(fs::exists(TestFile())) << c.what;
        EXPECT_TRUE(RecordsEmpty()) << c.what;
    }
}

// During a scan that passes, the user renames a file of their own over "Test.tmp". The run's file
// is gone with its name: the next scan tells the user's file as theirs, not as a stopped scan's.
TEST_P(DesktopVolume, AUsersFileRenamedOverTheTestFileDuringAScanIsToldAsTheirs) {
    const std::string mine = volume + "/mine.tmp";
    bool renamed = false;
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScanWhileTheUserActs(
                  run,
                  [&] {
                      return WriteUsersFile(mine, 4096) &&
                             ::rename(mine.c_str(), TestFile().c_str()) == 0;
                  },
                  renamed),
              kExecutionPass)
        << Lines(run);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(Contents(TestFile()), std::string(4096, 'u'));
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::None);
    EXPECT_TRUE(RecordsEmpty());

    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kOpenDeviceFailed) << Lines(next);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotOurs);
    EXPECT_FALSE(
        next.Has("File Path : E:\\Test.tmp - left by an earlier scan that was stopped, "
                 "but changed since, left as it is : delete it or move it elsewhere, "
                 "then start the test again"));
    EXPECT_EQ(Contents(TestFile()), std::string(4096, 'u'));
}

// During a scan the user moves the scan's file away and puts a file of their own at its name. The
// run's end deletes nothing of the user's, also where the volume honours no permissions, and says
// where its own file is.
TEST_P(DesktopVolume, ATestFileMovedAwayDuringAScanIsToldWhereItIsAndTheUsersFileIsLeft) {
    const std::string moved = volume + "/moved.tmp";
    bool replaced = false;
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScanWhileTheUserActs(
                  run,
                  [&] {
                      return ::rename(TestFile().c_str(), moved.c_str()) == 0 &&
                             WriteUsersFile(TestFile(), 4096);
                  },
                  replaced),
              kExecutionPass)
        << Lines(run);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(Contents(TestFile()), std::string(4096, 'u'));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted);
    EXPECT_EQ(device.testFileRefusal.hostPath, moved);
    EXPECT_TRUE(run.Has("File Path : E:\\Test.tmp - the test file of this run was moved to " +
                        moved + " during the run and is left on the volume : delete it"))
        << Lines(run);
}

// A run killed while it wrote its new file's proof sector leaves a file that no record proves:
// the next scan says that it cannot tell whose it is, and never asks to delete it.
TEST_P(DesktopVolume, AFileWhereARunWasKilledBeforeItsProofIsToldAsUncertain) {
    // What such a run leaves: the record of the file to make, and the file with a proof sector
    // that no record holds.
    {
        platform::HostFolder folder;
        ASSERT_EQ(folder.Open(TestFile()), 0);
        platform::RecordFileToMake(folder.Descriptor(), TestFile());
    }
    std::string sector = "Tarvolin test file\n0123456789abcdef";
    sector.resize(512, '\0');
    std::ofstream(TestFile(), std::ios::binary) << sector;
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed) << Lines(run);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Uncertain);
    EXPECT_TRUE(
        run.Has("File Path : E:\\Test.tmp - perhaps left by an earlier scan that could "
                "not finish it, perhaps yours : this program cannot tell, left as it is "
                ": move it elsewhere, then start the test again"))
        << Lines(run);
    EXPECT_EQ(Contents(TestFile()), sector);
}

// Runs killed at any moment of making their test file: what each leaves is either its own file,
// proven and removed by the next look, or a file the program says it cannot tell; never one it
// calls a stopped scan's changed file, nor a user's.
TEST_P(DesktopVolume, ARunKilledWhileItMakesItsTestFileLeavesAFileProvenOrToldAsUncertain) {
    std::uint32_t seed = 12345;
    int proven = 0, uncertain = 0;
    for (int kill = 0; kill < testsupport::Rounds(40, 8); ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto file = testsupport::MakeTestFile(TestFile());
            ::pause();
            ::_exit(0);
        }
        // Most makes end within 20 ms, early or late in it.
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((seed >> 8) % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        switch (platform::ExamineFile("E:\\Test.tmp")) {
            case platform::FileAtPath::Nothing:
                break;
            case platform::FileAtPath::OwnFile:
                ++proven;
                EXPECT_TRUE(platform::DeleteOwnFile("E:\\Test.tmp")) << "kill " << kill;
                break;
            case platform::FileAtPath::UncertainLeftover:
                ++uncertain;
                fs::remove(TestFile());
                break;
            default:
                ADD_FAILURE() << "kill " << kill << ": the leftover was called changed or a user's";
                fs::remove(TestFile());
        }
    }
    RecordProperty("proven", proven);
    RecordProperty("uncertain", uncertain);
    testsupport::MediaRun after;
    EXPECT_EQ(WriteScan(after), kExecutionPass) << Lines(after);
    EXPECT_FALSE(fs::exists(TestFile()));
}

INSTANTIATE_TEST_SUITE_P(Volumes, DesktopVolume,
                         testing::Values(VolumeCase{&kFat32, true}, VolumeCase{&kFat32, false},
                                         VolumeCase{&kExfat, true}, VolumeCase{&kExfat, false},
                                         VolumeCase{&kNtfs, true}, VolumeCase{&kNtfs, false},
                                         VolumeCase{&kExt4, false}),
                         CaseName);

// Every volume a Linux desktop may hold a test file on (FAT32 too, where the kernel has vfat).
class AnyVolume : public DesktopVolume {};

// Another program takes the volume's free space while the scan runs. The test file's blocks were
// taken for it when it was sized, so the scan passes; where the file system could not take them
// (ntfs-3g grows the file as a hole), the writes that find no room end the scan at once as the
// volume's lack of space, never as the drive's failure.
TEST_P(AnyVolume, AScanWhoseFreeSpaceAnotherProgramTakesKeepsItsOwn) {
    const bool reserves = SizedFilesTakeTheirBlocks();
    int updates = 0;
    bool taken = false;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        if (++updates == 2) taken = TakeFreeSpace();
    };
    testsupport::MediaRun run;
    const std::uint8_t result = WriteScan(run);
    device.syncCall = nullptr;
    ASSERT_TRUE(taken);
    if (reserves) {
        EXPECT_EQ(result, kExecutionPass) << Lines(run);
        EXPECT_TRUE(run.Has("  Total Write Failed : 0")) << Lines(run);
    } else {
        EXPECT_EQ(result, 133) << Lines(run);
        EXPECT_TRUE(run.Has("Disk size is not enough !")) << Lines(run);
        EXPECT_TRUE(run.Has("  Total Write Failed : 0")) << Lines(run);
        EXPECT_FALSE(run.Has("Delay 10 Sec.")) << Lines(run);
        EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::VolumeFull);
        EXPECT_EQ(device.testFileRefusal.hostPath, TestFile());
    }
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

// The volume tells more room than its file system can give the file (another program takes it
// as the scan starts): the file whose blocks cannot be taken goes again with its record, and the
// scan ends before its test with 133.
TEST_P(AnyVolume, ATestFileWhoseBlocksCannotBeTakenIsRefusedAndLeavesNothing) {
    if (!SizedFilesTakeTheirBlocks()) GTEST_SKIP() << "this file system grows a file as a hole";
    ASSERT_NE(UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
      "volumes": [ { "letter": "E", "disk": 0, "freeBytes": 8589934592, "folder": ")" +
                             volume + R"(" } ]
    })"),
              nullptr);
    testsupport::MediaRun run;
    run.SmallWriteScan();
    run.args.testFileKB = 1 << 20;  // 1 GiB on a volume of a few hundred MiB at most
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), 133) << Lines(run);
    EXPECT_EQ(run.ColourOf("Disk size is not enough !"), 255) << Lines(run);
    EXPECT_FALSE(run.Has("Resize file error !"));
    EXPECT_FALSE(run.Has("Starting Retry ..."));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

// The record folder lies on a volume with no room left: the test file is not made, and the red
// line says where the record could not be written and why. (Made without its record, a file left
// by a run killed later could not be told from a user's on exFAT or NTFS.)
TEST_P(AnyVolume, ATestFileWhoseRecordFolderIsOnAFullVolumeIsNotMade) {
    const std::string state = (lab->Folder() / "state").string();
    fs::create_directories(state);
    ASSERT_EQ(::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0);
    lab->AtUndo([state] { ::umount2(state.c_str(), MNT_DETACH); });
    const std::string records = state + "/test-files";
    fs::create_directories(records);
    fs::permissions(records, fs::perms::owner_all);
    {
        std::ofstream filler(state + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    platform::SetOwnFileRecordFolder(records);
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed) << Lines(run);
    const std::string line =
        "File Path : E:\\Test.tmp - not made : the record this program keeps "
        "of its test files cannot be written in " +
        records +
        " (There is not enough space on the disk.) : free space there or "
        "give the folder back to the program, then start the test again";
    EXPECT_EQ(run.ColourOf(line), 255) << Lines(run);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotRecorded);
    EXPECT_EQ(device.testFileRefusal.folder, records);
    EXPECT_EQ(device.testFileRefusal.hostPath, TestFile());
    EXPECT_FALSE(fs::exists(TestFile()));

    // With room for its record again, the scan runs.
    fs::remove(state + "/filler");
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass) << Lines(next);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(fs::is_empty(records));
}

// A run killed once its test file's new proof stood at the file's end but before the old proof,
// now inside the test's bytes, was overwritten: the next run takes the file over at the same size
// and clears that proof, so that no test reads a byte of it.
TEST_P(AnyVolume, AProofARunKilledWhileItMovedItLeftInTheDataIsClearedByTheTakeover) {
    constexpr std::uint64_t kBytes = std::uint64_t{kTestFileKB} << 10;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::SetProofMovedHook([] { ::raise(SIGKILL); });
        const auto file = testsupport::MakeTestFile(TestFile());
        std::uint32_t error = 0;
        if (file) file->SetSize(kBytes, error);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed where its proof moved";
    auto firstSector = [&] {
        std::string sector(512, '\0');
        std::ifstream(TestFile(), std::ios::binary).read(sector.data(), 512);
        return sector;
    };
    ASSERT_EQ(fs::file_size(TestFile()), kBytes + 512);
    ASSERT_EQ(firstSector().rfind("Tarvolin test file\n", 0), 0u) << "no proof left in the data";

    platform::HANDLE file = platform::INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = kTestFileKB;
    ASSERT_EQ(CommandRunner::PrepareTestFile(device, &log, &file, "E:\\Test.tmp", &size, 0, 3,
                                             "RandomWrite"),
              kExecutionPass);
    EXPECT_EQ(size, static_cast<std::int64_t>(kBytes));
    EXPECT_EQ(firstSector(), std::string(512, '\0'));
    platform::CloseHandle(file);
    EXPECT_TRUE(platform::DeleteOwnFile("E:\\Test.tmp"));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, AnyVolume,
                         testing::Values(VolumeCase{&kFat32, true}, VolumeCase{&kExfat, true},
                                         VolumeCase{&kNtfs, true}, VolumeCase{&kNtfs, false},
                                         VolumeCase{&kExt4, false}, VolumeCase{&kXfs, false},
                                         VolumeCase{&kBtrfs, false}, VolumeCase{&kTmpfs, false}),
                         CaseName);

// xfs keeps blocks back for making a file: where little more than those is free, the make
// itself fails for space though the small test file would fit. That is told at once as the
// volume's lack of space (133), not tried again for nine seconds as a file that cannot be opened.
class XfsVolume : public DesktopVolume {};

TEST_P(XfsVolume, AMakeTheVolumeHasNoRoomForGives133AtOnce) {
    ASSERT_TRUE(TakeFreeSpace(64 << 10));
    struct statvfs space {};
    ASSERT_EQ(::statvfs(volume.c_str(), &space), 0);
    const std::uint64_t free = std::uint64_t{space.f_bavail} * space.f_frsize;
    ASSERT_GE(free, 20u << 10) << "no room left for the file's clusters";
    testsupport::MediaRun run;
    run.SmallWriteScan();
    run.args.testFileKB = 16;
    run.args.transferKB = 4;
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), 133) << Lines(run);
    EXPECT_TRUE(run.Has("Create File : E:\\Test.tmp")) << Lines(run);
    EXPECT_TRUE(
        run.Has("RandomWrite - CreateFile Error Code : Error Code : <112> -- There is "
                "not enough space on the disk."))
        << Lines(run);
    EXPECT_EQ(run.ColourOf("Disk size is not enough !"), 255);
    EXPECT_FALSE(run.Has("Starting Retry ..."));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, XfsVolume, testing::Values(VolumeCase{&kXfs, false}), CaseName);

// The moment between the program's look at the test file's name and its making of the file,
// on a stick the user formatted for Linux.
class UsersExt4Volume : public DesktopVolume {};

TEST_P(UsersExt4Volume, AUsersEmptyFileAfterAMakeThatFoundNoFreeInodeIsLeftAsItIs) {
    const std::string filler = volume + "/filler";
    fs::create_directory(filler);
    int files = 0;
    for (;; ++files) {
        const int fd = ::open((filler + "/" + std::to_string(files)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
    ASSERT_EQ(errno, ENOSPC);
    // No room to make the file: the volume's lack of space, told at once.
    testsupport::MediaRun full;
    EXPECT_EQ(WriteScan(full), 133) << Lines(full);
    EXPECT_TRUE(full.Has("Disk size is not enough !")) << Lines(full);
    EXPECT_FALSE(full.Has("Starting Retry ..."));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());

    fs::remove(filler + "/0");
    ASSERT_TRUE(AsVolumeUser([&] { return WriteUsersFile(TestFile(), 0); }));
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kOpenDeviceFailed) << Lines(next);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotOurs);
    ASSERT_TRUE(fs::exists(TestFile()));
    EXPECT_EQ(fs::file_size(TestFile()), 0u);
    char mark[16];
    EXPECT_LT(::getxattr(TestFile().c_str(), "user.tarvolin.own-file", mark, sizeof mark), 0);
}

// A test file is made but the volume, full to its last block, has no room for its proof sector,
// nor for the folder the file would be removed through. On a volume whose owner could swap names
// with it, the file is not removed by its name: it stays, and its end says why. It carries the
// program's mark, so the next scan with room takes it over and removes it.
TEST_P(UsersExt4Volume, AMadeTestFileWithoutRoomForItsProofOrAFolderStaysAndIsTold) {
    // Every block taken, the last ones sector by sector.
    const std::string fillerPath = volume + "/filler";
    const int filler = ::open(fillerPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string bytes(1 << 16, 'f');
    for (const std::size_t piece : {bytes.size(), std::size_t{512}}) {
        while (::write(filler, bytes.data(), piece) > 0) {
        }
        ::fsync(filler);
    }
    ::close(filler);
    std::uint32_t error = 0;
    platform::HostFileOptions options;
    options.ownFile = options.keepRecord = true;
    EXPECT_EQ(platform::OpenHostFile(TestFile(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                     platform::CREATE_NEW, options, error),
              nullptr);
    EXPECT_EQ(error, platform::ERROR_DISK_FULL);
    const std::optional<platform::TestFileEnding> ending = platform::TakeRefusedFileEnding();
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->end, platform::TestFileEnd::Kept);
    EXPECT_EQ(ending->why, platform::KeptBecause::NoRoomForFolder);
    EXPECT_EQ(ending->error, platform::ERROR_DISK_FULL);
    EXPECT_FALSE(platform::TakeRefusedFileEnding().has_value()) << "told once";
    EXPECT_TRUE(fs::exists(TestFile()));

    fs::remove(fillerPath);
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass) << Lines(next);
    EXPECT_TRUE(next.Has("File exist ! ")) << Lines(next);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

// A user makes and removes an empty "Test.tmp" in a loop while the program scans again and
// again: a make the user's file beat must never let a later scan take that file.
TEST_P(UsersExt4Volume, AUsersFileRacingTheMakeIsNeverTaken) {
    int stop[2], counts[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(counts, O_CLOEXEC), 0);
    const std::string file = TestFile();
    const pid_t user = ::fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        ::close(stop[1]);
        if (::setgid(kDesktopUser) != 0 || ::setuid(kDesktopUser) != 0) ::_exit(2);
        std::uint32_t made = 0, taken = 0;
        // What the program would leave on a file it took: its mark, its bytes, or no name.
        auto touched = [](int fd) {
            struct stat info {};
            char mark[16];
            return ::fstat(fd, &info) != 0 || info.st_nlink != 1 || info.st_size != 0 ||
                   ::fgetxattr(fd, "user.tarvolin.own-file", mark, sizeof mark) >= 0;
        };
        for (pollfd ended{stop[0], POLLIN, 0}; ::poll(&ended, 1, 0) == 0;) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            ++made;
            ::usleep(200);
            bool lost = touched(fd);
            struct stat mine {
            }, atName{};
            ::fstat(fd, &mine);
            if (::stat(file.c_str(), &atName) == 0 && atName.st_ino == mine.st_ino) {
                lost = lost || touched(fd);
                ::unlink(file.c_str());
            }
            taken += lost ? 1 : 0;
            ::close(fd);
        }
        const std::uint32_t result[2] = {made, taken};
        ::_exit(::write(counts[1], result, sizeof result) == sizeof result ? 0 : 3);
    }
    ::close(stop[0]);
    ::close(counts[1]);
    for (int scan = 0; scan < testsupport::Rounds(60, 12); ++scan) {
        testsupport::MediaRun run;
        const std::uint8_t result = SmallWriteScan(run);
        EXPECT_TRUE(result == kExecutionPass || result == kOpenDeviceFailed)
            << "scan " << scan << Lines(run);
    }
    ::close(stop[1]);
    std::uint32_t result[2] = {0, 0};
    EXPECT_EQ(::read(counts[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(counts[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(user, &status, 0), user);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(result[0], 0u) << "the user made no file";
    EXPECT_EQ(result[1], 0u) << "of the user's " << result[0] << " files, the scans took some";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, UsersExt4Volume, testing::Values(VolumeCase{&kExt4, false}),
                         CaseName);

// Volumes that keep hard links: a second name a user gives the test file during a scan keeps the
// run from deleting it, and the run says so.
class LinkingVolume : public DesktopVolume {};

TEST_P(LinkingVolume, ATestFileGivenASecondNameDuringTheScanIsToldAndItsNamesKept) {
    const std::string link = volume + "/link.tmp";
    int updates = 0;
    bool linked = false;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        if (++updates == 2) linked = ::link(TestFile().c_str(), link.c_str()) == 0;
    };
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kExecutionPass) << Lines(run);
    device.syncCall = nullptr;
    ASSERT_TRUE(linked);
    EXPECT_TRUE(fs::exists(TestFile()));
    EXPECT_TRUE(fs::exists(link));
    EXPECT_TRUE(
        run.Has("File Path : E:\\Test.tmp - the test file of this run could not be "
                "deleted and is left on the volume : delete it"))
        << Lines(run);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted);
    EXPECT_EQ(device.testFileRefusal.hostPath, TestFile());

    // Once the second name is gone, the next scan takes the file back and removes it.
    fs::remove(link);
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass) << Lines(next);
    EXPECT_TRUE(next.Has("File exist ! ")) << Lines(next);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, LinkingVolume,
                         testing::Values(VolumeCase{&kNtfs, true}, VolumeCase{&kNtfs, false},
                                         VolumeCase{&kExt4, false}),
                         CaseName);

// Volumes a user owns, where the kernel honours permissions and that user can take every free
// inode: with no room for the folder the test file is removed through, the file is never removed
// by its name (a user swapping names then would lose a file of theirs). It stays, and the run says
// where and why; once there is room again, the next scan takes it over and removes it.
class UsersFullVolume : public DesktopVolume {};

TEST_P(UsersFullVolume, WithoutRoomForTheFolderOfItsRemovalTheTestFileIsKeptAndToldWhy) {
    const std::string filler = volume + "/filler";
    int updates = 0;
    bool filled = false;
    device.syncCall = [&](const std::function<void()>& update) {
        update();
        if (++updates != 2) return;
        filled = AsVolumeUser([&] {
            if (::mkdir(filler.c_str(), 0755) != 0) return false;
            for (int file = 0;; ++file) {
                const int fd = ::open((filler + "/" + std::to_string(file)).c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) return errno == ENOSPC;
                ::close(fd);
            }
        });
    };
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kExecutionPass) << Lines(run);
    device.syncCall = nullptr;
    ASSERT_TRUE(filled) << "the user could not take every inode";
    EXPECT_TRUE(fs::exists(TestFile()));
    const std::string line =
        "File Path : E:\\Test.tmp - the test file of this run could not be deleted, as the volume "
        "has no room for the folder this program removes it through (There is not enough space "
        "on the disk.), and is left on the volume : delete it";
    EXPECT_EQ(run.ColourOf(line), 255) << Lines(run);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted);
    EXPECT_EQ(device.testFileRefusal.hostPath, TestFile());

    fs::remove_all(filler);
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass) << Lines(next);
    EXPECT_TRUE(next.Has("File exist ! ")) << Lines(next);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, UsersFullVolume,
                         testing::Values(VolumeCase{&kExt4, false},
                                         VolumeCase{&kUsersTmpfs, false}),
                         CaseName);

// A scan that could not use its leftover (no room for the size asked) deletes it without ever
// holding it open. As the removal looks at the name, the volume's user moves the leftover away and
// saves a file of their own there. Whatever removal the volume allows, what it did is told: where
// the leftover is, and, where the volume honours no permissions and the name was removed after the
// look, that the user's file was deleted in its place; never that the leftover could not be
// deleted.
TEST_P(DesktopVolume, WhatTheRemovalOfALeftoverFindsAtItsNameIsTold) {
    testsupport::LeaveKilledRunFile(TestFile(), 1 << 20);
    const std::string moved = volume + "/moved.tmp";
    bool replaced = false;
    testsupport::MediaRun run;
    run.SmallWriteScan();
    run.args.testFileKB = std::int64_t{1} << 30;
    {
        platform::SetRemovalStepHook([&](platform::RemovalStep step) {
            if (step != platform::RemovalStep::Looked || replaced) return;
            replaced = AsVolumeUser([&] {
                return ::rename(TestFile().c_str(), moved.c_str()) == 0 &&
                       WriteUsersFile(TestFile(), 4096);
            });
        });
        EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kDiskSizeIsNotEnough) << Lines(run);
        platform::SetRemovalStepHook(nullptr);
    }
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(run.Has("File exist ! ")) << Lines(run);
    EXPECT_TRUE(run.Has("File Path : E:\\Test.tmp - the test file of this run was moved to " +
                        moved + " during the run and is left on the volume : delete it"))
        << Lines(run);
    const bool usersFileDeleted = !fs::exists(TestFile());
    EXPECT_EQ(run.Has("File Path : E:\\Test.tmp - another file was put at this name as the test "
                      "file was deleted, and was deleted in its place"),
              usersFileDeleted)
        << Lines(run);
    if (!usersFileDeleted) {
        EXPECT_EQ(Contents(TestFile()), std::string(4096, 'u'));
    }
    for (const std::string& line : run.Texts())
        EXPECT_EQ(line.find("could not be deleted"), std::string::npos) << line;
}

// A folder whose names can be added but not removed (ext4's append-only flag): the run cannot
// delete its test file and says so; the scan's own result stands.
TEST_P(UsersExt4Volume, ATestFileInAFolderThatKeepsItsNamesIsTold) {
    const std::string folder = volume + "/scans";
    fs::create_directory(folder);
    auto appendOnly = [&](bool set) {
        return testsupport::SetFolderFlag(folder, FS_APPEND_FL, set);
    };
    ASSERT_TRUE(appendOnly(true));
    lab->AtUndo([=] { appendOnly(false); });
    testsupport::MediaRun run;
    run.SmallWriteScan();
    run.args.testFileName = "E:\\scans\\Test.tmp";
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass) << Lines(run);
    EXPECT_TRUE(fs::exists(folder + "/Test.tmp"));
    EXPECT_TRUE(
        run.Has("File Path : E:\\scans\\Test.tmp - the test file of this run could not "
                "be deleted and is left on the volume : delete it"))
        << Lines(run);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Undeleted);
    EXPECT_EQ(device.testFileRefusal.hostPath, folder + "/Test.tmp");

    ASSERT_TRUE(appendOnly(false));
    testsupport::MediaRun next;
    next.SmallWriteScan();
    next.args.testFileName = "E:\\scans\\Test.tmp";
    EXPECT_EQ(CommandRunner::RandomWrite(device, next.args), kExecutionPass) << Lines(next);
    EXPECT_FALSE(fs::exists(folder + "/Test.tmp"));
    EXPECT_TRUE(RecordsEmpty());
}

// A killed run's leftover that the user made immutable (chattr +i): this run takes it as the
// program's own but can neither open nor delete it, and says whose it is.
TEST_P(UsersExt4Volume, AnImmutableLeftoverIsToldAsTheFileAnEarlierScanLeft) {
    testsupport::LeaveKilledRunFile(TestFile(), std::uint64_t{kTestFileKB} << 10);
    ASSERT_TRUE(testsupport::SetFileFlag(TestFile(), FS_IMMUTABLE_FL, true));
    lab->AtUndo([file = TestFile()] { testsupport::SetFileFlag(file, FS_IMMUTABLE_FL, false); });
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed) << Lines(run);
    EXPECT_TRUE(run.Has("File exist ! ")) << Lines(run);
    const std::string line =
        "File Path : E:\\Test.tmp - the test file an earlier scan left, which this run took "
        "over, could not be deleted and is left on the volume : delete it";
    EXPECT_EQ(run.ColourOf(line), 255) << Lines(run);
    EXPECT_FALSE(
        run.Has("File Path : E:\\Test.tmp - the test file of this run could not be "
                "deleted and is left on the volume : delete it"));
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::UndeletedLeftover);
    EXPECT_EQ(device.testFileRefusal.hostPath, TestFile());

    // Once the flag is gone, the next scan takes the file over and removes it.
    ASSERT_TRUE(testsupport::SetFileFlag(TestFile(), FS_IMMUTABLE_FL, false));
    testsupport::MediaRun next;
    EXPECT_EQ(WriteScan(next), kExecutionPass) << Lines(next);
    EXPECT_TRUE(next.Has("File exist ! "));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

// NTFS through ntfs-3g hands a deleted file's MFT record number to the next file made. A log the
// program wrote in one test, deleted by the user and replaced by a file of theirs that got its
// number, is theirs: the next test of the same process leaves it byte for byte and says so.
class NtfsVolume : public DesktopVolume {
  protected:
    // As the volume's user: deletes `path`, makes files of 1,000 bytes of 'u' until one has its
    // inode number `inode`, and gives that one its name. Its success.
    bool PutUsersFileOfItsNumberInPlaceOf(const std::string& path, ino_t inode) const {
        return AsVolumeUser([&] {
            if (::unlink(path.c_str()) != 0) return false;
            for (int i = 0; i < 32; ++i) {
                const std::string name = volume + "/mine" + std::to_string(i);
                struct stat info {};
                if (!WriteUsersFile(name, 1000) || ::stat(name.c_str(), &info) != 0) return false;
                if (info.st_ino == inode) return ::rename(name.c_str(), path.c_str()) == 0;
            }
            return false;
        });
    }
};

TEST_P(NtfsVolume, AUsersFileThatGotTheLogsNumberIsNeverWrittenAsTheLog) {
    const std::string log = volume + "/scan.log";
    auto withLog = [](testsupport::MediaRun& run) {
        run.args.saveLog = 1;
        run.args.logPath = "E:\\scan.log";
    };
    testsupport::MediaRun first;
    withLog(first);
    ASSERT_EQ(SmallWriteScan(first), kExecutionPass) << Lines(first);
    struct stat made {};
    ASSERT_EQ(::stat(log.c_str(), &made), 0);
    ASSERT_TRUE(PutUsersFileOfItsNumberInPlaceOf(log, made.st_ino))
        << "no file of the user's got the log's number";

    testsupport::MediaRun second;
    withLog(second);
    EXPECT_EQ(SmallWriteScan(second), 89) << Lines(second);
    EXPECT_TRUE(
        second.Has("SaveLog File : E:\\scan.log - not a log file of this program, left as "
                   "it is : move it elsewhere, then start the test again"))
        << Lines(second);
    EXPECT_EQ(Contents(log), std::string(1000, 'u'));
    EXPECT_FALSE(fs::exists(TestFile()));
}

// The same for a buffer dump that a later dump of the same name would empty.
TEST_P(NtfsVolume, AUsersFileThatGotADumpsNumberIsNeverWrittenAsTheDump) {
    const std::string dump = volume + "/dump.bin";
    CriticalSection lock;
    ReplyLog reply;
    constexpr int kWriteBuffer = 1;
    auto saveDump = [&] {
        return device.SaveBuf(lock, reply, 0, "", "", "", 0, 1, 16, 0, dump, kWriteBuffer);
    };
    ASSERT_EQ(saveDump(), kExecutionPass);
    struct stat made {};
    ASSERT_EQ(::stat(dump.c_str(), &made), 0);
    ASSERT_TRUE(PutUsersFileOfItsNumberInPlaceOf(dump, made.st_ino))
        << "no file of the user's got the dump's number";
    reply.clear();
    EXPECT_EQ(saveDump(), kSaveBufferDataOpenFileFailed);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.front().text, "SaveBuf File : " + dump +
                                      " - not a dump file of this program, left as it is : move "
                                      "it elsewhere, then start the test again");
    EXPECT_EQ(Contents(dump), std::string(1000, 'u'));
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsVolume,
                         testing::Values(VolumeCase{&kNtfs, true}, VolumeCase{&kNtfs, false}),
                         CaseName);

// A volume whose free space is just the test file's size: the scan is refused before anything is
// made, and the next scan, with room, passes. (Not xfs: the free space it tells comes back in
// steps some time after a file is written and closed.)
class NearlyFullVolume : public DesktopVolume {
  protected:
    off_t ImageBytes() const override { return 96 << 20; }

    // Fills the volume with a file of the volume user's until `free(statvfs)` bytes are left.
    void FillUntil(const std::function<std::uint64_t(const struct statvfs&)>& free,
                   std::uint64_t left) {
        const std::string filler = volume + "/filler";
        const std::string block(1 << 20, 'f');
        // Counted again once the file is closed: xfs counts blocks beyond the end of a file that
        // grows, and gives them back when it is closed.
        for (;;) {
            struct statvfs space {};
            ASSERT_EQ(::statvfs(volume.c_str(), &space), 0);
            if (free(space) <= left) break;
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            for (;;) {
                ASSERT_EQ(::fstatvfs(fd, &space), 0);
                const std::uint64_t now = free(space);
                if (now <= left) break;
                const std::size_t piece =
                    static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), now - left));
                ASSERT_GT(::write(fd, block.data(), piece), 0);
            }
            ASSERT_EQ(::fsync(fd), 0);
            ::close(fd);
        }
    }

    void ExpectRefusedThenPassesWithRoom() {
        testsupport::MediaRun full;
        EXPECT_EQ(WriteScan(full), 133) << Lines(full);
        EXPECT_TRUE(full.Has("Disk size is not enough !")) << Lines(full);
        EXPECT_FALSE(fs::exists(TestFile()));
        EXPECT_TRUE(RecordsEmpty());
        EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::None);

        fs::remove(volume + "/filler");
        testsupport::MediaRun roomy;
        EXPECT_EQ(WriteScan(roomy), kExecutionPass) << Lines(roomy);
        EXPECT_FALSE(fs::exists(TestFile()));
        EXPECT_TRUE(RecordsEmpty());
    }
};

TEST_P(NearlyFullVolume, FreeSpaceOfJustTheFileSizeRefusesTheScanBeforeAnythingIsMade) {
    if (GetParam().fileSystem == &kExt4) {
        // What root may not write either: the blocks ext4 keeps back for itself, counted in
        // f_bfree; f_bfree the file's size and a little more.
        FillUntil([](const struct statvfs& s) { return std::uint64_t{s.f_bfree} * s.f_frsize; },
                  (kTestFileKB << 10) + (1 << 20));
    } else {
        FillUntil([](const struct statvfs& s) { return std::uint64_t{s.f_bavail} * s.f_frsize; },
                  kTestFileKB << 10);
    }
    ExpectRefusedThenPassesWithRoom();
}

// A volume whose free space holds the test file's bytes and proof sector in whole clusters, and
// little more for what the file system keeps of the file: the file fits, and the scan runs.
TEST_P(NearlyFullVolume, AFileThatFitsIsTakenWithoutAMarginOnTop) {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(volume.c_str(), &space), 0);
    const std::uint64_t cluster = space.f_frsize;
    const std::uint64_t clusters =
        ((std::uint64_t{kTestFileKB} << 10) + 512 + cluster - 1) / cluster * cluster;
    // Sixteen clusters for the file system's own blocks: less than 1/256 of the file.
    FillUntil([](const struct statvfs& s) { return std::uint64_t{s.f_bavail} * s.f_frsize; },
              clusters + 16 * cluster);
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kExecutionPass) << Lines(run);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(RecordsEmpty());
}

// A test file that the volume has no room to grow (its blocks cannot be taken, or a file system
// without holes fills every cluster up to the new end) is cut back to the size it had, which
// still ends in its proof.
TEST_P(NearlyFullVolume, ATestFileThatCannotGrowIsCutBackToItsProvenSize) {
    auto file = testsupport::MakeTestFile(TestFile());
    ASSERT_NE(file, nullptr);
    std::uint32_t error = 0;
    // Room for the file's bytes, less one cluster: the proof at their end does not fit. ext4
    // lets the program, as root, take the blocks it keeps for root besides: counted too.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(volume.c_str(), &space), 0);
    const bool ext4 = GetParam().fileSystem == &kExt4;
    FillUntil(
        [ext4](const struct statvfs& s) {
            return std::uint64_t{ext4 ? s.f_bfree : s.f_bavail} * s.f_frsize;
        },
        (std::uint64_t{kTestFileKB} << 10) - space.f_frsize);
    EXPECT_FALSE(file->SetSize(std::uint64_t{kTestFileKB} << 10, error));
    EXPECT_EQ(error, platform::ERROR_DISK_FULL);
    const std::string kept = Contents(TestFile());
    ASSERT_EQ(kept.size(), 512u);
    EXPECT_EQ(kept.rfind("Tarvolin test file\n", 0), 0u);
    std::uint64_t size = 1;
    EXPECT_TRUE(file->GetSize(size, error));
    EXPECT_EQ(size, 0u);
    file.reset();
    EXPECT_TRUE(platform::DeleteOwnFile("E:\\Test.tmp"));
    EXPECT_TRUE(RecordsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, NearlyFullVolume,
                         testing::Values(VolumeCase{&kExfat, true}, VolumeCase{&kExt4, false},
                                         VolumeCase{&kTmpfs, false}),
                         CaseName);

}  // namespace
