// The front ends of the media tests on a simulated machine: the target they choose, how they
// open and size it, and what they leave behind.
#include "disklib/media_tests/command_runner.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using testsupport::MediaRun;

// Disk 0 holds C: and E: (C: with 1 GiB free), disk 1 no volume; D: lies on no disk.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } },
    { "number": 1, "bus": "sata", "drive": { "sectors": 65536 } }
  ],
  "volumes": [
    { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 },
    { "letter": "D", "freeBytes": 1073741824, "totalBytes": 2147483648 },
    { "letter": "E", "disk": 0 }
  ]
})";

namespace fs = std::filesystem;

// The names made in a folder (or moved into it) since the watch began: a file made and removed
// again before a test looks is still seen.
class MadeNames {
  public:
    explicit MadeNames(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ =
            fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    }
    ~MadeNames() {
        if (fd_ >= 0) ::close(fd_);
    }
    MadeNames(const MadeNames&) = delete;
    MadeNames& operator=(const MadeNames&) = delete;

    bool Watching() const { return watching_; }

    std::vector<std::string> Take() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

  private:
    int fd_;
    bool watching_ = false;
};

class CommandRunnerTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(UseMachineText(kMachine), nullptr);
        run.args.transferKB = 4;
        run.args.commandCount = 2;
    }

    std::string HostPath(const std::string& path) const { return ResolveRootPath(path); }

    // A test file name as the front ends place it: a bare name on the drive's first volume.
    static std::string NamesDriveOf(const std::string& name) {
        return name.size() >= 2 && name[1] == ':' ? name : "C:\\" + name;
    }

    // The reads of the disk's sectors through a disk handle, in order.
    std::vector<sim::MediaTransferRecord> MediaReads(int disk) const {
        std::vector<sim::MediaTransferRecord> reads;
        for (const sim::ControlRecord& record : Machine().Records(disk))
            if (record.media && !record.media->write) reads.push_back(*record.media);
        return reads;
    }

    // PrepareTestFile as the write front ends call it.
    std::uint8_t Prepare(const std::string& path, std::int64_t& size, ReplyLog& log, HANDLE& file) {
        return CommandRunner::PrepareTestFile(device, &log, &file, path, &size, 0, 3,
                                              "RandomWrite");
    }

    DiskDevice device{""};
    MediaRun run;
};

// ---------------------------------------------------------------------------------------------
// The open helpers

TEST_F(CommandRunnerTest, ADriveThatCannotBeOpenedIsTriedFourTimesThreeSecondsApart) {
    HANDLE handle = 0x1234;
    ReplyLog log;
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_EQ(CommandRunner::OpenDriveWithRetry(device, &log, &handle, "\\\\.\\PhysicalDrive7", 3,
                                                "RadnomRead"),
              kOpenDeviceFailed);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    const std::string error =
        "RadnomRead - CreateFile Error Code : Error Code : <2> -- The system cannot find the file "
        "specified.";
    const std::vector<_MESSAGE_REPLY> expected = {
        {"Device Path : \\\\.\\PhysicalDrive7", 255},
        {error, 255},
        {"Starting Retry ...", 0xFFFF},
        {"Retry [1] .. ", 0xFFFF},
        {error, 255},
        {"Retry [2] .. ", 0xFFFF},
        {error, 255},
        {"Retry [3] .. ", 0xFFFF},
        {error, 255},
        {"Total CreateFile Retry Count : 3", 255},
    };
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, expected[i].text) << i;
        EXPECT_EQ(log[i].colour, expected[i].colour) << i;
    }
    EXPECT_GE(Machine().NowNanoseconds() - before, 9'000'000'000);
    // The drive object's own texts are left alone.
    EXPECT_TRUE(device.lastErrorText.empty());
}

TEST_F(CommandRunnerTest, AnOpenThatSucceedsOnARetryCountsItsRetries) {
    auto fault = MakeFault(FaultType::OpenFails);
    fault.error = ERROR_SHARING_VIOLATION;
    fault.times = 2;
    Machine().AddFault(1, fault);
    HANDLE handle = INVALID_HANDLE_VALUE;
    ReplyLog log;
    EXPECT_EQ(CommandRunner::OpenDriveWithRetry(device, &log, &handle, "\\\\.\\PhysicalDrive1", 3,
                                                "SeqRead"),
              kExecutionPass);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(log.back().text, "Total CreateFile Retry Count : 2");
    EXPECT_EQ(log.back().colour, 0xFFFF);
    CloseHandle(handle);
}

TEST_F(CommandRunnerTest, AStopRequestEndsTheRetriesWithUserCancel) {
    Machine().AddFault(1, MakeFault(FaultType::OpenFails));
    device.CancelTest();
    HANDLE handle = INVALID_HANDLE_VALUE;
    ReplyLog log;
    EXPECT_EQ(CommandRunner::OpenDriveWithRetry(device, &log, &handle, "\\\\.\\PhysicalDrive1", 3,
                                                "SeqRead"),
              kUserCancel);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(log.back().text, "Starting Retry ...");
}

TEST_F(CommandRunnerTest, ANewTestFileIsCreatedWithTheSizeAskedAndItsLines) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = 524288;
    EXPECT_EQ(Prepare(" C:\\Test.tmp ", size, log, file), kExecutionPass);
    EXPECT_EQ(size, 536870912);
    const std::vector<_MESSAGE_REPLY> expected = {
        {"Disk C:\\ free size = 1073741824 (Bytes) : 1024 (Mb)", 255},
        {"File do not exist ! ", 0xFFFF00},
        {"Create File : C:\\Test.tmp", 0xFFFF00},
        {"File Size = 536870912 (Bytes) : 512 (Mb) : 1048576 (Sectors) : 0x100000 (Sectors)",
         0xFFFF00},
    };
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, expected[i].text) << i;
        EXPECT_EQ(log[i].colour, expected[i].colour) << i;
    }
    // The test's bytes, then the file's proof sector.
    EXPECT_EQ(fs::file_size(HostPath("C:\\Test.tmp")), 536870912u + 512u);
    CloseHandle(file);
}

TEST_F(CommandRunnerTest, AnExistingTestFileIsReusedAndResizedOnlyWhenItsSizeDiffers) {
    const struct {
        std::uintmax_t existing;
        std::int64_t askedKB;
        std::int64_t sizeBack;
        bool sizeLine;
    } cases[] = {
        {1048576, 1024, 1048576, false},  // exactly the size asked: kept as it is
        {4096, 1024, 1048576, true},      // another size: the size asked
        {8192, 0, 8192, true},            // no size asked: its own
    };
    for (const auto& c : cases) {
        testsupport::LeaveKilledRunFile(HostPath("C:\\Test.tmp"), c.existing);
        HANDLE file = INVALID_HANDLE_VALUE;
        ReplyLog log;
        std::int64_t size = c.askedKB;
        EXPECT_EQ(Prepare("C:\\Test.tmp", size, log, file), kExecutionPass);
        EXPECT_EQ(size, c.sizeBack);
        EXPECT_EQ(fs::file_size(HostPath("C:\\Test.tmp")),
                  static_cast<std::uintmax_t>(c.sizeBack) + 512u);
        EXPECT_EQ(log[1].text, "File exist ! ");
        EXPECT_EQ(log[2].text, "Open File : C:\\Test.tmp");
        EXPECT_EQ(log.size(), c.sizeLine ? 4u : 3u);
        CloseHandle(file);
        EXPECT_TRUE(DeleteOwnFile("C:\\Test.tmp"));
    }
}

TEST_F(CommandRunnerTest, ATestFileLargerThanTheFreeSpaceIsNotMade) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = 2 * 1048576;  // 2 GiB on a volume with 1 GiB free
    EXPECT_EQ(Prepare("C:\\Test.tmp", size, log, file), 133);
    EXPECT_EQ(log.back().text, "Disk size is not enough !");
    EXPECT_EQ(log.back().colour, 255);
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);

    // An existing file counts its own size towards the room it may take, and is left closed.
    testsupport::LeaveKilledRunFile(HostPath("C:\\Test.tmp"), 4096);
    log.clear();
    size = 2 * 1048576;
    EXPECT_EQ(Prepare("C:\\Test.tmp", size, log, file), 133);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
}

// The room a new test file needs on a volume of 4 KiB clusters (what the simulated volume counts):
// its bytes and its proof sector in whole clusters. What the file system keeps of it besides, the
// reservation of its blocks tells (on the host's volume here), with no margin on top that would
// refuse a file that fits.
TEST_F(CommandRunnerTest, ATestFileIsMadeOnlyWhereItsProofAndItsClustersFitToo) {
    // 1 MiB asked: 1 MiB and 512 bytes in clusters is 1,052,672.
    const struct {
        std::uint64_t freeBytes;
        std::uint8_t result;
    } cases[] = {
        {1048576, 133},            // just the file's bytes
        {1048576 + 512, 133},      // and its proof, but not in whole clusters
        {1052672 - 1, 133},        // one byte short of its clusters
        {1052672, kExecutionPass}  // exactly its clusters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeBytes);
        ASSERT_NE(UseMachineText(R"({
          "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
          "volumes": [ { "letter": "C", "disk": 0, "freeBytes": )" +
                                 std::to_string(c.freeBytes) + R"(, "totalBytes": 2147483648 } ]
        })"),
                  nullptr);
        HANDLE file = INVALID_HANDLE_VALUE;
        ReplyLog log;
        std::int64_t size = 1024;
        EXPECT_EQ(Prepare("C:\\Test.tmp", size, log, file), c.result);
        EXPECT_EQ(fs::exists(HostPath("C:\\Test.tmp")), c.result == kExecutionPass);
        if (c.result != kExecutionPass) {
            EXPECT_EQ(log.back().text, "Disk size is not enough !");
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteOwnFile("C:\\Test.tmp");
    }
}

// Asked without a size, a new file, or a killed run's empty one, takes the free space less its
// room: 1,073,152 bytes free hold 1 MiB (1,052,672 in 4 KiB clusters with its proof, 4,096 and
// 16,384 more), and 512 bytes more would need another cluster.
TEST_F(CommandRunnerTest, ATestFileWithoutASizeTakesTheFreeSpaceLessItsProofAndClusters) {
    for (const char* name : {"C:\\Test.tmp", "C:\\Empty.tmp"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(UseMachineText(R"({
          "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
          "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073152, "totalBytes": 2147483648 } ]
        })"),
                  nullptr);
        if (std::string(name) == "C:\\Empty.tmp")
            testsupport::LeaveKilledRunFile(HostPath(name), 0);
        HANDLE file = INVALID_HANDLE_VALUE;
        ReplyLog log;
        std::int64_t size = 0;
        EXPECT_EQ(Prepare(name, size, log, file), kExecutionPass);
        EXPECT_EQ(size, 1048576);
        EXPECT_EQ(fs::file_size(HostPath(name)), 1048576u + 512u);  // and its proof sector
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteOwnFile(name);
    }
}

TEST_F(CommandRunnerTest, ATestFileWithoutASizeIsRefusedWhereNoSectorOfItWouldFit) {
    ASSERT_NE(UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
      "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 24575, "totalBytes": 2147483648 } ]
    })"),
              nullptr);
    HANDLE file = INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = 0;
    EXPECT_EQ(Prepare("C:\\Test.tmp", size, log, file), 133);
    EXPECT_EQ(log.back().text, "Disk size is not enough !");
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
}

TEST_F(CommandRunnerTest, ATestFilePathMustNameADrive) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = 1024;
    for (const char* path : {"Test.tmp", "\\Scan:Test.tmp", ""}) {
        EXPECT_EQ(CommandRunner::PrepareTestFile(device, &log, &file, path, &size, 0, 3, "X"),
                  kExecutionFail)
            << path;
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(CommandRunnerTest, SetFileOffsetGivesBackTheDistanceAskedOrMinusOne) {
    const HANDLE file = CreateFile("C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    EXPECT_EQ(CommandRunner::SetFileOffset(device, file, FILE_BEGIN, 536870912), 536870912);
    EXPECT_EQ(CommandRunner::SetFileOffset(device, file, FILE_CURRENT, 10), 10);
    EXPECT_EQ(CommandRunner::SetFileOffset(device, file, FILE_BEGIN, -1), -1);
    CloseHandle(file);
}

// ---------------------------------------------------------------------------------------------
// The flow of a front end

TEST_F(CommandRunnerTest, ABareNameRunsOnATestFileOnTheDrivesFirstVolumeDeletedAfterwards) {
    run.args.testFileName = " Test.tmp ";
    run.args.testFileKB = 1024;
    Machine().ClearRecords(0);
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("Create File : C:\\Test.tmp"));
    EXPECT_FALSE(run.Has("Get Disk Total Sectors Fail ! Use Windows Disk Size for Access."));
    EXPECT_TRUE(run.Has("Total Read Commands : 2"));
    // The reads went to the file, not to the disk.
    EXPECT_TRUE(MediaReads(0).empty());
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
    EXPECT_TRUE(device.driveLetters == (std::vector<std::string>{"C:\\", "E:\\"}));
}

TEST_F(CommandRunnerTest, ATestFileLeftByAKilledRunIsReusedAndDeletedAfterwards) {
    testsupport::LeaveKilledRunFile(HostPath("D:\\Test.tmp"), 1048576);
    // A path with a drive letter is taken as it is, here on a volume of no disk of the test.
    run.args.testFileName = "D:\\Test.tmp";
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("Open File : D:\\Test.tmp"));
    EXPECT_FALSE(fs::exists(HostPath("D:\\Test.tmp")));
}

// What becomes of a killed run's test file on a volume that keeps no mark (the mark taken off
// here): the program's record alone tells it, and only while the file is as the run left it. The
// temporary folder's file system keeps inode numbers and birth times, so a file put in the
// leftover's place is known for another.
struct LeftoverCase {
    const char* what;
    std::function<void(const std::string& file)> change;
    TestFileRefusal::Kind refusal;  // None: taken
    const char* line;
};

TEST_F(CommandRunnerTest, AKilledRunsUnmarkedTestFileIsTakenOnlyWhileItIsAsTheRunLeftIt) {
    const LeftoverCase cases[] = {
        {"as it was left", [](const std::string&) {}, TestFileRefusal::Kind::None, ""},
        {"grown past what the run gave it",
         [](const std::string& file) { std::ofstream(file, std::ios::app) << "my notes"; },
         TestFileRefusal::Kind::LeftByStoppedScan,
         "File Path : C:\\Test.tmp - left by an earlier scan that was stopped, but changed since, "
         "left as it is : delete it or move it elsewhere, then start the test again"},
        {"another file of the same size in its place",
         [](const std::string& file) {
             fs::remove(file);
             std::ofstream(file) << std::string(4096, 'x');
         },
         TestFileRefusal::Kind::NotOurs,
         "File Path : C:\\Test.tmp - not a test file of this program, left as it is : move it "
         "elsewhere, then start the test again"},
    };
    const std::string file = HostPath("C:\\Test.tmp");
    for (const LeftoverCase& c : cases) {
        testsupport::LeaveKilledRunFile(file, 4096);
        ASSERT_EQ(::removexattr(file.c_str(), "user.tarvolin.own-file"), 0) << c.what;
        c.change(file);
        const std::uintmax_t size = fs::file_size(file);
        MediaRun write;
        write.args.testFileName = "Test.tmp";
        write.args.testFileKB = 1024;
        write.args.transferKB = 4;
        write.args.commandCount = 2;
        if (c.refusal == TestFileRefusal::Kind::None) {
            EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kExecutionPass) << c.what;
            EXPECT_TRUE(write.Has("Open File : C:\\Test.tmp")) << c.what;
            EXPECT_FALSE(fs::exists(file)) << c.what;
            EXPECT_TRUE(fs::is_empty(RecordFolder())) << c.what;
            continue;
        }
        EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kOpenDeviceFailed) << c.what;
        EXPECT_EQ(device.testFileRefusal.kind, c.refusal) << c.what;
        EXPECT_EQ(device.testFileRefusal.path, "C:\\Test.tmp") << c.what;
        EXPECT_EQ(write.ColourOf(c.line), 255) << c.what;
        EXPECT_EQ(fs::file_size(file), size) << c.what;
        fs::remove(file);
    }
}

TEST_F(CommandRunnerTest, AMarkCountsOnlyWhereNoOneButTheProgramsUserCouldHaveSetIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the program's user is root only when the test is";
    const struct {
        fs::perms mode;
        bool taken;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read,
         true},
        // Anyone may write it, and so set the mark.
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
         false},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, false},
    };
    const std::string file = HostPath("C:\\Test.tmp");
    for (const auto& c : cases) {
        std::ofstream(file) << std::string(4096, 'x');
        fs::permissions(file, c.mode);
        ASSERT_EQ(::setxattr(file.c_str(), "user.tarvolin.own-file", "Tarvolin", 8, 0), 0);
        MediaRun write;
        write.args.testFileName = "Test.tmp";
        write.args.testFileKB = 1024;
        write.args.transferKB = 4;
        write.args.commandCount = 2;
        const std::uint8_t result = CommandRunner::RandomWrite(device, write.args);
        if (c.taken) {
            EXPECT_EQ(result, kExecutionPass) << static_cast<int>(c.mode);
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(result, kOpenDeviceFailed) << static_cast<int>(c.mode);
            EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotOurs);
            EXPECT_EQ(fs::file_size(file), 4096u);
            fs::remove(file);
        }
    }
}

TEST_F(CommandRunnerTest, ATestFileIsMadeForTheProgramsUserAlone) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ReplyLog log;
    std::int64_t size = 1024;
    ASSERT_EQ(Prepare("C:\\Test.tmp", size, log, file), kExecutionPass);
    CloseHandle(file);
    struct stat info {};
    ASSERT_EQ(::stat(HostPath("C:\\Test.tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(DeleteOwnFile("C:\\Test.tmp"));
}

// What may lie at the test file's name before a write test, none of it made by the program.
struct ForeignEntryCase {
    const char* what;
    const char* testFile;
    std::function<void(const std::string& volume, const std::string& outside)> make;
};

TEST_F(CommandRunnerTest, ATestFileNameHoldingAnythingTheProgramDidNotMakeIsLeftAsItIs) {
    const std::string outside = Temp().Path() + "/outside";
    const ForeignEntryCase cases[] = {
        {"the user's own file", "Test.tmp",
         [](const std::string& volume, const std::string&) {
             std::ofstream(volume + "/Test.tmp") << "my notes";
         }},
        {"a link to a file outside the volume", "Test.tmp",
         [](const std::string& volume, const std::string& out) {
             std::ofstream(out + "/target") << "0123456789";
             fs::create_symlink(out + "/target", volume + "/Test.tmp");
         }},
        {"a link to a missing file", "Test.tmp",
         [](const std::string& volume, const std::string& out) {
             fs::create_symlink(out + "/missing", volume + "/Test.tmp");
         }},
        {"a second name of a file outside", "Test.tmp",
         [](const std::string& volume, const std::string& out) {
             std::ofstream(out + "/target") << "0123456789";
             fs::create_hard_link(out + "/target", volume + "/Test.tmp");
         }},
        {"a FIFO", "Test.tmp",
         [](const std::string& volume, const std::string&) {
             ASSERT_EQ(::mkfifo((volume + "/Test.tmp").c_str(), 0644), 0);
         }},
        {"a folder", "Test.tmp",
         [](const std::string& volume, const std::string&) {
             fs::create_directory(volume + "/Test.tmp");
         }},
        {"a link at the folder part", "C:\\Scan\\Test.tmp",
         [](const std::string& volume, const std::string& out) {
             fs::create_symlink(out, volume + "/Scan");
         }},
    };
    const std::string volume = HostPath("C:\\");
    for (const ForeignEntryCase& c : cases) {
        fs::remove_all(outside);
        fs::create_directories(outside);
        // Anyone who may write the volume's root may have made it.
        fs::permissions(volume, fs::perms::all);
        c.make(volume, outside);
        const auto before = fs::symlink_status(volume + "/Test.tmp").type();
        MediaRun write;
        write.args.testFileName = c.testFile;
        write.args.testFileKB = 1024;
        write.args.transferKB = 4;
        write.args.commandCount = 2;
        Machine().ClearRecords(0);
        EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kOpenDeviceFailed) << c.what;
        const std::string path = NamesDriveOf(c.testFile);
        EXPECT_EQ(write.ColourOf("File Path : " + path +
                                 " - not a test file of this program, left as it is : move it "
                                 "elsewhere, then start the test again"),
                  255)
            << c.what;
        EXPECT_FALSE(write.Has("Total Write Commands : 2")) << c.what;
        // Nothing was made, changed or removed, here or where a link points.
        if (c.testFile == std::string("Test.tmp")) {
            EXPECT_EQ(fs::symlink_status(volume + "/Test.tmp").type(), before) << c.what;
        }
        if (fs::is_regular_file(fs::symlink_status(volume + "/Test.tmp"))) {
            EXPECT_LE(fs::file_size(volume + "/Test.tmp"), 10u) << c.what;  // "my notes" kept
        }
        if (fs::exists(outside + "/target")) {
            EXPECT_EQ(fs::file_size(outside + "/target"), 10u) << c.what;
        }
        EXPECT_FALSE(fs::exists(outside + "/missing")) << c.what;
        EXPECT_FALSE(fs::exists(outside + "/Test.tmp")) << c.what;
        fs::remove_all(volume + "/Test.tmp");
        fs::remove(volume + "/Scan");
    }
}

// "E:" is a mount point the user never sees named: a refusal carries where its file is on this
// machine, for the window to name it, while the reply log's line keeps the test's own name.
struct RefusedHereCase {
    const char* what;
    const char* testFile;
    std::function<void(const std::string& file)> make;
    TestFileRefusal::Kind kind;
    const char* hostPath;  // below the test folder
    const char* line;
};

TEST_F(CommandRunnerTest, ARefusedTestFileCarriesItsPathOnThisMachine) {
    ASSERT_NE(UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
      "volumes": [ { "letter": "E", "disk": 0, "folder": "media/user/STICK",
                     "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
    })"),
              nullptr);
    const auto usersFile = [](const std::string& file) { std::ofstream(file) << "my notes"; };
    const RefusedHereCase cases[] = {
        {"the user's own file", "E:\\Test.tmp", usersFile, TestFileRefusal::Kind::NotOurs,
         "/media/user/STICK/Test.tmp",
         "File Path : E:\\Test.tmp - not a test file of this program, left as it is : move it "
         "elsewhere, then start the test again"},
        {"the user's own file in a folder", "E:\\Scan\\Test.tmp",
         [&](const std::string& file) {
             fs::create_directories(fs::path(file).parent_path());
             usersFile(file);
         },
         TestFileRefusal::Kind::NotOurs, "/media/user/STICK/Scan/Test.tmp",
         "File Path : E:\\Scan\\Test.tmp - not a test file of this program, left as it is : "
         "move it elsewhere, then start the test again"},
        {"a killed run's file changed since", "E:\\Test.tmp",
         [](const std::string& file) {
             testsupport::LeaveKilledRunFile(file, 4096);
             ASSERT_EQ(::removexattr(file.c_str(), "user.tarvolin.own-file"), 0);
             std::ofstream(file, std::ios::app) << "my notes";
         },
         TestFileRefusal::Kind::LeftByStoppedScan, "/media/user/STICK/Test.tmp",
         "File Path : E:\\Test.tmp - left by an earlier scan that was stopped, but changed since, "
         "left as it is : delete it or move it elsewhere, then start the test again"},
    };
    for (const RefusedHereCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string hostPath = Temp().Path() + c.hostPath;
        c.make(hostPath);
        const std::uintmax_t bytes = fs::file_size(hostPath);
        device.testFileRefusal = {};
        HANDLE file = INVALID_HANDLE_VALUE;
        ReplyLog log;
        std::int64_t size = 1024;
        EXPECT_EQ(Prepare(c.testFile, size, log, file), kOpenDeviceFailed);
        EXPECT_EQ(device.testFileRefusal.kind, c.kind);
        EXPECT_EQ(device.testFileRefusal.path, c.testFile);
        EXPECT_EQ(device.testFileRefusal.hostPath, hostPath);
        EXPECT_EQ(device.testFileRefusal.line, c.line);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().text, c.line);
        EXPECT_EQ(fs::file_size(hostPath), bytes) << "the file was changed";
        fs::remove(hostPath);
    }
}

TEST_F(CommandRunnerTest, WithoutAVolumeAReadRunsOnTheRawDriveAndAWriteDoesNothing) {
    run.args.devicePath = "\\\\.\\PhysicalDrive1";
    run.args.testFileName = "Test.tmp";
    run.args.testFileKB = 1024;
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    EXPECT_EQ(MediaReads(1).size(), 2u);
    EXPECT_FALSE(run.Has("Create File : C:\\Test.tmp"));

    MediaRun write;
    write.args = run.args;
    write.args.log = &write.log;
    Machine().ClearRecords(1);
    EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kExecutionFail);
    EXPECT_TRUE(write.log.empty());
    EXPECT_TRUE(MediaReads(1).empty());
}

TEST_F(CommandRunnerTest, TheRawDriveIsSizedByItsIdentificationOrElseByItsGeometry) {
    run.args.devicePath = "\\\\.\\PhysicalDrive1";
    run.args.commandCount = 400;
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    // The identification's own lines, a blank line, the open's (none), a blank line, the test.
    const int summary = run.IndexOf("Total Read Commands : 400");
    ASSERT_GE(summary, 2);
    EXPECT_EQ(run.log[static_cast<std::size_t>(summary) - 1].text, "  ");
    EXPECT_EQ(run.log[static_cast<std::size_t>(summary) - 2].text, "  ");
    EXPECT_TRUE(run.Has("  48-bit Command Max Lba : 0x0000000000010000"));
    std::uint64_t highest = 0;
    for (const auto& read : MediaReads(1)) highest = std::max(highest, read.offset + read.length);
    EXPECT_GT(highest, 32901120u);

    // A failing IDENTIFY: 4 cylinders of 255 x 63 sectors, 32,901,120 bytes.
    auto fault = MakeFault(FaultType::AtaError);
    fault.command = 0xEC;
    Machine().AddFault(1, fault);
    Machine().ClearRecords(1);
    MediaRun geometry;
    geometry.args = run.args;
    geometry.args.log = &geometry.log;
    EXPECT_EQ(CommandRunner::RadnomRead(device, geometry.args), kExecutionPass);
    EXPECT_EQ(geometry.ColourOf("Get Disk Total Sectors Fail ! Use Windows Disk Size for Access."),
              0xFFFF);
    highest = 0;
    for (const auto& read : MediaReads(1)) highest = std::max(highest, read.offset + read.length);
    EXPECT_LE(highest, 32901120u);
}

TEST_F(CommandRunnerTest, ARawWriteTestIsRefusedOnADiskWithAMountedVolume) {
    MediaRun write;
    write.args.devicePath = "\\\\.\\PhysicalDrive0";
    EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kExecutionFail);
    EXPECT_EQ(write.ColourOf("Device Path : \\\\.\\PhysicalDrive0 - the drive is in use by the "
                             "system: no raw write test"),
              255);
    for (const auto& record : Machine().Records(0)) EXPECT_FALSE(record.media.has_value());
}

TEST_F(CommandRunnerTest, AWriteTestRefusedByItsParametersStillDeletesItsTestFile) {
    MediaRun write;
    write.args.testFileName = "Test.tmp";
    write.args.testFileKB = 524288;
    // No transfer length: the test refuses to start after its front end made the file.
    EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kExecutionFail);
    EXPECT_TRUE(write.Has("Create File : C:\\Test.tmp"));
    EXPECT_EQ(write.ColourOf("Parameter Error - Transfer Length Is 0"), 255);
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
}

TEST_F(CommandRunnerTest, ADriveThatCannotBeOpenedEndsTheFrontEndWithOpenDeviceFailed) {
    Machine().AddFault(1, MakeFault(FaultType::OpenFails));
    run.args.devicePath = "\\\\.\\PhysicalDrive1";
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kOpenDeviceFailed);
    EXPECT_TRUE(run.Has("Total CreateFile Retry Count : 3"));
    EXPECT_TRUE(MediaReads(1).empty());
}

TEST_F(CommandRunnerTest, ATestWithoutAFileSizeRunsOnTheFreeSpaceLessItsRoomAndDeletesItsFile) {
    ASSERT_NE(UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
      "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073152, "totalBytes": 2147483648 } ]
    })"),
              nullptr);
    run.args.testFileName = "Test.tmp";
    run.args.testFileKB = 0;
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("File Size = 1048576 (Bytes) : 1 (Mb) : 2048 (Sectors) : 0x800 (Sectors)"));
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
}

// A write of the test file that fails for lack of space on its volume (a program took the free
// space where the file system could not take the file's blocks for it) is the volume's lack, not
// the drive's failure: no retry, no failed command, 133 and a line naming the file, for the window.
TEST_F(CommandRunnerTest, AWriteTheVolumeHasNoRoomForEndsTheRunAsTheVolumesLackNotTheDrives) {
    using FrontEnd = std::uint8_t (*)(DiskDevice&, const MediaTestArgs&);
    const struct {
        const char* what;
        FrontEnd frontEnd;
        std::uint8_t continueOnError;
    } cases[] = {
        {"random write", &CommandRunner::RandomWrite, 0},
        {"random write going on after failures", &CommandRunner::RandomWrite, 1},
        {"sequential write", &CommandRunner::SeqWrite, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::FileFault full;
        full.fileName = "Test.tmp";
        full.error = ERROR_DISK_FULL;
        Machine().AddFileFault(full);
        MediaRun write;
        write.args.testFileName = "Test.tmp";
        write.args.testFileKB = 1024;
        write.args.transferKB = 64;
        write.args.commandCount = 8;
        write.args.continueOnError = c.continueOnError;
        EXPECT_EQ(c.frontEnd(device, write.args), 133);
        Machine().ClearFileFaults();
        EXPECT_EQ(write.ColourOf("Disk size is not enough !"), 255);
        EXPECT_TRUE(write.Has("  Total Write Failed : 0"));
        EXPECT_FALSE(write.Has("Delay 10 Sec."));
        const std::string line =
            "File Path : C:\\Test.tmp - the volume ran out of free space during the test, taken "
            "by another program : no fault of the drive : free space on it, then start the test "
            "again";
        EXPECT_EQ(write.ColourOf(line), 255);
        EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::VolumeFull);
        EXPECT_EQ(device.testFileRefusal.line, line);
        EXPECT_EQ(device.testFileRefusal.hostPath, HostPath("C:\\Test.tmp"));
        EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
    }
}

// A record folder that is not the program's user's alone takes no record: the test file is then
// never made, not even for a moment, and the red line names the folder and why, without a retry.
TEST_F(CommandRunnerTest, ATestFileWhoseRecordCannotBeWrittenIsNotMade) {
    fs::create_directories(RecordFolder());
    fs::permissions(RecordFolder(), fs::perms::all);
    MadeNames made(HostPath("C:\\"));
    ASSERT_TRUE(made.Watching());
    MediaRun write;
    write.SmallWriteScan();
    EXPECT_EQ(CommandRunner::RandomWrite(device, write.args), kOpenDeviceFailed);
    const std::vector<std::string> madeWithoutRecord = made.Take();
    EXPECT_EQ(std::count(madeWithoutRecord.begin(), madeWithoutRecord.end(), "Test.tmp"), 0);
    const std::string line =
        "File Path : C:\\Test.tmp - not made : the record this program "
        "keeps of its test files cannot be written in " +
        RecordFolder() +
        " (Access is denied.) : free space there or give the folder back "
        "to the program, then start the test again";
    EXPECT_EQ(write.ColourOf(line), 255);
    EXPECT_FALSE(write.Has("Starting Retry ..."));
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotRecorded);
    EXPECT_EQ(device.testFileRefusal.folder, RecordFolder());
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));

    // The folder the program's user's alone again: the scan runs.
    fs::permissions(RecordFolder(), fs::perms::owner_all);
    MediaRun next;
    next.SmallWriteScan();
    EXPECT_EQ(CommandRunner::RandomWrite(device, next.args), kExecutionPass);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::None);
    EXPECT_FALSE(fs::exists(HostPath("C:\\Test.tmp")));
    // The watch sees a test file made and removed again.
    const std::vector<std::string> madeWithRecord = made.Take();
    EXPECT_EQ(std::count(madeWithRecord.begin(), madeWithRecord.end(), "Test.tmp"), 1);
}

}  // namespace
