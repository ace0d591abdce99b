// The removal of a name of the program's own file: only the proved file loses its name, a file a
// user puts at the name meanwhile goes back to it, no user can reach into the folder the file is
// moved to, a folder that keeps its names keeps the file, and what a run killed in the middle
// left goes back to its name. On a simulated machine whose volume is a folder anyone may write.
#include "platform/own_file_unlink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/platform.h"
#include "tests/support/folder_flags.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/swapping_user.h"
#include "tests/support/test_rounds.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
  "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";

// Not root: a user of the machine who may write the volume's root.
constexpr int kUser = 4242;
const std::string kUsersBytes(4096, 'u');

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs `work` as the user in a child process, from the open folder `dir` (the folders above it
// are root's alone); its success.
bool AsUser(int dir, const std::function<bool(int dir)>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
        ::_exit(work(dir) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The user's file "mine", 4096 'u', made in the open folder `at`.
bool MakeUsersFile(int at) {
    const int mine = ::openat(at, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = mine >= 0 && ::write(mine, kUsersBytes.data(), kUsersBytes.size()) ==
                                          static_cast<ssize_t>(kUsersBytes.size());
    if (mine >= 0) ::close(mine);
    return written;
}

class OwnFileUnlinkTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        ASSERT_NE(UseMachineText(kMachine), nullptr);
        volume = ResolveRootPath("C:\\");
        // Anyone may write the volume's root: what lies there may be anyone's.
        fs::permissions(volume, fs::perms::all);
        dir = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override {
        if (dir >= 0) ::close(dir);
        SimMachineFixture::TearDown();
    }

    std::string TestFile() const { return volume + "/Test.tmp"; }
    std::string Mine() const { return volume + "/mine"; }

    // The program's file at the test file's name, open; the user's file of 4096 'u' beside it.
    int MakeFiles() {
        fs::remove(TestFile());
        fs::remove(Mine());
        const int fd = ::open(TestFile().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(AsUser(dir, MakeUsersFile));
        return fd;
    }

    // The private folders in the volume's root.
    std::vector<std::string> PrivateFolders() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(volume))
            if (entry.path().filename().string().starts_with(".tarvolin-delete-"))
                found.push_back(entry.path().string());
        return found;
    }

    OwnFileUnlink Unlink(int fd) const {
        HostFolder folder;
        EXPECT_EQ(folder.Open(TestFile()), 0);
        return UnlinkOwnFile(folder, fd);
    }

    std::string volume;
    int dir = -1;
};

TEST_F(OwnFileUnlinkTest, TheProvedFileLosesItsNameAndNoFolderStaysBehind) {
    const int fd = MakeFiles();
    const OwnFileUnlink result = Unlink(fd);
    EXPECT_EQ(result.removal, NameRemoval::Removed);
    EXPECT_FALSE(StillLinked(fd));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_EQ(Contents(Mine()), kUsersBytes);
    EXPECT_TRUE(PrivateFolders().empty());
    ::close(fd);
}

// After the move, the file lies in a folder no user can enter or change: no swap can reach it
// there, so what the program looks at there is what it removes.
TEST_F(OwnFileUnlinkTest, NoUserCanReachIntoThePrivateFolder) {
    const int fd = MakeFiles();
    HostFolder folder;
    ASSERT_EQ(folder.Open(TestFile()), 0);
    PrivateFolder hidden(folder);
    ASSERT_GE(hidden.Descriptor(), 0) << "no private folder: " << hidden.Failure();
    ASSERT_EQ(::renameat(dir, "Test.tmp", hidden.Descriptor(), "Test.tmp"), 0);
    const std::string inside = hidden.Name() + "/Test.tmp";
    EXPECT_TRUE(AsUser(dir, [&](int at) {
        const bool swapRefused =
            ::renameat2(at, "mine", at, inside.c_str(), RENAME_EXCHANGE) != 0 && errno == EACCES;
        const bool renameRefused =
            ::renameat(at, "mine", at, inside.c_str()) != 0 && errno == EACCES;
        const bool unlinkRefused = ::unlinkat(at, inside.c_str(), 0) != 0 && errno == EACCES;
        const bool makeRefused =
            ::openat(at, (hidden.Name() + "/x").c_str(), O_WRONLY | O_CREAT, 0644) < 0 &&
            errno == EACCES;
        const bool listRefused =
            ::openat(at, hidden.Name().c_str(), O_RDONLY | O_DIRECTORY) < 0 && errno == EACCES;
        return swapRefused && renameRefused && unlinkRefused && makeRefused && listRefused;
    }));
    struct stat there {};
    ASSERT_EQ(::fstatat(hidden.Descriptor(), "Test.tmp", &there, 0), 0);
    struct stat held {};
    ASSERT_EQ(::fstat(fd, &held), 0);
    EXPECT_EQ(there.st_ino, held.st_ino);
    EXPECT_EQ(Contents(Mine()), kUsersBytes);
    ASSERT_EQ(::unlinkat(hidden.Descriptor(), "Test.tmp", 0), 0);
    ::close(fd);
}

// A user who swaps the two names all the while, as fast as the system lets them: whatever moment
// the removal meets, the user's file keeps its name and bytes, and the program's file either
// lost its name or keeps the user's old one.
TEST_F(OwnFileUnlinkTest, AUserSwappingAllTheWhileNeverLosesTheirFile) {
    int removed = 0, leftAtTheirs = 0;
    testsupport::SwappingUser user(volume, "Test.tmp", "mine", kUser);
    const int rounds = testsupport::Rounds(300, 30);
    for (int round = 0; round < rounds; ++round) {
        const int fd = MakeFiles();
        const ino_t users = InodeOf(Mine());
        ASSERT_TRUE(user.Ready() || user.Pause());
        user.Resume();
        const OwnFileUnlink result = Unlink(fd);
        ASSERT_TRUE(user.Pause()) << "round " << round;
        const std::string at = InodeOf(TestFile()) == users ? TestFile() : Mine();
        ASSERT_EQ(InodeOf(at), users) << "round " << round << ": the user's file lost its name";
        EXPECT_EQ(Contents(at), kUsersBytes) << "round " << round;
        EXPECT_TRUE(PrivateFolders().empty()) << "round " << round;
        if (result.removal == NameRemoval::Removed) {
            ++removed;
            EXPECT_FALSE(StillLinked(fd)) << "round " << round;
        } else {
            ++leftAtTheirs;
            EXPECT_EQ(result.removal, NameRemoval::NotAtName) << "round " << round;
            EXPECT_TRUE(StillLinked(fd)) << "round " << round;
        }
        ::close(fd);
        fs::remove(TestFile());
        fs::remove(Mine());
    }
    EXPECT_GT(user.Swaps(), 0) << "the user never swapped";
    RecordProperty("removed", removed);
    RecordProperty("leftAtTheirs", leftAtTheirs);
}

// A folder whose names cannot be removed, root included: the file keeps its name, and nothing is
// made in the folder.
TEST_F(OwnFileUnlinkTest, AFolderThatKeepsItsNamesKeepsTheFile) {
    const std::string folder = volume + "/scans";
    for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        fs::create_directory(folder);
        const int fd =
            ::open((folder + "/Test.tmp").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (!testsupport::SetFolderFlag(folder, flag, true)) {
            ::close(fd);
            GTEST_SKIP() << "this file system has no append-only or immutable folders";
        }
        HostFolder opened;
        ASSERT_EQ(opened.Open(folder + "/Test.tmp"), 0);
        const OwnFileUnlink result = UnlinkOwnFile(opened, fd);
        EXPECT_EQ(result.removal, NameRemoval::Kept) << flag;
        EXPECT_EQ(result.error, EPERM) << flag;
        ASSERT_TRUE(testsupport::SetFolderFlag(folder, flag, false));
        EXPECT_TRUE(fs::exists(folder + "/Test.tmp")) << flag;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << flag;
        ::close(fd);
        fs::remove_all(folder);
    }
}

// What a run killed between its move and its removal leaves: a private folder holding what was
// at the name. The next look at the folder puts it back to its name where that is free, and
// never removes it; a folder anyone could have filled is left alone.
TEST_F(OwnFileUnlinkTest, WhatAKilledRunMovedGoesBackToItsNameWhenItIsFree) {
    const std::string hidden = volume + "/.tarvolin-delete-00112233445566ff";
    const struct {
        const char* what;
        bool nameTaken;
        bool usersFolder;
    } cases[] = {
        {"the name is free", false, false},
        {"the name is taken", true, false},
        {"a look-alike folder of the user's", false, true},
    };
    for (const auto& c : cases) {
        fs::create_directory(hidden);
        fs::permissions(hidden, fs::perms::owner_all);
        std::ofstream(hidden + "/Test.tmp") << kUsersBytes;
        if (c.usersFolder) {
            ASSERT_EQ(::chown(hidden.c_str(), kUser, kUser), 0);
        }
        if (c.nameTaken) std::ofstream(TestFile()) << "new";
        EXPECT_NE(ExamineFile("C:\\Test.tmp"), FileAtPath::OwnFile) << c.what;
        const bool back = !c.nameTaken && !c.usersFolder;
        EXPECT_EQ(Contents(TestFile()), back ? kUsersBytes : c.nameTaken ? "new" : "") << c.what;
        EXPECT_EQ(fs::exists(hidden), !back) << c.what;
        if (!back) {
            EXPECT_EQ(Contents(hidden + "/Test.tmp"), kUsersBytes) << c.what;
        }
        fs::remove_all(hidden);
        fs::remove(TestFile());
    }
}

// The same for the program's own test file: the next scan finds it back at its name, proved by
// its record, takes it over and removes it.
TEST_F(OwnFileUnlinkTest, AKilledRunsTestFileInAPrivateFolderIsTakenBackByTheNextScan) {
    testsupport::LeaveKilledRunFile(TestFile(), 1 << 20);
    const std::string hidden = volume + "/.tarvolin-delete-8899aabbccddeeff";
    fs::create_directory(hidden);
    fs::permissions(hidden, fs::perms::owner_all);
    fs::rename(TestFile(), hidden + "/Test.tmp");

    DiskDevice device{""};
    testsupport::MediaRun run;
    run.SmallWriteScan();
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("File exist ! "));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_TRUE(!fs::exists(RecordFolder()) || fs::is_empty(RecordFolder()));
}

// The user swaps names before the run's end removes its test file: their file is at the name, the
// run's file at theirs. Nothing of either is removed, and the run can say where its file is.
TEST_F(OwnFileUnlinkTest, ATestFileSwappedAwayBeforeItsEndIsLeftAndToldWhereItIs) {
    const HANDLE file =
        CreateFile("C:\\Test.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_OWN_FILE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(AsUser(dir, [](int at) {
        return MakeUsersFile(at) && ::renameat2(at, "Test.tmp", at, "mine", RENAME_EXCHANGE) == 0;
    }));
    const TestFileEnding ending = DeleteTestFile("C:\\Test.tmp", file);
    EXPECT_EQ(ending.end, TestFileEnd::MovedAway);
    EXPECT_EQ(ending.testFileAt, Mine());
    EXPECT_TRUE(ending.otherFileAt.empty());
    EXPECT_EQ(Contents(TestFile()), kUsersBytes);
    EXPECT_TRUE(fs::exists(Mine()));
    EXPECT_TRUE(PrivateFolders().empty());
    CloseHandle(file);
}

}  // namespace
