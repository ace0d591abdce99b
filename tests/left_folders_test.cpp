// What a run killed in the middle of a removal leaves beside its test file's name, and what the
// next look there does with it: only a folder its record proves, and in it only the entry the
// record names, is acted on; the program's own test file goes, anything else goes back to its name
// or beside it; the folder goes while it is empty and its record once it is shown gone; and the
// scan tells all it did, naming where each thing is now. On a simulated machine whose volume is a
// folder anyone may write.
#include "platform/own_files/left_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/platform.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/open_volume.h"
#include "tests/support/volume_user.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using testsupport::AsUser;
using testsupport::Contents;
using testsupport::kOtherUser;
using testsupport::kUsersBytes;
using testsupport::NoFolderOfThePrograms;
using testsupport::PrivateFolderNames;
constexpr int kUser = testsupport::kVolumeUser;

using LeftFoldersTest = testsupport::OpenVolumeTest;

// The run's lines, for a failure's message.
std::string Lines(const testsupport::MediaRun& run) {
    std::string text;
    for (const std::string& line : run.Texts()) text += "\n  " + line;
    return text;
}

// A folder that bears the program's name but that no record of the program's proves its own
// (lost+found renamed by the volume's owner, a folder of the user's, an old folder left by a
// run that kept no record) is never emptied or removed: each look at the volume leaves it, and
// all it holds, exactly as it is.
TEST_F(LeftFoldersTest, AFolderThatOnlyBearsTheProgramsNameIsLeftExactlyAsItIs) {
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
        EXPECT_TRUE(TakeLeftoverActions().empty()) << c.what;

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
// when the user has renamed the folder. The folder goes, and its record with it, and the look
// says where the file is now.
TEST_F(LeftFoldersTest, WhatAKilledRunMovedGoesBackFromTheFolderItsRecordProves) {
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
        const std::vector<LeftoverAction> actions = TakeLeftoverActions();
        ASSERT_EQ(actions.size(), 1u) << c.what;
        EXPECT_EQ(actions[0].kind, LeftoverAction::Kind::GivenBack) << c.what;
        EXPECT_EQ(actions[0].at, usersAt) << c.what;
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
TEST_F(LeftFoldersTest, AKilledRunsTestFileInItsProvedFolderIsRemovedByTheNextScan) {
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

// The scan after such a kill tells in its log, and in a note for its end-of-scan box, what it did
// and where each thing is now: the user's file given back to its name or beside it, kept in the
// folder where every name beside it is taken (and given back, told, by the scan after the names
// are freed), or the killed run's own test file deleted.
TEST_F(LeftFoldersTest, TheNextScanTellsWhatItGaveBackOrDeletedAndWhere) {
    const std::string head = "File Path : C:\\Test.tmp - ";
    const std::string taken =
        "a file an earlier scan took from this name, as it was stopped while it deleted its test "
        "file, ";
    const struct {
        const char* what;
        bool programsFile;  // else the user's
        int namesTaken;     // "Test.tmp", then "Test (2).tmp", ...
        TestFileRefusal::Kind note;
        const char* nowAt;  // in the volume; null: in the program's folder
    } cases[] = {
        {"the user's file, the name free", false, 0, TestFileRefusal::Kind::LeftoverGivenBack,
         "Test.tmp"},
        {"the user's file, the name taken", false, 1, TestFileRefusal::Kind::LeftoverGivenBack,
         "Test (2).tmp"},
        {"the user's file, every name taken", false, 99, TestFileRefusal::Kind::LeftoverKept,
         nullptr},
        {"the killed run's test file", true, 0, TestFileRefusal::Kind::LeftoverDeleted, "Test.tmp"},
    };
    for (const auto& c : cases) {
        if (c.programsFile) {
            testsupport::LeaveKilledRunFile(TestFile(), 1 << 20);
        } else {
            std::ofstream(TestFile()) << kUsersBytes;
            ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
        }
        const std::string hidden = LeaveKilledRemoval();
        ASSERT_FALSE(hidden.empty()) << c.what;
        std::vector<std::string> takenNames;
        for (int number = 1; number <= c.namesTaken; ++number) {
            takenNames.push_back(volume + (number == 1
                                               ? std::string("/Test.tmp")
                                               : "/Test (" + std::to_string(number) + ").tmp"));
            std::ofstream(takenNames.back()) << "taken";
        }
        const std::string nowAt =
            c.nowAt != nullptr ? volume + "/" + c.nowAt : volume + "/" + hidden + "/Test.tmp";
        const std::string said =
            c.programsFile ? "the test file of an earlier scan that was stopped while it deleted "
                             "it was deleted now"
            : c.nowAt != nullptr
                ? taken + "was given back : it is now " + nowAt
                : taken + "could go back neither to it nor beside it : it is kept at " + nowAt +
                      ", which only this program can open, until a later scan gives it back";

        DiskDevice device{""};
        testsupport::MediaRun run;
        run.SmallWriteScan();
        CommandRunner::RandomWrite(device, run.args);
        EXPECT_TRUE(run.Has(head + said)) << c.what << Lines(run);
        ASSERT_EQ(device.leftoverNotes.size(), 1u) << c.what;
        EXPECT_EQ(device.leftoverNotes[0].kind, c.note) << c.what;
        EXPECT_EQ(device.leftoverNotes[0].hostPath, nowAt) << c.what;
        EXPECT_EQ(device.leftoverNotes[0].path, "C:\\Test.tmp") << c.what;
        if (!c.programsFile) {
            EXPECT_EQ(Contents(nowAt), kUsersBytes) << c.what;
        }

        // Freed names: the scan after gives the kept file back, and says so.
        for (const std::string& name : takenNames) fs::remove(name);
        if (c.nowAt == nullptr) {
            testsupport::MediaRun next;
            next.SmallWriteScan();
            CommandRunner::RandomWrite(device, next.args);
            EXPECT_TRUE(next.Has(head + taken + "was given back : it is now " + TestFile()))
                << Lines(next);
            EXPECT_EQ(Contents(TestFile()), kUsersBytes);
        }
        fs::remove(TestFile());
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << c.what;
        EXPECT_TRUE(RecordsEmpty()) << c.what;
    }
}

// A run killed at each step of its folder's life, also after a user swapped their file into the
// name as it looked: the next look leaves no folder of the program's and no record of one, the
// user's file keeps its bytes, and the look tells what it did with the killed run's test file, also
// where the user's swap left it under their name.
TEST_F(LeftFoldersTest, ARunKilledAtAnyStepOfItsRemovalLeavesNothingTheNextLookCannotTell) {
    using Kind = LeftoverAction::Kind;
    const struct {
        RemovalStep step;
        bool swapped;
        std::vector<Kind> told;
    } cases[] = {
        {RemovalStep::FolderNamed, false, {}},
        {RemovalStep::FolderMade, false, {}},
        {RemovalStep::Looked, false, {}},
        {RemovalStep::Moved, false, {Kind::TestFileDeleted}},
        {RemovalStep::Moved, true, {Kind::GivenBack, Kind::TestFileElsewhere}},
        {RemovalStep::GivenBack, true, {}},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::to_string(static_cast<int>(c.step)) + (c.swapped ? " swapped" : "");
        fs::remove(TestFile());
        fs::remove(Mine());
        ASSERT_TRUE(AsUser(dir, testsupport::MakeUsersFile));
        ASSERT_TRUE(RemovalKilledAt(c.step, c.swapped)) << what;
        ASSERT_FALSE(NoFolderRecords()) << what << ": no folder was recorded";

        ExamineFile("C:\\Test.tmp");
        std::vector<Kind> told;
        for (const LeftoverAction& action : TakeLeftoverActions()) told.push_back(action.kind);
        EXPECT_EQ(told, c.told) << what;
        EXPECT_TRUE(PrivateFolderNames(volume).empty()) << what;
        EXPECT_TRUE(NoFolderOfThePrograms(volume)) << what;
        EXPECT_TRUE(NoFolderRecords()) << what;
        const std::string usersAt = c.swapped ? TestFile() : Mine();
        EXPECT_EQ(Contents(usersAt), kUsersBytes) << what;
    }
}

// Something the program did not put in its folder (another root process's file) stays there, as
// does the folder and its record, and the look says so; the recorded entry goes back all the same.
// Once the folder holds nothing more, the next look removes it and its record.
TEST_F(LeftFoldersTest, WhatTheRecordDoesNotNameStaysInTheFolder) {
    std::ofstream(TestFile()) << kUsersBytes;
    ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
    const std::string hidden = LeaveKilledRemoval();
    ASSERT_FALSE(hidden.empty());
    const std::string rootsFile = volume + "/" + hidden + "/job";
    std::ofstream(rootsFile) << "root's";

    ExamineFile("C:\\Test.tmp");
    const std::vector<LeftoverAction> actions = TakeLeftoverActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, LeftoverAction::Kind::GivenBack);
    EXPECT_EQ(actions[1].kind, LeftoverAction::Kind::FolderKept);
    EXPECT_EQ(actions[1].at, volume + "/" + hidden);
    EXPECT_EQ(Contents(TestFile()), kUsersBytes);
    EXPECT_EQ(Contents(rootsFile), "root's");
    EXPECT_FALSE(fs::exists(volume + "/job"));
    EXPECT_FALSE(NoFolderRecords());

    fs::remove(rootsFile);
    ExamineFile("C:\\Test.tmp");
    EXPECT_TRUE(TakeLeftoverActions().empty());
    EXPECT_FALSE(fs::exists(volume + "/" + hidden));
    EXPECT_TRUE(NoFolderRecords());
}

// A look that runs out of open files at any point of its work (EMFILE) keeps the folder's record
// for as long as the folder stands: a later look with files to spare finishes the work.
TEST_F(LeftFoldersTest, ALookThatCannotOpenWhatItNeedsKeepsTheRecordWhileTheFolderStands) {
    for (int spare = 0; spare <= 8; ++spare) {
        std::ofstream(TestFile()) << kUsersBytes;
        ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
        const std::string hidden = LeaveKilledRemoval();
        ASSERT_FALSE(hidden.empty()) << spare;
        const pid_t child = ::fork();
        if (child == 0) {
            const int lowest = ::dup(0);
            ::close(lowest);
            const rlimit few{static_cast<rlim_t>(lowest + spare),
                             static_cast<rlim_t>(lowest + spare)};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
            ExamineFile("C:\\Test.tmp");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << spare;
        if (fs::exists(volume + "/" + hidden)) {
            EXPECT_FALSE(NoFolderRecords()) << spare << ": the folder stands unrecorded";
        }
        ExamineFile("C:\\Test.tmp");
        TakeLeftoverActions();
        EXPECT_FALSE(fs::exists(volume + "/" + hidden)) << spare;
        EXPECT_TRUE(NoFolderRecords()) << spare;
        EXPECT_EQ(Contents(TestFile()), kUsersBytes) << spare;
        fs::remove(TestFile());
    }
}

// A recorded folder the look finds but cannot prove the program's as it stands (another root
// process let others write it) keeps its record and all it holds: once it is the program's alone
// again, the next look gives the user's file back.
TEST_F(LeftFoldersTest, ARecordStaysWhileItsFolderCannotBeProved) {
    std::ofstream(TestFile()) << kUsersBytes;
    ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
    const std::string hidden = LeaveKilledRemoval();
    ASSERT_FALSE(hidden.empty());
    const std::string folder = volume + "/" + hidden;
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);

    ExamineFile("C:\\Test.tmp");
    EXPECT_TRUE(TakeLeftoverActions().empty());
    EXPECT_EQ(Contents(folder + "/Test.tmp"), kUsersBytes);
    EXPECT_FALSE(NoFolderRecords());

    fs::permissions(folder, fs::perms::group_write, fs::perm_options::remove);
    ExamineFile("C:\\Test.tmp");
    const std::vector<LeftoverAction> actions = TakeLeftoverActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, LeftoverAction::Kind::GivenBack);
    EXPECT_EQ(Contents(TestFile()), kUsersBytes);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(NoFolderRecords());
}

// A folder the user renamed to a name that reads as a removed file's (" (deleted)") is not taken
// for a removed one: the look empties and removes it, and its record with it.
TEST_F(LeftFoldersTest, AFolderRenamedToReadAsDeletedIsStillFoundAndRemoved) {
    std::ofstream(TestFile()) << kUsersBytes;
    ASSERT_EQ(::chown(TestFile().c_str(), kUser, kUser), 0);
    for (int number = 2; number <= 99; ++number)
        std::ofstream(volume + "/Test (" + std::to_string(number) + ").tmp") << "taken";
    const std::string hidden = LeaveKilledRemoval();
    ASSERT_FALSE(hidden.empty());
    std::ofstream(TestFile()) << "taken";
    const std::string renamed = ".u-5 (deleted)";
    ASSERT_TRUE(AsUser(
        dir, [&](int at) { return ::renameat(at, hidden.c_str(), at, renamed.c_str()) == 0; }));

    // Every name taken: the user's file stays in the folder, which keeps its record.
    ExamineFile("C:\\Test.tmp");
    std::vector<LeftoverAction> actions = TakeLeftoverActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, LeftoverAction::Kind::KeptInFolder);
    EXPECT_EQ(actions[0].at, volume + "/" + renamed + "/Test.tmp");
    EXPECT_FALSE(NoFolderRecords());

    fs::remove(TestFile());
    ExamineFile("C:\\Test.tmp");
    actions = TakeLeftoverActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, LeftoverAction::Kind::GivenBack);
    EXPECT_EQ(Contents(TestFile()), kUsersBytes);
    EXPECT_FALSE(fs::exists(volume + "/" + renamed));
    EXPECT_TRUE(NoFolderRecords());
    for (int number = 2; number <= 99; ++number)
        fs::remove(volume + "/Test (" + std::to_string(number) + ").tmp");
}

}  // namespace
