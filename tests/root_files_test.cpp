// The files a media test opens as root, on a simulated machine: no link is followed, only a
// regular file is used, and a file the program did not make is neither written nor deleted.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/host_file.h"
#include "platform/platform.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/mount_table_turn.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// One SATA disk and one volume, C, are enough: the file calls need a drive letter to resolve, and
// the SaveLog runs need a disk to read.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
  "volumes": [ { "letter": "C", "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";

// The known content of the file outside the volume. A write or a truncation through a link changes
// it.
constexpr const char* kTenBytes = "0123456789";

// Reads a whole host file without going through the platform calls under test. A file that cannot
// be opened gives an empty string, so a deleted target also fails the comparison with its ten
// bytes.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RootFiles : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(UseMachineText(kMachine), nullptr);
        volume = ResolveRootPath("C:\\");
        // Anyone may write the volume's root: what lies there may be anyone's.
        fs::permissions(volume, fs::perms::all);
        outside = Temp().Path() + "/outside";
        fs::create_directories(outside);
        // The temporary stream closes at the end of the statement, so the ten bytes are on file
        // before a test starts. The name "missing" is deliberately not created.
        std::ofstream(outside + "/target") << kTenBytes;
    }

    // Nothing outside the volume was made, changed or removed.
    void ExpectOutsideUntouched(const std::string& what) const {
        EXPECT_EQ(Contents(outside + "/target"), kTenBytes) << what;
        // Opening a dangling link with a creating disposition would make this file, so its absence
        // shows that the link was not followed.
        EXPECT_FALSE(fs::exists(outside + "/missing")) << what;
    }

    DiskDevice device{""};
    std::string volume;
    std::string outside;
};

// ---------------------------------------------------------------------------------------------
// The file calls

struct OpenCase {
    const char* what;
    // Puts the entry under test in place, given the host paths of the volume and of the outside
    // folder. The loop removes only f.bin and Scan afterwards, so a case may create nothing else
    // in the volume.
    std::function<void(const std::string& volume, const std::string& outside)> make;
    const char* path;
    std::uint32_t disposition;
    std::uint32_t error;  // 0: opens
};

TEST_F(RootFiles, AFileIsOpenedOnlyWhenItIsARegularFileReachedWithoutAForeignLink) {
    const auto none = [](const std::string&, const std::string&) {};
    const OpenCase cases[] = {
        {"a link to a file",
         [](const std::string& v, const std::string& o) {
             fs::create_symlink(o + "/target", v + "/f.bin");
         },
         "C:\\f.bin", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a link to a file, emptied",
         [](const std::string& v, const std::string& o) {
             // CREATE_ALWAYS empties an existing file, so following this link would leave the
             // target with 0 bytes instead of 10.
             fs::create_symlink(o + "/target", v + "/f.bin");
         },
         "C:\\f.bin", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"a link to a missing file",
         [](const std::string& v, const std::string& o) {
             fs::create_symlink(o + "/missing", v + "/f.bin");
         },
         "C:\\f.bin", OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"a second name of a file",
         [](const std::string& v, const std::string& o) {
             // A hard link is a regular file by type, so refusing symbolic links alone would not
             // stop it. Both names share the same bytes, and CREATE_ALWAYS would empty the target.
             fs::create_hard_link(o + "/target", v + "/f.bin");
         },
         "C:\\f.bin", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"a FIFO, never waited on",
         [](const std::string& v, const std::string&) {
             // An open that waited for the other end of the FIFO would hang the test, as nobody
             // opens it. A failed assertion inside the lambda leaves only the lambda, not the
             // loop.
             ASSERT_EQ(::mkfifo((v + "/f.bin").c_str(), 0644), 0);
         },
         "C:\\f.bin", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a folder",
         [](const std::string& v, const std::string&) { fs::create_directory(v + "/f.bin"); },
         "C:\\f.bin", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a link at the folder part",
         [](const std::string& v, const std::string& o) { fs::create_symlink(o, v + "/Scan"); },
         "C:\\Scan\\target", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a link of another user",
         [](const std::string& v, const std::string& o) {
             fs::create_directory(v + "/Scan");
             fs::create_symlink(o, v + "/Scan/in");
             // lchown changes the owner of the link itself, where chown would change the folder it
             // points at.
             ASSERT_EQ(::lchown((v + "/Scan/in").c_str(), 65534, 65534), 0);
         },
         "C:\\Scan\\in\\target", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"the program's user's link in a folder anyone may write",
         [](const std::string& v, const std::string& o) {
             fs::create_directory(v + "/Scan");
             fs::permissions(v + "/Scan", fs::perms::all);
             fs::create_symlink(o, v + "/Scan/in");
         },
         "C:\\Scan\\in\\target", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        // Only root or the program's own user could have placed this one: the system's own.
        {"the program's user's link in its own folder",
         [](const std::string& v, const std::string& o) {
             fs::create_directory(v + "/Scan");
             fs::permissions(v + "/Scan", fs::perms::owner_all);
             fs::create_symlink(o, v + "/Scan/in");
         },
         "C:\\Scan\\in\\target", OPEN_EXISTING, 0},
        {"a missing folder", none, "C:\\Scan\\f.bin", CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"a new file", none, "C:\\f.bin", CREATE_NEW, 0},
    };
    for (const OpenCase& c : cases) {
        // Only root can give a link to another user.
        if (std::string(c.what) == "a link of another user" && ::geteuid() != 0) continue;
        c.make(volume, outside);
        // Clears the error of the previous case, so a call that fails without setting one cannot
        // pass on a stale ERROR_ACCESS_DENIED.
        SetLastError(0);
        const HANDLE file = CreateFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition, 0);
        if (c.error == 0) {
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << c.what;
        } else {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        ExpectOutsideUntouched(c.what);
        // remove_all deletes a symbolic link without entering its target and accepts a path that
        // does not exist, so the same two calls clean up after any case.
        fs::remove_all(volume + "/f.bin");
        fs::remove_all(volume + "/Scan");
    }
}

// Places three entries in the volume, a link, a foreign file and a file of the program's own, and
// runs the path calls over them. The examining calls come first because the deletions change what
// is there.
TEST_F(RootFiles, PathCallsLookAtALinkItselfAndDeleteOnlyTheProgramsOwnFiles) {
    fs::create_symlink(outside + "/target", volume + "/link");
    std::ofstream(volume + "/notes.txt") << "my notes";
    testsupport::LeaveKilledRunFile(volume + "/left.tmp", 4096);

    // The link's target does exist, so a check that followed the link would answer true.
    EXPECT_FALSE(FileExists("C:\\link"));
    EXPECT_TRUE(FileExists("C:\\notes.txt"));
    EXPECT_EQ(ExamineFile("C:\\link"), FileAtPath::OtherEntry);
    EXPECT_EQ(ExamineFile("C:\\notes.txt"), FileAtPath::OtherEntry);
    EXPECT_EQ(ExamineFile("C:\\left.tmp"), FileAtPath::OwnFile);
    EXPECT_EQ(ExamineFile("C:\\none.tmp"), FileAtPath::Nothing);
    // A missing parent folder is answered like a missing file, not as an entry of someone else.
    EXPECT_EQ(ExamineFile("C:\\no\\folder.tmp"), FileAtPath::Nothing);

    EXPECT_FALSE(DeleteOwnFile("C:\\link"));
    EXPECT_FALSE(DeleteOwnFile("C:\\notes.txt"));
    // Holds the error of the latest call only, that is, of the refused deletion of notes.txt.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_symlink(volume + "/link"));
    EXPECT_EQ(Contents(volume + "/notes.txt"), "my notes");
    EXPECT_TRUE(DeleteOwnFile("C:\\left.tmp"));
    EXPECT_FALSE(fs::exists(volume + "/left.tmp"));

    // Deleting a link removes the link, never what it points at.
    EXPECT_TRUE(DeleteFile("C:\\link"));
    EXPECT_FALSE(fs::is_symlink(volume + "/link"));
    ExpectOutsideUntouched("delete");
}

// Where the file system keeps no mark (ramfs here, in a mount namespace of a child of its own),
// the program still knows and removes the files it made itself, and takes a file it finds there
// for someone else's. ramfs tells no birth time either: the program knows its file only while it
// holds it open.
TEST_F(RootFiles, WithoutTheMarkTheProgramStillRemovesItsOwnFilesAndNoOneElses) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    const testsupport::MountTableTurn turn;
    const std::string mount = Temp().Path() + "/ram";
    fs::create_directories(mount);
    // The child does the work and reports by exit code, since a failed gtest assertion there would
    // be recorded only in the child's copy of the test. It leaves through _exit, so destructors
    // and exit handlers do not run a second time on what it shares with the parent, such as the
    // temporary folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: a namespace of its own first, then private propagation, so that the
        // ramfs mounted last does not spread to the parent's mount table. The mount goes away with
        // the namespace when the child ends.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", mount.c_str(), "ramfs", 0, nullptr) != 0)
            ::_exit(2);
        const std::string own = mount + "/Test.tmp";
        HostFileOptions options;
        options.ownFile = true;
        std::uint32_t error = 0;
        auto file = OpenHostFile(own, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, options, error);
        if (!file) ::_exit(3);
        // Known while the program holds it open: no other file can have its number meanwhile.
        if (ExamineFile(own) != FileAtPath::OwnFile) ::_exit(4);
        // Reopened as the test file is, then removed.
        if (!OpenHostFile(own, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, options, error))
            ::_exit(5);
        // Deletes while the first handle is still open, because that open handle is what lets the
        // program recognise the file here.
        if (!DeleteOwnFile(own) || fs::exists(own)) ::_exit(6);
        file.reset();
        // Once let go, a number without birth time or mark proves nothing: the file stays.
        file = OpenHostFile(own, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, options, error);
        if (!file) ::_exit(10);
        file.reset();
        if (ExamineFile(own) != FileAtPath::OtherEntry || DeleteOwnFile(own) || !fs::exists(own))
            ::_exit(11);
        // Removed directly, since DeleteOwnFile has just been shown to refuse it. The name must be
        // free for the foreign file.
        fs::remove(own);
        // A file of the same name that the program did not make is left alone.
        std::ofstream(own) << "my notes";
        if (ExamineFile(own) != FileAtPath::OtherEntry || DeleteOwnFile(own)) ::_exit(7);
        // Asking for an own file must also fail on opening, not only on deleting. The contents are
        // compared last to show that the refused calls changed nothing.
        if (OpenHostFile(own, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, options, error))
            ::_exit(8);
        ::_exit(Contents(own) == "my notes" ? 0 : 9);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    // Code 2 means that the mounts could not be set up, which says nothing about the file calls.
    // Other non-zero codes name the step that failed.
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace or ramfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

// ---------------------------------------------------------------------------------------------
// The SaveLog

struct SaveLogCase {
    const char* what;
    // Creates the entry at the log's path. The second argument is the outside folder, needed only
    // by the link cases.
    std::function<void(const std::string& log, const std::string& outside)> make;
};

TEST_F(RootFiles, ASaveLogPathHoldingAnythingTheProgramDidNotMakeIsRefusedBeforeAnyCommand) {
    const std::string logPath = volume + "/scan.log";
    const SaveLogCase cases[] = {
        {"a link to a file",
         [](const std::string& l, const std::string& o) { fs::create_symlink(o + "/target", l); }},
        {"a link to a missing file",
         [](const std::string& l, const std::string& o) { fs::create_symlink(o + "/missing", l); }},
        {"the user's own file",
         [](const std::string& l, const std::string&) { std::ofstream(l) << "my notes"; }},
        {"a FIFO",
         [](const std::string& l, const std::string&) { ASSERT_EQ(::mkfifo(l.c_str(), 0644), 0); }},
    };
    for (const SaveLogCase& c : cases) {
        c.make(logPath, outside);
        // symlink_status looks at the entry itself. With status, a link replaced by a regular file
        // would keep the same type and go unnoticed.
        const auto before = fs::symlink_status(logPath).type();
        testsupport::MediaRun run;
        run.args.transferKB = 4;
        run.args.commandCount = 2;
        run.args.saveLog = 1;
        run.args.logPath = logPath;
        Machine().ClearRecords(0);
        EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), 89) << c.what;
        EXPECT_EQ(run.ColourOf("SaveLog File : " + logPath +
                               " - not a log file of this program, left as it is : move it "
                               "elsewhere, then start the test again"),
                  255)
            << c.what;
        // Two commands were asked for, so a total of 0 shows that the refusal came before the
        // first read.
        EXPECT_TRUE(run.Has("Total Read Commands : 0")) << c.what;
        EXPECT_EQ(fs::symlink_status(logPath).type(), before) << c.what;
        if (c.what == std::string("the user's own file")) {
            // Read only in this case: opening the FIFO for reading would wait for a writer that
            // never comes.
            EXPECT_EQ(Contents(logPath), "my notes");
        }
        ExpectOutsideUntouched(c.what);
        fs::remove(logPath);
    }

    // A log this program made is emptied and written again.
    testsupport::LeaveKilledRunFile(logPath, 100);
    testsupport::MediaRun run;
    run.args.transferKB = 4;
    run.args.commandCount = 2;
    run.args.saveLog = 1;
    run.args.logPath = logPath;
    EXPECT_EQ(CommandRunner::RadnomRead(device, run.args), kExecutionPass);
    // The file held 100 bytes before the run, so 0 shows both that the old content went and that
    // two passing reads left no line.
    EXPECT_EQ(fs::file_size(logPath), 0u);
}

}  // namespace
