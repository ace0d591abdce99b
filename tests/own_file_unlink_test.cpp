// The removal of a name of the program's own file: only the proved file loses its name, a file a
// user puts at the name meanwhile goes back to it (or beside it, where the name was taken), no
// user can reach into the folder the file is moved to, a folder that keeps its names keeps the
// file, a folder taken away as it appears is told, and what a run killed in the middle left goes
// back only from a folder its record proves the program's. On a simulated machine whose volume is
// a folder anyone may write.
#include "platform/own_files/own_file_unlink.h"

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
#include "platform/own_files/private_folder.h"
#include "platform/platform.h"
#include "tests/support/folder_flags.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/open_volume.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/swapping_user.h"
#include "tests/support/test_rounds.h"
#include "tests/support/volume_user.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

using testsupport::AsUser;
using testsupport::Contents;
using testsupport::InodeOf;
using testsupport::kOtherUser;
using testsupport::kUsersBytes;
using testsupport::MakeUsersFile;
using testsupport::NoFolderOfThePrograms;
using testsupport::StepHook;
using testsupport::SwapWithMine;
constexpr int kUser = testsupport::kVolumeUser;

using OwnFileUnlinkTest = testsupport::OpenVolumeTest;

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

// The system names a removed file by its old name and " (deleted)", which a user's name may end
// in too: a file or folder so named is where it is, a removed file is nowhere, and a file whose
// name was removed but that has another is still linked, where the system does not tell.
TEST_F(OwnFileUnlinkTest, ANameEndingAsARemovedFilesIsTakenForWhereTheFileIs) {
    for (const std::string renamedTo : {"renamed.tmp", "renamed.tmp (deleted)"}) {
        const HANDLE file = MakeRunsFiles();
        ASSERT_TRUE(AsUser(dir, [&](int at) {
            return ::renameat(at, "Test.tmp", at, renamedTo.c_str()) == 0;
        })) << renamedTo;
        const TestFileEnding ending = DeleteTestFile("C:\\Test.tmp", file);
        EXPECT_EQ(ending.end, TestFileEnd::MovedAway) << renamedTo;
        EXPECT_EQ(ending.testFileAt, volume + "/" + renamedTo) << renamedTo;
        CloseHandle(file);
        fs::remove(volume + "/" + renamedTo);
        fs::remove(Mine());
    }

    const std::string folderPath = volume + "/Old (deleted)";
    fs::create_directory(folderPath);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int removed = ::open((folderPath + "/x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(folder, 0);
    ASSERT_GE(removed, 0);
    const int linked = ::open((folderPath + "/y").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(linked, 0);
    ASSERT_EQ(::linkat(folder, "y", folder, "z", 0), 0);
    ASSERT_EQ(::unlinkat(folder, "x", 0), 0);
    ASSERT_EQ(::unlinkat(folder, "y", 0), 0);
    EXPECT_EQ(WhereaboutsOf(folder), folderPath);
    EXPECT_TRUE(StillLinked(folder));
    EXPECT_EQ(WhereaboutsOf(removed), "");
    EXPECT_FALSE(StillLinked(removed));
    // Its name removed, the file has another, which the system does not tell.
    EXPECT_EQ(WhereaboutsOf(linked), "");
    EXPECT_TRUE(StillLinked(linked));
    ::close(linked);
    fs::remove(folderPath + "/z");
    ::close(removed);
    ::close(folder);
    fs::remove(folderPath);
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

// The name of the program's folder now in the volume; empty where there is none.
std::string FolderOfThePrograms(const std::string& volume) {
    const std::vector<std::string> names = testsupport::PrivateFolderNames(volume);
    return names.empty() ? std::string() : names.front();
}

// The volume's owner renames the folder once the program has opened it, to a name of theirs or
// one that reads as a removed file's (" (deleted)"): the removal goes on, and the folder goes from
// where it is then, its record with it.
TEST_F(OwnFileUnlinkTest, AFolderRenamedOnceOpenedGoesFromWhereItIs) {
    for (const std::string renamedTo : {".u-5", ".u-5 (deleted)"}) {
        const int fd = MakeFiles();
        bool renamed = false;
        OwnFileUnlink result;
        {
            const StepHook hook([&](RemovalStep step) {
                const std::string name = FolderOfThePrograms(volume);
                if (step != RemovalStep::FolderMade || renamed || name.empty()) return;
                renamed = AsUser(dir, [&](int at) {
                    return ::renameat(at, name.c_str(), at, renamedTo.c_str()) == 0;
                });
            });
            result = Unlink(fd);
        }
        ASSERT_TRUE(renamed) << renamedTo;
        EXPECT_EQ(result.removal, NameRemoval::Removed) << renamedTo;
        EXPECT_TRUE(result.foldersLostAt.empty()) << renamedTo;
        EXPECT_FALSE(fs::exists(TestFile())) << renamedTo;
        EXPECT_FALSE(fs::exists(volume + "/" + renamedTo)) << renamedTo;
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << renamedTo;
        EXPECT_EQ(Contents(Mine()), kUsersBytes) << renamedTo;
        EXPECT_TRUE(RecordsEmpty()) << renamedTo;
        ::close(fd);
    }
}

// The volume's owner renames the folder in the moment between its making and its opening: nothing
// the program saw tells it apart from any other folder now, so it is left, empty, where the user
// put it, now and at the next look, and the removal says so, naming where it was made; the file
// goes through another folder.
TEST_F(OwnFileUnlinkTest, AFolderRenamedBeforeItIsOpenedIsLeftWhereItWasPutAndTold) {
    const int fd = MakeFiles();
    std::string madeAt;
    OwnFileUnlink result;
    {
        const StepHook hook([&](RemovalStep step) {
            const std::string name = FolderOfThePrograms(volume);
            if (step != RemovalStep::FolderNamed || !madeAt.empty() || name.empty()) return;
            if (AsUser(dir, [&](int at) { return ::renameat(at, name.c_str(), at, ".u-5") == 0; }))
                madeAt = volume + "/" + name;
        });
        result = Unlink(fd);
    }
    ASSERT_FALSE(madeAt.empty());
    EXPECT_EQ(result.removal, NameRemoval::Removed);
    EXPECT_EQ(result.foldersLostAt, std::vector<std::string>{madeAt});
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_EQ(Contents(Mine()), kUsersBytes);
    EXPECT_TRUE(RecordsEmpty());
    for (int look = 0; look < 2; ++look) {
        EXPECT_TRUE(fs::is_directory(volume + "/.u-5")) << look;
        EXPECT_TRUE(fs::is_empty(volume + "/.u-5")) << look;
        EXPECT_TRUE(FolderOfThePrograms(volume).empty()) << look;
        ExamineFile("C:\\Test.tmp");
        EXPECT_TRUE(TakeLeftoverActions().empty()) << look;
    }
    ::close(fd);
}

// The volume's owner puts a folder of root's at the name of the program's folder the moment it is
// made: lost+found holding what fsck kept, or a folder another root process made a moment before
// (a job folder, ".Trash-0"), empty or holding root's file. Such a folder is never taken for the
// program's, whatever its owner, rights or age: the removal goes on through a folder it made, and
// the one put there, with all it holds, stays exactly as it is, now and at the next look.
TEST_F(OwnFileUnlinkTest, ARootFolderPutAtTheFoldersNameAsItAppearsIsNeverTakenForIt) {
    const struct {
        const char* what;
        const char* name;
        const char* file;  // null: empty
        int fileOwner;
    } cases[] = {
        {"lost+found with another user's file", "lost+found", "#1234", kOtherUser},
        {"another root process's empty folder", ".Trash-0", nullptr, 0},
        {"another root process's folder with root's file", "job-1", "report", 0},
    };
    for (const auto& c : cases) {
        const std::string rootsFolder = volume + "/" + c.name;
        fs::create_directory(rootsFolder);
        fs::permissions(rootsFolder, fs::perms::owner_all);
        if (c.file != nullptr) {
            const std::string file = rootsFolder + "/" + c.file;
            std::ofstream(file) << c.what;
            ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        }
        // Made a moment before the removal: a few of the clock's ticks that times are stamped by.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int fd = MakeFiles();
        std::string putAt;
        OwnFileUnlink result;
        {
            const StepHook hook([&](RemovalStep step) {
                const std::string name = FolderOfThePrograms(volume);
                if (step != RemovalStep::FolderNamed || !putAt.empty() || name.empty()) return;
                if (AsUser(dir, [&](int at) {
                        return ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 &&
                               ::renameat(at, c.name, at, name.c_str()) == 0;
                    }))
                    putAt = volume + "/" + name;
            });
            result = Unlink(fd);
        }
        ASSERT_FALSE(putAt.empty()) << c.what;
        EXPECT_EQ(result.removal, NameRemoval::Removed) << c.what;
        EXPECT_EQ(result.foldersLostAt, std::vector<std::string>{putAt}) << c.what;
        EXPECT_FALSE(fs::exists(TestFile())) << c.what;
        EXPECT_TRUE(NoFolderRecords()) << c.what;
        for (int look = 0; look < 2; ++look) {
            ASSERT_TRUE(fs::is_directory(putAt)) << c.what << look;
            EXPECT_EQ(std::distance(fs::directory_iterator(putAt), fs::directory_iterator()),
                      c.file != nullptr ? 1 : 0)
                << c.what << look;
            if (c.file != nullptr) {
                EXPECT_EQ(Contents(putAt + "/" + c.file), c.what) << look;
                EXPECT_FALSE(fs::exists(volume + "/" + c.file)) << c.what << look;
            }
            ExamineFile("C:\\Test.tmp");
            EXPECT_TRUE(TakeLeftoverActions().empty()) << c.what << look;
        }
        fs::remove_all(putAt);
        ::close(fd);
    }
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

// The record folder refuses the removal of the records once the test file is in the private
// folder (made immutable): the file and the folder go all the same, and the scan says which
// records stayed where and why, rather than end as if all were in order.
TEST_F(OwnFileUnlinkTest, ARecordThatCannotBeRemovedIsTold) {
    bool refused = false;
    DiskDevice device{""};
    testsupport::MediaRun run;
    run.SmallWriteScan();
    {
        const StepHook hook([&](RemovalStep step) {
            if (step == RemovalStep::Moved && !refused)
                refused = testsupport::SetFolderFlag(RecordFolder(), FS_IMMUTABLE_FL, true);
        });
        EXPECT_EQ(CommandRunner::RandomWrite(device, run.args), kExecutionPass);
    }
    if (!refused) GTEST_SKIP() << "the record folder's file system has no immutable folders";
    ASSERT_TRUE(testsupport::SetFolderFlag(RecordFolder(), FS_IMMUTABLE_FL, false));
    EXPECT_TRUE(
        run.Has("File Path : C:\\Test.tmp - a record this program keeps of its test file "
                "could not be removed from " +
                RecordFolder() + " (Access is denied.) : give the folder back to the program"));
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(NoFolderOfThePrograms(volume));
    // The next look finds the folder gone and lets its record go.
    ExamineFile("C:\\Test.tmp");
    EXPECT_TRUE(NoFolderRecords());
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
