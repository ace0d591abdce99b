// The removal of a name of the program's own file: only the proved file loses its name, a file a
// user puts at the name meanwhile goes back to it (or beside it, where the name was taken), no
// user can reach into the folder the file is moved to, a folder that keeps its names keeps the
// file, a folder taken away as it appears is told, and what a run killed in the middle left goes
// back only from a folder its record proves the program's. On a simulated machine whose volume is
// a folder anyone may write.
#include "platform/own_file_unlink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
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
// Another user of the machine.
constexpr int kOtherUser = 4343;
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

bool SwapWithMine(int at) {
    return ::renameat2(at, "Test.tmp", at, "mine", RENAME_EXCHANGE) == 0;
}

// The private folders in the open folder `at` whose names start with the program's prefix, as
// the user sees them.
bool NoFolderOfThePrograms(const std::string& volume) {
    for (const auto& entry : fs::directory_iterator(volume)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0)
            return false;
    }
    return true;
}

// Sets the hook for one test and takes it away again.
class StepHook {
  public:
    explicit StepHook(std::function<void(RemovalStep)> hook) {
        SetRemovalStepHook(std::move(hook));
    }
    ~StepHook() { SetRemovalStepHook(nullptr); }
    StepHook(const StepHook&) = delete;
    StepHook& operator=(const StepHook&) = delete;
};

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

    // The run's test file, open as a run holds it; the user's file of 4096 'u' beside it.
    HANDLE MakeRunsFiles() {
        const HANDLE file = CreateFile("C:\\Test.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                       FILE_FLAG_OWN_FILE);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(AsUser(dir, MakeUsersFile));
        return file;
    }

    OwnFileUnlink Unlink(int fd) const {
        HostFolder folder;
        EXPECT_EQ(folder.Open(TestFile()), 0);
        return UnlinkOwnFile(folder, fd);
    }

    bool RecordsEmpty() const {
        return !fs::exists(RecordFolder()) || fs::is_empty(RecordFolder());
    }
    bool NoFolderRecords() const {
        if (!fs::exists(RecordFolder())) return true;
        for (const auto& entry : fs::directory_iterator(RecordFolder()))
            if (entry.path().extension() == ".folder") return false;
        return true;
    }

    // What a run killed between its move and its removal leaves: the private folder it made
    // beside the test file's name, recorded, holding what was at the name. Made in a child that
    // ends without a clean-up, as a killed run does; the folder's name, or empty.
    std::string LeaveKilledRemoval() {
        int names[2];
        if (::pipe(names) != 0) return {};
        const pid_t child = ::fork();
        if (child == 0) {
            HostFolder folder;
            if (folder.Open(TestFile()) != 0) ::_exit(2);
            // Never destroyed: the run is killed before its clean-up.
            const auto* hidden = new PrivateFolder(folder);
            if (hidden->Descriptor() < 0 ||
                ::renameat(folder.Descriptor(), "Test.tmp", hidden->Descriptor(), "Test.tmp") != 0)
                ::_exit(3);
            const bool told = ::write(names[1], hidden->Name().data(), hidden->Name().size()) ==
                              static_cast<ssize_t>(hidden->Name().size());
            ::_exit(told ? 0 : 4);
        }
        ::close(names[1]);
        char name[64] = {};
        const ssize_t length = ::read(names[0], name, sizeof name);
        ::close(names[0]);
        int status = 0;
        const bool left = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0 && length > 0;
        return left ? std::string(name, static_cast<std::size_t>(length)) : std::string();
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
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    EXPECT_TRUE(RecordsEmpty());
    ::close(fd);
}

// After the move, the file lies in a folder no user can enter or change: no swap can reach it
// there, so what the program looks at there is what it removes.
TEST_F(OwnFileUnlinkTest, NoUserCanReachIntoThePrivateFolder) {
    const int fd = MakeFiles();
    HostFolder folder;
    ASSERT_EQ(folder.Open(TestFile()), 0);
    PrivateFolder hidden(folder);
    ASSERT_GE(hidden.Descriptor(), 0) << "no private folder: " << hidden.Error();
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
// lost its name, keeps the user's old one (told as such, never as its own), or stays at its own
// name after every take found the user's file there.
TEST_F(OwnFileUnlinkTest, AUserSwappingAllTheWhileNeverLosesTheirFile) {
    int removed = 0, leftAtTheirs = 0, keptAtItsOwn = 0;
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
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << "round " << round;
        EXPECT_TRUE(result.otherFilesAt.empty()) << "round " << round;
        EXPECT_NE(result.fileAt, TestFile()) << "round " << round;
        if (result.removal == NameRemoval::Removed) {
            ++removed;
            EXPECT_FALSE(StillLinked(fd)) << "round " << round;
        } else if (result.removal == NameRemoval::Kept) {
            ++keptAtItsOwn;
            EXPECT_EQ(result.kept, KeptBecause::NameSwapped) << "round " << round;
        } else {
            ++leftAtTheirs;
            EXPECT_EQ(result.removal, NameRemoval::NotAtName) << "round " << round;
            EXPECT_TRUE(StillLinked(fd)) << "round " << round;
            EXPECT_EQ(result.fileAt, Mine()) << "round " << round;
        }
        ::close(fd);
        fs::remove(TestFile());
        fs::remove(Mine());
    }
    EXPECT_GT(user.Swaps(), 0) << "the user never swapped";
    EXPECT_TRUE(RecordsEmpty());
    RecordProperty("removed", removed);
    RecordProperty("leftAtTheirs", leftAtTheirs);
    RecordProperty("keptAtItsOwn", keptAtItsOwn);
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
        EXPECT_EQ(result.kept, KeptBecause::Refused) << flag;
        EXPECT_EQ(result.error, EPERM) << flag;
        ASSERT_TRUE(testsupport::SetFolderFlag(folder, flag, false));
        EXPECT_TRUE(fs::exists(folder + "/Test.tmp")) << flag;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << flag;
        ::close(fd);
        fs::remove_all(folder);
    }
}

// A folder that bears the program's name but that no record of the program's proves its own
// (lost+found renamed by the volume's owner, a folder of the user's, an old folder left by a
// run that kept no record) is never emptied or removed: each look at the volume leaves it, and
// all it holds, exactly as it is.
TEST_F(OwnFileUnlinkTest, AFolderThatOnlyBearsTheProgramsNameIsLeftExactlyAsItIs) {
    const std::string lookAlike = volume + "/.tarvolin-delete-0123456789abcdef";
    const struct {
        const char* what;
        uid_t owner;
    } cases[] = {{"root's, as lost+found is", 0}, {"the user's", kUser}};
    for (const auto& c : cases) {
        fs::create_directory(lookAlike);
        ASSERT_EQ(::chown(lookAlike.c_str(), c.owner, c.owner), 0);
        fs::permissions(lookAlike, fs::perms::owner_all);
        const std::string others = lookAlike + "/#1234";
        std::ofstream(others) << "another user's";
        ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
        fs::permissions(others, fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(lookAlike + "/#5678") << "root's";
        fs::permissions(lookAlike + "/#5678", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
        fs::create_directory(lookAlike + "/#91011");

        EXPECT_EQ(ExamineFile("C:\\#1234"), FileAtPath::Nothing) << c.what;
        EXPECT_EQ(ExamineFile("C:\\Test.tmp"), FileAtPath::Nothing) << c.what;
        EXPECT_FALSE(DeleteOwnFile("C:\\#5678")) << c.what;

        EXPECT_EQ(Contents(others), "another user's") << c.what;
        EXPECT_EQ(Contents(lookAlike + "/#5678"), "root's") << c.what;
        EXPECT_TRUE(fs::is_directory(lookAlike + "/#91011")) << c.what;
        EXPECT_FALSE(fs::exists(volume + "/#1234")) << c.what;
        EXPECT_FALSE(fs::exists(volume + "/#5678")) << c.what;
        EXPECT_FALSE(fs::exists(volume + "/#91011")) << c.what;
        fs::remove_all(lookAlike);
    }
}

// What a run killed between its move and its removal leaves, in the folder its record proves
// the program's: a user's file goes back to its name, or beside it where the name is taken, also
// when the user has renamed the folder; the program's own test file is removed there, as that
// run was about to. The folder goes, and its record with it.
TEST_F(OwnFileUnlinkTest, WhatAKilledRunMovedGoesBackFromTheFolderItsRecordProves) {
    const struct {
        const char* what;
        bool nameTaken;
        bool folderRenamed;
    } cases[] = {
        {"the name is free", false, false},
        {"the name is taken", true, false},
        {"the user renamed the folder", false, true},
    };
    for (const auto& c : cases) {
        std::ofstream(TestFile()) << kUsersBytes;
        ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
        const std::string hidden = LeaveKilledRemoval();
        ASSERT_FALSE(hidden.empty()) << c.what;
        ASSERT_FALSE(RecordsEmpty()) << c.what;
        if (c.folderRenamed) {
            ASSERT_TRUE(AsUser(dir, [&](int at) {
                return ::renameat(at, hidden.c_str(), at, ".u-5") == 0;
            })) << c.what;
        }
        if (c.nameTaken) std::ofstream(TestFile()) << "new";

        EXPECT_NE(ExamineFile("C:\\Test.tmp"), FileAtPath::OwnFile) << c.what;
        const std::string usersAt = c.nameTaken ? volume + "/Test (2).tmp" : TestFile();
        EXPECT_EQ(Contents(usersAt), kUsersBytes) << c.what;
        if (c.nameTaken) {
            EXPECT_EQ(Contents(TestFile()), "new") << c.what;
        }
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << c.what;
        EXPECT_FALSE(fs::exists(volume + "/.u-5")) << c.what;
        EXPECT_TRUE(RecordsEmpty()) << c.what;
        fs::remove(TestFile());
        fs::remove(volume + "/Test (2).tmp");
    }
}

// The same for the program's own test file: the next scan's look removes it in the folder, and
// the scan makes a file of its own.
TEST_F(OwnFileUnlinkTest, AKilledRunsTestFileInItsProvedFolderIsRemovedByTheNextScan) {
    testsupport::LeaveKilledRunFile(TestFile(), 1 << 20);
    ASSERT_FALSE(LeaveKilledRemoval().empty());
    ASSERT_FALSE(fs::exists(TestFile()));

    DiskDevice device{""};
    testsupport::MediaRun run;
    run.SmallWriteScan();
    EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass);
    EXPECT_TRUE(run.Has("File do not exist ! "));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    EXPECT_TRUE(RecordsEmpty());
}

// The user swaps names before the run's end removes its test file: their file is at the name, the
// run's file at theirs. Nothing of either is removed, and the run can say where its file is.
TEST_F(OwnFileUnlinkTest, ATestFileSwappedAwayBeforeItsEndIsLeftAndToldWhereItIs) {
    const HANDLE file = MakeRunsFiles();
    ASSERT_TRUE(AsUser(dir, SwapWithMine));
    const TestFileEnding ending = DeleteTestFile("C:\\Test.tmp", file);
    EXPECT_EQ(ending.end, TestFileEnd::MovedAway);
    EXPECT_EQ(ending.testFileAt, Mine());
    EXPECT_TRUE(ending.otherFilesAt.empty());
    EXPECT_EQ(Contents(TestFile()), kUsersBytes);
    EXPECT_TRUE(fs::exists(Mine()));
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    CloseHandle(file);
}

// The user swaps names in the moment the removal takes the name, and another program of theirs
// makes a new "Test.tmp" as the name is free: the user's file that was taken cannot go back to
// its name, and goes back beside it, where its owner can reach it, in the same run; the ending
// names where. The run's file, left under the user's name, is told there.
TEST_F(OwnFileUnlinkTest, AUsersFileThatCannotGoBackToItsNameGoesBesideItInTheSameRun) {
    const HANDLE file = MakeRunsFiles();
    bool swapped = false, made = false;
    TestFileEnding ending;
    {
        const StepHook hook([&](RemovalStep step) {
            if (step == RemovalStep::Looked && !swapped) swapped = AsUser(dir, SwapWithMine);
            if (step == RemovalStep::Moved && !made)
                made = AsUser(dir, [](int at) {
                    const int fd = ::openat(at, "Test.tmp", O_WRONLY | O_CREAT | O_EXCL, 0644);
                    return fd >= 0 && ::close(fd) == 0;
                });
        });
        ending = DeleteTestFile("C:\\Test.tmp", file);
    }
    ASSERT_TRUE(swapped && made);
    const std::string beside = volume + "/Test (2).tmp";
    ASSERT_EQ(ending.otherFilesAt, std::vector<std::string>{beside});
    EXPECT_TRUE(ending.otherFileKeptAt.empty());
    EXPECT_EQ(ending.end, TestFileEnd::MovedAway);
    EXPECT_EQ(ending.testFileAt, Mine());
    // The owner reaches their file: it is in their folder, not in one of root's.
    EXPECT_TRUE(AsUser(dir, [](int at) {
        const int fd = ::openat(at, "Test (2).tmp", O_RDONLY);
        char byte = 0;
        return fd >= 0 && ::read(fd, &byte, 1) == 1 && byte == 'u';
    }));
    EXPECT_EQ(Contents(beside), kUsersBytes);
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    EXPECT_TRUE(RecordsEmpty());
    CloseHandle(file);
}

// A user who swaps the names back each time the removal has given their file back: the run's
// file is at its own name each time the removal looks again. It stays there, told as kept at its
// name; no ending says it was moved to its own name.
TEST_F(OwnFileUnlinkTest, AFileBackAtItsNameEachTimeIsKeptThereAndNeverToldAsMoved) {
    const HANDLE file = MakeRunsFiles();
    int swaps = 0;
    TestFileEnding ending;
    {
        const StepHook hook([&](RemovalStep step) {
            if (step == RemovalStep::Looked || step == RemovalStep::GivenBack)
                swaps += AsUser(dir, SwapWithMine) ? 1 : 0;
        });
        ending = DeleteTestFile("C:\\Test.tmp", file);
    }
    EXPECT_GT(swaps, 2);
    EXPECT_EQ(ending.end, TestFileEnd::Kept);
    EXPECT_EQ(ending.why, KeptBecause::NameSwapped);
    EXPECT_TRUE(ending.testFileAt.empty());
    EXPECT_TRUE(ending.otherFilesAt.empty());
    EXPECT_EQ(Contents(Mine()), kUsersBytes);
    EXPECT_TRUE(fs::exists(TestFile()));
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    CloseHandle(file);
}

// The volume's owner takes the folder away the moment it appears: removed, or removed and one of
// their own put at its name. The file keeps its name, and the ending says why; the folder the user
// put there stays theirs, and no folder of the program's stays.
TEST_F(OwnFileUnlinkTest, AFolderTakenAwayAsItAppearsKeepsTheFileAndSaysSo) {
    for (const bool replaced : {false, true}) {
        const HANDLE file = CreateFile("C:\\Test.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                       FILE_FLAG_OWN_FILE);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        int takenAway = 0;
        std::vector<std::string> usersFolders;
        TestFileEnding ending;
        {
            const StepHook hook([&](RemovalStep step) {
                if (step != RemovalStep::FolderMade) return;
                for (const auto& entry : fs::directory_iterator(volume)) {
                    const std::string name = entry.path().filename().string();
                    if (!name.starts_with(".tarvolin-delete-") ||
                        std::find(usersFolders.begin(), usersFolders.end(), entry.path()) !=
                            usersFolders.end())
                        continue;
                    takenAway += AsUser(dir, [&](int at) {
                        return ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 &&
                               (!replaced || ::mkdirat(at, name.c_str(), 0755) == 0);
                    });
                    if (replaced) usersFolders.push_back(entry.path().string());
                }
            });
            ending = DeleteTestFile("C:\\Test.tmp", file);
        }
        EXPECT_EQ(takenAway, 4) << replaced;
        EXPECT_EQ(ending.end, TestFileEnd::Kept) << replaced;
        EXPECT_EQ(ending.why, KeptBecause::FolderTakenAway) << replaced;
        EXPECT_TRUE(fs::exists(TestFile())) << replaced;
        for (const std::string& folder : usersFolders) {
            struct stat info {};
            EXPECT_EQ(::lstat(folder.c_str(), &info), 0) << replaced;
            EXPECT_EQ(info.st_uid, static_cast<uid_t>(kUser)) << replaced;
            fs::remove(folder);
        }
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << replaced;
        // The test file's record stays (it says the run could not delete it); no folder's does.
        EXPECT_TRUE(NoFolderRecords()) << replaced;
        CloseHandle(file);
        fs::remove(TestFile());
    }
}

// The volume's owner renames the folder the moment it appears, before the program opens it or
// after: the removal goes on, and the folder goes from where it is then.
TEST_F(OwnFileUnlinkTest, AFolderRenamedAsItAppearsGoesFromWhereItIs) {
    for (const RemovalStep moment : {RemovalStep::FolderNamed, RemovalStep::FolderMade}) {
        const int fd = MakeFiles();
        bool renamed = false;
        OwnFileUnlink result;
        {
            const StepHook hook([&](RemovalStep step) {
                if (step != moment || renamed) return;
                for (const auto& entry : fs::directory_iterator(volume)) {
                    const std::string name = entry.path().filename().string();
                    if (name.starts_with(".tarvolin-delete-"))
                        renamed = AsUser(dir, [&](int at) {
                            return ::renameat(at, name.c_str(), at, ".u-5") == 0;
                        });
                }
            });
            result = Unlink(fd);
        }
        const int named = moment == RemovalStep::FolderNamed;
        ASSERT_TRUE(renamed) << named;
        EXPECT_EQ(result.removal, NameRemoval::Removed) << named;
        EXPECT_FALSE(fs::exists(TestFile())) << named;
        EXPECT_FALSE(fs::exists(volume + "/.u-5")) << named;
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << named;
        EXPECT_EQ(Contents(Mine()), kUsersBytes) << named;
        EXPECT_TRUE(RecordsEmpty()) << named;
        ::close(fd);
    }
}

// The volume's owner puts a folder of root's that was there before (lost+found, holding what fsck
// kept: another user's file) at the name of the program's folder the moment it is made: that
// folder is never taken for the program's. The removal goes on through a folder it made, and the
// one put there, with all it holds, stays exactly as it is, now and at the next look.
TEST_F(OwnFileUnlinkTest, ARootFolderPutAtTheFoldersNameAsItAppearsIsNeverTakenForIt) {
    const std::string lostFound = volume + "/lost+found";
    fs::create_directory(lostFound);
    fs::permissions(lostFound, fs::perms::owner_all);
    const std::string kept = lostFound + "/#1234";
    std::ofstream(kept) << "another user's";
    ASSERT_EQ(::chown(kept.c_str(), kOtherUser, kOtherUser), 0);
    // Older than any folder the removal makes: file systems stamp times as coarse as 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const int fd = MakeFiles();
    std::string putAt;
    OwnFileUnlink result;
    {
        const StepHook hook([&](RemovalStep step) {
            if (step != RemovalStep::FolderNamed || !putAt.empty()) return;
            for (const auto& entry : fs::directory_iterator(volume)) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with(".tarvolin-delete-")) continue;
                if (AsUser(dir, [&](int at) {
                        return ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 &&
                               ::renameat(at, "lost+found", at, name.c_str()) == 0;
                    }))
                    putAt = entry.path().string();
            }
        });
        result = Unlink(fd);
    }
    ASSERT_FALSE(putAt.empty());
    EXPECT_EQ(result.removal, NameRemoval::Removed);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(NoFolderRecords());
    for (int look = 0; look < 2; ++look) {
        EXPECT_EQ(Contents(putAt + "/#1234"), "another user's") << look;
        EXPECT_EQ(std::distance(fs::directory_iterator(putAt), fs::directory_iterator()), 1)
            << look;
        EXPECT_FALSE(fs::exists(volume + "/#1234")) << look;
        ExamineFile("C:\\Test.tmp");
    }
    ::close(fd);
}

// A folder's record that cannot be written: nothing is moved into a folder a killed run would
// leave unproved. The file keeps its name, and the ending says why.
TEST_F(OwnFileUnlinkTest, WithoutItsFoldersRecordTheFileKeepsItsName) {
    const int fd = MakeFiles();
    fs::create_directories(RecordFolder());
    // A record folder others may write is not the program's: no record is kept there.
    fs::permissions(RecordFolder(), fs::perms::all);
    const OwnFileUnlink result = Unlink(fd);
    fs::permissions(RecordFolder(), fs::perms::owner_all);
    EXPECT_EQ(result.removal, NameRemoval::Kept);
    EXPECT_EQ(result.kept, KeptBecause::FolderNotRecorded);
    EXPECT_TRUE(fs::exists(TestFile()));
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    EXPECT_EQ(LastTestFileRecordFailure().folder, RecordFolder());
    ::close(fd);
}

// GiveBack never replaces a name: a taken name sends the file to the first free one beside it.
TEST_F(OwnFileUnlinkTest, AFileGivenBackBesideATakenNameReplacesNothing) {
    const struct {
        const char* entry;
        std::vector<const char*> taken;
        const char* expected;
    } cases[] = {
        {"Test.tmp", {}, "Test.tmp"},
        {"Test.tmp", {"Test.tmp"}, "Test (2).tmp"},
        {"Test.tmp", {"Test.tmp", "Test (2).tmp", "Test (3).tmp"}, "Test (4).tmp"},
        {"notes", {"notes"}, "notes (2)"},
        {".hidden", {".hidden"}, ".hidden (2)"},
    };
    HostFolder folder;
    ASSERT_EQ(folder.Open(TestFile()), 0);
    for (const auto& c : cases) {
        PrivateFolder hidden(folder);
        ASSERT_GE(hidden.Descriptor(), 0);
        const int made = ::openat(hidden.Descriptor(), c.entry, O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(made, 0);
        ::close(made);
        for (const char* name : c.taken) std::ofstream(volume + "/" + name) << "taken";
        EXPECT_EQ(GiveBack(hidden.Descriptor(), c.entry, dir), c.expected) << c.entry;
        for (const char* name : c.taken) {
            EXPECT_EQ(Contents(volume + "/" + name), "taken") << c.entry;
            fs::remove(volume + "/" + name);
        }
        fs::remove(volume + "/" + c.expected);
    }
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
}

}  // namespace
